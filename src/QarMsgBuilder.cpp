// CQarMsgBuilder: writes a record's message text. The size of the text is
// known before it is written, so it is reserved once; out is written only
// once the record has been read, so it may be one of the record's strings.
//
// Each kind's text, trace and record class come from QARMSG_KINDS: buildKind<K>
// is the build of the kind at index K there, its tags joined at compile time.
#include "QarMsgBuilder.h"

#include <cstring>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "DiagTrace.h"
#include "KindText.h"
#include "PlainPaths.h"

#define QARMSG_MODULE "QarMsgBuilder.cpp"

namespace {

using kinds::kMsgOpen;

// Copies a piece of up to 32 bytes without a call: two copies of a size known
// here, overlapping when the piece is shorter than both together.
[[gnu::always_inline]] inline void copyShort(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

[[gnu::always_inline]] inline char* copyPiece(char* p, std::string_view piece) {
    if (piece.size() <= 32)
        copyShort(p, piece.data(), piece.size());
    else
        std::memcpy(p, piece.data(), piece.size());
    return p + piece.size();
}

// Replaces out with the wrapper alone: what a refused or failed build leaves.
// It fits the string's own buffer, so this allocates nothing.
void openMessage(std::string& out) {
    out.clear();
    out.append(kMsgOpen);
}

bool refuse(std::string& out) {
    openMessage(out);
    return false;
}

// A piece of the record shares out's buffer only when it is out itself.
bool isOut(std::string_view piece, const std::string& out) {
    return piece.data() == out.data();
}

// Runs a write that may fail for want of memory: out is then left holding the
// wrapper, as after a refusal, and the failure goes on to the caller.
template <class Write>
[[gnu::always_inline]] inline void writeOrOpen(std::string& out, Write&& write) {
    try {
        write();
    } catch (...) {
        openMessage(out);
        throw;
    }
}

// A text of total bytes written by append after the wrapper (one too long for
// the stack, or a targets list): into out itself when it has room and is none
// of the record's strings, else into a new string that then replaces out.
// Either way the record is read as it stood at the call.
template <class Append>
void writeLong(std::string& out, std::size_t total, bool outInRecord, Append&& append) {
    if (!outInRecord && out.capacity() >= total) {
        openMessage(out);
        append(out); // no allocation: out has room
        return;
    }
    writeOrOpen(out, [&] {
        std::string text;
        text.reserve(total);
        text.append(kMsgOpen);
        append(text);
        out.swap(text);
    });
}

// Field F of kind K's text, and the piece of text that follows it: a type of
// its own, so that the piece's bytes and length are constants where the
// text is written.
template <std::size_t K, std::size_t F> struct FieldThenPiece {
    static constexpr std::string_view piece = kinds::kPiece<K, F + 1>;
    std::string_view field;
};

// Replaces out with the whole text of kind K: "<msg>", the kind's first
// piece, then each field and the piece after it, the last piece closing the
// message; allocating once, or not at all when the output has room. Inlined
// into each kind, where each piece is a constant.
template <std::size_t K, class... Field>
[[gnu::always_inline]] inline void writeText(std::string& out, const Field&... fields) {
    constexpr std::string_view head = kinds::kPiece<K, 0>;
    constexpr std::size_t kShortText = 512;
    const std::size_t total =
        ((kMsgOpen.size() + head.size()) + ... + (fields.field.size() + Field::piece.size()));
    if (!kPlainPaths && total <= kShortText) {
        // A short text is put together on the stack, the wrapper with the
        // rest, and handed over whole: one call, not one a piece.
        char buf[kShortText];
        char* p = copyPiece(buf, kMsgOpen);
        p = copyPiece(p, head);
        ((p = copyPiece(p, fields.field), p = copyPiece(p, Field::piece)), ...);
        if (out.capacity() >= total)
            out.assign(buf, total);
        else
            writeOrOpen(out, [&] { out = std::string(buf, total); });
        return;
    }
    const bool outInRecord = (isOut(fields.field, out) || ...);
    writeLong(out, total, outInRecord, [&](std::string& text) {
        text.append(head);
        ((text.append(fields.field), text.append(Field::piece)), ...);
    });
}

// The text of a list kind: open, one item pair per item in array order, and
// close, which ends the message.
void writeList(std::string& out, std::string_view open, std::string_view close,
               std::string_view itemOpen, std::string_view itemClose,
               const std::vector<std::string>& items) {
    std::size_t total = kMsgOpen.size() + open.size() + close.size();
    bool outInRecord = false;
    for (const std::string& item : items) {
        total += itemOpen.size() + item.size() + itemClose.size();
        outInRecord = outInRecord || isOut(item, out);
    }
    writeLong(out, total, outInRecord, [&](std::string& text) {
        text.append(open);
        for (const std::string& item : items) {
            text.append(itemOpen);
            text.append(item);
            text.append(itemClose);
        }
        text.append(close);
    });
}

// A record whose class does not carry its type code's payload is refused
// rather than read as the wrong class. The exact class is the common case and
// costs one compare; a host's class derived from a record takes the search.
template <class Record> const Record* recordAs(const tagBCMSG* lpMsg) {
    if (typeid(*lpMsg) == typeid(Record))
        return static_cast<const Record*>(lpMsg);
    const Record* p = dynamic_cast<const Record*>(lpMsg);
    if (p == nullptr)
        QARMSG_TRACE("MsgBuilder - ERROR Message record does not match its type. Cannot build\n");
    return p;
}

// The text of kind K, whose fields are texts.
template <std::size_t K, std::size_t... F>
[[gnu::always_inline]] inline void writeFields(std::string& out, const kinds::Record<K>& r,
                                               std::index_sequence<F...>) {
    writeText<K>(out, FieldThenPiece<K, F>{r.*(kinds::field<K, F>().pMember)}...);
}

// The trace of kind K, a format from the table: it holds no "%", so the
// compiler's check of a literal has nothing to find in it.
template <std::size_t K> void traceBuilding() {
    constexpr const char* pszTrace = kinds::kBuildTrace<K>;
    static_assert(kinds::holdsNoPercent(pszTrace), "a trace name is no format");
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
    QARMSG_TRACE(pszTrace);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

template <std::size_t K> bool buildKind(const tagBCMSG* lpMsg, std::string& out) {
    const auto* p = recordAs<kinds::Record<K>>(lpMsg);
    if (p == nullptr)
        return refuse(out);
    traceBuilding<K>();
    if constexpr (kinds::kIsList<K>)
        writeList(out, kinds::kPiece<K, 0>, kinds::kPiece<K, 1>, kinds::kFieldOpen<K, 0>,
                  kinds::kFieldClose<K, 0>, p->*(kinds::field<K, 0>().pMember));
    else
        writeFields<K>(out, *p, std::make_index_sequence<kinds::kFieldCount<K>>{});
    return true;
}

// The build of the kind whose code the record carries; false, with *built
// untouched, when no kind has it.
template <std::size_t... K>
bool buildByCode(const tagBCMSG* lpMsg, std::string& out, bool& built, std::index_sequence<K...>) {
    const int code = lpMsg->iMsgType;
    return ((code == kinds::kind<K>().iCode && (built = buildKind<K>(lpMsg, out), true)) || ...);
}

} // namespace

CQarMsgBuilder::CQarMsgBuilder(const tagBCMSG* lpMsg) : m_lpMsg(lpMsg) {}

CQarMsgBuilder::CQarMsgBuilder(const CQarMsgBuilder& other) = default;

CQarMsgBuilder& CQarMsgBuilder::operator=(const CQarMsgBuilder& other) = default;

CQarMsgBuilder::~CQarMsgBuilder() = default;

bool CQarMsgBuilder::bBuildMessage(std::string& strOut) {
    const tagBCMSG* lpMsg = m_lpMsg;
    if (lpMsg == nullptr) {
        QARMSG_TRACE("MsgBuilder - ERROR No message record. Cannot build\n");
        return refuse(strOut);
    }
    bool built = false;
    if (buildByCode(lpMsg, strOut, built, std::make_index_sequence<kinds::kCount>{}))
        return built;
    QARMSG_TRACE("MsgBuilder - ERROR Invalid message type. Cannot build\n");
    return refuse(strOut);
}
