// Each thread's state on POSIX: on the heap, reached through a word of
// thread-local storage, freed as the thread ends (ThreadExit.h): a host's
// thread_local that calls us as it is destroyed still finds the state, and a
// host's thread-specific key destructor finds it or, once ours has run,
// keeps no trace.
//
// Not a C++ thread_local object: glibc destroys those before it runs the key
// destructors, so a host's key destructor that called a build, parse or read
// wrote into freed state.
#if !defined(_WIN32)

#include <new>

#include "NoInline.h"
#include "ThreadExit.h"
#include "Traces.h"

namespace capi {

namespace {

// On ELF the word is in the static TLS block that the loader keeps for
// libraries opened later, so that each call reaches it with one load instead
// of a call into the loader. Trivially destructible, so it stays readable
// through the key destructors.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define QARMSG61C_TLS_WORD __attribute__((tls_model("initial-exec")))
#else
#define QARMSG61C_TLS_WORD
#endif
// The thread's state, null before its first call, goneThread() once freed.
thread_local Thread* t_thread QARMSG61C_TLS_WORD = nullptr;

void freeThread(void* t) {
    delete static_cast<Thread*>(t);
    t_thread = goneThread();
}

// The thread's first call, out of line, so that every later one sets up no
// frame for it.
QARMSG_NOINLINE Thread* makeThread() noexcept {
    // Made on the first call; given up as the library is unloaded, so that no
    // thread ending later calls into a library that is gone (its states are
    // then left to the process).
    static zkdg::ThreadExit<&freeThread> ends;
    if (!ends.ready())
        return nullptr;
    auto* t = new (std::nothrow) Thread;
    if (t != nullptr && !ends.arm(t)) {
        delete t;
        t = nullptr;
    }
    t_thread = t;
    return t;
}

} // namespace

Thread* thread() noexcept {
    Thread* t = t_thread;
    if (t != nullptr)
        return t != goneThread() ? t : nullptr;
    return makeThread();
}

Thread* threadIfMade() noexcept {
    Thread* t = t_thread;
    return t != goneThread() ? t : nullptr;
}

void keepTrace(const char* text, std::size_t size) noexcept {
    keepInto(threadIfMade(), text, size);
}

} // namespace capi

#endif
