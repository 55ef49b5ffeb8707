// Runs a program as a shell would: input on its standard input, both output
// streams collected, and its exit status. File names are UTF-8 on Windows
// and any bytes elsewhere.
#ifndef QARMSG61_TESTS_TOOLRUNNER_H
#define QARMSG61_TESTS_TOOLRUNNER_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

struct RunResult {
    // the exit status: 128 + the signal that ended it on POSIX, the
    // exception code of a crash on Windows
    int status = -1;
    std::string out;
    std::string err;
};

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input);

// first | second through the platform's shell, sh or cmd.exe.
RunResult runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second,
                      const std::string& input);

// A program that a test talks to while it runs: bytes written into its
// standard input, then a bounded wait for what it answers, so that a test
// tells a program that answers each input as it arrives from one that holds
// its answers back, however fast the machine is.
class Conversation {
public:
    enum class Stream { Out, Err };

    explicit Conversation(const std::vector<std::string>& argv);
    // ends the program if finish() did not
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Writes the bytes into its standard input; no more than a pipe holds,
    // since what it writes meanwhile waits to be read.
    void send(const std::string& bytes);

    // All it has written to the stream so far, once that is size bytes or
    // more, the stream has ended, or bound has passed.
    std::string await(Stream stream, std::size_t size, std::chrono::milliseconds bound);

    // Ends its input and waits for its exit; a program still running after
    // bound is ended (status 128 + SIGKILL on POSIX, 1 on Windows). The
    // status, and all it wrote.
    RunResult finish(std::chrono::milliseconds bound);

private:
    struct Process;
    std::unique_ptr<Process> m_process;
};

// Writes bytes to the file, replacing it; false when it cannot.
bool writeFile(const std::string& path, const std::string& bytes);
// Removes the file; false when it cannot.
bool removeFile(const std::string& path);

unsigned long currentProcessId();

#endif
