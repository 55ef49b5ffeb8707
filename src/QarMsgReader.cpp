// CQarMsgReader: the strict reading of every kind, from QarMsgKinds.def. A text
// is read if and only if it is the builder's text of some record, and then
// that record builds into the text again, byte for byte.
// Its words (head, tail, piece) are those of the glossary in docs/design.md.
#include "QarMsgReader.h"

#include <memory>
#include <string_view>
#include <tuple>
#include <utility>

#include "DiagTrace.h"
#include "InPlace.h"
#include "KindTable.h"
#include "NoInline.h"
#include "TagSearch.h"

#define QARMSG_MODULE "QarMsgReader.cpp"

namespace {

using tagsearch::npos;

constexpr std::string_view kMsgOpen = kinds::view(kinds::Message::open);
constexpr std::string_view kMsgClose = kinds::view(kinds::Message::close);

bool startsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Out of line: the refusals are cold, and inlined, g++ 12 takes the joined
// texts of KindTable.h for unterminated ones (-Wformat-overflow).
QARMSG_NOINLINE void traceFailed(const char* pszKind, std::string_view expected) {
    // the kind's pieces and tags end in a NUL (KindTable.h)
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

// Field I of N of a kind named pszKind. Each text field but the first opens
// with its own tag (the kind's head holds the first's), each but the last
// ends at its closing tag's first occurrence, and the last takes the rest,
// which the kind's tail anchors.
template <std::size_t I, std::size_t N, class F>
bool readField(Body& body, const char* pszKind, const F& f) {
    if constexpr (F::kIsList) {
        // the items, each in its pair and ended by the first occurrence of
        // its closing tag
        while (!body.empty()) {
            if (!body.take(F::itemOpen)) {
                traceFailed(pszKind, F::itemOpen);
                return false;
            }
            f.items->emplace_back();
            if (!body.fieldUpTo(F::itemClose, f.items->back())) {
                traceFailed(pszKind, F::itemClose);
                return false;
            }
        }
        return true;
    } else {
        if (I > 0 && !body.take(F::open)) {
            traceFailed(pszKind, F::open);
            return false;
        }
        if (I + 1 == N) {
            body.restInto(*f.value);
            return true;
        }
        if (!body.fieldUpTo(F::close, *f.value)) {
            traceFailed(pszKind, F::close);
            return false;
        }
        return true;
    }
}

template <class K, class... F, std::size_t... I>
bool readFields(Body& body, const std::tuple<F...>& fields, std::index_sequence<I...>) {
    return (readField<I, sizeof...(F)>(body, K::name, std::get<I>(fields)) && ...);
}

// The record of a text of kind K, whose line its caller has traced: it
// begins with "<msg>" and the kind's opening tag, and ends with "</msg>".
template <class K> tagBCMSG* readKind(std::string_view text) {
    using Ends = kinds::Ends<K>;
    if (!startsWith(text, Ends::head)) {
        traceFailed(K::name, Ends::opening);
        return nullptr;
    }
    if (text.size() < Ends::head.size() + Ends::tail.size() || !endsWith(text, Ends::tail)) {
        traceFailed(K::name, Ends::tail);
        return nullptr;
    }
    auto record = std::make_unique<typename K::Record>();
    record->iMsgType = K::code;
    Body body(text.substr(Ends::head.size(), text.size() - Ends::head.size() - Ends::tail.size()));
    if (!readFields<K>(body, K::fields(*record), std::make_index_sequence<kinds::kFieldCount<K>>{}))
        return nullptr;
    return record.release();
}

} // namespace

CQarMsgReader::CQarMsgReader(const std::string& strMsg) : m_strMsg(strMsg) {}

CQarMsgReader::CQarMsgReader(std::string&& strMsg) noexcept : m_strMsg(std::move(strMsg)) {}

CQarMsgReader::CQarMsgReader(const CQarMsgReader& other) = default;

CQarMsgReader& CQarMsgReader::operator=(const CQarMsgReader& other) = default;

CQarMsgReader::~CQarMsgReader() = default;

tagBCMSG* CQarMsgReader::lpReadMsg() {
    return qarmsg61::internal::readInPlace(m_strMsg);
}

tagBCMSG* qarmsg61::internal::readInPlace(std::string_view text) {
    if (!startsWith(text, kMsgOpen)) {
        QARMSG_TRACE("lpReadMsg - Not a message: it does not begin with <msg>\n");
        return nullptr;
    }
    // "<msg>" and "</msg>" cannot overlap: "</msg>" would begin at the "<"
    if (!endsWith(text, kMsgClose)) {
        QARMSG_TRACE("lpReadMsg - Not a message: it does not end with </msg>\n");
        return nullptr;
    }
    // the kind whose opening tag follows "<msg>"; its line is pasted from the
    // list's name, a literal that zkdg61 hands on as it stands
    const std::string_view afterMsg = text.substr(kMsgOpen.size());
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    if (startsWith(afterMsg, kinds::view(kinds::Kind##ID::open))) {                                \
        QARMSG_TRACE("lpReadMsg - " kName " message\n");                                           \
        return readKind<kinds::Kind##ID>(text);                                                    \
    }
#include <QarMsgKinds.def>
    QARMSG_TRACE("*** ERROR *** lpReadMsg - Unknown message\n");
    return nullptr;
}
