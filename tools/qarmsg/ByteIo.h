// Whole-input reads and unchanged writes, in binary.
#ifndef QARMSG_TOOL_BYTEIO_H
#define QARMSG_TOOL_BYTEIO_H

#include <cstdio>
#include <string>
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

    // up to size bytes into to; 0 at the end
    std::size_t read(char* to, std::size_t size);

private:
    std::FILE* m_file = nullptr;
    std::string m_name;
    bool m_owned = false;
};

// Writes the bytes to standard output as they are and flushes; writeOutput("")
// only flushes.
void writeOutput(const std::string& bytes);

// Writes the bytes to standard output as they are, unflushed.
void writeSome(const std::string& bytes);

#endif
