// The default sink store: hazard records.
//
// What it does. It keeps the host's trace sink and dump sink, which any
// thread may call while any thread replaces them: a call must never run a sink that has
// been destroyed, and a setter must destroy the sink it replaced, once no
// call uses it, so that the host may free what the sink used. Here a call
// takes no lock and writes only its own thread's record, so tracing threads
// do not slow each other down.
//
// Why hazard records. Each thread owns a record, alone on its cache line,
// whose hazard names the sink its call is using; a setter swaps the sink in,
// then waits until no record names the old one, and destroys it. A call thus
// writes one line of its own and reads lines that change only when a sink
// does. Chosen over a shared reference count (one line written by every
// call), over epochs (a stalled reader holds back every sink) and over
// per-thread cached references (the setter cannot tell when the old sink is
// free without a count again).
//
// When the locked twin is the better choice. LockedSinks.h
// (ZKDG61_PLAIN_SINKS) serves the same rules through one mutex and a count
// of calls per sink: every call takes the lock twice, which costs little
// while few threads trace at once, and a setter needs no barrier across the
// process, no records and no pool. It is the better choice to check a rule
// at a glance, where the system has no such barrier and every call here
// pays a full fence anyway, and where sinks change about as often as they
// are called. The suite runs both.
//
// The protocol, for one call of a slot's sink (Call below):
// 1. Publish: load the current sink and store it as the record's hazard.
// 2. Re-check: after light() (the call's fence, below), load the current
//    sink again; if it changed, publish that one and re-check again. Once
//    both loads agree, a setter that swaps the sink later sees the hazard
//    and waits.
// 3. Call: run the sink, which stays alive however the setters race.
// 4. Clear: store null as the hazard, with release, so that the sink's use
//    happens before a setter's scan finds it free.
// 5. Check pending: after light(), if a setter inside a sink call left a
//    sink retired, free the retired sinks that no record holds.
// A setter swaps the sink, makes heavy(), then scans the records until none
// names the old sink, and destroys it. From inside a sink call it cannot wait
// for itself, so it retires the old sink instead, which a scan frees once no
// record holds it: the setter's own at once, or step 5 of a later call.
//
// Invariants, field by field. A Dekker pair is two threads that each store
// one field and then load the other's, with a fence between: at least one
// sees the other's store. The calls' fence is fence::light(), the setters'
// fence::heavy() (ProcessFence.h): nearly free on the call, a barrier across
// the process on the setter, or a seq_cst fence on both where the system has
// no such barrier.
//
// Record::hazard  written only by the record's owner: the sink its call holds,
//                 or null. Stored (relaxed) and then light() before the call
//                 loads Slot::cur again; a setter swaps cur, then heavy(),
//                 then loads the hazards: so either the call sees the new sink
//                 and moves to it, or the setter sees the hazard and waits
//                 (or, inside a sink call itself, retires the sink, which its
//                 scan then keeps). Cleared with release, so that the call's
//                 use of the sink happens before the destruction by a setter
//                 whose scan (acquire) reads the null; then light() before the
//                 call loads Slot::pending, which pairs with a retiring
//                 setter's store of pending, heavy() and scan.
// Record::owner   the Thread that holds the record, or null: stored by that
//                 thread (relaxed) after its claim, and cleared by its end,
//                 on the same thread, before it releases used. Loaded
//                 (relaxed) by each call through Thread::rec, so by that
//                 thread alone: it sees its own last store or a later one,
//                 and every later one is null or names a thread alive at
//                 the same time, never itself; so a call after its end is
//                 lent a record, never one another thread now holds. The
//                 line is the one the call writes its hazard to.
// Record::used    true while a thread owns the record. Taken by a CAS with
//                 acquire, given back by a store with release: the pair puts
//                 the old owner's last hazard store (null) and its clear of
//                 owner before the new owner's first stores, so a stale null
//                 can never overwrite the new owner's hazard or token.
// Record::next    written before the record is published on g_extra, and
//                 fixed from then on.
// g_extra         the heap records, pushed by a CAS with release before the
//                 new record's first hazard store, and loaded with acquire by
//                 a scan after the setter's heavy(): a record whose hazard
//                 store comes before the barrier was pushed before it, so a
//                 scan reaches every record whose hazard could name the old
//                 sink.
// Slot::cur       written only by setters, under the setters' lock (exchange,
//                 acq_rel). A call's first load is relaxed, a guess that the
//                 load after its hazard store confirms, with acquire: the
//                 sink's construction happens before its call.
// Slot::direct    the current sink's direct function: stored with release
//                 under the setters' lock with each swap, loaded with acquire
//                 by calls before any hold. A call that loads the old one
//                 calls it, which such a function allows.
// Slot::retired   and Sink::retiredNext: under the setters' lock only; a sink
//                 taken off the list is the freeing thread's alone.
// Slot::pending   true whenever retired is not empty: written under the lock
//                 after a push, and by every reclaim after its scan; each
//                 reclaim makes heavy() before it scans. Read relaxed by
//                 calls after clearing their hazard and light(): either that
//                 call sees it and reclaims (under the lock, which orders the
//                 list), or the scan sees the hazard cleared and frees.
// Thread          the owner's alone. Call's destructor clears the hazard and
//                 inSink, also as a sink's forced unwind passes through it.
// Its words (sink store, hazard) are those of the glossary in docs/design.md.
#ifndef ZKDG61_HAZARDSINKS_H
#define ZKDG61_HAZARDSINKS_H

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

#include "ProcessFence.h"

