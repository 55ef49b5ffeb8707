// QARMSG_NOINLINE: keeps a function out of its callers, where inlining it
// would give a small and hot caller the frame of a large and cold callee.
#ifndef NOINLINE_H
#define NOINLINE_H

#if defined(_MSC_VER)
#define QARMSG_NOINLINE __declspec(noinline)
#elif defined(__GNUC__) || defined(__clang__)
#define QARMSG_NOINLINE __attribute__((noinline))
#else
#define QARMSG_NOINLINE
#endif

#endif
