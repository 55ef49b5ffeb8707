// GoogleTest gives each thread that traces or fails a watcher thread of its
// own, started on that thread's first SCOPED_TRACE or failure. Wine can crash
// when a process exits while a thread of its is still starting, as a short
// test's watcher is: the main thread's watcher is started here, before main,
// and the program goes on once it runs.
#include <atomic>

#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <tlhelp32.h>

namespace {

std::atomic<long> g_attached{0};

// A thread is past its start once the loader calls it in.
void NTAPI countAttached(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH)
        g_attached.fetch_add(1);
}

long threadsOfThisProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const DWORD self = GetCurrentProcessId();
    long n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more != 0;
         more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self;
    CloseHandle(snapshot);
    return n;
}

struct WatcherFirst {
    WatcherFirst() {
        const long attached = g_attached.load();
        const long before = threadsOfThisProcess();
        { const testing::ScopedTrace trace(__FILE__, __LINE__, "starts the watcher"); }
        // no wait when no thread started; a bounded one when one did
        const long started = threadsOfThisProcess() - before;
        for (int ms = 0; started > 0 && g_attached.load() - attached < started && ms < 5000; ++ms)
            Sleep(1);
    }
};

const WatcherFirst g_watcherFirst;

} // namespace

// MinGW's loader glue calls every callback between .CRT$XLA and .CRT$XLZ
extern "C" __attribute__((section(".CRT$XLQ"), used))
const PIMAGE_TLS_CALLBACK qarmsg61CountAttached = countAttached;
