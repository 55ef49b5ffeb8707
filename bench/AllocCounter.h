// Counts calls of the global operator new, so that a benchmark can report
// allocations per operation.
#ifndef QARMSG61_BENCH_ALLOCCOUNTER_H
#define QARMSG61_BENCH_ALLOCCOUNTER_H

#include <cstddef>

namespace bench {

// Allocations that this thread has made through operator new.
std::size_t allocationCount() noexcept;

} // namespace bench

#endif
