// The diagnostics stand-in. A trace with no sink costs one atomic load: no
// formatting, no allocation, no lock. Sinks are reference counted so that a
// call in flight keeps the sink it took while another thread replaces it, and
// no sink is ever called under our lock.
#include "zkdg61.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <utility>

namespace {

template <class Fn> struct Sink {
    explicit Sink(Fn&& f) noexcept : fn(std::move(f)) {}
    std::atomic<long> refs{1};
    Fn fn;
};

template <class Fn> class SinkSlot {
public:
    bool isSet() const noexcept { return set_.load(std::memory_order_acquire); }

    void replace(Fn&& fn) noexcept {
        Sink<Fn>* fresh = nullptr;
        if (fn) {
            fresh = new (std::nothrow) Sink<Fn>(std::move(fn));
            if (fresh == nullptr)
                return; // keep the sink we have rather than lose tracing silently
        }
        Sink<Fn>* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old = cur_;
            cur_ = fresh;
            set_.store(fresh != nullptr, std::memory_order_release);
        }
        release(old);
    }

    Sink<Fn>* acquire() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cur_ != nullptr)
            cur_->refs.fetch_add(1, std::memory_order_relaxed);
        return cur_;
    }

    static void release(Sink<Fn>* s) noexcept {
        if (s != nullptr && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete s;
    }

private:
    std::mutex mutex_;
    Sink<Fn>* cur_ = nullptr;
    std::atomic<bool> set_{false};
};

template <class Fn> class SinkRef {
public:
    explicit SinkRef(SinkSlot<Fn>& slot) noexcept : s_(slot.acquire()) {}
    ~SinkRef() { SinkSlot<Fn>::release(s_); }
    SinkRef(const SinkRef&) = delete;
    SinkRef& operator=(const SinkRef&) = delete;
    Sink<Fn>* get() const noexcept { return s_; }

private:
    Sink<Fn>* s_;
};

using TraceFn = std::function<void(const char*)>;
using DumpFn = std::function<void(const char*, int, const char*)>;

SinkSlot<TraceFn> g_trace;
SinkSlot<DumpFn> g_dump;

// Ids with dumping on. Readers take no lock; writers serialise on the mutex.
// A slot holds id | kUsed, or 0 when free.
constexpr std::uint64_t kUsed = std::uint64_t{1} << 32;
constexpr int kDumpSlots = 64;
std::atomic<std::uint64_t> g_dumpIds[kDumpSlots];
std::mutex g_dumpIdsMutex;

CZkDiagnostic g_diag;

// Trace points test only their first fetch of the object, so a thread that
// was handed it keeps getting it until its next trace point, even when
// another thread removes the dump sink meanwhile; the dump is then dropped.
thread_local bool t_handedOut = false;

// Set before the first dump sink and never cleared: until then no thread can
// have been handed the object, and trace points leave the thread-local alone,
// whose every access from a shared library is a call.
std::atomic<bool> g_dumpEverSet{false};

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
    // a trace point starts here: its fetches of the object begin afresh
    if (g_dumpEverSet.load(std::memory_order_relaxed))
        t_handedOut = false;
    if (!g_trace.isSet() || pszFormat == nullptr)
        return;
    SinkRef<TraceFn> sink(g_trace);
    if (sink.get() == nullptr)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    Formatted msg(pszFormat, ap);
    va_end(ap);
    if (msg.text() != nullptr)
        sink.get()->fn(msg.text());
}

CZkDiagnostic* ZkdgGetDiagnostics(int /*iWhich*/) {
    if (g_dump.isSet()) {
        t_handedOut = true;
        return &g_diag;
    }
    // a thread that holds true here saw a sink, so it sees g_dumpEverSet too
    if (g_dumpEverSet.load(std::memory_order_relaxed) && t_handedOut)
        return &g_diag;
    return nullptr;
}

void ZkdgDumpFormatString(CZkDiagnostic* pDiag, const char* pszFile, int iLine,
                          const char* pszFormat, ...) {
    if (pDiag == nullptr || pszFormat == nullptr || !g_dump.isSet())
        return;
    SinkRef<DumpFn> sink(g_dump);
    if (sink.get() == nullptr)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    Formatted msg(pszFormat, ap);
    va_end(ap);
    if (msg.text() != nullptr)
        sink.get()->fn(pszFile != nullptr ? pszFile : "", iLine, msg.text());
}

void ZkdgSetTraceSink(std::function<void(const char* pszText)> sink) {
    g_trace.replace(std::move(sink));
}

void ZkdgSetDumpSink(
    std::function<void(const char* pszFile, int iLine, const char* pszText)> sink) {
    if (sink)
        g_dumpEverSet.store(true, std::memory_order_relaxed);
    g_dump.replace(std::move(sink));
}

void ZkdgSetDumping(std::uint32_t dwId, bool bOn) {
    const std::uint64_t want = dwId | kUsed;
    std::lock_guard<std::mutex> lock(g_dumpIdsMutex);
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
