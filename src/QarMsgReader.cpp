// CQarMsgReader: the strict reading of every kind, from QARMSG_KINDS. A text
// is read if and only if it is the builder's text of some record, and then
// that record builds into the text again, byte for byte.
#include "QarMsgReader.h"

#include <memory>
#include <string_view>
#include <utility>

#include "DiagTrace.h"
#include "KindText.h"
#include "TagSearch.h"

#define QARMSG_MODULE "QarMsgReader.cpp"

namespace {

using tagsearch::npos;

bool startsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void traceFailed(const char* pszKind, std::string_view expected) {
    // the kind's pieces and tags end in a NUL (KindText.h)
    QARMSG_TRACE("lpReadMsg - FAILED to read %s message: %s expected\n", pszKind, expected.data());
}

// What stands between a kind's head and tail, taken from the front.
class Body {
public:
    explicit Body(std::string_view rest) : rest_(rest) {}

    bool empty() const { return rest_.empty(); }

    // true, having passed it, when the body goes on with piece
    bool take(std::string_view piece) {
        if (!startsWith(rest_, piece))
            return false;
        rest_.remove_prefix(piece.size());
        return true;
    }

    // the field up to the first close, passing close too; false without one
    bool fieldUpTo(std::string_view close, std::string& out) {
        const std::size_t at = tagsearch::findTag(rest_, close);
        if (at == npos)
            return false;
        out.assign(rest_.data(), at);
        rest_.remove_prefix(at + close.size());
        return true;
    }

    // the rest of the body: a last field, anchored by the kind's tail
    void restInto(std::string& out) {
        out.assign(rest_.data(), rest_.size());
        rest_ = std::string_view();
    }

private:
    std::string_view rest_;
};

// The text fields of kind K in order: each but the last ends at its closing
// tag's first occurrence and the next field's piece must follow; the last
// takes the rest.
template <std::size_t K, std::size_t F = 0> bool readFields(Body& body, kinds::Record<K>& record) {
    std::string& out = record.*(kinds::field<K, F>().pMember);
    if constexpr (F + 1 == kinds::kFieldCount<K>) {
        body.restInto(out);
        return true;
    } else {
        constexpr std::string_view close = kinds::kFieldClose<K, F>;
        // the piece between two fields is the one's close and the other's open
        constexpr std::string_view next = kinds::kFieldOpen<K, F + 1>;
        static_assert(kinds::kPiece<K, F + 1>.size() == close.size() + next.size());
        if (!body.fieldUpTo(close, out)) {
            traceFailed(kinds::kind<K>().pszName, close);
            return false;
        }
        if (!body.take(next)) {
            traceFailed(kinds::kind<K>().pszName, next);
            return false;
        }
        return readFields<K, F + 1>(body, record);
    }
}

// The items of kind K's list, each in its pair and ended by the first
// occurrence of its closing tag.
template <std::size_t K> bool readList(Body& body, kinds::Record<K>& record) {
    auto& items = record.*(kinds::field<K, 0>().pMember);
    while (!body.empty()) {
        if (!body.take(kinds::kFieldOpen<K, 0>)) {
            traceFailed(kinds::kind<K>().pszName, kinds::kFieldOpen<K, 0>);
            return false;
        }
        items.emplace_back();
        if (!body.fieldUpTo(kinds::kFieldClose<K, 0>, items.back())) {
            traceFailed(kinds::kind<K>().pszName, kinds::kFieldClose<K, 0>);
            return false;
        }
    }
    return true;
}

// The record of a text of kind K: it begins with "<msg>" and the kind's
// opening tag, and ends with "</msg>".
template <std::size_t K> tagBCMSG* readKind(std::string_view text) {
    QARMSG_TRACE("lpReadMsg - %s message\n", kinds::kind<K>().pszName);
    constexpr std::string_view head(kinds::kHead<K>);
    constexpr std::string_view tail(kinds::kTail<K>);
    if (!startsWith(text, head)) {
        traceFailed(kinds::kind<K>().pszName, kinds::kPiece<K, 0>);
        return nullptr;
    }
    if (text.size() < head.size() + tail.size() || !endsWith(text, tail)) {
        traceFailed(kinds::kind<K>().pszName, tail);
        return nullptr;
    }
    auto record = std::make_unique<kinds::Record<K>>();
    record->iMsgType = kinds::kind<K>().iCode;
    Body body(text.substr(head.size(), text.size() - head.size() - tail.size()));
    bool read = false;
    if constexpr (kinds::kIsList<K>)
        read = readList<K>(body, *record);
    else
        read = readFields<K>(body, *record);
    return read ? record.release() : nullptr;
}

// The kind whose opening tag follows "<msg>"; false when there is none.
template <std::size_t... K>
bool readAnyKind(std::string_view text, tagBCMSG*& record, std::index_sequence<K...>) {
    const std::string_view afterMsg = text.substr(kinds::kMsgOpen.size());
    return ((startsWith(afterMsg, kinds::kKindOpen<K>) && (record = readKind<K>(text), true)) ||
            ...);
}

} // namespace

CQarMsgReader::CQarMsgReader(const std::string& strMsg) : m_strMsg(strMsg) {}

CQarMsgReader::CQarMsgReader(std::string&& strMsg) noexcept : m_strMsg(std::move(strMsg)) {}

CQarMsgReader::CQarMsgReader(const CQarMsgReader& other) = default;

CQarMsgReader& CQarMsgReader::operator=(const CQarMsgReader& other) = default;

CQarMsgReader::~CQarMsgReader() = default;

tagBCMSG* CQarMsgReader::lpReadMsg() {
    const std::string_view text(m_strMsg);
    if (!startsWith(text, kinds::kMsgOpen)) {
        QARMSG_TRACE("lpReadMsg - Not a message: it does not begin with <msg>\n");
        return nullptr;
    }
    // "<msg>" and "</msg>" cannot overlap: "</msg>" would begin at the "<"
    if (!endsWith(text, kinds::kMsgClose)) {
        QARMSG_TRACE("lpReadMsg - Not a message: it does not end with </msg>\n");
        return nullptr;
    }
    tagBCMSG* record = nullptr;
    if (readAnyKind(text, record, std::make_index_sequence<kinds::kCount>{}))
        return record;
    QARMSG_TRACE("*** ERROR *** lpReadMsg - Unknown message\n");
    return nullptr;
}
