// The diagnostics stand-in: the calls that the message library makes and
// the setters that its hosts call. A trace with no sink costs one atomic
// load: no formatting, no allocation, no lock. The sinks themselves are kept
// by a store of Sinks.h.
// Its words (trace point, sink store) are those of the glossary in docs/design.md.
#include "zkdg61.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

#include "Sinks.h"

namespace {

using zkdg::sinks::Call;
using zkdg::sinks::FlagBits;
using zkdg::sinks::Slot;
using TraceFn = std::function<void(const char*)>;
using DumpFn = std::function<void(const char*, int, const char*)>;

constexpr unsigned kTraceSet = 1;
constexpr unsigned kDumpSet = 2;
// set with the first dump sink and never cleared: see State::handedOut
constexpr unsigned kDumpEverSet = 4;

// What every call reads, on lines of its own: written only when a sink
// changes or a retired sink is freed.
//
// flags  bits set and cleared only by the setters, under their store's lock,
//        with the swap of the sink (kDumpEverSet is set, never cleared); read
//        by every call, first of all. A call that sees a bit clear drops its
//        message, as if it had come before the sink was set; one that sees it
//        set reads the sink from the store, which has the last word.
struct alignas(128) Shared {
    std::atomic<unsigned> flags{0};
    Slot<TraceFn> trace{FlagBits{flags, kTraceSet, kTraceSet}};
    Slot<DumpFn> dump{FlagBits{flags, kDumpSet | kDumpEverSet, kDumpSet}};
};
Shared g_shared;

// All of a thread's state, reached once per call: thread_local access from a
// shared library is a call. Read and written by its thread alone.
//
// handedOut  A trace point fetches the object up to three times and tests
//            only the first fetch for null, so a thread that was handed the
//            object must keep getting it until its trace point is over, even
//            when another thread removes the dump sink in between.
//            ZkdgGetDiagnostics sets handedOut whenever it returns the object
//            while a dump sink is set; while it is set, fetches return the
//            object regardless. ZkdgTrace, with which the thread's next trace
//            point begins, clears it. Until a dump sink is first set
//            (kDumpEverSet) no thread can have been handed the object, and
//            ZkdgTrace leaves the thread_local alone.
struct State {
    zkdg::sinks::Thread sinks;
    bool handedOut = false;
};
thread_local State t_state;

CZkDiagnostic g_diag;

// Ids with dumping on. Readers take no lock; writers serialise on the mutex.
// A slot holds id | kUsed, or 0 when free.
constexpr std::uint64_t kUsed = std::uint64_t{1} << 32;
constexpr int kDumpSlots = 64;
std::atomic<std::uint64_t> g_dumpIds[kDumpSlots];
struct DumpIdsTag;
std::mutex& dumpIdsLock() noexcept {
    return zkdg::sinks::lasting<std::mutex, DumpIdsTag>();
}

// A formatted message: on the stack when short, else on the heap; empty when
// the heap had no room, and the message is then dropped.
class Formatted {
public:
    ZKDG61_PRINTF(2, 0) Formatted(const char* fmt, va_list ap) noexcept {
        va_list again;
        va_copy(again, ap);
        int n = std::vsnprintf(small_, sizeof small_, fmt, ap);
        if (n < 0) {
            text_ = nullptr;
        } else if (static_cast<std::size_t>(n) >= sizeof small_) {
            big_ = new (std::nothrow) char[static_cast<std::size_t>(n) + 1];
            if (big_ != nullptr)
                std::vsnprintf(big_, static_cast<std::size_t>(n) + 1, fmt, again);
            text_ = big_;
        }
        va_end(again);
    }
    ~Formatted() { delete[] big_; }
    Formatted(const Formatted&) = delete;
    Formatted& operator=(const Formatted&) = delete;

    const char* text() const noexcept { return text_; }

private:
    char small_[512];
    char* big_ = nullptr;
    const char* text_ = small_;
};

} // namespace

int CZkDiagnostic::IsDumping(std::uint32_t dwId) const {
    const std::uint64_t want = dwId | kUsed;
    for (const auto& slot : g_dumpIds)
        if (slot.load(std::memory_order_acquire) == want)
            return 1;
    return 0;
}

void ZkdgTrace(const char* pszFormat, ...) {
    const unsigned flags = g_shared.flags.load(std::memory_order_acquire);
    if (flags == 0)
        return;
    State& st = t_state;
    // a trace point starts here: its fetches of the object begin afresh
    if ((flags & kDumpEverSet) != 0)
        st.handedOut = false;
    // a trace made from inside a sink call is dropped: no recursion
    if ((flags & kTraceSet) == 0 || pszFormat == nullptr || st.sinks.inSink)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    Formatted msg(pszFormat, ap);
    va_end(ap);
    if (msg.text() == nullptr)
        return;
    const Call<TraceFn> call(st.sinks, g_shared.trace);
    if (const TraceFn* fn = call.fn())
        (*fn)(msg.text());
}

CZkDiagnostic* ZkdgGetDiagnostics(int /*iWhich*/) {
    const unsigned flags = g_shared.flags.load(std::memory_order_acquire);
    if ((flags & kDumpSet) != 0) {
        t_state.handedOut = true;
        return &g_diag;
    }
    if ((flags & kDumpEverSet) != 0 && t_state.handedOut)
        return &g_diag;
    return nullptr;
}

void ZkdgDumpFormatString(CZkDiagnostic* pDiag, const char* pszFile, int iLine,
                          const char* pszFormat, ...) {
    if (pDiag == nullptr || pszFormat == nullptr ||
        (g_shared.flags.load(std::memory_order_acquire) & kDumpSet) == 0)
        return;
    State& st = t_state;
    if (st.sinks.inSink)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    Formatted msg(pszFormat, ap);
    va_end(ap);
    if (msg.text() == nullptr)
        return;
    const Call<DumpFn> call(st.sinks, g_shared.dump);
    if (const DumpFn* fn = call.fn())
        (*fn)(pszFile != nullptr ? pszFile : "", iLine, msg.text());
}

bool ZkdgSetTraceSink(std::function<void(const char* pszText)> sink) {
    return g_shared.trace.set(std::move(sink), t_state.sinks);
}

bool ZkdgSetDumpSink(
    std::function<void(const char* pszFile, int iLine, const char* pszText)> sink) {
    return g_shared.dump.set(std::move(sink), t_state.sinks);
}

void ZkdgSetDumping(std::uint32_t dwId, bool bOn) {
    const std::uint64_t want = dwId | kUsed;
    std::lock_guard<std::mutex> lock(dumpIdsLock());
    std::atomic<std::uint64_t>* free = nullptr;
    for (auto& slot : g_dumpIds) {
        const std::uint64_t v = slot.load(std::memory_order_relaxed);
        if (v == want) {
            if (!bOn)
                slot.store(0, std::memory_order_release);
            return;
        }
        if (v == 0 && free == nullptr)
            free = &slot;
    }
    // past kDumpSlots ids at once, further ones stay off
    if (bOn && free != nullptr)
        free->store(want, std::memory_order_release);
}
