// Where the calls find the host's sinks: a store of one sink per kind, in one
// of two twins that keep the same rules.
//
// - HazardSinks.h, the default: a call takes no lock and writes only its own
//   thread's record.
// - LockedSinks.h, with ZKDG61_PLAIN_SINKS: one mutex and a count of calls
//   per sink, checkable at a glance. The suite runs both.
//
// A sink, Fn, is true when it is one, and gives fn.direct(): null, or a
// plain function of type Fn::Direct that a call may call with no hold at all,
// for a sink that lasts as long as the library that set it and holds nothing
// that a setter frees (SizedSink.h). The store keeps it as any sink.
//
// Each twin gives, in namespace zkdg::sinks:
// - Thread: a thread's part, inside its thread_local state; inSink is true
//   while a sink call of that thread is in progress.
// - Slot<Fn>: the store of one kind's sink, built over the flag word and the
//   bits of it that say "a sink is set". set(fn, thread) swaps in fn (empty:
//   none), updates the bits with the swap, and destroys the old sink once no
//   call holds it: it waits for the calls of other threads, unless thread is
//   inside a sink call, when the last call holding the old sink destroys it.
//   False, with the old sink kept, when fn cannot be stored. Not noexcept:
//   destroying the old sink runs what it holds, a host's release, which may
//   end its thread, and that unwind must pass. direct() is the current
//   sink's direct function, or null: the default store's, which a call may
//   read a little after a swap, and the plain twin's always null, so that
//   it holds every call.
// - Call<Fn>: one call of a slot's current sink, held from construction to
//   destruction; fn() is null when there is none, or when the default store
//   had no memory for the thread's record. It sets inSink meanwhile.
//   Whatever a call holds (a hazard, a count, inSink) it gives back in its
//   destructor alone, so that a sink that ends its thread (pthread_exit's
//   forced unwind) leaves the store as a return would. No function between
//   a sink and the host's call is noexcept, for the same unwind.
// Its words (sink store, twin) are those of the glossary in docs/design.md.
#ifndef ZKDG61_SINKS_H
#define ZKDG61_SINKS_H

#include <atomic>
#include <new>

namespace zkdg::sinks {

// The object of type T for Tag, made on first use and never destroyed: a
// host's static constructors and destructors may set sinks before our
// statics are made or after they are gone, and a std::mutex is not
// constant-initialised with every runtime.
template <class T, class Tag = T> T& lasting() noexcept {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const object = ::new (static_cast<void*>(storage)) T();
    return *object;
}

// The bits of the flag word that a slot owns: set while it holds a sink,
// cleared when it is emptied (clear may leave out bits that stay set).
struct FlagBits {
    std::atomic<unsigned>& word;
    unsigned set;
    unsigned clear;

    // Under the slot's setters' lock, with the swap; release: a call that
    // sees a bit goes on to read the slot, which has the sink by then.
    void update(bool holding) const noexcept {
        if (holding)
            word.fetch_or(set, std::memory_order_release);
        else
            word.fetch_and(~clear, std::memory_order_release);
    }
};

} // namespace zkdg::sinks

#if defined(ZKDG61_PLAIN_SINKS)
#include "LockedSinks.h"
#else
#include "HazardSinks.h"
#endif

#endif
