// Whether the process is ending: see ProcessEnd.h.
#if defined(_WIN32)

#include "ProcessEnd.h"

#include <atomic>

namespace zkdg {

namespace {
// Relaxed: written and read on the thread that detaches the DLL.
std::atomic<bool> g_ending{false};
} // namespace

bool processEnding() noexcept {
    return g_ending.load(std::memory_order_relaxed);
}

void noteProcessDetach(bool processEnds) noexcept {
    if (processEnds)
        g_ending.store(true, std::memory_order_relaxed);
}

} // namespace zkdg

#endif
