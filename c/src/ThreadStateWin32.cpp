// Each thread's state on Windows: reached through a thread-local storage
// slot, and handed back as the thread ends (ThreadExit.h). Fiber-local
// callbacks run in an order of their own, so a host's callback that runs
// after ours finds the thread marked in the TLS slot, which outlives every
// callback, and keeps no trace.
//
// The end frees nothing, as ThreadExit.h asks: a state handed back waits on
// a list for the next thread, and the list is freed when the library is
// unloaded.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <new>

#include "ProcessEnd.h"
#include "ThreadExit.h"
#include "Traces.h"

namespace capi {

namespace {

// A state and its link on the list of every state made. used is taken by a
// CAS with acquire and given back with release, so that a thread that takes
// a state over finds its last owner's writes done.
struct Held {
    Thread state;
    std::atomic<bool> used{true};
    Held* next = nullptr; // fixed once the state is on the list
};

void handBack(void* h);

// ends is ready only with the TLS slot: a thread's state needs both.
struct Slots {
    DWORD tls = TlsAlloc();
    zkdg::ThreadExit<&handBack> ends;
    std::atomic<Held*> held{nullptr}; // pushed to; freed whole with the slots
    Slots();
    ~Slots();
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
};

Slots& slots() noexcept {
    // as the process ends, everything goes with it
    static zkdg::TornDownOnUnload<Slots> s;
    return s.get();
}

void handBack(void* h) {
    TlsSetValue(slots().tls, goneThread());
    static_cast<Held*>(h)->used.store(false, std::memory_order_release);
}

Slots::Slots() {
    if (tls == TLS_OUT_OF_INDEXES)
        ends.close();
}

Slots::~Slots() {
    // hands back every thread's state first: no end outlives the library
    ends.close();
    if (tls != TLS_OUT_OF_INDEXES)
        TlsFree(tls);
    for (Held* h = held.load(std::memory_order_acquire); h != nullptr;) {
        Held* next = h->next;
        delete h;
        h = next;
    }
}

// A state handed back, made new, or else a new one on the list; null
// without memory.
Held* claim(Slots& s) noexcept {
    for (Held* h = s.held.load(std::memory_order_acquire); h != nullptr; h = h->next) {
        bool idle = false;
        if (!h->used.load(std::memory_order_relaxed) &&
            h->used.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
            // the last owner's trace goes, on this thread, which is alive
            h->state.~Thread();
            ::new (static_cast<void*>(&h->state)) Thread;
            return h;
        }
    }
    auto* h = new (std::nothrow) Held;
    if (h == nullptr)
        return nullptr;
    Held* head = s.held.load(std::memory_order_relaxed);
    do
        h->next = head;
    while (!s.held.compare_exchange_weak(head, h, std::memory_order_release,
                                         std::memory_order_relaxed));
    return h;
}

} // namespace

Thread* thread() noexcept {
    Slots& s = slots();
    if (!s.ends.ready())
        return nullptr;
    auto* t = static_cast<Thread*>(TlsGetValue(s.tls));
    if (t != nullptr)
        return t != goneThread() ? t : nullptr;
    Held* h = claim(s);
    if (h == nullptr)
        return nullptr;
    if (!s.ends.arm(h)) {
        h->used.store(false, std::memory_order_release);
        return nullptr;
    }
    TlsSetValue(s.tls, &h->state);
    return &h->state;
}

Thread* threadIfMade() noexcept {
    const Slots& s = slots();
    if (!s.ends.ready())
        return nullptr;
    auto* t = static_cast<Thread*>(TlsGetValue(s.tls));
    return t != goneThread() ? t : nullptr;
}

void keepTrace(const char* text, std::size_t size) noexcept {
    keepInto(threadIfMade(), text, size);
}

} // namespace capi

#endif
