// Each thread's state on Windows: on the heap, reached through a
// thread-local storage slot, freed by a fiber-local slot's callback.
//
// Not a C++ thread_local: MinGW's runtime frees a thread's thread_local
// storage before it runs their destructors, so that a thread_local of this
// DLL with a destructor faulted or hung processes as they exited. Fiber-local
// callbacks run in an order of their own, so a host's callback that runs
// after ours finds the thread marked in the TLS slot, which outlives every
// callback, and keeps no trace.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

#include "Traces.h"

namespace capi {

namespace {

// An address that is no state, for a thread whose state was freed.
Thread* gone() noexcept {
    static char mark;
    return reinterpret_cast<Thread*>(&mark);
}

struct Slots {
    DWORD tls = TlsAlloc();
    DWORD fls = FLS_OUT_OF_INDEXES;
    Slots();
    ~Slots();
    Slots(const Slots&) = delete;
    Slots& operator=(const Slots&) = delete;
};

const Slots& slots() noexcept {
    static const Slots s;
    return s;
}

void NTAPI freeThread(void* t) {
    delete static_cast<Thread*>(t);
    TlsSetValue(slots().tls, gone());
}

Slots::Slots() {
    if (tls != TLS_OUT_OF_INDEXES)
        fls = FlsAlloc(&freeThread);
}

Slots::~Slots() {
    // FlsFree frees every thread's state: no callback outlives the library
    if (fls != FLS_OUT_OF_INDEXES)
        FlsFree(fls);
    if (tls != TLS_OUT_OF_INDEXES)
        TlsFree(tls);
}

} // namespace

Thread* thread() noexcept {
    const Slots& s = slots();
    if (s.fls == FLS_OUT_OF_INDEXES)
        return nullptr;
    auto* t = static_cast<Thread*>(TlsGetValue(s.tls));
    if (t != nullptr)
        return t != gone() ? t : nullptr;
    t = new (std::nothrow) Thread;
    if (t != nullptr && FlsSetValue(s.fls, t) == 0) {
        delete t;
        t = nullptr;
    }
    if (t != nullptr)
        TlsSetValue(s.tls, t);
    return t;
}

} // namespace capi

#endif
