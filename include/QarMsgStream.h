// Messages sent back to back: where the first one of a stream's bytes ends,
// and a reader that takes a stream's bytes as they arrive and gives each
// message's record as soon as its last byte is in.
#ifndef QARMSGSTREAM_H
#define QARMSGSTREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "QarMsgExport.h"
#include "QarMsgRecords.h"

// The length of the first message in pData[0, nSize): everything up to and
// including its first "</msg>", whatever stands before its "<msg>". False,
// with nLength 0, while the bytes hold no "</msg>": more of the stream must
// come first. pData may be null when nSize is 0.
QARMSG61_API bool QarMsgNextMessage(const char* pData, std::size_t nSize, std::size_t& nLength);

QARMSG61_NO_DLL_INTERFACE_WARNING_BEGIN

// A stream's reader. Its bytes are cut as QarMsgNextMessage cuts them, CR
// and LF before a message passed over: any other byte before a "<msg>"
// belongs to the message it precedes. Each message is read by CQarMsgReader
// (any kind, strictly) or CQarMsgParser, as the mode says. No byte is
// searched twice however the bytes come chunked, and the reader holds no
// more than the message it waits for and the bytes of one Feed.
class QARMSG61_API CQarMsgStreamReader {
public:
    enum class EMode { Read, Parse };
    enum class EResult {
        Record,     // the message read
        Refused,    // the message not read, with the traces that say why
        TooLong,    // the message longer than the bound, its bytes dropped
        Incomplete, // no whole message held: more must be fed
    };

    // nMaxMessage bounds one message's bytes, 0 for no bound. A longer
    // message is given as TooLong as soon as it is known to be, and its
    // bytes are dropped up to its "</msg>", never held meanwhile.
    explicit CQarMsgStreamReader(EMode eMode, std::size_t nMaxMessage = 0) noexcept;

    // Takes a copy of the bytes; std::bad_alloc leaves the reader as it was.
    void Feed(const char* pData, std::size_t nSize);

    // The next message held whole: Record with pRecord the caller's, or one
    // of the others with pRecord null. std::bad_alloc leaves the message
    // held, to be given by the next call.
    EResult eNext(std::unique_ptr<tagBCMSG>& pRecord);

    // Whether eNext would give Incomplete at once: no byte fed since it last
    // gave Incomplete can end a "</msg>" (whose last byte is '>'), nor has
    // the message waited for grown past the bound. A look at a few new bytes,
    // for a host that asks after every small feed; false for many, which
    // eNext searches anyway.
    bool bWaiting() noexcept;

    // Feeds the bytes when they fit in what the reader has already
    // allocated, which cannot fail; false, feeding nothing, otherwise.
    bool bFeedInPlace(const char* pData, std::size_t nSize) noexcept;

    // For the message that eNext gave last (Incomplete gives none): its
    // number, counted from 1, and its first byte's offset in the stream,
    // counted from 0. Both 0 before the first.
    std::uint64_t nNumber() const noexcept { return m_nNumber; }
    std::uint64_t nOffset() const noexcept { return m_nOffset; }

    // The bytes held of a message not yet whole, CR and LF before it passed
    // over; of a message being dropped, no more than may begin its "</msg>".
    // A stream that ends here ends inside a message unless they are none.
    std::string_view svPending() const noexcept;
    std::size_t nPending() const noexcept { return svPending().size(); }

private:
    // Erases what was given out once it is the larger part, so that each
    // byte is moved a bounded number of times.
    void compact() noexcept;
    // whether a message of that many bytes is past the bound
    bool bTooLong(std::size_t nBytes) const noexcept {
        return m_nMaxMessage != 0 && nBytes > m_nMaxMessage;
    }

    EMode m_eMode;
    std::size_t m_nMaxMessage;
    // the bytes held, [0, m_nHeld) of m_nRoom: a plain buffer, which a byte
    // fed at a time reaches with no call
    std::unique_ptr<char[]> m_pHeld;
    std::size_t m_nHeld = 0;
    std::size_t m_nRoom = 0;
    std::size_t m_nStart = 0;    // what was given out, or dropped, ends here
    std::size_t m_nSearched = 0; // no "</msg>" begins in [m_nStart, m_nSearched)
    std::size_t m_nChecked = 0;  // fed since eNext last gave Incomplete: [m_nChecked, end)
    std::uint64_t m_nBase = 0;   // the stream's offset of m_pHeld[0]
    bool m_bDropping = false;    // inside a message given as TooLong
    std::uint64_t m_nNumber = 0;
    std::uint64_t m_nOffset = 0;
};

QARMSG61_NO_DLL_INTERFACE_WARNING_END

#endif
