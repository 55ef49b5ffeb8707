// lpReadMsg: the builder's text of every kind back into an equal record, any
// payload bytes included; every other text refused with the trace that says
// why; and whatever is read builds into the very text it was read from.
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <QarMsgBuilder.h>
#include <QarMsgReader.h>

#include "KindCases.h"
#include "SameRecord.h"
#include "TraceCapture.h"

using namespace std::string_literals;

namespace {

using Record = std::unique_ptr<tagBCMSG>;
using Traces = std::vector<std::string>;

struct Read {
    Record record;
    Traces traces;
};

Read read(const std::string& text) {
    CQarMsgReader reader(text);
    TraceCapture capture;
    Record r(reader.lpReadMsg());
    return {std::move(r), capture.traces()};
}

std::string build(const tagBCMSG& record) {
    std::string text;
    EXPECT_TRUE(CQarMsgBuilder(&record).bBuildMessage(text)) << records::shown(&record);
    return text;
}

std::string kindLine(const char* kind) {
    return "lpReadMsg - "s + kind + " message\n";
}

// A record read builds back into the text it was read from.
void expectRebuilds(const std::string& text, const tagBCMSG* record) {
    if (record != nullptr) {
        EXPECT_EQ(build(*record), text);
    }
}

TEST(Reader, EveryKindOfTheBuilderComesBack) {
    for (const kindcases::KindCase& c : kindcases::kindCases()) {
        SCOPED_TRACE(c.kind);
        const Record sent = c.record();
        const Read got = read(c.text);
        EXPECT_TRUE(records::same(got.record.get(), sent.get()))
            << records::shown(got.record.get());
        EXPECT_EQ(got.traces, Traces{kindLine(c.kind)});
    }
}

// the payloads that a lenient parse cuts short or stops at
const std::string kPayloads[] = {
    "",
    "a\0b"s,
    std::string(1, '\0'),
    "</msg>",
    "<msg><bcst><ndat>x</ndat></bcst></msg>",
    "</ndat></bcst></stat></sels></setr></guid></name>",
    std::string(100000, '<'),
};

std::string everyByte() {
    std::string s;
    for (int b = 0; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

// Every kind whose one field ends where the fixed closing tags begin, and
// Attach's name, which does too, come back whole whatever their bytes.
TEST(Reader, AnyPayloadOfAFieldBeforeTheClosingTagsComesBackWhole) {
    std::vector<std::string> payloads(std::begin(kPayloads), std::end(kPayloads));
    payloads.push_back(everyByte());
    for (const kindcases::KindCase& c : kindcases::kindCases()) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(c.kind) + ": " + records::shown(payload));
            Record sent = c.record();
            if (auto* attach = dynamic_cast<tagATTACHMSG*>(sent.get()))
                attach->strName = payload;
            else if (dynamic_cast<tagTARGETSMSG*>(sent.get()) != nullptr)
                continue;
            else
                records::forEachField(*sent, [&payload](const records::Field&, auto& member) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>)
                        member = payload;
                });
            const std::string text = build(*sent);
            const Read got = read(text);
            EXPECT_TRUE(records::same(got.record.get(), sent.get()))
                << records::shown(got.record.get());
        }
    }
}

