/*
 * Finishes the whole line in memory, then hands it to standard error in one write.
 */
#include "Report.h"

#include <cstdio>

std::string reportLine(const std::string& message) {
    std::string line = "qarmsg: " + message;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    // added after the loop, which would have blanked it
    line.push_back('\n');
    return line;
}

void report(const std::string& message) {
    const std::string line = reportLine(message);
    std::fwrite(line.data(), 1, line.size(), stderr);
}
