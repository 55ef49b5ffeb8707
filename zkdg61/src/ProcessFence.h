// The fences of the hazard records' Dekker pairs, asymmetric: a call of a sink,
// the frequent side, stores its hazard and then loads the current sink; a
// setter, the rare side, stores the current sink and then loads the hazards.
// Each side needs a store-load fence between its store and its load, and
// here the rare side pays for both.
//
// heavy() is, where the system has one, a barrier across the process: every
// thread of the process that is running executes a full fence, and one that
// is not running executed one as it was switched out (Linux membarrier's
// MEMBARRIER_CMD_PRIVATE_EXPEDITED, Windows' FlushProcessWriteBuffers). So
// a call's store and load stand either both after that thread's fence, and
// the load sees what the setter stored before heavy(), or its store stands
// before it, and the setter's loads after heavy() see it. The call's side,
// light(), then only keeps the compiler from moving its load above its store.
//
// Without such a barrier (membarrier missing or refused, wine, whose
// FlushProcessWriteBuffers does nothing, other systems), both sides are
// seq_cst fences, which pair with each other.
//
// g_light  false until prepare() has found and set up the process-wide
//          barrier, then true for good: written once, in prepare()'s
//          one-time start, and read relaxed by lightSuffices(). A call that
//          reads false fences in full, which pairs with either kind of
//          heavy(). Every heavy() goes through prepare() first, so it knows
//          the final value, and is the process-wide barrier whenever a call
//          can have read true.
//
// ThreadSanitizer does not see the process-wide barrier, and needs it no
// more than the seq_cst fences: what it checks are the release and acquire
// pairs through which a sink's construction happens before its calls and
// its calls before its destruction, which are the same with both kinds. The
// fences only keep a setter's scan from missing a hazard stored before its
// swap, or a call from missing the swap, and ThreadSanitizer reads memory as
// it is. So its builds keep the asymmetric fence and check the code as it
// ships.
#ifndef ZKDG61_PROCESSFENCE_H
#define ZKDG61_PROCESSFENCE_H

#include <atomic>

namespace zkdg::fence {

extern std::atomic<bool> g_light;

// Sets up the process-wide barrier, once; true when heavy() is one.
bool prepare() noexcept;

// The rare side's fence, between its store and its loads.
void heavy() noexcept;

// Whether light() may be a compiler barrier: read once for a call's fences.
inline bool lightSuffices() noexcept {
    return g_light.load(std::memory_order_relaxed);
}

// The frequent side's fence, between its store and its load.
inline void light(bool suffices) noexcept {
    if (suffices)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace zkdg::fence

#endif
