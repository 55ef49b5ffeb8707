// The last trace of each thread's last build, parse or read.
#ifndef QARMSG61C_TRACES_H
#define QARMSG61C_TRACES_H

#include <atomic>
#include <string>

namespace capi {

// The keep of the trace setting in force, written with it; read by every
// call and by qarmsg_last_trace.
// Relaxed: a thread that changes it sees its own change, and another thread
// sees it by its next call at the latest, which is all that keeping asks.
extern std::atomic<bool> g_keep;

// The calling thread's last trace, written by the sink on that thread; null
// when the thread has none and could not be given one (on Windows, where it
// is made on first use, without memory).
std::string* lastTrace() noexcept;

// Opens a build, parse or read: its traces replace the last one.
class CallScope {
public:
    CallScope() noexcept {
        if (!g_keep.load(std::memory_order_relaxed))
            return;
        if (std::string* last = lastTrace())
            last->clear();
    }
};

} // namespace capi

#endif
