// Runs a program as a shell would: input on its standard input, both output
// streams collected, and its exit status.
#ifndef QARMSG61_TESTS_TOOLRUNNER_H
#define QARMSG61_TESTS_TOOLRUNNER_H

#include <string>
#include <vector>

struct RunResult {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input);

#endif
