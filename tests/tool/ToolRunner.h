// Runs a program as a shell would: input on its standard input, both output
// streams collected, and its exit status. File names are UTF-8 on Windows
// and any bytes elsewhere.
#ifndef QARMSG61_TESTS_TOOLRUNNER_H
#define QARMSG61_TESTS_TOOLRUNNER_H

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

// Writes bytes to the file, replacing it; false when it cannot.
bool writeFile(const std::string& path, const std::string& bytes);
// Removes the file; false when it cannot.
bool removeFile(const std::string& path);

unsigned long currentProcessId();

#endif
