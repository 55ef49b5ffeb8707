#include "InputPieces.h"

bool InputPieces::read() {
    // what was handed out goes once it is the larger part, so that each byte
    // is moved a bounded number of times
    if (m_start > 0 && m_start >= m_held.size() - m_start) {
        m_held.erase(0, m_start);
        m_searched -= m_start;
        m_start = 0;
    }
    const std::size_t size = m_held.size();
    m_held.resize(size + InputFile::kReadSize);
    const std::size_t n = m_in.read(&m_held[size], InputFile::kReadSize);
    m_held.resize(size + n);
    return n > 0;
}

void InputPieces::take(std::string& line, std::size_t end, std::size_t next) {
    if (end > m_start && m_held[end - 1] == '\r')
        --end;
    line.assign(m_held, m_start, end - m_start);
    m_start = m_searched = next;
}

bool InputPieces::nextLine(std::string& line) {
    const std::size_t at = m_held.find('\n', m_searched);
    if (at == std::string::npos) {
        m_searched = m_held.size();
        return false;
    }
    take(line, at, at + 1);
    return true;
}

bool InputPieces::lastLine(std::string& line) {
    if (m_start == m_held.size())
        return false;
    take(line, m_held.size(), m_held.size());
    return true;
}
