// Messages sent back to back: where the first one of a stream's bytes ends.
#ifndef QARMSGSTREAM_H
#define QARMSGSTREAM_H

#include <cstddef>

#include "QarMsgExport.h"

// The length of the first message in pData[0, nSize): everything up to and
// including its first "</msg>", whatever stands before its "<msg>". False,
// with nLength 0, while the bytes hold no "</msg>": more of the stream must
// come first. pData may be null when nSize is 0.
QARMSG61_API bool QarMsgNextMessage(const char* pData, std::size_t nSize, std::size_t& nLength);

#endif
