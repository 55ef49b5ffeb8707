// The parser's three scanning operations: the prefix test, the tag scan and
// the section cut, each driven through a table of exact cases.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QarMsgParser.h>

#include "ExpectedTraces.h"
#include "TraceCapture.h"

using namespace std::string_literals;

namespace {

using namespace expected;

// makes the protected operations reachable
class ScanParser : public CQarMsgParser {
public:
    // The base class gets an empty string because the text under test comes in through each call's
    // arguments or its CTextIterator, not through the constructor.
    ScanParser() : CQarMsgParser(std::string()) {}
    using CQarMsgParser::bGetTaggedSection;
    using CQarMsgParser::bStringStarts;
    using CQarMsgParser::iGetNextTagType;
};

// These are compared whole against the captured traces, newline included, so spacing counts:
// kInvalidIterator has no space after its dash.
const std::string kBadParams = "bStringStarts - ERROR invalid parameters\n";
const std::string kInvalidType = "iGetNextTagType - INVALID type\n";
const std::string kInvalidIterator = "bGetTaggedSection -Invalid iterator\n";

// ---- bStringStarts

struct StartsCase {
    const char* name;
    // Held as std::string rather than a char pointer so that a row can carry bytes past an
    // embedded NUL, and so that an empty string and a null pointer stay different cases.
    std::optional<std::string> str; // nullopt: a null pointer
    std::optional<std::string> pattern;
    bool expected;
    // The exact sequence the call must trace; an empty list demands silence, not merely the lack
    // of an error.
    Traces traces;
};

// A length shortfall traces and a plain mismatch does not: "<msg" against "<msg>" has 4 bytes for
// 5 and traces, while "<msh>" fails silently. Lengths run to the first NUL, so "<ms\0g>" counts as
// 3 bytes. An empty pattern matches any string, the empty one included.
const StartsCase kStartsCases[] = {
    {"equal strings", "<msg>", "<msg>", true, {}},
    {"longer string", "<msg>abc", "<msg>", true, {}},
    {"equal length, differs", "<msh>", "<msg>", false, {}},
    {"case matters", "<MSG>", "<msg>", false, {}},
    {"the '>' is part of the tag", "<msg ", "<msg>", false, {}},
    {"longer string, differs early", "x<msg>", "<msg>", false, {}},
    {"string is a prefix of the pattern", "<msg", "<msg>", false, {kPatternLength}},
    {"pattern longer, unrelated", "ab", "xyz", false, {kPatternLength}},
    {"empty string", "", "<", false, {kPatternLength}},
    {"empty pattern", "abc", "", true, {}},
    {"both empty", "", "", true, {}},
    {"NUL shortens the string", "<ms\0g>"s, "<msg>", false, {kPatternLength}},
    {"NUL after the match", "<msg>\0x"s, "<msg>", true, {}},
    {"NUL shortens the pattern", "<mX", "<m\0sg>"s, true, {}},
    {"null string", std::nullopt, "<msg>", false, {kBadParams}},
    {"null pattern", "<msg>", std::nullopt, false, {kBadParams}},
    {"both null", std::nullopt, std::nullopt, false, {kBadParams}},
};

TEST(StringStarts, Table) {
    ScanParser parser;
    for (const StartsCase& c : kStartsCases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that the traces compared below are this row's alone.
        TraceCapture capture;
        // nullopt becomes a real null pointer here; any other value passes through c_str(), which
        // is how an embedded NUL comes to end the string for the callee.
        const bool got = parser.bStringStarts(c.str ? c.str->c_str() : nullptr,
                                              c.pattern ? c.pattern->c_str() : nullptr);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(capture.traces(), c.traces);
    }
}

// ---- iGetNextTagType

struct ScanTag {
    std::string tag;
    int code;
};

// The lengths of these eleven tags give the trace counts used below. "<msg>" has five bytes and
// the other ten have six, so a '<' with fewer than five bytes left yields 11 length traces, and
// one with exactly five yields 10, "<msg>" being long enough to fail silently. A tag added here
// changes both numbers.
const ScanTag kRecognised[] = {
    {"<msg>", TAG_MSG},           {"<bcst>", BCMSG_BROADCAST},    {"<addt>", BCMSG_ADDTARGETS},
    {"<delt>", BCMSG_DELTARGETS}, {"<atch>", BCMSG_ATTACH},       {"<ntfy>", BCMSG_NOTIFY},
    {"<stat>", BCMSG_STATE},      {"<sels>", BCMSG_SELECTSERVER}, {"<guid>", TAG_GUID},
    {"<name>", TAG_NAME},         {"<ndat>", TAG_NDAT},
};

struct NextTagCase {
    const char* name;
    std::string text;
    // Where the scan starts, as a byte index into text. -1 marks an invalid iterator; other values
    // outside the text, such as -2, make an ordinary failed scan.
    int pos;
    int expected;
    // On success, the index of the '<' of the tag found. On failure, one past the last '<' tried,
    // or pos unchanged when there was none: "<x></msg>" has its last '<' at 3 and ends at 4.
    int posAfter;
    Traces traces;
};

// Length traces add up over every '<' tried, in order, before the three of the failed scan. In
// "<<<<<" the first '<' has five bytes left and gives 10, the next four have 4, 3, 2 and 1 left
// and give 11 each, 54 in all. In "<ms<nda" the first '<' has seven bytes left and is silent, so
// only the second adds its 11. An invalid iterator gives its single trace and none of these.
const NextTagCase kNextTagCases[] = {
    {"tag at the start", "<bcst><ndat>", 0, BCMSG_BROADCAST, 0, {}},
    {"text before the tag", "abc\r\n<ndat>x", 0, TAG_NDAT, 5, {}},
    {"unrecognised tags passed over",
     "<lnfy></bcst><anfy><alnt><setr></msg><stat>",
     0,
     BCMSG_STATE,
     37,
     {}},
    {"wrong case passed over", "<MSG><Msg><msg>", 0, TAG_MSG, 10, {}},
    {"a '<' inside a word", "<bcs<msg>", 0, TAG_MSG, 4, {}},
    {"from a later position", "<msg><bcst>", 1, BCMSG_BROADCAST, 5, {}},
    {"position on a tag", "<msg><bcst>", 5, BCMSG_BROADCAST, 5, {}},
    {"\"<msg>\" ends the text", "xx<msg>", 0, TAG_MSG, 2, {}},
    {"empty text", "", 0, TAG_NONE, 0, failedScan("")},
    {"no '<'", "no tags", 0, TAG_NONE, 0, failedScan("no tags")},
    {"only unrecognised tags", "<x></msg>", 0, TAG_NONE, 4, failedScan("<x></msg>")},
    {"position at the end", "<msg>", 5, TAG_NONE, 5, failedScan("<msg>")},
    {"position inside a tag", "<msg>", 1, TAG_NONE, 1, failedScan("<msg>")},
    {"whole text traced from its beginning", "<msg>abc", 5, TAG_NONE, 5, failedScan("<msg>abc")},
    {"a '<' and a letter", "<a", 0, TAG_NONE, 1, cat({lengths(11), failedScan("<a")})},
    {"a lone '<'", "<", 0, TAG_NONE, 1, cat({lengths(11), failedScan("<")})},
    {"five bytes from '<'", "xx<bcst", 0, TAG_NONE, 3, cat({lengths(10), failedScan("xx<bcst")})},
    {"short '<' after a long one", "<ms<nda", 0, TAG_NONE, 4,
     cat({lengths(11), failedScan("<ms<nda")})},
    {"a run of '<'", "<<<<<", 0, TAG_NONE, 5, cat({lengths(10 + 4 * 11), failedScan("<<<<<")})},
    // at the bounds of the pass over long runs: each "<" of a run still tests
    // what a tag there could be, the last five with their length traces
    {"a run of six '<'", "<<<<<<", 0, TAG_NONE, 6,
     cat({lengths(10 + 4 * 11), failedScan("<<<<<<")})},
    {"a run of seven '<'", "<<<<<<<", 0, TAG_NONE, 7,
     cat({lengths(10 + 4 * 11), failedScan("<<<<<<<")})},
    {"a run of six '<' ending at a NUL", "<<<<<<\0<msg>"s, 0, TAG_NONE, 6,
     cat({lengths(10 + 4 * 11), failedScan("<<<<<<")})},
    {"a run of six '<' before a short tag", "<<<<<<ms", 0, TAG_NONE, 6,
     cat({lengths(10 + 11 + 11), failedScan("<<<<<<ms")})},
    {"a run of six '<' before a tag", "<<<<<<msg>", 0, TAG_MSG, 5, {}},
    {"a run of seven '<' before a tag", "x<<<<<<<ndat>", 0, TAG_NDAT, 7, {}},
    {"a run of five '<' before a tag", "<<<<<stat>", 0, BCMSG_STATE, 4, {}},
    {"a run of six '<' from a later position", "<<<<<<<<", 2, TAG_NONE, 8,
     cat({lengths(10 + 4 * 11), failedScan("<<<<<<<<")})},
    {"invalid iterator", "<msg>", -1, TAG_NONE, -1, {kInvalidType}},
    {"invalid iterator, empty text", "", -1, TAG_NONE, -1, {kInvalidType}},
    // texts are read up to the first NUL
    {"NUL before the tag", "ab\0<msg>"s, 0, TAG_NONE, 0, failedScan("ab")},
    {"NUL inside the tag", "<ms\0g>"s, 0, TAG_NONE, 1, cat({lengths(11), failedScan("<ms")})},
    {"NUL after a short '<'", "<x\0<msg>"s, 0, TAG_NONE, 1, cat({lengths(11), failedScan("<x")})},
    {"NUL after the tag", "<stat>\0<msg>"s, 0, BCMSG_STATE, 0, {}},
    {"position past a NUL", "ab\0<msg>"s, 3, TAG_MSG, 3, {}},
    {"position past a NUL, no tag", "ab\0cd<x"s, 3, TAG_NONE, 6,
     cat({lengths(11), failedScan("ab")})},
    // a position outside the text reads nothing and is kept
    {"position past the end", "<msg>", 6, TAG_NONE, 6, failedScan("<msg>")},
    {"negative position", "<msg>", -2, TAG_NONE, -2, failedScan("<msg>")},
};

// Runs one scan on a new parser and iterator and checks the code, the final position and the
// traces, then that the rest of the iterator is as it was set.
void expectNextTag(const std::string& text, int pos, int expected, int posAfter,
                   const Traces& traces) {
    ScanParser parser;
    CTextIterator it(text);
    it.m_iPos = pos;
    // Marker values that no scanned text contains and that are not empty, so a scan that cleared
    // or overwrote either tag would show in the checks at the end.
    it.m_strOpenTag = "<q>";
    it.m_strCloseTag = "</q>";
    TraceCapture capture;
    EXPECT_EQ(parser.iGetNextTagType(it), expected);
    EXPECT_EQ(it.m_iPos, posAfter);
    EXPECT_EQ(capture.traces(), traces);
    // the scan moves only the position
    EXPECT_EQ(it.m_strText, text);
    EXPECT_EQ(it.m_strOpenTag, "<q>");
    EXPECT_EQ(it.m_strCloseTag, "</q>");
}

TEST(NextTagType, Table) {
    for (const NextTagCase& c : kNextTagCases) {
        SCOPED_TRACE(c.name);
        expectNextTag(c.text, c.pos, c.expected, c.posAfter, c.traces);
    }
}

TEST(NextTagType, EveryRecognisedTag) {
    for (const ScanTag& t : kRecognised) {
        SCOPED_TRACE(t.tag);
        expectNextTag(t.tag, 0, t.code, 0, {});
        // The leading "x" puts the tag at index 1, which tells a position moved to the tag from
        // one left at 0; the trailing "y" shows that the text need not end with the tag.
        expectNextTag("x" + t.tag + "y", 0, t.code, 1, {});
        // one byte short: every longer tag fails for length; then the scan fails
        const std::string cut = "x" + t.tag.substr(0, t.tag.size() - 1);
        // cut.size() - 1 is the number of bytes from the '<' on. "x<msg" leaves 4 and expects 11
        // length traces; "x<bcst" leaves 5 and expects 10, since "<msg>" then fits and merely
        // differs. The position ends at 2, one past the '<' at index 1.
        expectNextTag(cut, 0, TAG_NONE, 2,
                      cat({lengths(cut.size() - 1 < 5 ? 11 : 10), failedScan(cut)}));
    }
}

// A successful scan leaves the position on the tag's '<', so repeating it finds the same tag. A
// caller that loops over tags has to advance the position itself or it will not progress.
TEST(NextTagType, StaysOnTheTagFound) {
    ScanParser parser;
    CTextIterator it("x<stat><ndat>");
    TraceCapture capture;
    EXPECT_EQ(parser.iGetNextTagType(it), BCMSG_STATE);
    EXPECT_EQ(it.m_iPos, 1);
    EXPECT_EQ(parser.iGetNextTagType(it), BCMSG_STATE);
    EXPECT_EQ(it.m_iPos, 1);
    // a later tag needs the position moved first
    ++it.m_iPos;
    // From index 2, inside "<stat>", the next '<' is that of "<ndat>" at 1 + 6 = 7.
    EXPECT_EQ(parser.iGetNextTagType(it), TAG_NDAT);
    EXPECT_EQ(it.m_iPos, 7);
    EXPECT_TRUE(capture.traces().empty());
}

// ---- bGetTaggedSection

struct SectionCase {
    const char* name;
    std::string text;
    // Does not steer the search, which covers the text from its beginning; it matters as the value
    // kept on failure, and as -1, which is refused.
    int pos;
    std::string open;
    std::string close;
    bool expected;
    std::string out; // on failure: the text strOut held before
    // On success, the index just past the closing tag: in "<ndat>abc</ndat>" that is 6 + 3 + 7 =
    // 16. On failure, equal to pos.
    int posAfter;
    Traces traces;
};

// Put into the output string before each call. It shows that a failed cut leaves the output alone,
// and that a successful cut of an empty section really replaces it with "".
const std::string kBefore = "held before";

// Both tags are matched at their first occurrence in the whole text, up to its first NUL. A
// closing tag that starts before the opening one ends is therefore still a success, with an empty
// section: "</ndat>x<ndat>" gives "" and position 7. The opening tag is looked for first, so a
// text with neither traces only the opening one. An empty tag on either side counts as an invalid
// iterator.
const SectionCase kSectionCases[] = {
    {"section", "<ndat>abc</ndat>", 0, "<ndat>", "</ndat>", true, "abc", 16, {}},
    {"text around", "xx<ndat>a b\n</ndat>yy", 0, "<ndat>", "</ndat>", true, "a b\n", 19, {}},
    {"empty section", "<ndat></ndat>", 0, "<ndat>", "</ndat>", true, "", 13, {}},
    {"two sections: the first",
     "<ndat>one</ndat><ndat>two</ndat>",
     0,
     "<ndat>",
     "</ndat>",
     true,
     "one",
     16,
     {}},
    {"searched from the beginning, not the position",
     "<ndat>one</ndat><ndat>two</ndat>",
     20,
     "<ndat>",
     "</ndat>",
     true,
     "one",
     16,
     {}},
    {"cut at the first closing tag",
     "<ndat>a</ndat>b</ndat>",
     0,
     "<ndat>",
     "</ndat>",
     true,
     "a",
     14,
     {}},
    {"opening tag repeated",
     "<msg><msg>x</msg></msg>",
     0,
     "<msg>",
     "</msg>",
     true,
     "<msg>x",
     17,
     {}},
    {"closing before opening", "</ndat>x<ndat>", 0, "<ndat>", "</ndat>", true, "", 7, {}},
    {"closing before opening, position moves back",
     "</ndat>x<ndat>",
     14,
     "<ndat>",
     "</ndat>",
     true,
     "",
     7,
     {}},
    {"closing overlaps opening", "<a>", 0, "<a>", "a>", true, "", 3, {}},
    {"any tag pair", "a(b)c", 0, "(", ")", true, "b", 4, {}},
    {"NUL after the closing tag", "<ndat>a</ndat>\0zz"s, 0, "<ndat>", "</ndat>", true, "a", 14, {}},
    {"no opening tag", "abc</ndat>", 0, "<ndat>", "</ndat>", false, kBefore, 0, {noOpen("<ndat>")}},
    {"neither tag", "abc", 3, "<msg>", "</msg>", false, kBefore, 3, {noOpen("<msg>")}},
    {"empty text", "", 0, "<ndat>", "</ndat>", false, kBefore, 0, {noOpen("<ndat>")}},
    {"case matters",
     "<NDAT>a</NDAT>",
     0,
     "<ndat>",
     "</ndat>",
     false,
     kBefore,
     0,
     {noOpen("<ndat>")}},
    {"no closing tag",
     "<ndat>abc",
     2,
     "<ndat>",
     "</ndat>",
     false,
     kBefore,
     2,
     {noClose("</ndat>")}},
    {"NUL before the opening tag",
     "a\0<ndat>x</ndat>"s,
     0,
     "<ndat>",
     "</ndat>",
     false,
     kBefore,
     0,
     {noOpen("<ndat>")}},
    {"NUL before the closing tag",
     "<ndat>a\0</ndat>"s,
     0,
     "<ndat>",
     "</ndat>",
     false,
     kBefore,
     0,
     {noClose("</ndat>")}},
    {"invalid iterator",
     "<ndat>a</ndat>",
     -1,
     "<ndat>",
     "</ndat>",
     false,
     kBefore,
     -1,
     {kInvalidIterator}},
    {"empty opening tag",
     "<ndat>a</ndat>",
     0,
     "",
     "</ndat>",
     false,
     kBefore,
     0,
     {kInvalidIterator}},
    {"empty closing tag", "<ndat>a</ndat>", 0, "<ndat>", "", false, kBefore, 0, {kInvalidIterator}},
    {"no tags at all", "abc", 1, "", "", false, kBefore, 1, {kInvalidIterator}},
};

TEST(TaggedSection, Table) {
    ScanParser parser;
    for (const SectionCase& c : kSectionCases) {
        SCOPED_TRACE(c.name);
        CTextIterator it(c.text);
        it.m_iPos = c.pos;
        it.m_strOpenTag = c.open;
        it.m_strCloseTag = c.close;
        // Reset for each row, or a section cut by an earlier row would stand where a failing row
        // expects the held text.
        std::string out = kBefore;
        TraceCapture capture;
        EXPECT_EQ(parser.bGetTaggedSection(it, out), c.expected);
        EXPECT_EQ(out, c.out);
        // The position may end lower than it began: the row starting at 20 ends at 16, and the one
        // starting at 14 ends at 7.
        EXPECT_EQ(it.m_iPos, c.posAfter);
        EXPECT_EQ(capture.traces(), c.traces);
        // the cut reads the text and the tags, and changes neither
        EXPECT_EQ(it.m_strText, c.text);
        EXPECT_EQ(it.m_strOpenTag, c.open);
        EXPECT_EQ(it.m_strCloseTag, c.close);
    }
}

} // namespace
