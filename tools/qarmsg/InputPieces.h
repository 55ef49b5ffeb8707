// An input cut into lines as it is read: no more of it is held than the
// line being cut and one read, so that a stream of any length is read in
// memory bounded by its longest line.
#ifndef QARMSG_TOOL_INPUTPIECES_H
#define QARMSG_TOOL_INPUTPIECES_H

#include <cstdint>
#include <string>

#include "ByteIo.h"

class InputPieces {
public:
    explicit InputPieces(InputFile& in) : m_in(in) {}

    // One read of what the input has ready, after what is held; false at
    // the end of the input.
    bool read();

    // The next line whose "\n" has been read, without it (nor a "\r" before
    // it); false when none is held whole.
    bool nextLine(std::string& line);

    // At the end of the input: the bytes after its last "\n", as a line
    // like the others; false when there are none.
    bool lastLine(std::string& line);

private:
    void take(std::string& line, std::size_t end, std::size_t next);

    InputFile& m_in;
    std::string m_held;
    std::size_t m_start = 0;    // what was handed out ends here
    std::size_t m_searched = 0; // no "\n" in [m_start, m_searched)
};

#endif
