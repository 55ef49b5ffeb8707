// CQarMsgBuilder: writes a record's message text. The size of the text is
// known before it is written, so it is reserved once; out is written only
// once the record has been read, so it may be one of the record's strings.
//
// Each kind's text, trace and record class come from QarMsgKinds.def, one
// case of bBuildMessage's switch a kind; the fixed texts are in KindTable.h.
// Its words (head, tail, piece) are those of the glossary in docs/design.md.
#include "QarMsgBuilder.h"

#include <cstring>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "BuildInto.h"
#include "DiagTrace.h"
#include "KindTable.h"
#include "NoInline.h"
#include "PlainPaths.h"

#define QARMSG_MODULE "QarMsgBuilder.cpp"

using qarmsg61::internal::BuiltText;

namespace {

constexpr std::string_view kMsgOpen = kinds::view(kinds::Message::open);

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

// a refused build into memory has taken none
bool refuse(BuiltText&) {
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

// A field as the builder writes it: a text as a view, so that its bytes and
// length stay in registers while the text is written around them; a list as
// the record's items.
template <class F> struct Written {
    static constexpr bool kIsList = F::kIsList;
    static constexpr std::string_view open = F::open;
    static constexpr std::string_view close = F::close;
    std::string_view value;
};
template <class F> Written<F> written(const F& f) {
    if constexpr (F::kIsList)
        return {};
    else
        return {*f.value};
}

// The bytes that field I of N adds to a text: its own, and the tags around
// them that neither the kind's head nor its tail holds.
template <std::size_t I, std::size_t N, class F>
std::size_t fieldSize(const F& f, const Written<F>& w) {
    if constexpr (F::kIsList) {
        std::size_t n = 0;
        for (const std::string& item : *f.items)
            n += F::itemOpen.size() + item.size() + F::itemClose.size();
        return n;
    } else {
        return (I > 0 ? F::open.size() : 0) + w.value.size() + (I + 1 < N ? F::close.size() : 0);
    }
}

template <std::size_t I, std::size_t N, class F>
[[gnu::always_inline]] inline char* copyField(char* p, const F& f, const Written<F>& w) {
    if constexpr (F::kIsList) {
        for (const std::string& item : *f.items) {
            p = copyPiece(p, F::itemOpen);
            p = copyPiece(p, item);
            p = copyPiece(p, F::itemClose);
        }
    } else {
        if constexpr (I > 0)
            p = copyPiece(p, F::open);
        p = copyPiece(p, w.value);
        if constexpr (I + 1 < N)
            p = copyPiece(p, F::close);
    }
    return p;
}

template <std::size_t I, std::size_t N, class F>
void appendField(std::string& text, const F& f, const Written<F>& w) {
    if constexpr (F::kIsList) {
        for (const std::string& item : *f.items) {
            text.append(F::itemOpen);
            text.append(item);
            text.append(F::itemClose);
        }
    } else {
        if constexpr (I > 0)
            text.append(F::open);
        text.append(w.value);
        if constexpr (I + 1 < N)
            text.append(F::close);
    }
}

template <class F> bool fieldIsOut(const F& f, const Written<F>& w, const std::string& out) {
    if constexpr (F::kIsList) {
        for (const std::string& item : *f.items)
            if (isOut(item, out))
                return true;
        return false;
    } else {
        return isOut(w.value, out);
    }
}

// The size of kind K's text of the fields.
template <class K, class... F, std::size_t... I>
[[gnu::always_inline]] inline std::size_t textSize(const std::tuple<F...>& fields,
                                                   const std::tuple<Written<F>...>& views,
                                                   std::index_sequence<I...>) {
    using Ends = kinds::Ends<K>;
    constexpr std::size_t n = sizeof...(F);
    return (Ends::head.size() + ... + fieldSize<I, n>(std::get<I>(fields), std::get<I>(views))) +
           Ends::tail.size();
}

// Writes kind K's text of the fields at p, which has room for it.
template <class K, class... F, std::size_t... I>
[[gnu::always_inline]] inline char* copyText(char* p, const std::tuple<F...>& fields,
                                             const std::tuple<Written<F>...>& views,
                                             std::index_sequence<I...>) {
    using Ends = kinds::Ends<K>;
    constexpr std::size_t n = sizeof...(F);
    p = copyPiece(p, Ends::head);
    ((p = copyField<I, n>(p, std::get<I>(fields), std::get<I>(views))), ...);
    return copyPiece(p, Ends::tail);
}

// Replaces out with the whole text of kind K: its head, each field, its
// tail; allocating once, or not at all when the output has room. Inlined
// into each kind, where each fixed piece is a constant.
template <class K, class... F, std::size_t... I>
[[gnu::always_inline]] inline void writeText(std::string& out, const std::tuple<F...>& fields,
                                             std::index_sequence<I...> seq) {
    using Ends = kinds::Ends<K>;
    constexpr std::size_t n = sizeof...(F);
    constexpr std::size_t kShortText = 512;
    const std::tuple<Written<F>...> views(written(std::get<I>(fields))...);
    const std::size_t total = textSize<K>(fields, views, seq);
    if (!kPlainPaths && total <= kShortText) {
        // A short text is put together on the stack, the wrapper with the
        // rest, and handed over whole: one call, not one a piece.
        char buf[kShortText];
        copyText<K>(buf, fields, views, seq);
        if (out.capacity() >= total)
            out.assign(buf, total);
        else
            writeOrOpen(out, [&] { out = std::string(buf, total); });
        return;
    }
    const bool outInRecord = (fieldIsOut(std::get<I>(fields), std::get<I>(views), out) || ...);
    writeLong(out, total, outInRecord, [&](std::string& text) {
        text.append(Ends::opening);
        (appendField<I, n>(text, std::get<I>(fields), std::get<I>(views)), ...);
        text.append(Ends::tail);
    });
}

// The text of kind K straight into the memory that out allocates; the plain
// twin writes it into a string first.
template <class K, class... F, std::size_t... I>
[[gnu::always_inline]] inline void writeText(BuiltText& out, const std::tuple<F...>& fields,
                                             std::index_sequence<I...> seq) {
    if constexpr (kPlainPaths) {
        std::string text;
        writeText<K>(text, fields, seq);
        out.data = out.allocate(text.size() + 1);
        out.size = text.size();
        std::memcpy(out.data, text.c_str(), text.size() + 1);
    } else {
        const std::tuple<Written<F>...> views(written(std::get<I>(fields))...);
        out.size = textSize<K>(fields, views, seq);
        out.data = out.allocate(out.size + 1);
        *copyText<K>(out.data, fields, views, seq) = '\0';
    }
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

template <class K, class Out> void writeKind(Out& out, const typename K::Record& r) {
    writeText<K>(out, K::fields(r), std::make_index_sequence<kinds::kFieldCount<K>>{});
}

// buildBROADCAST and the others: the build of each kind, out of line, so
// that the switch of buildAny stays small.
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    template <class Out> QARMSG_NOINLINE bool build##ID(const tagBCMSG* lpMsg, Out& out) {         \
        const auto* r = recordAs<kRecord>(lpMsg);                                                  \
        if (r == nullptr)                                                                          \
            return refuse(out);                                                                    \
        QARMSG_TRACE("MsgBuilder - Building " kName " message\n");                                 \
        writeKind<kinds::Kind##ID>(out, *r);                                                       \
        return true;                                                                               \
    }
#include <QarMsgKinds.def>

// The build of the record into out: a string, or memory that out allocates.
template <class Out> bool buildAny(const tagBCMSG* lpMsg, Out& strOut) {
    if (lpMsg == nullptr) {
        QARMSG_TRACE("MsgBuilder - ERROR No message record. Cannot build\n");
        return refuse(strOut);
    }
    switch (lpMsg->iMsgType) {
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    case kCode:                                                                                    \
        return build##ID(lpMsg, strOut);
#include <QarMsgKinds.def>
    default:
        QARMSG_TRACE("MsgBuilder - ERROR Invalid message type. Cannot build\n");
        return refuse(strOut);
    }
}

} // namespace

CQarMsgBuilder::CQarMsgBuilder(const tagBCMSG* lpMsg) : m_lpMsg(lpMsg) {}

CQarMsgBuilder::CQarMsgBuilder(const CQarMsgBuilder& other) = default;

CQarMsgBuilder& CQarMsgBuilder::operator=(const CQarMsgBuilder& other) = default;

CQarMsgBuilder::~CQarMsgBuilder() = default;

bool CQarMsgBuilder::bBuildMessage(std::string& strOut) {
    return buildAny(m_lpMsg, strOut);
}

bool qarmsg61::internal::buildInto(const tagBCMSG* lpMsg, qarmsg61::internal::BuiltText& out) {
    return buildAny(lpMsg, out);
}
