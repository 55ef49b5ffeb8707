// QARMSG_ASSERT: a precondition of the library's own code, checked in debug
// builds. A broken one is a bug here, never a caller's input. It stops at a
// trap rather than through assert(), which would print and abort through the
// C runtime: the library never writes to the console nor ends the process
// through it, in any build.
#ifndef PRECONDITION_H
#define PRECONDITION_H

#if defined(NDEBUG)
#define QARMSG_ASSERT(cond) static_cast<void>(sizeof((cond) ? 1 : 0))
#elif defined(__GNUC__) || defined(__clang__)
#define QARMSG_ASSERT(cond) ((cond) ? static_cast<void>(0) : __builtin_trap())
#elif defined(_MSC_VER)
#include <intrin.h>
#define QARMSG_ASSERT(cond) ((cond) ? static_cast<void>(0) : __debugbreak())
#else
#define QARMSG_ASSERT(cond) static_cast<void>(sizeof((cond) ? 1 : 0))
#endif

#endif
