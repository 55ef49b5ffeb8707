// The default sink store: hazard pointers. A call takes no lock and writes
// only its own thread's record, so tracing threads do not slow each other
// down.
//
// Each thread owns a record, alone on its cache line, whose hazard names the
// sink its call is using: a call publishes it, checks that the sink is still
// current, calls it and clears it. A setter swaps the sink, then waits until
// no record names the old one and destroys it; from inside a sink call it
// cannot wait for itself, so it leaves the old sink on a retired list that
// the last call holding it frees. Chosen over a shared reference count (one
// line written by every call), over epochs (a stalled reader holds back every
// sink) and over per-thread cached references (the setter cannot tell when
// the old sink is free without a count again).
//
// Invariants, field by field (seq_cst pairs are Dekker pairs: of two threads
// that each store one and then load the other, at least one sees the other's
// store):
//
// Record::hazard  written only by the record's owner: the sink its call holds,
//                 or null. Stored seq_cst before the call loads Slot::cur
//                 again, and read seq_cst by a setter after its swap of cur:
//                 so either the call sees the new sink and moves to it, or
//                 the setter sees the hazard and waits (or, inside a sink call
//                 itself, retires the sink, which its scan then keeps).
//                 Cleared seq_cst before the call loads Slot::pending, which
//                 pairs with a retiring setter's store of pending and then its
//                 scan.
// Record::used    true while a thread owns the record. Taken by a CAS with
//                 acquire, given back by a store with release: the pair puts
//                 the old owner's last hazard store (null) before the new
//                 owner's first in the hazard's order, so a stale null can
//                 never overwrite the new owner's hazard.
// Record::next    written before the record is published on g_extra, and
//                 fixed from then on.
// g_extra         the heap records, pushed by a seq_cst CAS before the new
//                 record's first hazard store and loaded seq_cst by a scan
//                 after the setter's swap: so a scan reaches every record
//                 whose hazard could name the old sink.
// Slot::cur       written only by setters, under the setters' lock (exchange,
//                 seq_cst). A call's first load is relaxed, a guess that the
//                 seq_cst load after its hazard store confirms.
// Slot::retired   and Sink::retiredNext: under the setters' lock only; a sink
//                 taken off the list is the freeing thread's alone.
// Slot::pending   true whenever retired is not empty: written under the lock,
//                 seq_cst, after a push and before the scan that follows it,
//                 and by every reclaim after its scan; read by calls, seq_cst,
//                 after clearing their hazard. Either that call sees it and
//                 reclaims, or the scan sees the hazard cleared and frees.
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

namespace zkdg::sinks {

// Apart by more than a cache line, so that the adjacent-line prefetch of one
// core does not pull in another's.
constexpr std::size_t kLine = 128;

// A thread's hazard. Claimed on the thread's first sink call, handed back when
// it exits and claimed again by a later thread; never freed.
struct alignas(kLine) Record {
    std::atomic<const void*> hazard{nullptr};
    std::atomic<bool> used{false};
    Record* next = nullptr;
};

struct Thread {
    Record* rec = nullptr;
    bool inSink = false;
    bool exited = false; // past the hand-back: a record is only lent
#if !defined(_WIN32)
    ~Thread();
#endif
};

// The thread's record, or null when none could be had. A record that will
// not be handed back at the thread's exit is only lent for the one call.
Record* attach(Thread& t) noexcept;
void releaseRecord(Record* r) noexcept;
// Whether any record's hazard names sink.
bool isHeld(const void* sink) noexcept;
// Returns once no record names sink; see the definition for how long.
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
        Sink<Fn>* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(setLock());
            old = cur_.exchange(fresh, std::memory_order_seq_cst);
            bits_.update(fresh != nullptr);
            if (old != nullptr && t.inSink) {
                old->retiredNext = retired_;
                retired_ = old;
                pending_.store(true, std::memory_order_seq_cst);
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

    // Frees the retired sinks that no record holds.
    void reclaim() noexcept {
        Sink<Fn>* unheld = nullptr;
        {
            std::lock_guard<std::mutex> lock(setLock());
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
            pending_.store(retired_ != nullptr, std::memory_order_seq_cst);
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
    std::atomic<bool> pending_{false};
    Sink<Fn>* retired_ = nullptr;
};

template <class Fn> class Call {
public:
    Call(Thread& t, Slot<Fn>& slot) noexcept : t_(t), slot_(slot) {
        rec_ = t.rec != nullptr ? t.rec : attach(t);
        if (rec_ == nullptr)
            return;
        Sink<Fn>* s = slot.cur_.load(std::memory_order_relaxed);
        while (s != nullptr) {
            rec_->hazard.store(s, std::memory_order_seq_cst);
            Sink<Fn>* again = slot.cur_.load(std::memory_order_seq_cst);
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
        rec_->hazard.store(nullptr, std::memory_order_seq_cst);
        if (t_.rec != rec_)
            releaseRecord(rec_);
        if (slot_.pending_.load(std::memory_order_seq_cst))
            slot_.reclaim();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    const Fn* fn() const noexcept { return sink_ != nullptr ? &sink_->fn : nullptr; }

private:
    Thread& t_;
    Slot<Fn>& slot_;
    Record* rec_ = nullptr;
    Sink<Fn>* sink_ = nullptr;
};

} // namespace zkdg::sinks

#endif
