// The three scanning operations on iterators made from the input, each
// checked against a plain reading of its rules: result, position, section
// and traces. Positions stay within [0, length] or carry the mark -1, and the
// tags come from the format's tag strings or from the input, without NUL.
//
// Input: two bytes for the position, a byte for each tag of the pair (a tag
// string, a counted text or nothing), a byte for the prefix test's offset,
// then the text.
// Its words (scan, cut, section) are those of the glossary in docs/design.md.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <QarMsgParser.h>
#include <zkdg61.h>

#include "FuzzSupport.h"
#include "Model.h"

namespace {

std::vector<std::string> g_traces;

class Scanner : public CQarMsgParser {
public:
    Scanner() : CQarMsgParser(std::string()) {}
    using CQarMsgParser::bGetTaggedSection;
    using CQarMsgParser::bStringStarts;
    using CQarMsgParser::iGetNextTagType;
};

std::string pickTag(std::uint8_t sel, fuzz::Reader& in) {
    sel %= 40;
    if (sel < fuzz::tags().size())
        return fuzz::tags()[sel];
    if (sel >= 36)
        return std::string();
    std::string s = in.counted();
    for (char& c : s)
        if (c == '\0')
            c = '0';
    return s;
}

// What iGetNextTagType should do: its code, the position and the traces.
int expectNextTag(const std::string& text, int& pos, model::Traces& traces) {
    if (pos == -1) {
        traces.push_back("iGetNextTagType - INVALID type\n");
        return TAG_NONE;
    }
    // the scan reads from pos to the next NUL and traces the text to its first
    const std::size_t end = std::min(text.find('\0', static_cast<std::size_t>(pos)), text.size());
    std::size_t at = static_cast<std::size_t>(pos);
    const int code = model::scan(std::string_view(text).substr(0, end), at, text.c_str(), traces);
    pos = static_cast<int>(at);
    return code;
}

// What bGetTaggedSection should do to the iterator's position and strOut.
bool expectSection(const CTextIterator& it, int& pos, std::string& out, model::Traces& traces) {
    if (it.m_iPos == -1 || it.m_strOpenTag.empty() || it.m_strCloseTag.empty()) {
        traces.push_back("bGetTaggedSection -Invalid iterator\n");
        return false;
    }
    std::size_t after = 0;
    if (!model::cut(it.m_strText.c_str(), it.m_strOpenTag, it.m_strCloseTag, out, after, traces))
        return false;
    pos = static_cast<int>(after);
    return true;
}

bool expectStarts(const char* s, const char* pattern, model::Traces& traces) {
    if (s == nullptr || pattern == nullptr) {
        traces.push_back("bStringStarts - ERROR invalid parameters\n");
        return false;
    }
    const std::size_t n = std::strlen(pattern);
    if (std::strlen(s) < n) {
        traces.push_back(model::kPatternLength);
        return false;
    }
    return std::memcmp(s, pattern, n) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sink =
        (ZkdgSetTraceSink([](const char* text) { g_traces.emplace_back(text); }), true);
    (void)sink;

    fuzz::Reader in(data, size);
    const unsigned posPick = static_cast<unsigned>(in.byte() << 8 | in.byte());
    const std::uint8_t openPick = in.byte();
    const std::uint8_t closePick = in.byte();
    const std::uint8_t offsetPick = in.byte();
    const std::string open = pickTag(openPick, in);
    const std::string close = pickTag(closePick, in);
    const std::string text = in.rest();

    CTextIterator it(text);
    it.m_strOpenTag = open;
    it.m_strCloseTag = close;
    it.m_iPos = posPick == 0xffff ? -1 : static_cast<int>(posPick % (text.size() + 1));

    Scanner scanner;
    std::vector<std::string> want;

    // the next tag
    int pos = it.m_iPos;
    g_traces.clear();
    const int code = expectNextTag(text, pos, want);
    FUZZ_CHECK(scanner.iGetNextTagType(it) == code);
    FUZZ_CHECK(it.m_iPos == pos && g_traces == want);
    FUZZ_CHECK(it.m_iPos == -1 ||
               (it.m_iPos >= 0 && static_cast<std::size_t>(it.m_iPos) <= text.size()));
    FUZZ_CHECK(it.m_strText == text && it.m_strOpenTag == open && it.m_strCloseTag == close);

    // the section, from wherever the scan left the position
    std::string out = "unchanged";
    std::string wantOut = out;
    want.clear();
    g_traces.clear();
    const bool cut = expectSection(it, pos, wantOut, want);
    FUZZ_CHECK(scanner.bGetTaggedSection(it, out) == cut);
    FUZZ_CHECK(it.m_iPos == pos && out == wantOut && g_traces == want);
    FUZZ_CHECK(it.m_iPos == -1 ||
               (it.m_iPos >= 0 && static_cast<std::size_t>(it.m_iPos) <= text.size()));

    // the prefix test, at an offset into the text, against the opening tag
    const char* s = offsetPick == 0xff ? nullptr : text.c_str() + offsetPick % (text.size() + 1);
    const char* pattern = offsetPick == 0xfe ? nullptr : open.c_str();
    want.clear();
    g_traces.clear();
    const bool starts = expectStarts(s, pattern, want);
    FUZZ_CHECK(scanner.bStringStarts(s, pattern) == starts && g_traces == want);
    return 0;
}
