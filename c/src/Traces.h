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

// What the interface keeps for each thread of the host, in one thread_local:
// reaching a thread_local from a shared library is a call, made once a call.
struct Thread {
    std::string lastTrace; // written by the sink on that thread
};
Thread& thread() noexcept;

// Opens a build, parse or read: its traces replace the last one.
class CallScope {
public:
    // the thread is reached only while keeping
    CallScope() noexcept {
        if (g_keep.load(std::memory_order_relaxed))
            thread().lastTrace.clear();
    }
};

} // namespace capi

#endif
