// QarMsgNextMessage, the cut of a stream into messages, and the reader of a
// stream fed as it arrives.
#include "QarMsgStream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "KindTable.h"
#include "QarMsgParser.h"
#include "QarMsgReader.h"
#include "TagSearch.h"

namespace {

constexpr std::string_view kClose = kinds::view(kinds::Message::close);

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

bool QarMsgNextMessage(const char* pData, std::size_t nSize, std::size_t& nLength) {
    nLength = 0;
    if (nSize < kClose.size())
        return false;
    const std::size_t at = tagsearch::findTag(std::string_view(pData, nSize), kClose);
    if (at == tagsearch::npos)
        return false;
    nLength = at + kClose.size();
    return true;
}

CQarMsgStreamReader::CQarMsgStreamReader(EMode eMode, std::size_t nMaxMessage) noexcept
    : m_eMode(eMode), m_nMaxMessage(nMaxMessage) {}

void CQarMsgStreamReader::compact() noexcept {
    if (m_nStart == 0 || m_nStart < m_nHeld - m_nStart)
        return;
    if (m_nHeld != m_nStart)
        std::memmove(m_pHeld.get(), m_pHeld.get() + m_nStart, m_nHeld - m_nStart);
    m_nHeld -= m_nStart;
    m_nBase += m_nStart;
    m_nSearched -= m_nStart;
    m_nChecked = m_nChecked > m_nStart ? m_nChecked - m_nStart : 0;
    m_nStart = 0;
}

bool CQarMsgStreamReader::bWaiting() noexcept {
    constexpr std::size_t kFew = 256;
    if (m_bDropping || bTooLong(m_nHeld - m_nStart) || m_nHeld - m_nChecked > kFew)
        return false;
    // a "</msg>" that ends in the new bytes ends at one of their '>'
    const char* const held = m_pHeld.get();
    for (std::size_t at = m_nChecked; at < m_nHeld; ++at)
        if (held[at] == kClose.back() && at + 1 >= m_nStart + kClose.size() &&
            tagsearch::hasTagAt(held + at + 1 - kClose.size(), kClose))
            return false;
    m_nChecked = m_nHeld;
    return true;
}

bool CQarMsgStreamReader::bFeedInPlace(const char* pData, std::size_t nSize) noexcept {
    compact();
    if (m_nRoom - m_nHeld < nSize)
        return false;
    if (nSize == 1) // a byte at a time, with no call
        m_pHeld[m_nHeld] = *pData;
    else if (nSize != 0)
        std::memcpy(m_pHeld.get() + m_nHeld, pData, nSize);
    m_nHeld += nSize;
    return true;
}

void CQarMsgStreamReader::Feed(const char* pData, std::size_t nSize) {
    if (bFeedInPlace(pData, nSize))
        return;
    // twice the room, so that each byte is copied a bounded number of times
    constexpr std::size_t kLeast = 4096;
    const std::size_t room = std::max({m_nHeld + nSize, 2 * m_nRoom, kLeast});
    std::unique_ptr<char[]> grown(new char[room]);
    if (m_nHeld != 0)
        std::memcpy(grown.get(), m_pHeld.get(), m_nHeld);
    m_pHeld = std::move(grown);
    m_nRoom = room;
    std::memcpy(m_pHeld.get() + m_nHeld, pData, nSize);
    m_nHeld += nSize;
}

std::string_view CQarMsgStreamReader::svPending() const noexcept {
    std::size_t from = m_nStart;
    if (!m_bDropping)
        while (from < m_nHeld && isLineEnd(m_pHeld[from]))
            ++from;
    return std::string_view(m_pHeld.get() + from, m_nHeld - from);
}

CQarMsgStreamReader::EResult CQarMsgStreamReader::eNext(std::unique_ptr<tagBCMSG>& pRecord) {
    pRecord.reset();
    if (bWaiting())
        return EResult::Incomplete;
    const std::size_t size = m_nHeld;
    const char* const held = m_pHeld.get();
    // the last bytes may begin a "</msg>" that the next Feed ends
    const std::size_t overlap = kClose.size() - 1;
    for (;;) {
        if (!m_bDropping) {
            while (m_nStart < size && isLineEnd(held[m_nStart]))
                ++m_nStart;
            if (m_nSearched < m_nStart)
                m_nSearched = m_nStart;
        }
        std::size_t length = 0;
        const bool whole = QarMsgNextMessage(held + m_nSearched, size - m_nSearched, length);
        const std::size_t end = m_nSearched + length;
        if (m_bDropping) {
            if (!whole) {
                // only the bytes that may begin its "</msg>" are kept
                m_nStart = m_nSearched = size - m_nStart > overlap ? size - overlap : m_nStart;
                compact();
                m_nChecked = m_nHeld;
                return EResult::Incomplete;
            }
            m_bDropping = false;
            m_nStart = m_nSearched = end;
            continue;
        }
        if (!whole) {
            if (size - m_nStart > overlap)
                m_nSearched = size - overlap;
            if (!bTooLong(size - m_nStart)) {
                m_nChecked = size;
                return EResult::Incomplete;
            }
            // too long already: given now, its bytes dropped from here on
            ++m_nNumber;
            m_nOffset = m_nBase + m_nStart;
            m_bDropping = true;
            m_nStart = m_nSearched;
            compact();
            return EResult::TooLong;
        }
        const std::size_t start = m_nStart;
        const bool tooLong = bTooLong(end - start);
        if (!tooLong) {
            // a failure to allocate here leaves the message held
            std::string text(held + start, end - start);
            pRecord.reset(m_eMode == EMode::Read ? CQarMsgReader(std::move(text)).lpReadMsg()
                                                 : CQarMsgParser(std::move(text)).lpParseMsg());
        }
        m_nStart = m_nSearched = end;
        ++m_nNumber;
        m_nOffset = m_nBase + start;
        if (tooLong)
            return EResult::TooLong;
        return pRecord != nullptr ? EResult::Record : EResult::Refused;
    }
}
