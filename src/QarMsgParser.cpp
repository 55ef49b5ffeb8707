// CQarMsgParser: the tag scanning operations and the parse of broadcast and
// state change texts.
//
// The scan and the cut are written once, over byte ranges, and serve both the
// protected operations (over a CTextIterator) and lpParseMsg, which walks
// views into its own text instead of copying each section: the message body,
// the kind section and the payload are nested ranges of m_strMsg, and only
// the payload is copied, into the record. Texts are read as NUL-terminated
// strings, so every range ends at or before the first NUL byte.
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

// The scan of iGetNextTagType over text[pos, end): the code of the first
// recognised tag, with pos on its "<"; or TAG_NONE, with pos one past the last
// "<" (unchanged when there was none) and the three traces of a failed scan,
// which show pszWhole, or the range itself when pszWhole is null.
int scanTag(const char* text, std::size_t end, std::size_t& pos, const char* pszWhole) {
    while (pos < end) {
        const void* lt = std::memchr(text + pos, '<', end - pos);
        if (lt == nullptr)
            break;
        pos = static_cast<std::size_t>(static_cast<const char*>(lt) - text);
        const int code = tagAt(text + pos, end - pos);
        if (code != TAG_NONE)
            return code;
        ++pos;
    }
    const std::string copy = pszWhole != nullptr ? std::string() : std::string(text, end);
    QARMSG_TRACE("iGetNextTagType - ERROR no valid tag type found in...\n");
    QARMSG_TRACE("%s\n", pszWhole != nullptr ? pszWhole : copy.c_str());
    QARMSG_TRACE("\n");
    return TAG_NONE;
}

struct Section {
    std::size_t start;  // just past the first opening tag
    std::size_t length; // 0 when the first closing tag stands before start
    std::size_t after;  // just past the first closing tag
};

// The cut of bGetTaggedSection: both tags are searched from the text's
// beginning. The tags' data() must be NUL-terminated, for the traces.
bool findSection(std::string_view text, std::string_view open, std::string_view close, Section& s) {
    const std::size_t o = text.find(open);
    if (o == std::string_view::npos) {
        QARMSG_TRACE("bGetTaggedSection - Unable to find opening character - %s\n", open.data());
        return false;
    }
    const std::size_t c = text.find(close);
    if (c == std::string_view::npos) {
        QARMSG_TRACE("bGetTaggedSection - Unable to find closing character - %s\n", close.data());
        return false;
    }
    s.start = o + open.size();
    s.length = c > s.start ? c - s.start : 0;
    s.after = c + close.size();
    return true;
}

bool cutView(std::string_view text, std::string_view open, std::string_view close,
             std::string_view& out) {
    Section s{};
    if (!findSection(text, open, close, s))
        return false;
    out = text.substr(s.start, s.length);
    return true;
}

int scanView(std::string_view text) {
    std::size_t pos = 0;
    return scanTag(text.data(), text.size(), pos, nullptr);
}

tagBCMSG* parseBroadcast(std::string_view body) {
    QARMSG_TRACE("lpParseMsg - Broadcast message\n");
    auto record = std::make_unique<tagBROADCASTMSG>();
    record->iMsgType = BCMSG_BROADCAST;

    std::string_view bcst; // stays empty when the cut fails
    cutView(body, "<bcst>", "</bcst>", bcst);
    std::string_view data;
    if (scanView(bcst) == TAG_NDAT && cutView(bcst, "<ndat>", "</ndat>", data)) {
        record->strData.assign(data);
        return record.release();
    }
    // an "<ndat>" with no "</ndat>" is a failed parse too, not data
    QARMSG_TRACE("lpParseMsg - FAILED to parse Broadcast message\n");
    return nullptr;
}

tagBCMSG* parseState(std::string_view body) {
    QARMSG_TRACE("lpParseMsg - State message\n");
    auto record = std::make_unique<tagSTATEMSG>();
    record->iMsgType = BCMSG_STATE;

    std::string_view state;
    if (!cutView(body, "<stat>", "</stat>", state)) {
        // an empty state would silently lose the sender's
        QARMSG_TRACE("lpParseMsg - FAILED to parse State message\n");
        return nullptr;
    }
    record->strState.assign(state);
    return record.release();
}

} // namespace

CQarMsgParser::CQarMsgParser(const std::string& strMsg) : m_strMsg(strMsg) {}

CQarMsgParser::CQarMsgParser(const CQarMsgParser& other) = default;

CQarMsgParser& CQarMsgParser::operator=(const CQarMsgParser& other) = default;

CQarMsgParser::~CQarMsgParser() = default;

tagBCMSG* CQarMsgParser::lpParseMsg() {
    const std::string_view msg(m_strMsg.c_str());

    std::size_t pos = 0;
    if (scanTag(msg.data(), msg.size(), pos, m_strMsg.c_str()) != TAG_MSG) {
        QARMSG_TRACE("lpParseMsg - Not a vald message\n");
        return nullptr;
    }
    std::string_view body;
    if (!cutView(msg, "<msg>", "</msg>", body)) {
        QARMSG_TRACE("lpParseMsg - No MSG text\n");
        return nullptr;
    }
    switch (scanView(body)) {
    case BCMSG_BROADCAST:
        return parseBroadcast(body);
    case BCMSG_STATE:
        return parseState(body);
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
    if (!findSection(text, it.m_strOpenTag, it.m_strCloseTag, s))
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
    std::size_t end = pos;
    if (inText) {
        const void* nul = std::memchr(text.data() + pos, '\0', text.size() - pos);
        end = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())
                             : text.size();
    }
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
