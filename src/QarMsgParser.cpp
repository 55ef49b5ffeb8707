// CQarMsgParser: the tag scanning operations and the parse of broadcast and
// state change texts.
//
// The scan and the cut are written once, over byte ranges, and serve both the
// protected operations (over a CTextIterator) and lpParseMsg, which walks
// views into its own text instead of copying each section: the message body,
// the kind section and the payload are nested ranges of m_strMsg, and only
// the payload is copied, into the record. Texts are read as NUL-terminated
// strings, so every range ends at or before the first NUL byte.
//
// lpParseMsg finds the closing tags of its cuts in one walk over the text (see
// ClosingTags), so a large payload is read once, not once per cut. A text in
// the form the builder writes is read more directly still (see canonicalPayload).
#include "QarMsgParser.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "DiagTrace.h"

#define QARMSG_MODULE "QarMsgParser.cpp"

namespace {

// the opening tags the scan recognises, in the order it tests them
struct ScanTag {
    std::string_view tag;
    int code;
};
constexpr ScanTag kScanTags[] = {
    {"<msg>", TAG_MSG},           {"<bcst>", BCMSG_BROADCAST},    {"<addt>", BCMSG_ADDTARGETS},
    {"<delt>", BCMSG_DELTARGETS}, {"<atch>", BCMSG_ATTACH},       {"<ntfy>", BCMSG_NOTIFY},
    {"<stat>", BCMSG_STATE},      {"<sels>", BCMSG_SELECTSERVER}, {"<guid>", TAG_GUID},
    {"<name>", TAG_NAME},         {"<ndat>", TAG_NDAT},
};
constexpr std::size_t kLongestScanTag = 6;
constexpr std::size_t npos = std::string_view::npos;

// The next byte c at or after s in a NUL-terminated text, or null at its end.
// The first bytes are tested here before strchr is called: in a hostile text
// the next one is often a byte or two away, and the call would cost more.
const char* nextByte(const char* s, char c) {
    for (int i = 0; i < 8; ++i, ++s) {
        if (*s == c)
            return s;
        if (*s == '\0')
            return nullptr;
    }
    return std::strchr(s, c);
}

const char* nextLt(const char* s) {
    return nextByte(s, '<');
}

// True when s begins with tag. Byte by byte: s may end (at its NUL) before
// tag does, and the compare stops at the first difference.
bool hasTagAt(const char* s, std::string_view tag) {
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (s[i] != tag[i])
            return false;
    return true;
}

// The first occurrence of tag (not empty) in text, as text.find(tag) gives
// it; the first byte is tested before memchr is called, as in nextLt.
std::size_t findTag(std::string_view text, std::string_view tag) {
    for (std::size_t pos = 0; text.size() - pos >= tag.size(); ++pos) {
        if (text[pos] != tag[0]) {
            const void* hit =
                std::memchr(text.data() + pos, tag[0], text.size() - tag.size() + 1 - pos);
            if (hit == nullptr)
                return npos;
            pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        }
        if (hasTagAt(text.data() + pos, tag))
            return pos;
    }
    return npos;
}

// The prefix test, for a string that holds avail bytes before its end.
bool startsWith(const char* s, std::size_t avail, std::string_view pattern) {
    if (avail < pattern.size()) {
        QARMSG_TRACE("bStringStarts - ERROR invalid pattern length\n");
        return false;
    }
    return std::memcmp(s, pattern.data(), pattern.size()) == 0;
}

// The tag at s, which holds at least kLongestScanTag bytes. No two scan tags
// can match at one place, so the order of the tests does not matter here and
// the byte after "<" picks the candidates.
int quickTagAt(const char* s) {
    const auto is = [s](std::string_view tag) {
        return std::memcmp(s, tag.data(), tag.size()) == 0;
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
    std::size_t at = pos; // a local: pos could alias the text, and be reloaded at every "<"
    // text[at, clear) holds no NUL: each byte is tested for it once, however
    // close together the "<" stand
    std::size_t clear = at;
    int code = TAG_NONE;
    while (at < end) {
        const char* lt = nextLt(text + at);
        if (lt == nullptr || static_cast<std::size_t>(lt - text) >= end)
            break;
        at = static_cast<std::size_t>(lt - text);
        if (clear < at)
            clear = at; // nextLt passed over these
        // In a run of "<", one whose next five bytes are "<" too begins no tag
        // and makes no trace: pass those at one compare a byte.
        std::size_t run = at + 1;
        while (run < end && text[run] == '<')
            ++run;
        if (run - at >= kLongestScanTag) {
            at = run - (kLongestScanTag - 1);
            if (clear < run)
                clear = run;
        }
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
    const std::string copy = pszWhole != nullptr ? std::string() : std::string(text, end);
    QARMSG_TRACE("iGetNextTagType - ERROR no valid tag type found in...\n");
    QARMSG_TRACE("%s\n", pszWhole != nullptr ? pszWhole : copy.c_str());
    QARMSG_TRACE("\n");
    return TAG_NONE;
}

void traceNoClosingTag(const char* pszClose) {
    QARMSG_TRACE("bGetTaggedSection - Unable to find closing character - %s\n", pszClose);
}

// The closing tags that lpParseMsg cuts at, and where each first stands in its
// text, found in one walk over the text that ends at the first "</msg>" (or at
// the NUL). The cuts nested in the body take their closing tag from here
// instead of reading the payload once more each. The walk goes from "/" to
// "/", since every closing tag has one just after its "<": a text full of "<"
// then costs one strchr.
class ClosingTags {
public:
    explicit ClosingTags(const char* text) : text_(text) {
        for (const char* slash = nextByte(text, '/'); slash != nullptr && first_[0] == npos;
             slash = nextByte(slash + 1, '/')) {
            if (slash == text || slash[-1] != '<')
                continue;
            const char* lt = slash - 1;
            // the third byte tells the four apart
            for (std::size_t i = 0; i < kCount; ++i)
                if (lt[2] == kTags[i][2] && first_[i] == npos && hasTagAt(lt, kTags[i]))
                    first_[i] = static_cast<std::size_t>(lt - text);
        }
    }

    // the offset of the first "</msg>", npos when there is none
    std::size_t msg() const { return first_[0]; }

    // The first occurrence of tag in view, as findTag(view, tag) gives it. The
    // view is a range of the text that ends at or before the first "</msg>".
    std::size_t findIn(std::string_view view, std::string_view tag) const {
        if (view.size() < tag.size())
            return npos; // the empty view of a failed cut among them
        const auto from = static_cast<std::size_t>(view.data() - text_);
        for (std::size_t i = 0; i < kCount; ++i) {
            if (tag.size() != kTags[i].size() || !hasTagAt(tag.data(), kTags[i]))
                continue;
            const std::size_t at = first_[i];
            if (at == npos) // none before the first "</msg>", nor in the view
                return npos;
            if (at >= from)
                return at + tag.size() <= from + view.size() ? at - from : npos;
            break; // it stands before the view: search the view itself
        }
        return findTag(view, tag);
    }

private:
    static constexpr std::size_t kCount = 4;
    static constexpr std::string_view kTags[kCount] = {"</msg>", "</bcst>", "</ndat>", "</stat>"};
    const char* text_;
    std::size_t first_[kCount] = {npos, npos, npos, npos};
};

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

bool cutView(std::string_view text, std::string_view open, std::string_view close,
             const ClosingTags& closing, std::string_view& out) {
    Section s{};
    if (!findSection(text, open, close, s, &closing))
        return false;
    out = text.substr(s.start, s.length);
    return true;
}

int scanView(std::string_view text) {
    std::size_t pos = 0;
    return scanTag(text.data(), text.size(), pos, nullptr);
}

// Each kind's trace and record, shared by both roads so that they trace from
// the same line. The payload is copied before the record is created: moved in
// at once, the move would wait on the stores that have just written the
// copy's length and capacity.
void traceBroadcast() {
    QARMSG_TRACE("lpParseMsg - Broadcast message\n");
}

void traceState() {
    QARMSG_TRACE("lpParseMsg - State message\n");
}

// a new record of the kind, the payload in its one field
template <class Record>
tagBCMSG* newRecord(int type, std::string Record::*field, std::string_view payload) {
    std::string data(payload);
    auto record = std::make_unique<Record>();
    record->iMsgType = type;
    record.get()->*field = std::move(data);
    return record.release();
}

tagBCMSG* broadcastRecord(std::string_view payload) {
    return newRecord(BCMSG_BROADCAST, &tagBROADCASTMSG::strData, payload);
}

tagBCMSG* stateRecord(std::string_view payload) {
    return newRecord(BCMSG_STATE, &tagSTATEMSG::strState, payload);
}

tagBCMSG* parseBroadcast(std::string_view body, const ClosingTags& closing) {
    traceBroadcast();
    std::string_view bcst; // stays empty when the cut fails
    cutView(body, "<bcst>", "</bcst>", closing, bcst);
    std::string_view data;
    if (scanView(bcst) == TAG_NDAT && cutView(bcst, "<ndat>", "</ndat>", closing, data))
        return broadcastRecord(data);
    // an "<ndat>" with no "</ndat>" is a failed parse too, not data
    QARMSG_TRACE("lpParseMsg - FAILED to parse Broadcast message\n");
    return nullptr;
}

tagBCMSG* parseState(std::string_view body, const ClosingTags& closing) {
    traceState();
    std::string_view state;
    if (!cutView(body, "<stat>", "</stat>", closing, state)) {
        // an empty state would silently lose the sender's
        QARMSG_TRACE("lpParseMsg - FAILED to parse State message\n");
        return nullptr;
    }
    return stateRecord(state);
}

// The texts that the builder writes, and any whose payload holds no "<",
// read at one search for the "<" that ends the payload. Before it, the text
// is "<msg>" and the kind's opening tags; from it, the closing tags of the
// payload, the kind and the message, in a row. With no "<" in between, each is
// the first of its kind in the text, so every scan and cut of the walk in
// lpParseMsg finds what stands here, and the walk would trace only the kind's
// own line. Any other text is left to the walk: false. The tags are literals,
// so that each compare is a few loads.
template <std::size_t kOpen, std::size_t kClose>
bool canonicalPayload(const std::string& text, const char (&open)[kOpen],
                      const char (&close)[kClose], std::string_view& payload) {
    constexpr std::size_t start = kOpen - 1;
    constexpr std::size_t closeSize = kClose - 1;
    if (text.size() < start + closeSize || std::memcmp(text.data(), open, start) != 0)
        return false;
    // stops at a NUL too, which the walk would not pass either
    const char* lt = std::strchr(text.c_str() + start, '<');
    if (lt == nullptr || static_cast<std::size_t>(text.data() + text.size() - lt) < closeSize ||
        std::memcmp(lt, close, closeSize) != 0)
        return false;
    payload =
        std::string_view(text.data() + start, static_cast<std::size_t>(lt - text.data()) - start);
    return true;
}

} // namespace

CQarMsgParser::CQarMsgParser(const std::string& strMsg) : m_strMsg(strMsg) {}

CQarMsgParser::CQarMsgParser(std::string&& strMsg) noexcept : m_strMsg(std::move(strMsg)) {}

CQarMsgParser::CQarMsgParser(const CQarMsgParser& other) = default;

CQarMsgParser& CQarMsgParser::operator=(const CQarMsgParser& other) = default;

CQarMsgParser::~CQarMsgParser() = default;

tagBCMSG* CQarMsgParser::lpParseMsg() {
    std::string_view payload;
    if (canonicalPayload(m_strMsg, "<msg><bcst><ndat>", "</ndat></bcst></msg>", payload)) {
        traceBroadcast();
        return broadcastRecord(payload);
    }
    if (canonicalPayload(m_strMsg, "<msg><stat>", "</stat></msg>", payload)) {
        traceState();
        return stateRecord(payload);
    }

    const char* msg = m_strMsg.c_str();

    // No "<msg>" stands before the first recognised tag, so when that is
    // "<msg>", the cut of the body below opens there.
    std::size_t open = 0;
    if (scanTag(msg, m_strMsg.size(), open, msg) != TAG_MSG) {
        QARMSG_TRACE("lpParseMsg - Not a vald message\n");
        return nullptr;
    }
    const ClosingTags closing(msg);
    const std::size_t close = closing.msg();
    if (close == npos) {
        traceNoClosingTag("</msg>");
        QARMSG_TRACE("lpParseMsg - No MSG text\n");
        return nullptr;
    }
    const std::size_t start = open + std::string_view("<msg>").size();
    const std::string_view body(msg + start, close > start ? close - start : 0);

    switch (scanView(body)) {
    case BCMSG_BROADCAST:
        return parseBroadcast(body, closing);
    case BCMSG_STATE:
        return parseState(body, closing);
    default:
        QARMSG_TRACE("*** ERROR *** lpParseMsg - Unknown message\n");
        return nullptr;
    }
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
