// The hazard records of the default sink store: where they come from, how a
// thread hands its record back, and how a setter waits for them.
#include "Sinks.h"

#if !defined(ZKDG61_PLAIN_SINKS)

#include <algorithm>
#include <chrono>
#include <thread>

#include "ProcessEnd.h"
#include "ThreadExit.h"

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

// The record goes back as its thread ends (ThreadExit.h), given the record:
// on Windows the thread's state lies in thread_local storage, which the end
// must not touch. It clears the owner first, so that a call made after it,
// from a host's later thread cleanup, finds its record no longer its own and
// is lent one, rather than share one that another thread claimed meanwhile.
void handBack(void* rec) {
    auto* r = static_cast<Record*>(rec);
    r->owner.store(nullptr, std::memory_order_relaxed);
    releaseRecord(r);
}

bool handBackAtExit(Record* r) noexcept {
    // made on first use: a host's static constructor may trace before ours
    // run; as the process ends, the records go with it
    static TornDownOnUnload<ThreadExit<&handBack>> slot;
    return slot->arm(r);
}

} // namespace

Record* attach(Thread& t) noexcept {
    Record* r = claimRecord();
    // a thread that had a record is past its hand-back: its end will not run
    // again
    if (r != nullptr && t.rec == nullptr && handBackAtExit(r)) {
        r->owner.store(&t, std::memory_order_relaxed);
        t.rec = r;
    }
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
