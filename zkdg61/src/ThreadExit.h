// What runs as a thread ends, for what a part keeps per thread: zkdg61's
// hazard records and the C interface's thread states. Each part reaches its
// own per-thread word on every call; a thread arms ThreadExit once, at its
// first need, so that the word needs no registration and no guard.
//
// ThreadExit<end> calls end(value) as each thread that armed it ends, with
// the value it armed, which must not be null:
// - On Windows, a fiber-local slot and its callback. Not a C++ thread_local
//   with a destructor: MinGW's runtime frees a thread's thread_local storage
//   before it runs their destructors, so that such a thread_local of a DLL
//   faulted or hung processes as they exited. For the same reason, value
//   must not point into thread_local storage. end must free nothing and take
//   no lock: ExitProcess runs the exiting thread's callbacks once it has
//   stopped every other thread, maybe inside the heap's lock, and before any
//   DLL can know that the process is ending (ProcessEnd.h).
// - Elsewhere, a thread-specific key, whose destructor runs after every
//   thread_local destructor of the thread: a host's thread_local that calls
//   in as it is destroyed still finds the state.
//
// close(), or the destructor, gives the slot up, so that no end outlives the
// library: on Windows each thread still armed has its end run then,
// elsewhere none does. Kept in a TornDownOnUnload (ProcessEnd.h), the slot
// is given up as the library is unloaded, and not as the process ends, when
// on Windows that could wait for ever on a lock held by a stopped thread.
#ifndef ZKDG61_THREADEXIT_H
#define ZKDG61_THREADEXIT_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace zkdg {

template <void (*End)(void*)> class ThreadExit {
public:
    ThreadExit() noexcept {
#if defined(_WIN32)
        index_ = FlsAlloc(&callback);
        ready_ = index_ != FLS_OUT_OF_INDEXES;
#else
        ready_ = pthread_key_create(&key_, End) == 0;
#endif
    }
    ~ThreadExit() {
        close();
    }
    ThreadExit(const ThreadExit&) = delete;
    ThreadExit& operator=(const ThreadExit&) = delete;

    // False when the system had no slot to give, or once closed.
    bool ready() const noexcept {
        return ready_;
    }

    // End(value) as the calling thread ends; false, with nothing armed,
    // when not ready.
    bool arm(void* value) noexcept {
#if defined(_WIN32)
        return ready_ && FlsSetValue(index_, value) != 0;
#else
        return ready_ && pthread_setspecific(key_, value) == 0;
#endif
    }

    void close() noexcept {
        if (!ready_)
            return;
        ready_ = false;
#if defined(_WIN32)
        FlsFree(index_);
#else
        pthread_key_delete(key_);
#endif
    }

private:
#if defined(_WIN32)
    static void NTAPI callback(void* value) {
        End(value);
    }
    DWORD index_ = FLS_OUT_OF_INDEXES;
#else
    pthread_key_t key_{};
#endif
    bool ready_ = false;
};

} // namespace zkdg

#endif
