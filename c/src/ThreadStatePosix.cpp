// Each thread's state on POSIX: on the heap, reached through a word of
// thread-local storage, freed by a thread-specific key's destructor.
//
// Not a C++ thread_local: glibc destroys those before it runs the key
// destructors, so a host's key destructor that called a build, parse or read
// wrote into freed state. Key destructors run after every thread_local
// destructor, so a host's thread_local that calls us as it is destroyed
// still finds the state; a host's key destructor finds it or, once ours has
// run, keeps no trace.
#if !defined(_WIN32)

#include <pthread.h>

#include <new>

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

// Made on the first call; deleted as the library is unloaded, so that no
// thread ending later calls into a library that is gone (its states are
// then left to the process).
struct ThreadKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, &freeThread) == 0;
    ThreadKey() = default;
    ~ThreadKey() {
        if (made)
            pthread_key_delete(key);
    }
    ThreadKey(const ThreadKey&) = delete;
    ThreadKey& operator=(const ThreadKey&) = delete;
};

} // namespace

Thread* thread() noexcept {
    Thread* t = t_thread;
    if (t != nullptr)
        return t != goneThread() ? t : nullptr;
    static const ThreadKey slot;
    if (!slot.made)
        return nullptr;
    t = new (std::nothrow) Thread;
    if (t != nullptr && pthread_setspecific(slot.key, t) != 0) {
        delete t;
        t = nullptr;
    }
    t_thread = t;
    return t;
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
