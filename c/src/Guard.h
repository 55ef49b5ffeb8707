// What every call of the C interface does with a failure of the C++ below
// it: no exception crosses the interface.
#ifndef QARMSG61C_GUARD_H
#define QARMSG61C_GUARD_H

#include <new>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "qarmsg61c.h"

namespace capi {

// Runs call, which returns a result code; a failure to allocate, or any
// other exception of the standard library (a length it cannot hold), is
// QARMSG_ENOMEM. call releases what it made as it unwinds.
//
// A thread that ends inside a sink (pthread_exit; CPython ends its daemon
// threads so at exit) unwinds with libstdc++'s forced unwind, which is no
// failure and must go on, or the runtime aborts the process: so the guard
// is not noexcept, and lets it through. The unwind has no object behind its
// reference, which UndefinedBehaviorSanitizer would take for a null one;
// g++ checks an inlined catch by its caller's attributes, hence noinline.
#if defined(__GLIBCXX__) && (defined(__GNUC__) || defined(__clang__))
#define QARMSG61C_FORCED_UNWIND_CATCH __attribute__((noinline, no_sanitize("null")))
#else
#define QARMSG61C_FORCED_UNWIND_CATCH
#endif
template <class Call> QARMSG61C_FORCED_UNWIND_CATCH int guarded(Call&& call) {
    try {
        return call();
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        return QARMSG_ENOMEM;
    }
}

} // namespace capi

#endif
