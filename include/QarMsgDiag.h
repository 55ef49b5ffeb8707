// What the library asks the diagnostics library. A host turns the dumps of
// the library's trace points on with ZkdgSetDumping(DIAG_DUMP_ID, true).
#ifndef QARMSGDIAG_H
#define QARMSGDIAG_H

#include <cstdint>

// the id whose dumping the library's trace points ask IsDumping about
constexpr std::uint32_t DIAG_DUMP_ID = 4740;

#endif
