// CQarMsgParser: the tag scanning operations and the parse of broadcast and
// state change texts.
//
// The scan and the cut are written once, over byte ranges, and serve both the
// protected operations (over a CTextIterator) and the parse. Texts are read as
// NUL-terminated strings, so every range ends at or before the first NUL byte.
//
// lpParseMsg only chooses between two paths with the same results and traces:
// parseCanonical reads a text in the builder's form at one search, and
// parseGeneral walks any other text scan by scan and cut by cut. The tags and
// kinds come from QarMsgKinds.def (see KindTable.h), and so do which kinds the
// scan knows and which the parser reads; this file holds the shape of each
// kind it reads, and the static_asserts below hold the two to each other.
// Its words (scan, cut, section, walk, canonical text, path) are those of
// the glossary in docs/design.md.
#include "QarMsgParser.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "ClosingTags.h"
#include "DiagTrace.h"
#include "InPlace.h"
#include "KindTable.h"
#include "NoInline.h"
#include "PlainPaths.h"
#include "Precondition.h"
#include "TagSearch.h"

#define QARMSG_MODULE "QarMsgParser.cpp"

namespace {

using tagsearch::findTag;
using tagsearch::npos;

// ---- the vocabulary: which tags the scan knows, which kinds the parser reads

// the kinds whose opening tags the scan recognises; the others' it passes over
constexpr int kScannedKinds[] = {
#define QARMSG_SCANNED(ID) BCMSG_##ID,
#include <QarMsgKinds.def>
};

constexpr std::string_view kMsgOpen = kinds::view(kinds::Message::open);
constexpr std::string_view kMsgClose = kinds::view(kinds::Message::close);

// the opening tags the scan recognises, in the order it tests them: "<msg>",
// the scanned kinds' and every field tag in the list's order
struct ScanTag {
    std::string_view tag;
    int code;
};
constexpr ScanTag kFieldScanTags[] = {
#define QARMSG_FIELD_TAG(ID, kWord, kScan) {kinds::view(kinds::Tag##ID::open), TAG_##ID},
#include <QarMsgKinds.def>
};
constexpr std::string_view kindOpen(int code) {
    for (const kinds::KindTag& kind : kinds::kKindTags)
        if (kind.code == code)
            return kind.open;
    return kinds::kNone;
}
constexpr std::size_t kScanTagCount = 1 + std::size(kScannedKinds) + std::size(kFieldScanTags);
constexpr auto kScanTags = [] {
    std::array<ScanTag, kScanTagCount> tags{};
    std::size_t n = 0;
    tags[n++] = {kMsgOpen, TAG_MSG};
    for (const int code : kScannedKinds)
        tags[n++] = {kindOpen(code), code};
    for (const ScanTag& field : kFieldScanTags)
        tags[n++] = field;
    return tags;
}();
constexpr std::size_t kLongestScanTag = [] {
    std::size_t longest = 0;
    for (const ScanTag& t : kScanTags)
        longest = t.tag.size() > longest ? t.tag.size() : longest;
    return longest;
}();

// the two kinds the parser has a shape for: a payload in a field tag, and a
// bare one
using Broadcast = kinds::KindBROADCAST;
using State = kinds::KindSTATE;
using BroadcastData = kinds::FirstField<Broadcast>;
static_assert(kinds::kFieldCount<Broadcast> == 1 && !BroadcastData::kIsList &&
                  !BroadcastData::open.empty(),
              "a broadcast's payload stands in a field tag");
static_assert(kinds::kFieldCount<State> == 1 && !kinds::FirstField<State>::kIsList &&
                  kinds::FirstField<State>::open.empty(),
              "a state's payload stands alone in its section");

constexpr bool contains(const int* codes, std::size_t n, int code) {
    for (std::size_t i = 0; i < n; ++i)
        if (codes[i] == code)
            return true;
    return false;
}
constexpr bool scanned(int code) {
    return contains(kScannedKinds, std::size(kScannedKinds), code);
}
constexpr bool hasShape(int code) {
    return code == Broadcast::code || code == State::code;
}
// The list's lenient kinds are the ones with a shape here: a kind marked
// QARMSG_LENIENT needs its reading written below (parseCanonical and
// parseGeneral), and one that this file reads needs its QARMSG_LENIENT line.
#define QARMSG_LENIENT(ID)                                                                         \
    static_assert(hasShape(BCMSG_##ID), "QARMSG_LENIENT(" #ID "): the parser has no shape for "    \
                                        "this kind; write its reading in QarMsgParser.cpp");       \
    static_assert(scanned(BCMSG_##ID), "QARMSG_LENIENT(" #ID "): the parser finds a kind by "      \
                                       "its scanned tag; add QARMSG_SCANNED(" #ID ")");
#include <QarMsgKinds.def>
constexpr int kLenientKinds[] = {
#define QARMSG_LENIENT(ID) BCMSG_##ID,
#include <QarMsgKinds.def>
};
static_assert(contains(kLenientKinds, std::size(kLenientKinds), Broadcast::code) &&
                  contains(kLenientKinds, std::size(kLenientKinds), State::code),
              "the parser reads Broadcast and State change: the list marks both QARMSG_LENIENT");

// the closing tags of the parse's cuts
struct CutClosers {
    static constexpr std::array<std::string_view, 4> tags = {
        kMsgClose, kinds::view(Broadcast::close), BroadcastData::close, kinds::view(State::close)};
};
using ClosingTags = closingtags::ClosingTags<CutClosers>;

// ---- the scan

// The prefix test, for a string that holds avail bytes before its end.
bool startsWith(const char* s, std::size_t avail, std::string_view pattern) {
    if (avail < pattern.size()) {
        QARMSG_TRACE("bStringStarts - ERROR invalid pattern length\n");
        return false;
    }
    return std::memcmp(s, pattern.data(), pattern.size()) == 0;
}

// The tag at s, which holds at least kLongestScanTag bytes: a hand-written
// form of the search through kScanTags, which the static_assert below holds
// to it. No two scan tags can match at one place, so the order of the tests
// does not matter here and the byte after "<" picks the candidates.
constexpr int quickTagAt(const char* s) {
    const auto is = [s](std::string_view tag) {
        return std::char_traits<char>::compare(s, tag.data(), tag.size()) == 0;
    };
    switch (s[1]) {
    case 'm':
        return is("<msg>") ? TAG_MSG : TAG_NONE;
    case 'b':
        return is("<bcst>") ? BCMSG_BROADCAST : TAG_NONE;
    case 'a':
        return is("<addt>") ? BCMSG_ADDTARGETS : is("<atch>") ? BCMSG_ATTACH : TAG_NONE;
    case 'd':
        return is("<delt>") ? BCMSG_DELTARGETS : TAG_NONE;
    case 'n':
        return is("<ntfy>")   ? BCMSG_NOTIFY
               : is("<name>") ? TAG_NAME
               : is("<ndat>") ? TAG_NDAT
                              : TAG_NONE;
    case 's':
        return is("<stat>") ? BCMSG_STATE : is("<sels>") ? BCMSG_SELECTSERVER : TAG_NONE;
    case 'g':
        return is("<guid>") ? TAG_GUID : TAG_NONE;
    default:
        return TAG_NONE;
    }
}

// quickTagAt of tag followed by filler, as at least kLongestScanTag bytes
constexpr int quickTagOf(std::string_view tag) {
    char bytes[16] = {};
    for (std::size_t i = 0; i < sizeof bytes - 1; ++i)
        bytes[i] = i < tag.size() ? tag[i] : 'x';
    return quickTagAt(bytes);
}

// quickTagAt finds every scan tag, and no other kind's tag
constexpr bool quickTagAgrees() {
    for (const ScanTag& t : kScanTags)
        if (t.tag.size() > 15 || quickTagOf(t.tag) != t.code)
            return false;
    for (const kinds::KindTag& kind : kinds::kKindTags)
        if (!scanned(kind.code) && quickTagOf(kind.open) != TAG_NONE)
            return false;
    return true;
}
static_assert(quickTagAgrees(), "quickTagAt recognises the scan tags and no others");

// The tag at s, which holds avail bytes before its end: every tag in order,
// so that a tag longer than what remains makes its pattern-length trace.
int tagAt(const char* s, std::size_t avail) {
    if (avail >= kLongestScanTag)
        return quickTagAt(s);
    for (const ScanTag& t : kScanTags)
        if (startsWith(s, avail, t.tag))
            return t.code;
    return TAG_NONE;
}

// The scan of iGetNextTagType over text[pos, end), which also stops at a NUL
// byte (text is NUL-terminated at or after end): the code of the first
// recognised tag, with pos on its "<"; or TAG_NONE, with pos one past the last
// "<" (unchanged when there was none) and the three traces of a failed scan,
// which show pszWhole, or the range itself when pszWhole is null.
int scanTag(const char* text, std::size_t end, std::size_t& pos, const char* pszWhole) {
    std::size_t at = pos;
    // text[at, clear) holds no NUL: each byte is tested for it once, however
    // close together the "<" stand
    std::size_t clear = at;
    int code = TAG_NONE;
    while (at < end) {
        const char* lt = tagsearch::nextByte(text + at, '<');
        if (lt == nullptr || static_cast<std::size_t>(lt - text) >= end)
            break;
        at = static_cast<std::size_t>(lt - text);
        if (clear < at)
            clear = at; // nextByte passed over these
        // In a run of "<", one whose next kLongestScanTag - 1 bytes are "<"
        // too begins no tag and makes no trace: pass those at one compare a
        // byte, and stop on the first "<" that may.
        std::size_t run = at + 1;
        while (run < end && text[run] == '<')
            ++run;
        if (run - at >= kLongestScanTag) {
            at = run - (kLongestScanTag - 1);
            if (clear < run)
                clear = run;
        }
        QARMSG_ASSERT(clear >= at && clear <= end);
        while (clear < end && clear - at < kLongestScanTag && text[clear] != '\0')
            ++clear;
        code = tagAt(text + at, clear - at);
        if (code != TAG_NONE)
            break;
        ++at;
    }
    pos = at;
    if (code != TAG_NONE)
        return code;
    // an empty view may have no data at all, and a string of it is undefined
    const std::string copy =
        pszWhole != nullptr || end == 0 ? std::string() : std::string(text, end);
    QARMSG_TRACE("iGetNextTagType - ERROR no valid tag type found in...\n");
    QARMSG_TRACE("%s\n", pszWhole != nullptr ? pszWhole : copy.c_str());
    QARMSG_TRACE("\n");
    return TAG_NONE;
}

int scanView(std::string_view text) {
    std::size_t pos = 0;
    return scanTag(text.data(), text.size(), pos, nullptr);
}

// ---- the cut

void traceNoClosingTag(const char* pszClose) {
    QARMSG_TRACE("bGetTaggedSection - Unable to find closing character - %s\n", pszClose);
}

struct Section {
    std::size_t start;  // just past the first opening tag
    std::size_t length; // 0 when the first closing tag stands before start
    std::size_t after;  // just past the first closing tag
};

// The cut of bGetTaggedSection: both tags are searched from the text's
// beginning, the closing one through closing when given. The tags (not empty)
// must have NUL-terminated data(), for the traces.
bool findSection(std::string_view text, std::string_view open, std::string_view close, Section& s,
                 const ClosingTags* closing) {
    QARMSG_ASSERT(!open.empty() && !close.empty());
    const std::size_t o = findTag(text, open);
    if (o == npos) {
        QARMSG_TRACE("bGetTaggedSection - Unable to find opening character - %s\n", open.data());
        return false;
    }
    const std::size_t c = closing != nullptr ? closing->findIn(text, close) : findTag(text, close);
    if (c == npos) {
        traceNoClosingTag(close.data());
        return false;
    }
    s.start = o + open.size();
    s.length = c > s.start ? c - s.start : 0;
    s.after = c + close.size();
    return true;
}

// ---- the records, and the traces that both paths make from the same line

void traceBroadcast() {
    QARMSG_TRACE("lpParseMsg - Broadcast message\n");
}

void traceState() {
    QARMSG_TRACE("lpParseMsg - State message\n");
}

// A new record of kind K, the payload in its one field. The field is made
// from the payload where the record's empty one stood, rather than made
// apart and moved in: a small parse spends little more than its allocations.
template <class K> tagBCMSG* newRecord(std::string_view payload) {
    auto* record = new typename K::Record;
    record->iMsgType = K::code;
    std::string* field = std::get<0>(K::fields(*record)).value;
    std::destroy_at(field);
    try {
        ::new (static_cast<void*>(field)) std::string(payload.data(), payload.size());
    } catch (...) {
        ::new (static_cast<void*>(field)) std::string(); // for the record's destructor
        delete record;
        throw;
    }
    return record;
}

// ---- the canonical path

// The first "<" before the first NUL in [p, end), or null: strchr(p, '<')
// when kTerminated, a NUL standing at end. The first words are tested here,
// eight bytes at a time, before strchr is called: a short payload's end lies
// among them, and the call would cost more to set up than they take. Bytes
// with no NUL after them are searched for "<" and then for a NUL before it.
template <bool kTerminated> inline const char* firstLt(const char* p, const char* end) {
    constexpr int kWords = 4;
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t lts = ones * static_cast<unsigned char>('<');
    for (int i = 0; i < kWords && end - p >= 8; ++i, p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const std::uint64_t x = w ^ lts;
        // some high bit is set exactly when some byte of w is NUL or "<"
        if (((((w - ones) & ~w) | ((x - ones) & ~x)) & ones * 0x80u) != 0) {
            while (*p != '<' && *p != '\0')
                ++p;
            return *p == '<' ? p : nullptr;
        }
    }
    if constexpr (kTerminated) {
        return std::strchr(p, '<');
    } else {
        const auto* lt =
            static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (lt == nullptr || std::memchr(p, '\0', static_cast<std::size_t>(lt - p)) != nullptr)
            return nullptr;
        return lt;
    }
}

// The payload of a text that is open, the payload and close, where the
// payload holds no "<": the texts that the builder writes, and any whose
// payload holds no "<", read at one search for the "<" that ends the payload.
// With no "<" in between, each of the closing tags is the first of its kind
// in the text, so every scan and cut of parseGeneral would find what stands
// here and trace only the kind's own line. The tags are arrays whose sizes
// are known here, so that each compare is a few loads.
template <bool kTerminated, std::size_t kOpen, std::size_t kClose>
bool canonicalPayload(std::string_view text, const char (&open)[kOpen], const char (&close)[kClose],
                      std::string_view& payload) {
    constexpr std::size_t start = kOpen - 1;
    constexpr std::size_t closeSize = kClose - 1;
    if (text.size() < start + closeSize || std::memcmp(text.data(), open, start) != 0)
        return false;
    // stops at a NUL too, which the walk would not pass either
    const char* const from = text.data() + start;
    const char* lt = firstLt<kTerminated>(from, text.data() + text.size());
    if (lt == nullptr || static_cast<std::size_t>(text.data() + text.size() - lt) < closeSize ||
        std::memcmp(lt, close, closeSize) != 0)
        return false;
    payload = std::string_view(from, static_cast<std::size_t>(lt - from));
    return true;
}

// True, with the record, when text is in the canonical form of a kind that
// the parser reads; false, having traced nothing, for any other text. A NUL
// follows text when kTerminated.
template <bool kTerminated> bool parseCanonical(std::string_view text, tagBCMSG*& record) {
    std::string_view payload;
    using BroadcastEnds = kinds::Ends<Broadcast>;
    using StateEnds = kinds::Ends<State>;
    if (canonicalPayload<kTerminated>(text, BroadcastEnds::headText.bytes,
                                      BroadcastEnds::tailText.bytes, payload)) {
        traceBroadcast();
        record = newRecord<Broadcast>(payload);
        return true;
    }
    if (canonicalPayload<kTerminated>(text, StateEnds::headText.bytes, StateEnds::tailText.bytes,
                                      payload)) {
        traceState();
        record = newRecord<State>(payload);
        return true;
    }
    return false;
}

// ---- the general path

// Cuts out of text the section between open and close, searching through
// closing when given; out stays as it was when the cut fails.
bool cutView(std::string_view text, std::string_view open, std::string_view close,
             const ClosingTags* closing, std::string_view& out) {
    Section s{};
    if (!findSection(text, open, close, s, closing))
        return false;
    out = text.substr(s.start, s.length);
    return true;
}

tagBCMSG* parseBroadcast(std::string_view body, const ClosingTags* closing) {
    traceBroadcast();
    std::string_view bcst; // stays empty when the cut fails
    cutView(body, kinds::view(Broadcast::open), kinds::view(Broadcast::close), closing, bcst);
    std::string_view data;
    if (scanView(bcst) == BroadcastData::Tag::scan &&
        cutView(bcst, BroadcastData::open, BroadcastData::close, closing, data))
        return newRecord<Broadcast>(data);
    // an "<ndat>" with no "</ndat>" is a failed parse too, not data
    QARMSG_TRACE("lpParseMsg - FAILED to parse Broadcast message\n");
    return nullptr;
}

tagBCMSG* parseState(std::string_view body, const ClosingTags* closing) {
    traceState();
    std::string_view state;
    if (!cutView(body, kinds::view(State::open), kinds::view(State::close), closing, state)) {
        // an empty state would silently lose the sender's
        QARMSG_TRACE("lpParseMsg - FAILED to parse State message\n");
        return nullptr;
    }
    return newRecord<State>(state);
}

// The walk of any text: the first recognised tag must be "<msg>"; the body
// runs from it to the first "</msg>", and its first recognised tag names the
// kind, whose sections are cut in turn. Every cut searches from the start of
// its range, and every range ends at or before the first "</msg>", as
// ClosingTags needs. Kept out of line, so that lpParseMsg's canonical path
// does not set up this walk's larger frame.
QARMSG_NOINLINE tagBCMSG* parseGeneral(const std::string& text) {
    const char* msg = text.c_str();

    // No "<msg>" stands before the first recognised tag, so when that is
    // "<msg>", the cut of the body below opens there.
    std::size_t open = 0;
    if (scanTag(msg, text.size(), open, msg) != TAG_MSG) {
        QARMSG_TRACE("lpParseMsg - Not a vald message\n");
        return nullptr;
    }
    // the plain twin walks nothing ahead, and each cut searches for itself
    const ClosingTags closing(kPlainPaths ? "" : msg);
    const ClosingTags* cuts = kPlainPaths ? nullptr : &closing;
    const std::size_t close =
        kPlainPaths ? findTag(std::string_view(msg), kMsgClose) : closing.msg();
    if (close == npos) {
        traceNoClosingTag(kMsgClose.data());
        QARMSG_TRACE("lpParseMsg - No MSG text\n");
        return nullptr;
    }
    const std::size_t start = open + kMsgOpen.size();
    const std::string_view body(msg + start, close > start ? close - start : 0);

    switch (scanView(body)) {
    case BCMSG_BROADCAST:
        return parseBroadcast(body, cuts);
    case BCMSG_STATE:
        return parseState(body, cuts);
    default:
        QARMSG_TRACE("*** ERROR *** lpParseMsg - Unknown message\n");
        return nullptr;
    }
}

} // namespace

CQarMsgParser::CQarMsgParser(const std::string& strMsg) : m_strMsg(strMsg) {}

CQarMsgParser::CQarMsgParser(std::string&& strMsg) noexcept : m_strMsg(std::move(strMsg)) {}

CQarMsgParser::CQarMsgParser(const CQarMsgParser& other) = default;

CQarMsgParser& CQarMsgParser::operator=(const CQarMsgParser& other) = default;

CQarMsgParser::~CQarMsgParser() = default;

tagBCMSG* CQarMsgParser::lpParseMsg() {
    tagBCMSG* record = nullptr;
    if (!kPlainPaths && parseCanonical<true>(m_strMsg, record))
        return record;
    return parseGeneral(m_strMsg);
}

// The walk reads its text up to a NUL: it takes a copy, which has one.
tagBCMSG* qarmsg61::internal::parseInPlace(std::string_view text) {
    tagBCMSG* record = nullptr;
    if (!kPlainPaths && parseCanonical<false>(text, record))
        return record;
    return parseGeneral(std::string(text));
}

bool CQarMsgParser::bGetTaggedSection(CTextIterator& it, std::string& strOut) {
    if (!it.bIsValid() || !it.bHasTags()) {
        QARMSG_TRACE("bGetTaggedSection -Invalid iterator\n");
        return false;
    }
    const std::string_view text(it.m_strText.c_str());
    Section s{};
    if (!findSection(text, it.m_strOpenTag, it.m_strCloseTag, s, nullptr))
        return false;
    it.m_iPos = static_cast<int>(s.after);
    // assign() leaves strOut as it was if it throws
    strOut.assign(text.data() + s.start, s.length);
    return true;
}

int CQarMsgParser::iGetNextTagType(CTextIterator& it) {
    if (!it.bIsValid()) {
        QARMSG_TRACE("iGetNextTagType - INVALID type\n");
        return TAG_NONE;
    }
    const std::string& text = it.m_strText;
    // a position outside the text reads nothing: the scan finds no tag there
    const bool inText = it.m_iPos >= 0 && static_cast<std::size_t>(it.m_iPos) <= text.size();
    std::size_t pos = inText ? static_cast<std::size_t>(it.m_iPos) : 0;
    const std::size_t end = inText ? text.size() : pos; // the scan stops at a NUL too
    const int code = scanTag(text.data(), end, pos, text.c_str());
    if (inText)
        it.m_iPos = static_cast<int>(pos);
    return code;
}

bool CQarMsgParser::bStringStarts(const char* pszString, const char* pszPattern) {
    if (pszString == nullptr || pszPattern == nullptr) {
        QARMSG_TRACE("bStringStarts - ERROR invalid parameters\n");
        return false;
    }
    // measure the string no further than the pattern is long
    const std::string_view pattern(pszPattern);
    std::size_t avail = 0;
    while (avail < pattern.size() && pszString[avail] != '\0')
        ++avail;
    return startsWith(pszString, avail, pattern);
}
