// buildInto: the builder's text written straight into memory that the
// caller allocates, for the C interface, whose host takes the text over: no
// string between them, and no copy.
#ifndef BUILDINTO_H
#define BUILDINTO_H

#include <cstddef>

#include <QarMsgRecords.h>

// in a namespace of the library's own: a static library's names meet the host's
namespace qarmsg61::internal {

// What a build writes into: allocate(bytes) gives room for the text and a
// NUL after it, or throws.
struct BuiltText {
    char* (*allocate)(std::size_t bytes);
    char* data = nullptr;
    std::size_t size = 0;
};

// As CQarMsgBuilder(lpMsg).bBuildMessage, with the same traces, the text
// into out; false, having allocated nothing, when the builder refuses.
bool buildInto(const tagBCMSG* lpMsg, BuiltText& out);

} // namespace qarmsg61::internal

#endif
