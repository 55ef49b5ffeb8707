// The tool's lines on standard error: "qarmsg: " and one line of text.
#ifndef QARMSG_TOOL_REPORT_H
#define QARMSG_TOOL_REPORT_H

#include <string>

// The line of a message, its newline included. Line breaks in the message
// become blanks, so that each report is one line.
std::string reportLine(const std::string& message);

// Writes reportLine(message) to standard error.
void report(const std::string& message);

#endif
