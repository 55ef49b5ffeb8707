// The kinds of QarMsgKinds.def as the builder, the parser and the reader
// write and read them: one type for the message tag, one for each field tag
// and one for each kind, whose fixed texts are arrays of a size known where a
// text is written. Each kind's fields() gives a record's fields in text
// order, each wrapped in its form (a text in a tag pair, a bare text, a list).
// Every text ends in a NUL, so that a trace may print it with %s.
// Its words (form, head, tail) are those of the glossary in docs/design.md.
#ifndef KINDTABLE_H
#define KINDTABLE_H

#include <cstddef>
#include <iterator>
#include <string_view>
#include <tuple>
#include <utility>

#include <QarMsgRecords.h>

// Internal to each file that includes this: nothing of it is exported.
namespace kinds {
namespace {

template <std::size_t N> constexpr std::string_view view(const char (&text)[N]) {
    return {text, N - 1};
}

// an empty piece that still ends in a NUL
inline constexpr std::string_view kNone = view("");

// Message, and TagGUID and the other field tags: the two tags of a pair.
#define QARMSG_MESSAGE_TAG(ID, kWord, kScan)                                                       \
    struct Message {                                                                               \
        static constexpr char open[] = "<" kWord ">";                                              \
        static constexpr char close[] = "</" kWord ">";                                            \
    };
#define QARMSG_FIELD_TAG(ID, kWord, kScan)                                                         \
    struct Tag##ID {                                                                               \
        static constexpr char open[] = "<" kWord ">";                                              \
        static constexpr char close[] = "</" kWord ">";                                            \
        static constexpr int scan = kScan;                                                         \
    };
#include <QarMsgKinds.def>

// The forms of a field: each lends the record's member (S is std::string or
// std::vector<std::string>, const for a build) and says which tags stand
// around it. Only a text has tags of its own; a list's items have theirs.
template <class T, class S> struct Text {
    using Tag = T;
    static constexpr bool kIsList = false;
    static constexpr std::string_view open = view(T::open);
    static constexpr std::string_view close = view(T::close);
    S* value;
};
template <class S> struct Bare {
    static constexpr bool kIsList = false;
    static constexpr std::string_view open = kNone;
    static constexpr std::string_view close = kNone;
    S* value;
};
template <class Tag, class V> struct List {
    static constexpr bool kIsList = true;
    static constexpr std::string_view open = kNone;
    static constexpr std::string_view close = kNone;
    static constexpr std::string_view itemOpen = view(Tag::open);
    static constexpr std::string_view itemClose = view(Tag::close);
    V* items;
};

template <class Tag, class S> constexpr Text<Tag, S> text(S& s) {
    return {&s};
}
template <class S> constexpr Bare<S> bare(S& s) {
    return {&s};
}
template <class Tag, class V> constexpr List<Tag, V> list(V& v) {
    return {&v};
}

// the fields of a kind in text order, after an empty first
struct First {};
template <class... F> constexpr std::tuple<F...> fieldsOf(First, F... each) {
    return {each...};
}

// KindBROADCAST and the others: the code, record class, tags and trace name
// of a kind, and fields(r), the fields of r, one of its records.
#define QARMSG_TEXT(FIELD, member, TAG) , text<Tag##TAG>(r.member)
#define QARMSG_BARE(FIELD, member) , bare(r.member)
#define QARMSG_LIST(FIELD, member, TAG) , list<Tag##TAG>(r.member)
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    struct Kind##ID {                                                                              \
        using Record = kRecord;                                                                    \
        static constexpr int code = kCode;                                                         \
        static constexpr char open[] = "<" kTag ">";                                               \
        static constexpr char close[] = "</" kTag ">";                                             \
        static constexpr char name[] = kName;                                                      \
        template <class R> static constexpr auto fields(R& r) {                                    \
            return fieldsOf(First {} kFields);                                                     \
        }                                                                                          \
    };
#include <QarMsgKinds.def>

// the field forms of kind K, and the first of them
template <class K> using Fields = decltype(K::fields(std::declval<typename K::Record&>()));
template <class K> constexpr std::size_t kFieldCount = std::tuple_size_v<Fields<K>>;
template <class K> using FirstField = std::tuple_element_t<0, Fields<K>>;
template <class K> using LastField = std::tuple_element_t<kFieldCount<K> - 1, Fields<K>>;

// A list or a bare text is its kind's only field: what stands between two
// fields is then always the one's closing and the other's opening tag.
template <class... F> constexpr bool formsHold(const std::tuple<F...>*) {
    return sizeof...(F) == 1 || ((!F::kIsList && !F::open.empty()) && ...);
}
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields)                                      \
    static_assert(formsHold(static_cast<const Fields<Kind##ID>*>(nullptr)),                        \
                  "a list or a bare text is its kind's only field");
#include <QarMsgKinds.def>

// A text of N bytes and its NUL, joined at compile time from parts.
template <std::size_t N> struct Joined {
    char bytes[N + 1] = {};
    constexpr std::string_view view() const { return {bytes, N}; }
};
template <std::size_t M> constexpr std::size_t sizeOf(const std::string_view (&parts)[M]) {
    std::size_t n = 0;
    for (const std::string_view part : parts)
        n += part.size();
    return n;
}
template <std::size_t N, std::size_t M>
constexpr Joined<N> join(const std::string_view (&parts)[M]) {
    Joined<N> text;
    std::size_t at = 0;
    for (const std::string_view part : parts)
        for (const char c : part)
            text.bytes[at++] = c;
    return text;
}

// How every text of kind K begins and ends: head is "<msg>", the kind's
// opening tag and its first field's; tail the last field's closing tag, the
// kind's and "</msg>". opening is the head after "<msg>".
template <class K> struct Ends {
    static constexpr std::string_view headParts[] = {view(Message::open), view(K::open),
                                                     FirstField<K>::open};
    static constexpr std::string_view tailParts[] = {LastField<K>::close, view(K::close),
                                                     view(Message::close)};
    static constexpr Joined<sizeOf(headParts)> headText = join<sizeOf(headParts)>(headParts);
    static constexpr Joined<sizeOf(tailParts)> tailText = join<sizeOf(tailParts)>(tailParts);
    static constexpr std::string_view head = headText.view();
    static constexpr std::string_view tail = tailText.view();
    static constexpr std::string_view opening = head.substr(view(Message::open).size());
};

// every kind's code and opening tag
struct KindTag {
    int code;
    std::string_view open;
};
inline constexpr KindTag kKindTags[] = {
#define QARMSG_KIND(ID, kCode, kTag, kName, kRecord, kFields) {kCode, view(Kind##ID::open)},
#include <QarMsgKinds.def>
};

constexpr bool tagsDiffer() {
    for (std::size_t i = 0; i < std::size(kKindTags); ++i)
        for (std::size_t j = i + 1; j < std::size(kKindTags); ++j)
            if (kKindTags[i].open == kKindTags[j].open)
                return false;
    return true;
}
// two kinds with one code would be two cases of the builder's switch
static_assert(tagsDiffer(), "no two kinds share a tag");

} // namespace
} // namespace kinds

#endif
