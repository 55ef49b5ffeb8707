// ToolError: a failure that ends the tool with an exit status and one line.
#ifndef QARMSG_TOOL_TOOLERROR_H
#define QARMSG_TOOL_TOOLERROR_H

#include <stdexcept>
#include <string>

enum ExitStatus { kExitDone = 0, kExitRefused = 1, kExitBadInput = 2 };

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), m_status(status) {}
    ExitStatus status() const { return m_status; }

private:
    ExitStatus m_status;
};

// Input or usage the tool cannot work with: exit status 2.
inline ToolError badInput(const std::string& message) {
    return ToolError(kExitBadInput, message);
}

#endif
