// The process-wide barrier of each system, for ProcessFence.h.
#include "Sinks.h"

#if !defined(ZKDG61_PLAIN_SINKS)

#include <cstdlib>

#include "ProcessFence.h"

#if defined(__linux__) && defined(__has_include)
#if __has_include(<linux/membarrier.h>)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#define ZKDG61_MEMBARRIER 1
#endif
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace zkdg::fence {

std::atomic<bool> g_light{false};

namespace {

#if defined(ZKDG61_MEMBARRIER)
long membarrier(int cmd) noexcept {
    return syscall(__NR_membarrier, cmd, 0);
}

// The expedited barrier needs the process registered first; a seccomp filter
// or an old kernel may refuse either.
bool startBarrier() noexcept {
    const long cmds = membarrier(MEMBARRIER_CMD_QUERY);
    return cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
           membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

void barrier() noexcept {
    // The registration lasts until exec, forks included, so this does not
    // fail; the slow global barrier pairs too. With neither, the calls'
    // compiler barriers pair with nothing, and going on would free sinks
    // that calls still hold.
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 && membarrier(MEMBARRIER_CMD_GLOBAL) != 0)
        std::abort();
}
#elif defined(_WIN32)
bool startBarrier() noexcept {
    // wine's FlushProcessWriteBuffers returns without a barrier
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

void barrier() noexcept {
    FlushProcessWriteBuffers();
}
#else
bool startBarrier() noexcept {
    return false;
}

void barrier() noexcept {}
#endif

} // namespace

bool prepare() noexcept {
    static const bool ready = [] {
        const bool started = startBarrier();
        if (started)
            g_light.store(true, std::memory_order_relaxed);
        return started;
    }();
    return ready;
}

void heavy() noexcept {
    if (prepare())
        barrier();
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace zkdg::fence

#endif
