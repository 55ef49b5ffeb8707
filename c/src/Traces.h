// The last trace of each thread's last build, parse or read.
#ifndef QARMSG61C_TRACES_H
#define QARMSG61C_TRACES_H

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>

namespace capi {

// The keep of the trace setting in force, written with it; read by every
// call and by qarmsg_last_trace.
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

struct Thread {
    LastTrace lastTrace; // written by the sink on that thread
};
// The calling thread's, made on its first call; null on Windows when there
// was no memory for it, and the thread then keeps no trace.
Thread* thread() noexcept;

// Opens a build, parse or read: its traces replace the last one.
class CallScope {
public:
    // the thread is reached only while keeping
    CallScope() noexcept {
        if (g_keep.load(std::memory_order_relaxed))
            if (Thread* t = thread())
                t->lastTrace.clear();
    }
};

} // namespace capi

#endif