// Where two fields meet, the first closing tag ends the first: a field that
// holds its own closing tag is read cut there, or the text is refused.
TEST(Reader, FieldsThatMeetEndAtTheFirstClosingTag) {
    const struct {
        std::string text;
        std::string shown; // the record read, or "null"
        Traces traces;
    } cases[] = {
        {"<msg><atch><guid>a</guid><name>b</guid><name>c</name></atch></msg>",
         "103 guid=\"a\" name=\"b</guid><name>c\"",
         {kindLine("Attach")}},
        {"<msg><atch><guid>a</guid>b</guid><name>c</name></atch></msg>",
         "null",
         {kindLine("Attach"), "lpReadMsg - FAILED to read Attach message: <name> expected\n"}},
        {"<msg><addt><name>a</name><name>b</name></addt></msg>",
         "101 targets=[\"a\", \"b\"]",
         {kindLine("Add Targets")}},
        {"<msg><delt><name>a</name>b</name></delt></msg>",
         "null",
         {kindLine("Del Targets"),
          "lpReadMsg - FAILED to read Del Targets message: <name> expected\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Read got = read(c.text);
        EXPECT_EQ(records::shown(got.record.get()), c.shown);
        EXPECT_EQ(got.traces, c.traces);
        expectRebuilds(c.text, got.record.get());
    }
}

const std::string kNoMsg = "lpReadMsg - Not a message: it does not begin with <msg>\n";
const std::string kNoEnd = "lpReadMsg - Not a message: it does not end with </msg>\n";
const std::string kUnknown = "*** ERROR *** lpReadMsg - Unknown message\n";

std::string failed(const char* kind, const std::string& expected) {
    return "lpReadMsg - FAILED to read "s + kind + " message: " + expected + " expected\n";
}

TEST(Reader, RefusesAnyOtherText) {
    const struct {
        const char* name;
        std::string text;
        Traces traces;
    } cases[] = {
        {"empty", "", {kNoMsg}},
        {"a byte before <msg>", " <msg><stat>s</stat></msg>", {kNoMsg}},
        {"a newline after </msg>", "<msg><stat>s</stat></msg>\n", {kNoEnd}},
        {"<msg> alone", "<msg>", {kNoEnd}},
        {"<msg></msg>", "<msg></msg>", {kUnknown}},
        {"an unknown kind", "<msg><xxxx>s</xxxx></msg>", {kUnknown}},
        {"case matters", "<msg><STAT>s</STAT></msg>", {kUnknown}},
        {"blank before the kind", "<msg> <stat>s</stat></msg>", {kUnknown}},
        {"the kind not closed",
         "<msg><stat>s</msg>",
         {kindLine("State change"), failed("State change", "</stat></msg>")}},
        {"another kind's close",
         "<msg><bcst><ndat>d</ndat></ntfy></msg>",
         {kindLine("Broadcast"), failed("Broadcast", "</ndat></bcst></msg>")}},
        {"no field tag",
         "<msg><bcst>d</bcst></msg>",
         {kindLine("Broadcast"), failed("Broadcast", "<bcst><ndat>")}},
        {"head and tail overlap",
         "<msg><bcst><ndat></bcst></msg>",
         {kindLine("Broadcast"), failed("Broadcast", "</ndat></bcst></msg>")}},
        {"Attach without its name",
         "<msg><atch><guid>g</guid></atch></msg>",
         {kindLine("Attach"), failed("Attach", "</name></atch></msg>")}},
        {"Attach's guid not closed",
         "<msg><atch><guid>g<name>n</name></atch></msg>",
         {kindLine("Attach"), failed("Attach", "</guid>")}},
        {"text between targets",
         "<msg><addt><name>a</name> <name>b</name></addt></msg>",
         {kindLine("Add Targets"), failed("Add Targets", "<name>")}},
        {"a target not closed",
         "<msg><addt><name>a</addt></msg>",
         {kindLine("Add Targets"), failed("Add Targets", "</name>")}},
        {"Set Repos without its guid",
         "<msg><setr>r</setr></msg>",
         {kindLine("Set Repos"), failed("Set Repos", "<setr><guid>")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read got = read(c.text);
        EXPECT_EQ(got.record, nullptr) << records::shown(got.record.get());
        EXPECT_EQ(got.traces, c.traces);
    }
}

// Each read gives a new record equal to the last; a copy reads as the
// original, and a text moved in as a copied one.
TEST(ReaderObject, CopiesMovesAndRepeatedReads) {
    const std::string text = "<msg><atch><guid>g</guid><name>n\0</name></atch></msg>"s;
    std::string caller = text;
    CQarMsgReader reader(caller);
    caller.assign("<msg><stat>other</stat></msg>");
    const Record first(reader.lpReadMsg());
    const Record second(reader.lpReadMsg());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(records::same(first.get(), second.get()));

    CQarMsgReader copy(reader);
    CQarMsgReader assigned(caller);
    EXPECT_EQ(&(assigned = reader), &assigned);
    std::string moved = text;
    CQarMsgReader taken(std::move(moved));
    reader = CQarMsgReader(std::string("no message"));
    for (CQarMsgReader* r : {&copy, &assigned, &taken}) {
        const Record again(r->lpReadMsg());
        EXPECT_TRUE(records::same(again.get(), first.get())) << records::shown(again.get());
    }
    const Record none(reader.lpReadMsg());
    EXPECT_EQ(none, nullptr);
}

// Trace points dump with the reader's own position.
TEST(ReaderObject, DumpsCarryTheReadersPosition) {
    TraceCapture capture(true);
    const Record r(CQarMsgReader(std::string("<msg></msg>")).lpReadMsg());
    ASSERT_EQ(capture.dumps().size(), 1u);
    EXPECT_EQ(capture.dumps()[0].file, "QarMsgReader.cpp");
    EXPECT_EQ(capture.dumps()[0].text, kUnknown);
}

} // namespace
