#include "InputPieces.h"

#include <cstring>

#include <QarMsgKinds.h>
#include <QarMsgStream.h>

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 16;

// the bytes of "</msg>"
const std::size_t kMessageCloseSize = std::strlen(QARMSG_MESSAGE_TAG_INFO.pszWord) + 3;

} // namespace

bool InputPieces::more() {
    // what was handed out goes once it is the larger part, so that each byte
    // is moved a bounded number of times
    if (m_start > 0 && m_start >= m_held.size() - m_start) {
        m_held.erase(0, m_start);
        m_base += m_start;
        m_searched = m_searched > m_start ? m_searched - m_start : 0;
        m_start = 0;
    }
    const std::size_t size = m_held.size();
    m_held.resize(size + kReadSize);
    const std::size_t n = m_in.read(&m_held[size], kReadSize);
    m_held.resize(size + n);
    return n > 0;
}

std::size_t InputPieces::find(std::string_view delimiter) {
    for (;;) {
        const std::size_t at = m_held.find(delimiter, m_searched);
        if (at != std::string::npos)
            return at;
        // a delimiter may begin in the last bytes and end in the next read
        if (m_held.size() - m_start >= delimiter.size())
            m_searched = m_held.size() - (delimiter.size() - 1);
        if (!more())
            return std::string::npos;
    }
}

std::size_t InputPieces::messageEnd() {
    for (;;) {
        std::size_t length = 0;
        if (QarMsgNextMessage(m_held.data() + m_searched, m_held.size() - m_searched, length))
            return m_searched + length;
        // the closing tag may begin in the last bytes and end in the next read
        if (m_held.size() - m_start >= kMessageCloseSize)
            m_searched = m_held.size() - (kMessageCloseSize - 1);
        if (!more())
            return std::string::npos;
    }
}

bool InputPieces::nextMessage(std::string& message, std::uint64_t& offset) {
    for (;;) {
        while (m_start < m_held.size() && (m_held[m_start] == '\n' || m_held[m_start] == '\r'))
            ++m_start;
        if (m_start < m_held.size() || !more())
            break;
    }
    if (m_searched < m_start)
        m_searched = m_start;
    const std::size_t end = messageEnd();
    if (end == std::string::npos)
        return false;
    offset = m_base + m_start;
    message.assign(m_held, m_start, end - m_start);
    m_start = end;
    m_searched = m_start;
    return true;
}

bool InputPieces::nextLine(std::string& line) {
    if (m_searched < m_start)
        m_searched = m_start;
    std::size_t at = find("\n");
    const bool last = at == std::string::npos;
    if (last) {
        if (m_start == m_held.size())
            return false;
        at = m_held.size();
    }
    std::size_t end = at;
    if (end > m_start && m_held[end - 1] == '\r')
        --end;
    line.assign(m_held, m_start, end - m_start);
    m_start = last ? at : at + 1;
    m_searched = m_start;
    return true;
}

std::string_view InputPieces::rest() const {
    return std::string_view(m_held).substr(m_start);
}
