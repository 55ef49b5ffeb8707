// The hazard records of the default sink store: where they come from, how a
// thread hands its record back, and how a setter waits for them.
// Its words (sink store, hazard) are those of the glossary in docs/design.md.
#include "Sinks.h"

#if !defined(ZKDG61_PLAIN_SINKS)

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "ProcessEnd.h"
#endif

namespace zkdg::sinks {

namespace {

// Static storage, so that the first threads allocate nothing; more records
// come from the heap and stay on a list.
constexpr int kPoolRecords = 64;
Record g_pool[kPoolRecords];
std::atomic<Record*> g_extra{nullptr};

template <class F> void forEachRecord(F&& f) noexcept {
    for (Record& r : g_pool)
        f(r);
    for (Record* r = g_extra.load(std::memory_order_acquire); r != nullptr; r = r->next)
        f(*r);
}

Record* claimRecord() noexcept {
    Record* found = nullptr;
    forEachRecord([&](Record& r) {
        bool idle = false;
        if (found == nullptr && !r.used.load(std::memory_order_relaxed) &&
            r.used.compare_exchange_strong(idle, true, std::memory_order_acquire))
            found = &r;
    });
    if (found != nullptr)
        return found;
    found = new (std::nothrow) Record;
    if (found == nullptr)
        return nullptr;
    found->used.store(true, std::memory_order_relaxed);
    Record* head = g_extra.load(std::memory_order_relaxed);
    do
        found->next = head;
    while (!g_extra.compare_exchange_weak(head, found, std::memory_order_release,
                                          std::memory_order_relaxed));
    return found;
}

#if defined(_WIN32)
// MinGW's runtime frees a thread's thread_local storage before it runs their
// destructors, so on Windows a fiber-local slot hands the record back: its
// callback is given the record itself, not the thread's storage. It frees
// nothing, so it is safe where ExitProcess runs the exiting thread's callbacks,
// with the other threads already stopped (ProcessEnd.h).
void NTAPI handBack(void* rec) {
    if (rec != nullptr)
        releaseRecord(static_cast<Record*>(rec));
}

struct ExitSlot {
    DWORD index = FlsAlloc(&handBack);
    ~ExitSlot() {
        if (index != FLS_OUT_OF_INDEXES)
            FlsFree(index); // no callback may outlive the library
    }
};

bool handBackAtExit(Thread&, Record* r) noexcept {
    // made on first use: a host's static constructor may trace before ours
    // run; as the process ends, the records go with it
    static TornDownOnUnload<ExitSlot> slot;
    return slot->index != FLS_OUT_OF_INDEXES && FlsSetValue(slot->index, r) != 0;
}
#else
// A thread_local apart from the thread's state, touched only as a record is
// attached, hands it back: its destructor is registered on that first touch,
// so that the state itself, reached on every call, needs no registration.
struct HandBack {
    Thread* thread = nullptr;
    ~HandBack() {
        if (thread == nullptr)
            return;
        if (thread->rec != nullptr)
            releaseRecord(thread->rec);
        thread->rec = nullptr;
        thread->exited = true;
    }
};
thread_local HandBack t_handBack;

bool handBackAtExit(Thread& t, Record*) noexcept {
    t_handBack.thread = &t;
    return true;
}
#endif

} // namespace

Record* attach(Thread& t) noexcept {
    Record* r = claimRecord();
    if (r != nullptr && !t.exited && handBackAtExit(t, r))
        t.rec = r;
    return r;
}

void releaseRecord(Record* r) noexcept {
    r->used.store(false, std::memory_order_release);
}

bool isHeld(const void* sink) noexcept {
    bool held = false;
    forEachRecord([&](Record& r) {
        if (r.hazard.load(std::memory_order_acquire) == sink)
            held = true;
    });
    return held;
}

// A call holds a sink for one sink call, so the setter yields a few times
// first; then it sleeps, twice as long each time up to a millisecond, so that a slow
// sink costs it no processor. There is no time bound: the setter waits as
// long as the slowest sink call that had taken the old sink before the swap,
// and no longer, since no call can take the old sink after it.
void waitUntilUnheld(const void* sink) noexcept {
    constexpr int kSpins = 16;
    constexpr std::chrono::microseconds kLongestSleep{1000};
    std::chrono::microseconds sleep{10};
    // after the swap: a call that took the old sink after this sees the new
    fence::heavy();
    for (int i = 0; isHeld(sink); ++i) {
        if (i < kSpins) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(sleep);
            sleep = std::min(sleep * 2, kLongestSleep);
        }
    }
}

} // namespace zkdg::sinks

#endif
