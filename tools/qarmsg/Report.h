// The tool's lines on standard error: "qarmsg: " and one line of text.
#ifndef QARMSG_TOOL_REPORT_H
#define QARMSG_TOOL_REPORT_H

#include <string>

// Line breaks in message become blanks, so that each report is one line.
void report(const std::string& message);

#endif
