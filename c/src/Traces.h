// The last trace of each thread's last build, parse or read.
#ifndef QARMSG61C_TRACES_H
#define QARMSG61C_TRACES_H

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace capi {

// The keep of the trace setting in force, written with it; read by
// qarmsg_last_trace.
// Relaxed: a thread that changes it sees its own change, and another thread
// sees it by its next call at the latest, which is all that keeping asks.
extern std::atomic<bool> g_keep;

// What the interface keeps for each thread of the host, in one place:
// reaching a thread's own storage from a shared library is a call, made
// once a call.
// A thread's last trace: a short one (nearly all are) in the thread's own
// bytes, copied there without a string's checks; a long one in a string.
class LastTrace {
public:
    void clear() noexcept {
        m_data = m_short;
        m_short[0] = '\0';
        m_size = 0;
    }
    // No memory for a long trace leaves the trace empty, not the call failed.
    void keep(const char* text) noexcept {
        const std::size_t n = std::strlen(text);
        if (n < sizeof m_short) {
            std::memcpy(m_short, text, n + 1);
            m_data = m_short;
            m_size = n;
            return;
        }
        try {
            m_long.assign(text, n);
            m_data = m_long.c_str();
            m_size = n;
        } catch (...) {
            clear();
        }
    }
    const char* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }

private:
    char m_short[256] = {};
    std::string m_long;
    const char* m_data = m_short;
    std::size_t m_size = 0;
};

// A thread's state. depth counts the build, parse and read calls in
// progress on the thread: a call from inside a sink or a release nests in
// the call that traced, and the last trace stays the outermost call's.
struct Thread {
    LastTrace lastTrace; // written by the sink on that thread
    int depth = 0;
    // while a stream's next call is outermost, where its traces go instead
    std::string* streamTrace = nullptr;
};
// The calling thread's, made on its first call and given up as the thread
// ends, by the platform's own cleanup (ThreadState*.cpp: freed on POSIX,
// handed back for a later thread on Windows). Null when there was no memory
// or slot for it, and once it is given up: a call from the host's own thread
// cleanup that runs after ours works, but keeps no trace.
Thread* thread() noexcept;
// The same once made, else null: what a trace reaches, so that a call whose
// scope found no state keeps nothing rather than make it mid-call.
Thread* threadIfMade() noexcept;

// Opens a build, parse or read, or with a stream's trace a stream's next
// call. The outermost call on a thread clears the last trace as it begins,
// whether keeping is on or not, so that the last trace is never an earlier
// call's; a stream's call sends its traces to its own trace instead, which
// it clears, and leaves the thread's last trace as it was.
class CallScope {
public:
    explicit CallScope(std::string* stream = nullptr) noexcept : thread_(thread()) {
        if (stream != nullptr)
            stream->clear();
        if (thread_ == nullptr || thread_->depth++ != 0)
            return;
        if (stream != nullptr)
            thread_->streamTrace = stream;
        else
            thread_->lastTrace.clear();
    }
    ~CallScope() {
        if (thread_ != nullptr && --thread_->depth == 0)
            thread_->streamTrace = nullptr;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    Thread* thread_;
};

// An address that is no state, for a thread whose state was given up.
inline Thread* goneThread() noexcept {
    static char mark;
    return reinterpret_cast<Thread*>(&mark);
}

} // namespace capi

#endif
