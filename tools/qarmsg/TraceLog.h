// TraceLog: listens to the library's traces while it lives. It keeps the last
// one, which tells why a text was refused, and with echo on it writes each to
// standard error as the library wrote it.
#ifndef QARMSG_TOOL_TRACELOG_H
#define QARMSG_TOOL_TRACELOG_H

#include <string>

class TraceLog {
public:
    explicit TraceLog(bool echo);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // The last trace without its final newline; empty when there was none.
    std::string lastLine() const;

private:
    void onTrace(const char* pszText) noexcept;

    bool m_echo;
    std::string m_last;
};

#endif
