// readInPlace and parseInPlace: the reader's and the parser's reading of
// bytes where they lie, for the C interface, whose host keeps its text: no
// string between them, and no copy. Each reads the bytes it is given and no
// other, so they need no NUL after them.
#ifndef INPLACE_H
#define INPLACE_H

#include <string_view>

#include <QarMsgRecords.h>

// in a namespace of the library's own: a static library's names meet the host's
namespace qarmsg61::internal {

// As CQarMsgReader(text).lpReadMsg, with the same record and traces: the one
// reading, which lpReadMsg calls on its own text.
tagBCMSG* readInPlace(std::string_view text);

// As CQarMsgParser(text).lpParseMsg, with the same record and traces: a
// canonical text is read where it lies, any other from a copy.
tagBCMSG* parseInPlace(std::string_view text);

} // namespace qarmsg61::internal

#endif
