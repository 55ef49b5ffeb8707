#include "Report.h"

#include <cstdio>

void report(const std::string& message) {
    std::string line = "qarmsg: " + message;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}
