// lpParseMsg: builder texts back into records, every other text refused, each
// with its exact trace sequence.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>

#include "ExpectedTraces.h"
#include "TraceCapture.h"

using namespace std::string_literals;

namespace {

using namespace expected;
using Record = std::unique_ptr<tagBCMSG>;

const std::string kBroadcast = "lpParseMsg - Broadcast message\n";
const std::string kState = "lpParseMsg - State message\n";
const std::string kNotMessage = "lpParseMsg - Not a vald message\n";
const std::string kNoMsgText = "lpParseMsg - No MSG text\n";
const std::string kUnknown = "*** ERROR *** lpParseMsg - Unknown message\n";
const std::string kFailedBroadcast = "lpParseMsg - FAILED to parse Broadcast message\n";
const std::string kFailedState = "lpParseMsg - FAILED to parse State message\n";

template <class R, class Field> Record filled(Field R::*field, Field value) {
    auto p = std::make_unique<R>();
    p.get()->*field = std::move(value);
    return p;
}

// A record of the given kind that carries payload in its (first) text field.
Record makeRecord(int type, const std::string& payload) {
    Record r;
    switch (type) {
    case BCMSG_BROADCAST:
        r = filled(&tagBROADCASTMSG::strData, payload);
        break;
    case BCMSG_ADDTARGETS:
    case BCMSG_DELTARGETS:
        r = filled(&tagTARGETSMSG::saTargets, {payload, "second"});
        break;
    case BCMSG_ATTACH: {
        auto p = std::make_unique<tagATTACHMSG>();
        p->strGuid = payload;
        p->strName = "name";
        r = std::move(p);
        break;
    }
    case BCMSG_STATE:
        r = filled(&tagSTATEMSG::strState, payload);
        break;
    case BCMSG_SELECTSERVER:
        r = filled(&tagSELECTSERVERMSG::strServer, payload);
        break;
    case BCMSG_SETREPOS:
        r = filled(&tagSETREPOSMSG::strGuid, payload);
        break;
    default: // the four notify kinds
        r = filled(&tagNOTIFYMSG::strData, payload);
        break;
    }
    r->iMsgType = type;
    return r;
}

std::string build(int type, const std::string& payload) {
    const Record r = makeRecord(type, payload);
    std::string text;
    EXPECT_TRUE(CQarMsgBuilder(r.get()).bBuildMessage(text)) << type;
    return text;
}

struct Parsed {
    Record record;
    Traces traces;
};

Parsed parse(const std::string& text) {
    CQarMsgParser parser(text);
    TraceCapture capture;
    Record r(parser.lpParseMsg());
    return {std::move(r), capture.traces()};
}

// Checks the record: kind 0 for none, else 100 or 200 with its payload.
void expectRecord(const Record& r, int kind, const std::string& payload) {
    if (kind == 0) {
        EXPECT_EQ(r, nullptr);
        return;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->iMsgType, kind);
    if (kind == BCMSG_BROADCAST) {
        const auto* b = dynamic_cast<const tagBROADCASTMSG*>(r.get());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->strData, payload);
    } else {
        const auto* s = dynamic_cast<const tagSTATEMSG*>(r.get());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->strState, payload);
    }
}

