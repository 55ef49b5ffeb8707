// The diagnostics stand-in. A trace with no sink costs one atomic load: no
// formatting, no allocation, no lock.
//
// Sinks are reached through hazard pointers. Each thread owns a record, alone
// on its cache line, whose hazard names the sink its call is using; a call
// publishes it, checks the sink is still current, calls it and clears it. A
// call thus writes only its own record and reads lines that change only with
// the sinks, so tracing threads do not slow each other down. Chosen over a
// shared reference count (one line written by every call), over epochs (a
// stalled reader holds back every sink) and over per-thread cached references
// (the setter cannot tell when the old sink is free without a count again). A
// setter swaps the sink, then waits until no record names the old one and
// destroys it; from inside a sink call it cannot wait for itself, so it leaves
// the old sink on a retired list that the last call holding it frees.
#include "zkdg61.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// Apart by more than a cache line, so that the adjacent-line prefetch of one
// core does not pull in another's.
constexpr std::size_t kLine = 128;

// A thread's hazard. Claimed on the thread's first sink call, handed back when
// it exits and claimed again by a later thread; never freed.
struct alignas(kLine) Record {
    std::atomic<const void*> hazard{nullptr};
    std::atomic<bool> used{false};
    Record* next = nullptr; // set before the record is published, then fixed
};

// Static storage, so that the first threads allocate nothing; more records
// come from the heap and stay on a list.
constexpr int kPoolRecords = 64;
Record g_pool[kPoolRecords];
std::atomic<Record*> g_extra{nullptr};

template <class F> void forEachRecord(F&& f) noexcept {
    for (Record& r : g_pool)
        f(r);
    for (Record* r = g_extra.load(std::memory_order_acquire); r != nullptr; r = r->next)
        f(*r);
}

bool isHeld(const void* sink) noexcept {
    bool held = false;
    forEachRecord([&](Record& r) {
        if (r.hazard.load(std::memory_order_seq_cst) == sink)
            held = true;
    });
    return held;
}

Record* claimRecord() noexcept {
    Record* found = nullptr;
    forEachRecord([&](Record& r) {
        bool idle = false;
        if (found == nullptr && !r.used.load(std::memory_order_relaxed) &&
            r.used.compare_exchange_strong(idle, true, std::memory_order_acquire))
            found = &r;
    });
    if (found != nullptr)
        return found;
    found = new (std::nothrow) Record;
    if (found == nullptr)
        return nullptr;
    found->used.store(true, std::memory_order_relaxed);
    Record* head = g_extra.load(std::memory_order_relaxed);
    do
        found->next = head;
    while (!g_extra.compare_exchange_weak(head, found, std::memory_order_release,
                                          std::memory_order_relaxed));
    return found;
}

void releaseRecord(Record* r) noexcept {
    r->used.store(false, std::memory_order_release);
}

// All of a thread's state, reached once per call: thread_local access from a
// shared library is a call.
struct State {
    Record* rec = nullptr;
    bool inSink = false;    // a sink call of this thread is in progress
    bool handedOut = false; // see ZkdgGetDiagnostics
    bool exited = false;    // past the hand-back: a record is only lent
#if !defined(_WIN32)
    ~State() {
        if (rec != nullptr)
            releaseRecord(rec);
        rec = nullptr;
        exited = true;
    }
#endif
};
thread_local State t_state;

#if defined(_WIN32)
// MinGW's runtime frees a thread's thread_local storage before it runs their
// destructors, so on Windows a fiber-local slot hands the record back: its
// callback is given the record itself, not the thread's storage.
void NTAPI handBack(void* rec) {
    if (rec != nullptr)
        releaseRecord(static_cast<Record*>(rec));
}

struct ExitSlot {
    DWORD index = FlsAlloc(&handBack);
    ~ExitSlot() {
        if (index != FLS_OUT_OF_INDEXES)
            FlsFree(index); // no callback may outlive the library
    }
};
ExitSlot g_exitSlot;

bool handBackAtExit(Record* r) noexcept {
    return g_exitSlot.index != FLS_OUT_OF_INDEXES && FlsSetValue(g_exitSlot.index, r) != 0;
}
#else
// State's destructor hands the record back.
bool handBackAtExit(Record*) noexcept {
    return true;
}
#endif

// The thread's record, or null when none could be had. A record that will
// not be handed back at the thread's exit is only lent for the one call.
Record* attach(State& st) noexcept {
    Record* r = claimRecord();
    if (r != nullptr && !st.exited && handBackAtExit(r))
        st.rec = r;
    return r;
}

// On lines of its own: every call reads it, and a neighbour on its line that
// the setting thread writes would move the line to that thread on each write.
template <class Fn> struct alignas(kLine) Sink {
    explicit Sink(Fn&& f) noexcept : fn(std::move(f)) {}
    Fn fn;
    Sink* retiredNext = nullptr;
};

template <class Fn> struct SinkSlot {
    std::atomic<Sink<Fn>*> cur{nullptr};
    std::atomic<bool> pending{false}; // the retired list is not empty
    Sink<Fn>* retired = nullptr;      // under g_set
};

using TraceFn = std::function<void(const char*)>;
using DumpFn = std::function<void(const char*, int, const char*)>;

constexpr unsigned kTraceSet = 1;
constexpr unsigned kDumpSet = 2;
// Set with the first dump sink and never cleared: until then no thread can
// have been handed the object, and trace points leave the thread-local alone.
constexpr unsigned kDumpEverSet = 4;

