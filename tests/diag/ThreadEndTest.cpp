// The stand-in called from a host's cleanup of a thread that has already
// handed its record back, while another thread has claimed that record: the
// ended thread's call must hold its sink in a record of its own, or the
// other thread's calls clear its hazard and a setter frees the sink under
// it.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <zkdg61.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

// The steps of the test, each thread waiting for the one it acts on.
enum Step : int {
    kStart,
    kEnded, // the ended thread is in the host's cleanup, past the stand-in's
    kClaim, // the other thread traces, claiming the record handed back
    kClaimed,
    kHold, // the ended thread traces, and stays inside the sink
    kInside,
    kAgain, // the other thread traces once more
    kTracedAgain,
    kRelease, // the ended thread's sink call returns
};
std::atomic<int> g_step{kStart};

void advance(Step to) {
    g_step.store(to);
}
void waitFor(Step step) {
    while (g_step.load() < step)
        std::this_thread::yield();
}

// Runs after the stand-in's own end of the thread, whose slot or key was
// made first.
void hostCleanup() {
    advance(kEnded);
    waitFor(kHold);
    ZkdgTrace("hold\n");
}

void otherThread() {
    waitFor(kClaim);
    ZkdgTrace("b\n");
    advance(kClaimed);
    waitFor(kAgain);
    ZkdgTrace("b\n");
    advance(kTracedAgain);
    waitFor(kRelease);
}

// The ended thread: it traces, so that it holds a record, and leaves the
// host's cleanup armed.
#if defined(_WIN32)
// A fiber-local callback, which runs after the stand-in's. The thread is
// Windows' own: one of MinGW's threads has its thread_local storage freed
// before its fiber-local callbacks run, and its calls there find their
// state new.
DWORD g_hostSlot = FLS_OUT_OF_INDEXES;
void NTAPI hostEnd(void*) {
    hostCleanup();
}
DWORD WINAPI endedThread(void*) {
    ZkdgTrace("a\n");
    FlsSetValue(g_hostSlot, &g_step);
    return 0;
}
#else
// A key destructor, which glibc runs after the stand-in's, made first.
pthread_key_t g_hostKey{};
void hostEnd(void*) {
    hostCleanup();
}
void endedThread() {
    ZkdgTrace("a\n");
    pthread_setspecific(g_hostKey, &g_step);
}
#endif

struct Held {};

} // namespace

TEST(StandInThreadEnd, ACallAfterTheHandBackHoldsItsSinkInARecordOfItsOwn) {
    auto held = std::make_shared<Held>();
    const std::weak_ptr<Held> watch = held;
    ZkdgSetTraceSink([held](const char* text) {
        if (text[0] == 'h') {
            advance(kInside);
            waitFor(kRelease);
        }
    });
    held.reset();
    ZkdgTrace("m\n"); // the stand-in's end of threads is made before the host's

#if defined(_WIN32)
    g_hostSlot = FlsAlloc(&hostEnd);
    ASSERT_NE(g_hostSlot, FLS_OUT_OF_INDEXES);
#else
    ASSERT_EQ(pthread_key_create(&g_hostKey, &hostEnd), 0);
#endif
    std::thread other(otherThread);
#if defined(_WIN32)
    const HANDLE ended = CreateThread(nullptr, 0, &endedThread, nullptr, 0, nullptr);
    ASSERT_NE(ended, nullptr);
#else
    std::thread ended(endedThread);
#endif
    waitFor(kEnded);
    advance(kClaim);
    waitFor(kClaimed);
    advance(kHold);
    waitFor(kInside);
    advance(kAgain);
    waitFor(kTracedAgain);

    // a setter inside a sink call frees the old sink at once if no record
    // holds it
    ZkdgSetDumpSink([](const char*, int, const char*) { ZkdgSetTraceSink(nullptr); });
    ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "f.cpp", 1, "d\n");
    EXPECT_FALSE(watch.expired()) << "the sink was freed while a call of the ended thread ran it";
    advance(kRelease);

#if defined(_WIN32)
    WaitForSingleObject(ended, INFINITE);
    CloseHandle(ended);
    FlsFree(g_hostSlot);
#else
    ended.join();
    pthread_key_delete(g_hostKey);
#endif
    other.join();
    ZkdgSetDumpSink(nullptr);
    // the ended thread's call, the last to hold it, freed it
    EXPECT_TRUE(watch.expired());
}
