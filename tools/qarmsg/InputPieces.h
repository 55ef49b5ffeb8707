// An input taken apart a piece at a time, as it is read: no more of it is
// held than the piece being cut and one read, so that a stream of any length
// is read in memory bounded by its largest piece.
#ifndef QARMSG_TOOL_INPUTPIECES_H
#define QARMSG_TOOL_INPUTPIECES_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ByteIo.h"

class InputPieces {
public:
    explicit InputPieces(InputFile& in) : m_in(in) {}

    // The next message: newlines before it passed over, then the bytes up to
    // and including its first "</msg>". False at the end of the input, and
    // then rest() tells what stood after the last message.
    bool nextMessage(std::string& message, std::uint64_t& offset);

    // The next line, without its "\n" (nor a "\r" before it); false at the
    // end of the input.
    bool nextLine(std::string& line);

    // the bytes left after the last piece, when none was found
    std::string_view rest() const;
    // the offset in the input of rest()'s first byte
    std::uint64_t restOffset() const { return m_base + m_start; }

private:
    // Reads more after what is held; false at the end of the input.
    bool more();
    // The offset of delimiter at or after m_start, reading as needed; npos at
    // the end of the input.
    std::size_t find(std::string_view delimiter);
    // Just past the first message's end at or after m_start, as the library
    // cuts a stream, reading as needed; npos at the end of the input.
    std::size_t messageEnd();

    InputFile& m_in;
    std::string m_held;
    std::size_t m_start = 0;    // what was handed out ends here
    std::size_t m_searched = 0; // no delimiter begins in [m_start, m_searched)
    std::uint64_t m_base = 0;   // the input's offset of m_held[0]
};

#endif
