// Counts calls of the global operator new, so that a benchmark can report
// allocations per operation.
#ifndef QARMSG61_BENCH_ALLOCCOUNTER_H
#define QARMSG61_BENCH_ALLOCCOUNTER_H

#include <cstddef>

namespace bench {

// Allocations made through operator new since the program started.
std::size_t allocationCount() noexcept;

} // namespace bench

#endif
