// The fixed texts of the kinds, put together at compile time from
// QARMSG_KINDS: each tag in its brackets, and the pieces of a kind's text that
// stand between its payload fields. Every text ends in a NUL, so that a trace
// may print it with %s.
#ifndef KINDTEXT_H
#define KINDTEXT_H

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QarMsgKinds.h>

// Internal to each file that includes this: nothing of it is exported.
namespace kinds {
namespace {

inline constexpr std::size_t kCount = QARMSG_KIND_COUNT;

template <std::size_t K> inline constexpr const auto& kind() {
    return std::get<K>(QARMSG_KINDS);
}
template <std::size_t K>
using Kind = std::remove_cv_t<std::remove_reference_t<decltype(kind<K>())>>;
template <std::size_t K> using Record = typename Kind<K>::RecordType;
template <std::size_t K>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Kind<K>::fields)>;
template <std::size_t K, std::size_t F> constexpr const auto& field() {
    return std::get<F>(kind<K>().fields);
}
// the first field tells a list kind: a list field is its kind's only one
template <std::size_t K>
inline constexpr bool kIsList = std::tuple_element_t<0, decltype(Kind<K>::fields)>::bIsList;

// A text of N bytes and its NUL, made at compile time.
template <std::size_t N> struct Text {
    char bytes[N + 1] = {};
    constexpr std::string_view view() const { return {bytes, N}; }
    constexpr const char* c_str() const { return bytes; }
};

// the views that make a text, in order
struct Parts {
    std::string_view part[12] = {};
    std::size_t count = 0;

    constexpr Parts& add(std::string_view p) {
        part[count++] = p;
        return *this;
    }
    constexpr Parts& open(const tagMSGTAG* tag) {
        return tag == nullptr ? *this : add("<").add(tag->pszWord).add(">");
    }
    constexpr Parts& close(const tagMSGTAG* tag) {
        return tag == nullptr ? *this : add("</").add(tag->pszWord).add(">");
    }
    constexpr std::size_t size() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i)
            n += part[i].size();
        return n;
    }
};

template <std::size_t N> constexpr Text<N> join(const Parts& parts) {
    Text<N> text;
    std::size_t at = 0;
    for (std::size_t i = 0; i < parts.count; ++i)
        for (const char c : parts.part[i])
            text.bytes[at++] = c;
    return text;
}

// The text that make() gives, stored once.
template <Parts (*make)()> struct Joined {
    static constexpr Parts parts = make();
    static constexpr Text<parts.size()> text = join<parts.size()>(parts);
};

// a kind's own tag as a tagMSGTAG, its code the scan's
template <std::size_t K> inline constexpr tagMSGTAG kKindTag = {kind<K>().pszTag, kind<K>().iCode};

constexpr bool isTagged(const tagMSGTAG* tag) {
    return tag != nullptr;
}

// the tag around a text field, null for a list field or a bare text
template <std::size_t K, std::size_t F> constexpr const tagMSGTAG* fieldTag() {
    if constexpr (std::remove_reference_t<decltype(field<K, F>())>::bIsList)
        return nullptr;
    else
        return field<K, F>().lpTag;
}

// Piece P of kind K's text, after "<msg>": the text between field P - 1 and
// field P, the kind's opening tag before the first field and the closing tags
// after the last. A list's item tags stand around each item instead.
template <std::size_t K, std::size_t P> constexpr Parts pieceParts() {
    Parts parts;
    if constexpr (P == 0)
        parts.open(&kKindTag<K>);
    else
        parts.close(fieldTag<K, P - 1>());
    if constexpr (P < kFieldCount<K>)
        parts.open(fieldTag<K, P>());
    else
        parts.close(&kKindTag<K>).close(&MSGTAG_MSG);
    return parts;
}
template <std::size_t K, std::size_t P>
inline constexpr std::string_view kPiece = Joined<&pieceParts<K, P>>::text.view();

// "<msg>" and the first piece: how every text of kind K begins
template <std::size_t K> constexpr Parts headParts() {
    Parts parts = pieceParts<K, 0>();
    Parts head;
    head.open(&MSGTAG_MSG);
    for (std::size_t i = 0; i < parts.count; ++i)
        head.add(parts.part[i]);
    return head;
}
template <std::size_t K> inline constexpr const auto& kHead = Joined<&headParts<K>>::text.bytes;
// how every text of kind K ends
template <std::size_t K>
inline constexpr const auto& kTail = Joined<&pieceParts<K, kFieldCount<K>>>::text.bytes;

template <const tagMSGTAG* T> constexpr Parts openParts() {
    return Parts().open(T);
}
template <const tagMSGTAG* T> constexpr Parts closeParts() {
    return Parts().close(T);
}
template <const tagMSGTAG* T>
inline constexpr std::string_view kOpen = Joined<&openParts<T>>::text.view();
template <const tagMSGTAG* T>
inline constexpr std::string_view kClose = Joined<&closeParts<T>>::text.view();

