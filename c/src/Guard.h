// What every call of the C interface does with a failure of the C++ below
// it: no exception crosses the interface.
#ifndef QARMSG61C_GUARD_H
#define QARMSG61C_GUARD_H

#include <new>

#include "qarmsg61c.h"

namespace capi {

// Runs call, which returns a result code; a failure to allocate, or any
// other exception of the standard library (a length it cannot hold), is
// QARMSG_ENOMEM. call releases what it made as it unwinds.
template <class Call> int guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return QARMSG_ENOMEM;
    }
}

} // namespace capi

#endif