namespace zkdg::sinks {

// Apart by more than a cache line, so that the adjacent-line prefetch of one
// core does not pull in another's.
constexpr std::size_t kLine = 128;

struct Thread;

// A thread's hazard. Claimed on the thread's first sink call, handed back when
// it exits and claimed again by a later thread; never freed.
struct alignas(kLine) Record {
    std::atomic<const void*> hazard{nullptr};
    std::atomic<const Thread*> owner{nullptr};
    std::atomic<bool> used{false};
    Record* next = nullptr;
};

// Trivially destructible, so that its thread_local needs no guard and no
// registration on each access: attach arms the record's return at the
// thread's exit (ThreadExit.h). rec stays set once the record is handed
// back, which the end may not note here (ThreadExit.h): the record's owner
// then no longer names the thread, and each call is lent a record.
struct Thread {
    Record* rec = nullptr;
    bool inSink = false;
};

// The thread's record, or null when none could be had. A record that will
// not be handed back at the thread's exit, or one for a thread past its
// hand-back, is only lent for the one call.
Record* attach(Thread& t) noexcept;
void releaseRecord(Record* r) noexcept;
// Whether any record's hazard names sink, by a scan made after heavy().
bool isHeld(const void* sink) noexcept;
// Makes heavy(), then returns once no record names sink; see the definition
// for how long.
void waitUntilUnheld(const void* sink) noexcept;

// Serialises setters; calls never take it, except to free a retired sink.
struct alignas(kLine) SetLock {
    std::mutex m;
};
inline std::mutex& setLock() noexcept {
    return lasting<SetLock>().m;
}

// On lines of its own: every call reads it, and a neighbour on its line that
// the setting thread writes would move the line to that thread on each write.
template <class Fn> struct alignas(kLine) Sink {
    explicit Sink(Fn&& f) noexcept : fn(std::move(f)) {}
    Fn fn;
    Sink* retiredNext = nullptr;
};

template <class Fn> class Slot {
public:
    constexpr explicit Slot(FlagBits bits) noexcept : bits_(bits) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    bool set(Fn&& fn, const Thread& t) {
        Sink<Fn>* fresh = nullptr;
        if (fn) {
            fresh = new (std::nothrow) Sink<Fn>(std::move(fn));
            if (fresh == nullptr)
                return false; // keep the sink we have rather than lose tracing silently
        }
        // before the first sink is in place: a call that sees it may then
        // already take the light fence
        fence::prepare();
        Sink<Fn>* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(setLock());
            old = cur_.exchange(fresh, std::memory_order_acq_rel);
            direct_.store(fresh != nullptr ? fresh->fn.direct() : nullptr,
                          std::memory_order_release);
            bits_.update(fresh != nullptr);
            if (old != nullptr && t.inSink) {
                old->retiredNext = retired_;
                retired_ = old;
                pending_.store(true, std::memory_order_relaxed);
            }
        }
        if (old == nullptr)
            return true;
        if (t.inSink) {
            reclaim(); // the calls of other threads may be over already
            return true;
        }
        // this thread holds no hazard, so the wait depends on other threads only
        waitUntilUnheld(old);
        delete old;
        return true;
    }

    typename Fn::Direct direct() const noexcept { return direct_.load(std::memory_order_acquire); }

    // Frees the retired sinks that no record holds.
    void reclaim() noexcept {
        Sink<Fn>* unheld = nullptr;
        {
            std::lock_guard<std::mutex> lock(setLock());
            // after the swap and the store of pending, before the scan
            fence::heavy();
            Sink<Fn>** link = &retired_;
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
            pending_.store(retired_ != nullptr, std::memory_order_relaxed);
        }
        // destroyed unlocked: a sink's destructor may set sinks itself
        while (unheld != nullptr) {
            Sink<Fn>* next = unheld->retiredNext;
            delete unheld;
            unheld = next;
        }
    }

private:
    template <class> friend class Call;

    FlagBits bits_;
    std::atomic<Sink<Fn>*> cur_{nullptr};
    std::atomic<typename Fn::Direct> direct_{nullptr};
    std::atomic<bool> pending_{false};
    Sink<Fn>* retired_ = nullptr;
};

template <class Fn> class Call {
public:
    Call(Thread& t, Slot<Fn>& slot) noexcept : t_(t), slot_(slot), rec_(t.rec) {
        if (rec_ == nullptr || rec_->owner.load(std::memory_order_relaxed) != &t) {
            rec_ = attach(t);
            if (rec_ == nullptr)
                return;
            lent_ = rec_ != t.rec;
        }
        light_ = fence::lightSuffices();
        Sink<Fn>* s = slot.cur_.load(std::memory_order_relaxed);
        while (s != nullptr) {
            rec_->hazard.store(s, std::memory_order_relaxed);
            fence::light(light_);
            Sink<Fn>* again = slot.cur_.load(std::memory_order_acquire);
            if (again == s)
                break;
            s = again;
        }
        sink_ = s;
        t.inSink = true;
    }
    ~Call() {
        if (rec_ == nullptr)
            return;
        t_.inSink = false;
        rec_->hazard.store(nullptr, std::memory_order_release);
        if (lent_)
            releaseRecord(rec_);
        fence::light(light_);
        if (slot_.pending_.load(std::memory_order_relaxed))
            slot_.reclaim();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    const Fn* fn() const noexcept { return sink_ != nullptr ? &sink_->fn : nullptr; }

private:
    Thread& t_;
    Slot<Fn>& slot_;
    Record* rec_;
    Sink<Fn>* sink_ = nullptr;
    bool lent_ = false; // for this call alone: handed back at its end
    bool light_ = false;
};

} // namespace zkdg::sinks

#endif