std::string highBytes() {
    std::string s;
    for (int b = 128; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

// a MiB of every byte but NUL and '<', so that no tag can form by chance
std::string largeText() {
    std::string s(std::size_t{1} << 20, 'x');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(1 + (i * 7) % 255);
        s[i] = b == '<' ? '>' : static_cast<char>(b);
    }
    return s;
}

const std::string kPayloads[] = {
    "",
    "hello",
    "line 1\nline 2\r\nline 3\n",
    " \t leading and trailing \t ",
    highBytes(),
    largeText(),
    std::string(std::size_t{1} << 20, '<'),
    // opening tags and stray brackets inside a payload come back too
    "<msg><bcst><ndat><stat>",
    "a<b>c</d>",
    "<name>x</name>",
};

TEST(ParseRoundTrip, BroadcastAndState) {
    for (const int kind : {BCMSG_BROADCAST, BCMSG_STATE}) {
        for (const std::string& payload : kPayloads) {
            SCOPED_TRACE(std::to_string(kind) + ": " + payload.substr(0, 40));
            const Parsed p = parse(build(kind, payload));
            expectRecord(p.record, kind, payload);
            EXPECT_EQ(p.traces, Traces{kind == BCMSG_BROADCAST ? kBroadcast : kState});
        }
    }
}

const int kRefusedKinds[] = {
    BCMSG_ADDTARGETS, BCMSG_DELTARGETS,     BCMSG_ATTACH,       BCMSG_NOTIFY,   BCMSG_LOCALNOTIFY,
    BCMSG_NOTIFYALL,  BCMSG_LOCALNOTIFYALL, BCMSG_SELECTSERVER, BCMSG_SETREPOS,
};

TEST(ParseRefused, EveryOtherKind) {
    for (const int kind : kRefusedKinds) {
        for (const std::string& payload : {""s, "payload"s, "line\nbreak"s}) {
            SCOPED_TRACE(std::to_string(kind) + ": " + payload);
            const Parsed p = parse(build(kind, payload));
            EXPECT_EQ(p.record, nullptr);
            EXPECT_EQ(p.traces, Traces{kUnknown});
        }
    }
    // a targets message with no targets
    auto empty = std::make_unique<tagTARGETSMSG>();
    empty->iMsgType = BCMSG_ADDTARGETS;
    std::string text;
    ASSERT_TRUE(CQarMsgBuilder(empty.get()).bBuildMessage(text));
    const Parsed p = parse(text);
    EXPECT_EQ(p.record, nullptr);
    EXPECT_EQ(p.traces, Traces{kUnknown});
}

// the search for "</msg>" ends at the NUL byte, whatever the kind
TEST(ParseRefused, NulBytePayloadOfAnyKind) {
    std::vector<int> all = {BCMSG_BROADCAST, BCMSG_STATE};
    all.insert(all.end(), std::begin(kRefusedKinds), std::end(kRefusedKinds));
    for (const int kind : all) {
        SCOPED_TRACE(kind);
        const Parsed p = parse(build(kind, "a\0b</msg>"s));
        EXPECT_EQ(p.record, nullptr);
        EXPECT_EQ(p.traces, (Traces{noClose("</msg>"), kNoMsgText}));
    }
}

struct TextCase {
    const char* name;
    std::string text;
    int kind; // 0: null
    std::string payload;
    Traces traces;
};

const TextCase kTextCases[] = {
    // not a message
    {"empty text", "", 0, "", cat({failedScan(""), {kNotMessage}})},
    {"no tags", "no tags", 0, "", cat({failedScan("no tags"), {kNotMessage}})},
    {"starts with the kind tag", "<bcst><ndat>x</ndat></bcst>", 0, "", {kNotMessage}},
    {"wrong case", "<MSG><stat>s</stat></MSG>", 0, "", {kNotMessage}},
    {"\"<msg\" at the end", "x<msg", 0, "", cat({lengths(11), failedScan("x<msg"), {kNotMessage}})},
    {"NUL before \"<msg>\"", "\0<msg><stat>s</stat></msg>"s, 0, "",
     cat({failedScan(""), {kNotMessage}})},
    // no message text
    {"\"<msg>\" alone", "<msg>", 0, "", {noClose("</msg>"), kNoMsgText}},
    {"no \"</msg>\"", "<msg><bcst><ndat>x</ndat></bcst>", 0, "", {noClose("</msg>"), kNoMsgText}},
    // unknown
    {"empty message", "<msg></msg>", 0, "", cat({failedScan(""), {kUnknown}})},
    {"field tag first", "<msg><ndat>x</ndat></msg>", 0, "", {kUnknown}},
    {"short tag at the body's end", "<msg>ab<st</msg>", 0, "",
     cat({lengths(11), failedScan("ab<st"), {kUnknown}})},
    {"\"</msg>\" before \"<msg>\"", "</msg><msg><stat>s</stat></msg>", 0, "",
     cat({failedScan(""), {kUnknown}})},
    // failed broadcast
    {"empty broadcast", "<msg><bcst></bcst></msg>", 0, "",
     cat({{kBroadcast}, failedScan(""), {kFailedBroadcast}})},
    {"no \"</bcst>\"", "<msg><bcst></msg>", 0, "",
     cat({{kBroadcast, noClose("</bcst>")}, failedScan(""), {kFailedBroadcast}})},
    {"data without \"<ndat>\"", "<msg><bcst>data</bcst></msg>", 0, "",
     cat({{kBroadcast}, failedScan("data"), {kFailedBroadcast}})},
    {"another field tag first",
     "<msg><bcst><name>x</name><ndat>d</ndat></bcst></msg>",
     0,
     "",
     {kBroadcast, kFailedBroadcast}},
    {"short tag at the section's end", "<msg><bcst>x<nd</bcst></msg>", 0, "",
     cat({{kBroadcast}, lengths(11), failedScan("x<nd"), {kFailedBroadcast}})},
    {"data holding \"</msg>\"", "<msg><bcst><ndat>a</msg>b</ndat></bcst></msg>", 0, "",
     cat({{kBroadcast, noClose("</bcst>")}, failedScan(""), {kFailedBroadcast}})},
    // an opened "<ndat>" never closed is refused, not returned as data
    {"\"<ndat>\" never closed",
     "<msg><bcst><ndat>abc</bcst></msg>",
     0,
     "",
     {kBroadcast, noClose("</ndat>"), kFailedBroadcast}},
    {"data holding \"</bcst>\"",
     "<msg><bcst><ndat>a</bcst>b</ndat></bcst></msg>",
     0,
     "",
     {kBroadcast, noClose("</ndat>"), kFailedBroadcast}},
    // a failed "<stat>" cut is refused, not an empty state
    {"no \"</stat>\"", "<msg><stat></msg>", 0, "", {kState, noClose("</stat>"), kFailedState}},
    {"state holding \"</msg>\"",
     "<msg><stat>a</msg>b</stat></msg>",
     0,
     "",
     {kState, noClose("</stat>"), kFailedState}},
    // sections are cut at their first closing tag
    {"data holding \"</ndat>\"",
     "<msg><bcst><ndat>a</ndat>b</ndat></bcst></msg>",
     BCMSG_BROADCAST,
     "a",
     {kBroadcast}},
    {"state holding \"</stat>\"", "<msg><stat>a</stat>b</stat></msg>", BCMSG_STATE, "a", {kState}},
    {"state holding field tags",
     "<msg><stat><ndat>x</ndat></stat></msg>",
     BCMSG_STATE,
     "<ndat>x</ndat>",
     {kState}},
    // text around and between tags outside the payload
    {"broadcast with line breaks around and between tags",
     "\r\n<msg>\n<bcst> x <ndat>da\nta</ndat>\n</bcst>\t</msg>\r\n",
     BCMSG_BROADCAST,
     "da\nta",
     {kBroadcast}},
    {"state with text around and between tags",
     "head\n<msg> \n<stat>st\r\nate</stat>\n</msg>tail",
     BCMSG_STATE,
     "st\r\nate",
     {kState}},
    {"text after \"</msg>\" ignored",
     "<msg><stat>s</stat></msg><msg><bcst><ndat>x</ndat></bcst></msg><",
     BCMSG_STATE,
     "s",
     {kState}},
    {"NUL after \"</msg>\"", "<msg><stat>s</stat></msg>\0<"s, BCMSG_STATE, "s", {kState}},
    // a builder's text but for one byte, which the payload's first "<" meets
    {"data holding \"<\"",
     "<msg><bcst><ndat>a<b<</ndat></bcst></msg>",
     BCMSG_BROADCAST,
     "a<b<",
     {kBroadcast}},
    {"state holding \"<\"", "<msg><stat><</stat></msg>", BCMSG_STATE, "<", {kState}},
    {"a blank between the closing tags",
     "<msg><bcst><ndat>a</ndat> </bcst></msg>",
     BCMSG_BROADCAST,
     "a",
     {kBroadcast}},
    {"NUL in the data",
     "<msg><bcst><ndat>a\0</ndat></bcst></msg>"s,
     0,
     "",
     {noClose("</msg>"), kNoMsgText}},
    {"a run of '<' before \"<msg>\"",
     "<<<<<<<msg><stat>s</stat></msg>",
     BCMSG_STATE,
     "s",
     {kState}},
    {"a run of '<' before the kind tag",
     "<msg><<<<<<bcst><ndat>d</ndat></bcst></msg>",
     BCMSG_BROADCAST,
     "d",
     {kBroadcast}},
    {"a run of '<' ending the body", "<msg><<<<<<</msg>", 0, "",
     cat({lengths(10 + 4 * 11), failedScan("<<<<<<"), {kUnknown}})},
    {"unrecognised tags before \"<msg>\"",
     "<lnfy></bcst><setr>text<msg><bcst><ndat>d</ndat></bcst></msg>",
     BCMSG_BROADCAST,
     "d",
     {kBroadcast}},
};

TEST(ParseText, Table) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        expectRecord(p.record, c.kind, c.payload);
        EXPECT_EQ(p.traces, c.traces);
    }
}