inline constexpr std::string_view kMsgOpen = kOpen<&MSGTAG_MSG>;
inline constexpr std::string_view kMsgClose = kClose<&MSGTAG_MSG>;
template <std::size_t K> inline constexpr std::string_view kKindOpen = kOpen<&kKindTag<K>>;
template <std::size_t K> inline constexpr std::string_view kKindClose = kClose<&kKindTag<K>>;
// the tags of a field (or of a list's items)
template <std::size_t K, std::size_t F>
inline constexpr std::string_view kFieldOpen = kOpen<field<K, F>().lpTag>;
template <std::size_t K, std::size_t F>
inline constexpr std::string_view kFieldClose = kClose<field<K, F>().lpTag>;

// "MsgBuilder - Building Broadcast message\n": the builder's trace of kind K
template <std::size_t K> constexpr Parts buildTraceParts() {
    return Parts().add("MsgBuilder - Building ").add(kind<K>().pszName).add(" message\n");
}
template <std::size_t K>
inline constexpr const char* kBuildTrace = Joined<&buildTraceParts<K>>::text.c_str();

// The index in QARMSG_KINDS of the kind with that code, kCount for none.
template <std::size_t... K> constexpr std::size_t indexIn(int code, std::index_sequence<K...>) {
    std::size_t at = kCount;
    static_cast<void>(((kind<K>().iCode == code && (at = K, true)) || ...));
    return at;
}
constexpr std::size_t indexOf(int code) {
    return indexIn(code, std::make_index_sequence<kCount>{});
}

// every kind's opening tag, by index
template <std::size_t... K>
inline constexpr std::array<std::string_view, kCount> kindOpens(std::index_sequence<K...>) {
    return {kKindOpen<K>...};
}
inline constexpr std::array<std::string_view, kCount> kKindOpens =
    kindOpens(std::make_index_sequence<kCount>{});

// The field tags of the table, each once, in the order of their scan codes.
struct FieldTags {
    const tagMSGTAG* tag[16] = {};
    std::size_t count = 0;

    constexpr void insert(const tagMSGTAG* t) {
        if (t == nullptr)
            return;
        std::size_t at = 0;
        for (; at < count; ++at) {
            if (tag[at] == t)
                return;
            if (tag[at]->iScanCode > t->iScanCode)
                break;
        }
        for (std::size_t i = count; i > at; --i)
            tag[i] = tag[i - 1];
        tag[at] = t;
        ++count;
    }
};
template <std::size_t K, std::size_t... F>
constexpr void insertFieldTags(FieldTags& tags, std::index_sequence<F...>) {
    (tags.insert(field<K, F>().lpTag), ...);
}
template <std::size_t... K> constexpr FieldTags fieldTags(std::index_sequence<K...>) {
    FieldTags tags;
    (insertFieldTags<K>(tags, std::make_index_sequence<kFieldCount<K>>{}), ...);
    return tags;
}
inline constexpr FieldTags kFieldTags = fieldTags(std::make_index_sequence<kCount>{});

template <std::size_t... I>
constexpr std::array<std::string_view, kFieldTags.count> fieldOpens(std::index_sequence<I...>) {
    return {kOpen<kFieldTags.tag[I]>...};
}
// every field tag's opening tag, in the order of kFieldTags
inline constexpr std::array<std::string_view, kFieldTags.count> kFieldOpens =
    fieldOpens(std::make_index_sequence<kFieldTags.count>{});

constexpr bool holdsNoPercent(const char* s) {
    for (; *s != '\0'; ++s)
        if (*s == '%')
            return false;
    return true;
}

// What the builder, the parser and the reader rely on.
template <std::size_t K, std::size_t... F> constexpr bool wellFormed(std::index_sequence<F...>) {
    constexpr std::size_t n = sizeof...(F);
    // a list or a bare text is its kind's only field
    return n >= 1 && ((n == 1 || (!std::remove_reference_t<decltype(field<K, F>())>::bIsList &&
                                  field<K, F>().lpTag != nullptr)) &&
                      ...);
}
template <std::size_t... K> constexpr bool tableHolds(std::index_sequence<K...>) {
    bool ok = (wellFormed<K>(std::make_index_sequence<kFieldCount<K>>{}) && ...);
    // no two kinds share a code or a tag
    constexpr int codes[] = {kind<K>().iCode...};
    constexpr std::string_view tags[] = {kind<K>().pszTag...};
    for (std::size_t i = 0; i < kCount; ++i)
        for (std::size_t j = i + 1; j < kCount; ++j)
            ok = ok && codes[i] != codes[j] && tags[i] != tags[j];
    return ok;
}
static_assert(tableHolds(std::make_index_sequence<kCount>{}),
              "QARMSG_KINDS: each kind's code and tag its own, a list or a bare text alone");

} // namespace
} // namespace kinds

#endif