// What calls read, on lines of its own: written only when a sink changes or a
// retired sink is freed.
struct alignas(kLine) Shared {
    std::atomic<unsigned> flags{0};
    SinkSlot<TraceFn> trace;
    SinkSlot<DumpFn> dump;
};
Shared g_shared;

// Serialises setters; calls never take it, except to free a retired sink.
struct alignas(kLine) SetLock {
    std::mutex m;
};
SetLock g_set;

template <class Fn> void reclaim(SinkSlot<Fn>& slot) noexcept {
    Sink<Fn>* unheld = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_set.m);
        Sink<Fn>** link = &slot.retired;
        while (*link != nullptr) {
            Sink<Fn>* s = *link;
            if (isHeld(s)) {
                link = &s->retiredNext;
            } else {
                *link = s->retiredNext;
                s->retiredNext = unheld;
                unheld = s;
            }
        }
        slot.pending.store(slot.retired != nullptr, std::memory_order_seq_cst);
    }
    // destroyed unlocked: a sink's destructor may set sinks itself
    while (unheld != nullptr) {
        Sink<Fn>* next = unheld->retiredNext;
        delete unheld;
        unheld = next;
    }
}

// One call of the current sink of a slot, holding it by the thread's hazard.
// sink() is null when there is none or the thread has no record.
template <class Fn> class Call {
public:
    Call(State& st, SinkSlot<Fn>& slot) noexcept : st_(st), slot_(slot) {
        rec_ = st.rec != nullptr ? st.rec : attach(st);
        if (rec_ == nullptr)
            return;
        Sink<Fn>* s = slot.cur.load(std::memory_order_relaxed);
        while (s != nullptr) {
            // seq_cst pairs with the setter's swap and scan: either it sees
            // the hazard or this sees the new sink
            rec_->hazard.store(s, std::memory_order_seq_cst);
            Sink<Fn>* again = slot.cur.load(std::memory_order_seq_cst);
            if (again == s)
                break;
            s = again;
        }
        sink_ = s;
        st.inSink = true;
    }
    ~Call() {
        if (rec_ == nullptr)
            return;
        st_.inSink = false;
        // seq_cst pairs with a retiring setter's flag then scan
        rec_->hazard.store(nullptr, std::memory_order_seq_cst);
        if (st_.rec != rec_)
            releaseRecord(rec_);
        if (slot_.pending.load(std::memory_order_seq_cst))
            reclaim(slot_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    Sink<Fn>* sink() const noexcept { return sink_; }

private:
    State& st_;
    SinkSlot<Fn>& slot_;
    Record* rec_ = nullptr;
    Sink<Fn>* sink_ = nullptr;
};

template <class Fn> void replace(SinkSlot<Fn>& slot, unsigned setBits, Fn&& fn) noexcept {
    Sink<Fn>* fresh = nullptr;
    if (fn) {
        fresh = new (std::nothrow) Sink<Fn>(std::move(fn));
        if (fresh == nullptr)
            return; // keep the sink we have rather than lose tracing silently
    }
    const bool inSink = t_state.inSink;
    Sink<Fn>* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_set.m);
        old = slot.cur.exchange(fresh, std::memory_order_seq_cst);
        if (fresh != nullptr)
            g_shared.flags.fetch_or(setBits, std::memory_order_release);
        else
            g_shared.flags.fetch_and(~(setBits & (kTraceSet | kDumpSet)),
                                     std::memory_order_release);
        if (old != nullptr && inSink) {
            old->retiredNext = slot.retired;
            slot.retired = old;
            slot.pending.store(true, std::memory_order_seq_cst);
        }
    }
    if (old == nullptr)
        return;
    if (inSink) {
        reclaim(slot); // the calls of other threads may be over already
        return;
    }
    // this thread holds no hazard, so the wait depends on other threads only
    while (isHeld(old))
        std::this_thread::yield();
    delete old;
}

CZkDiagnostic g_diag;

// Ids with dumping on. Readers take no lock; writers serialise on the mutex.
// A slot holds id | kUsed, or 0 when free.
constexpr std::uint64_t kUsed = std::uint64_t{1} << 32;
constexpr int kDumpSlots = 64;
std::atomic<std::uint64_t> g_dumpIds[kDumpSlots];
std::mutex g_dumpIdsMutex;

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
    if ((flags & kTraceSet) == 0 || pszFormat == nullptr || st.inSink)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    Formatted msg(pszFormat, ap);
    va_end(ap);
    if (msg.text() == nullptr)
        return;
    Call<TraceFn> call(st, g_shared.trace);
    if (call.sink() != nullptr)
        call.sink()->fn(msg.text());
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
    if (st.inSink)
        return;
    va_list ap;
    va_start(ap, pszFormat);
    Formatted msg(pszFormat, ap);
    va_end(ap);
    if (msg.text() == nullptr)
        return;
    Call<DumpFn> call(st, g_shared.dump);
    if (call.sink() != nullptr)
        call.sink()->fn(pszFile != nullptr ? pszFile : "", iLine, msg.text());
}

void ZkdgSetTraceSink(std::function<void(const char* pszText)> sink) {
    replace(g_shared.trace, kTraceSet, std::move(sink));
}

void ZkdgSetDumpSink(
    std::function<void(const char* pszFile, int iLine, const char* pszText)> sink) {
    replace(g_shared.dump, kDumpSet | kDumpEverSet, std::move(sink));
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