// A payload whose first "<" or NUL stands at each edge of the canonical
// path's word scan, which tests the payload eight bytes at a time from its
// start: an early closing tag there ends the payload, and a NUL the text. A
// scan that passed over it would take the tail's "<" for the first, and
// hand back the payload up to the tail. The bytes after it give texts of
// every length around the edges.
TEST(ParseText, FirstLtAtWordEdges) {
    for (const int kind : {BCMSG_BROADCAST, BCMSG_STATE}) {
        const std::string close = kind == BCMSG_BROADCAST ? "</ndat>" : "</stat>";
        for (const std::size_t at :
             {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 32u, 33u}) {
            for (const std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
                const std::string before(at, 'a');
                const std::string rest(after, 'b');
                SCOPED_TRACE(std::to_string(kind) + ": at " + std::to_string(at) + ", then " +
                             std::to_string(after));
                const Parsed early = parse(build(kind, before + close + rest));
                expectRecord(early.record, kind, before);
                EXPECT_EQ(early.traces, Traces{kind == BCMSG_BROADCAST ? kBroadcast : kState});
                const Parsed nul = parse(build(kind, before + '\0' + rest));
                expectRecord(nul.record, 0, "");
                EXPECT_EQ(nul.traces, (Traces{noClose("</msg>"), kNoMsgText}));
            }
        }
    }
}

