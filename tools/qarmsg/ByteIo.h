// Whole-input reads, reads of what an input has ready, and unchanged
// writes, in binary.
#ifndef QARMSG_TOOL_BYTEIO_H
#define QARMSG_TOOL_BYTEIO_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Puts the standard streams in binary mode where text mode changes bytes
// (Windows writes "\r\n" for "\n" and ends a read at ^Z).
void useBinaryStandardStreams();

#ifdef _WIN32
// The UTF-16 arguments of wmain as WTF-8: UTF-8, lone surrogates included,
// so that readInput opens a file whatever its name holds.
std::vector<std::string> argumentBytes(int argc, wchar_t** argv);
#endif

// All bytes of the file, or of standard input when path is "-" or empty.
std::string readInput(const std::string& path);

// The file, or standard input when path is "-" or empty, open for reads a
// piece at a time.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // the most that one read of a stream takes
    static constexpr std::size_t kReadSize = std::size_t{1} << 16;

    // Up to size bytes into to, as many as the input has ready: it waits
    // only while none has come, so that a pipe's bytes are answered as they
    // arrive. 0 at the end.
    std::size_t read(char* to, std::size_t size);

private:
#ifdef _WIN32
    std::FILE* m_file = nullptr; // opened by the C runtime for its errno
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
    std::string m_name;
    bool m_owned = false;
};

// Writes the bytes to standard output as they are and flushes; writeOutput("")
// only flushes.
void writeOutput(const std::string& bytes);

// Standard output's and standard error's bytes, held until flush() writes
// them in the order they came, each run of one stream's bytes in one write:
// what one read of a stream answers leaves at once, in as few writes as the
// order of its lines allows. The standard streams' stdio buffers are passed
// by, so nothing may be left in them.
class HeldOutput {
public:
    HeldOutput() = default;
    // what is still held goes out, as far as it can: lines answered before a
    // failure are not lost with it
    ~HeldOutput();
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    void out(std::string_view bytes) { add(false, bytes); }
    void err(std::string_view bytes) { add(true, bytes); }

    // A failure to write standard output throws ToolError; standard error's
    // lines are written as far as they can be, as report's are.
    void flush();

private:
    void add(bool toErr, std::string_view bytes);

    struct Run {
        bool toErr;
        std::size_t end;
    };
    std::string m_bytes;
    std::vector<Run> m_runs;
};

#endif
