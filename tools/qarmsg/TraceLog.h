// TraceLog: listens to the library's traces while it lives. It keeps the last
// one, which tells why a text was refused, and with echo on it writes each to
// standard error as the library wrote it, or adds it to a HeldOutput, which
// keeps it in its place among the lines of a stream.
#ifndef QARMSG_TOOL_TRACELOG_H
#define QARMSG_TOOL_TRACELOG_H

#include <string>

class HeldOutput;

class TraceLog {
public:
    explicit TraceLog(bool echo, HeldOutput* held = nullptr);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // The last trace without its final newline; empty when there was none.
    std::string lastLine() const;

    // While it lives, the library's traces are neither kept nor echoed: the
    // tool's own trial of a text is none of the user's business.
    class Muted {
    public:
        explicit Muted(TraceLog& log) : m_log(log) { m_log.m_muted = true; }
        ~Muted() { m_log.m_muted = false; }
        Muted(const Muted&) = delete;
        Muted& operator=(const Muted&) = delete;

    private:
        TraceLog& m_log;
    };

private:
    void onTrace(const char* pszText) noexcept;
    void echo(const char* pszText) noexcept;

    bool m_echo;
    HeldOutput* m_held;
    bool m_muted = false;
    std::string m_last;
};

#endif