// Each parse gives a new record equal to the last, and the parser keeps its
// own copy of the text.
TEST(ParserObject, CopiesAndRepeatedParses) {
    const std::string text = build(BCMSG_BROADCAST, "data\n");
    std::string caller = text;
    CQarMsgParser parser(caller);
    EXPECT_EQ(caller, text);
    caller.assign("<msg><stat>other</stat></msg>");

    const Record first(parser.lpParseMsg());
    const Record second(parser.lpParseMsg());
    expectRecord(first, BCMSG_BROADCAST, "data\n");
    expectRecord(second, BCMSG_BROADCAST, "data\n");
    EXPECT_NE(first.get(), second.get());

    CQarMsgParser copy(parser);
    CQarMsgParser assigned(caller);
    EXPECT_EQ(&(assigned = parser), &assigned);
    parser = CQarMsgParser(std::string("no tags"));
    TraceCapture capture;
    for (CQarMsgParser* p : {&copy, &assigned}) {
        for (int i = 0; i < 2; ++i) {
            const Record r(p->lpParseMsg());
            expectRecord(r, BCMSG_BROADCAST, "data\n");
        }
    }
    EXPECT_EQ(capture.traces(), Traces(4, kBroadcast));
    const Record none(parser.lpParseMsg());
    EXPECT_EQ(none, nullptr);
}

// A text moved in parses as a copied one does, with the same traces.
TEST(ParserObject, MovedTextParsesAsCopied) {
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.name);
        const Parsed copied = parse(c.text);
        expectRecord(copied.record, c.kind, c.payload);
        std::string moved = c.text;
        TraceCapture capture;
        const Record record(CQarMsgParser(std::move(moved)).lpParseMsg());
        expectRecord(record, c.kind, c.payload);
        EXPECT_EQ(capture.traces(), copied.traces);
    }
}

} // namespace
