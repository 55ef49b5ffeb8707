// The builder: the text and trace of every kind, refusals, and the record
// being borrowed rather than copied.
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <QarMsgBuilder.h>

#include "KindCases.h"
#include "TraceCapture.h"

using namespace kindcases;

namespace {

struct Built {
    bool ok;
    std::string text;
    std::vector<std::string> traces;
};

// Builds into an output that already holds text, which must be discarded.
Built build(const tagBCMSG* record) {
    TraceCapture capture;
    std::string out = "left over <msg>";
    CQarMsgBuilder builder(record);
    const bool ok = builder.bBuildMessage(out);
    return {ok, out, capture.traces()};
}

void expectRefused(const Built& b, const char* trace) {
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.text, "<msg>");
    EXPECT_EQ(b.traces, std::vector<std::string>{trace});
}

} // namespace

TEST(Builder, EveryKindGivesItsTextAndTrace) {
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.kind);
        const auto record = c.record();
        const Built b = build(record.get());
        EXPECT_TRUE(b.ok);
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.traces, c.traces);
    }
}

TEST(Builder, DumpsCarryTheBuildersPositionAndTheTracedText) {
    std::vector<std::unique_ptr<tagBCMSG>> records;
    for (const KindCase& c : kindCases())
        records.push_back(c.record());
    records.push_back(make<tagBCMSG>(999, [](tagBCMSG&) {}));
    records.push_back(nullptr);
    records.push_back(make<tagSTATEMSG>(101, [](tagSTATEMSG&) {}));

    for (const auto& record : records) {
        TraceCapture capture(true);
        std::string out;
        CQarMsgBuilder(record.get()).bBuildMessage(out);
        const auto traces = capture.traces();
        const auto dumps = capture.dumps();
        ASSERT_EQ(traces.size(), 1u);
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(dumps[0].file, "QarMsgBuilder.cpp");
        EXPECT_GT(dumps[0].line, 0);
        EXPECT_EQ(dumps[0].text, traces[0]);
    }
}

TEST(Builder, InvalidCodesAreRefused) {
    for (int code : invalidCodes()) {
        SCOPED_TRACE(code);
        tagBROADCASTMSG record;
        record.iMsgType = code;
        record.strData = "data";
        expectRefused(build(&record), kInvalidTypeTrace);
    }
}

TEST(Builder, RecordsStartWithNoTypeCodeAndAreRefused) {
    const tagBCMSG base;
    const tagBROADCASTMSG broadcast;
    EXPECT_EQ(base.iMsgType, 0);
    EXPECT_EQ(broadcast.iMsgType, 0);
    expectRefused(build(&base), kInvalidTypeTrace);
    expectRefused(build(&broadcast), kInvalidTypeTrace);
}

TEST(Builder, NullRecordIsRefused) {
    expectRefused(build(nullptr), kNoRecordTrace);
}

TEST(Builder, RecordOfTheWrongClassIsRefused) {
    for (const MismatchCase& c : mismatchCases()) {
        SCOPED_TRACE(c.what);
        const auto record = c.record();
        expectRefused(build(record.get()), kMismatchTrace);
    }
}

// A host's own class derived from a record is that record.
TEST(Builder, RecordOfADerivedClassIsBuiltAsItsBase) {
    struct HostBroadcast : tagBROADCASTMSG {
        int iHostTag = 7;
    };
    HostBroadcast record;
    record.iMsgType = BCMSG_BROADCAST;
    record.strData = "hello";
    const Built b = build(&record);
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.text, "<msg><bcst><ndat>hello</ndat></bcst></msg>");
    EXPECT_EQ(b.traces, std::vector<std::string>{"MsgBuilder - Building Broadcast message\n"});
}

TEST(Builder, EmptyPayloads) {
    const struct {
        MakeRecord record;
        const char* text;
    } cases[] = {
        {[] { return make<tagBROADCASTMSG>(100, [](tagBROADCASTMSG&) {}); },
         "<msg><bcst><ndat></ndat></bcst></msg>"},
        {[] { return make<tagTARGETSMSG>(101, [](tagTARGETSMSG&) {}); },
         "<msg><addt></addt></msg>"},
        {[] { return make<tagTARGETSMSG>(102, [](tagTARGETSMSG&) {}); },
         "<msg><delt></delt></msg>"},
        {[] { return make<tagTARGETSMSG>(101, [](tagTARGETSMSG& r) { r.saTargets = {""}; }); },
         "<msg><addt><name></name></addt></msg>"},
        {[] { return make<tagATTACHMSG>(103, [](tagATTACHMSG&) {}); },
         "<msg><atch><guid></guid><name></name></atch></msg>"},
        {[] { return make<tagNOTIFYMSG>(107, [](tagNOTIFYMSG&) {}); },
         "<msg><alnt><ndat></ndat></alnt></msg>"},
        {[] { return make<tagSTATEMSG>(200, [](tagSTATEMSG&) {}); }, "<msg><stat></stat></msg>"},
        {[] { return make<tagSELECTSERVERMSG>(201, [](tagSELECTSERVERMSG&) {}); },
         "<msg><sels></sels></msg>"},
        {[] { return make<tagSETREPOSMSG>(202, [](tagSETREPOSMSG&) {}); },
         "<msg><setr><guid></guid></setr></msg>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto record = c.record();
        const Built b = build(record.get());
        EXPECT_TRUE(b.ok);
        EXPECT_EQ(b.text, c.text);
    }
}

TEST(Builder, PayloadBytesAreCopiedAsTheyAre) {
    // tag strings, a NUL byte and bytes above 127, none of them escaped
    const std::string p("</ndat></bcst></msg><name>\0x\x80\xff", 31);
    ASSERT_EQ(p.size(), 31u);
    const struct {
        MakeRecord record;
        std::string text;
    } cases[] = {
        {[&] { return make<tagBROADCASTMSG>(100, [&](tagBROADCASTMSG& r) { r.strData = p; }); },
         "<msg><bcst><ndat>" + p + "</ndat></bcst></msg>"},
        {[&] { return make<tagTARGETSMSG>(102, [&](tagTARGETSMSG& r) {
                   r.saTargets = {p, p};
               }); },
         "<msg><delt><name>" + p + "</name><name>" + p + "</name></delt></msg>"},
        {[&] {
             return make<tagATTACHMSG>(103, [&](tagATTACHMSG& r) {
                 r.strGuid = p;
                 r.strName = p + p;
             });
         },
         "<msg><atch><guid>" + p + "</guid><name>" + p + p + "</name></atch></msg>"},
        {[&] { return make<tagNOTIFYMSG>(105, [&](tagNOTIFYMSG& r) { r.strData = p; }); },
         "<msg><lnfy><ndat>" + p + "</ndat></lnfy></msg>"},
        {[&] { return make<tagSTATEMSG>(200, [&](tagSTATEMSG& r) { r.strState = p; }); },
         "<msg><stat>" + p + "</stat></msg>"},
        {[&] {
             return make<tagSELECTSERVERMSG>(201, [&](tagSELECTSERVERMSG& r) { r.strServer = p; });
         },
         "<msg><sels>" + p + "</sels></msg>"},
        {[&] { return make<tagSETREPOSMSG>(202, [&](tagSETREPOSMSG& r) { r.strGuid = p; }); },
         "<msg><setr><guid>" + p + "</guid></setr></msg>"},
    };
    for (const auto& c : cases) {
        const auto record = c.record();
        SCOPED_TRACE(record->iMsgType);
        const Built b = build(record.get());
        EXPECT_TRUE(b.ok);
        EXPECT_EQ(b.text, c.text);
    }
}

TEST(Builder, PayloadsOfEveryShortLengthAreCopiedWhole) {
    tagSTATEMSG record;
    record.iMsgType = BCMSG_STATE;
    for (std::size_t n = 0; n <= 40; ++n) {
        record.strState.clear();
        for (std::size_t i = 0; i < n; ++i)
            record.strState.push_back(static_cast<char>('a' + i % 26));
        std::string out;
        EXPECT_TRUE(CQarMsgBuilder(&record).bBuildMessage(out));
        EXPECT_EQ(out, "<msg><stat>" + record.strState + "</stat></msg>") << n;
    }
}

// Texts just short of, at and past the length that the builder puts
// together on the stack, into every kind of output.
// A payload of n letters.
std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

// A record whose text is size bytes long, that text, and the record's string
// that the builder may write into.
struct SizedCase {
    const char* kind;
    std::size_t fixed; // the bytes of the text that are no payload
    std::function<std::unique_ptr<tagBCMSG>(const std::string& payload)> record;
    std::function<std::string(const std::string& payload)> text;
    std::function<std::string&(tagBCMSG&)> member;
};

TEST(Builder, TextsAroundTheShortLengthAreWhole) {
    const SizedCase cases[] = {
        {"Broadcast", 37,
         [](const std::string& p) {
             return make<tagBROADCASTMSG>(100, [&p](tagBROADCASTMSG& r) { r.strData = p; });
         },
         [](const std::string& p) { return "<msg><bcst><ndat>" + p + "</ndat></bcst></msg>"; },
         [](tagBCMSG& r) -> std::string& { return static_cast<tagBROADCASTMSG&>(r).strData; }},
        {"Attach", 50,
         [](const std::string& p) {
             return make<tagATTACHMSG>(103, [&p](tagATTACHMSG& r) {
                 r.strGuid = "g";
                 r.strName = p.substr(1);
             });
         },
         [](const std::string& p) {
             return "<msg><atch><guid>g</guid><name>" + p.substr(1) + "</name></atch></msg>";
         },
         [](tagBCMSG& r) -> std::string& { return static_cast<tagATTACHMSG&>(r).strName; }},
        {"Add Targets", 50,
         [](const std::string& p) {
             return make<tagTARGETSMSG>(101, [&p](tagTARGETSMSG& r) {
                 r.saTargets = {"t", p.substr(1)};
             });
         },
         [](const std::string& p) {
             return "<msg><addt><name>t</name><name>" + p.substr(1) + "</name></addt></msg>";
         },
         [](tagBCMSG& r) -> std::string& { return static_cast<tagTARGETSMSG&>(r).saTargets[1]; }},
    };
    for (const SizedCase& c : cases) {
        for (const std::size_t size : {std::size_t{511}, std::size_t{512}, std::size_t{513}}) {
            SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(size));
            const std::string payload = letters(size - c.fixed);
            const std::string text = c.text(payload);
            ASSERT_EQ(text.size(), size);
            const auto record = c.record(payload);

            std::string fresh;
            std::string roomy;
            roomy.reserve(2 * size);
            for (std::string* out : {&fresh, &roomy}) {
                EXPECT_TRUE(CQarMsgBuilder(record.get()).bBuildMessage(*out));
                EXPECT_EQ(*out, text);
            }
            std::string& member = c.member(*record);
            EXPECT_TRUE(CQarMsgBuilder(record.get()).bBuildMessage(member));
            EXPECT_EQ(member, text);
        }
    }
}

TEST(Builder, TargetsAreWrittenInArrayOrder) {
    tagTARGETSMSG record;
    record.iMsgType = BCMSG_ADDTARGETS;
    std::string expected = "<msg><addt>";
    for (int i = 20; i > 0; --i) {
        record.saTargets.push_back("t" + std::to_string(i));
        expected += "<name>t" + std::to_string(i) + "</name>";
    }
    expected += "</addt></msg>";
    EXPECT_EQ(build(&record).text, expected);
}

TEST(Builder, CopiesAndAssignmentShareTheRecord) {
    tagBROADCASTMSG record;
    record.iMsgType = BCMSG_BROADCAST;
    record.strData = "before";
    tagSTATEMSG other;
    other.iMsgType = BCMSG_STATE;

    CQarMsgBuilder original(&record);
    CQarMsgBuilder copy(original);
    CQarMsgBuilder assigned(&other);
    EXPECT_EQ(&(assigned = original), &assigned);

    record.strData = "after";
    for (CQarMsgBuilder* b : {&original, &copy, &assigned}) {
        std::string out;
        EXPECT_TRUE(b->bBuildMessage(out));
        EXPECT_EQ(out, "<msg><bcst><ndat>after</ndat></bcst></msg>");
    }
}

TEST(Builder, RebuildingReadsTheRecordsCurrentContents) {
    tagNOTIFYMSG record;
    record.iMsgType = BCMSG_NOTIFY;
    record.strData = "first";
    CQarMsgBuilder builder(&record);
    std::string out;

    EXPECT_TRUE(builder.bBuildMessage(out));
    EXPECT_EQ(out, "<msg><ntfy><ndat>first</ndat></ntfy></msg>");

    record.iMsgType = BCMSG_NOTIFYALL;
    record.strData = "second, and longer than the first";
    EXPECT_TRUE(builder.bBuildMessage(out));
    EXPECT_EQ(out, "<msg><anfy><ndat>second, and longer than the first</ndat></anfy></msg>");

    record.iMsgType = 108;
    EXPECT_FALSE(builder.bBuildMessage(out));
    EXPECT_EQ(out, "<msg>");

    record.iMsgType = BCMSG_LOCALNOTIFY;
    EXPECT_TRUE(builder.bBuildMessage(out));
    EXPECT_EQ(out, "<msg><lnfy><ndat>second, and longer than the first</ndat></lnfy></msg>");
}

TEST(Builder, OutputThatIsOneOfTheRecordsStringsGetsTheRecordsText) {
    // short texts and those past the stack's, with and without room in the output
    for (const std::size_t size : {std::size_t{5}, std::size_t{600}}) {
        for (const bool room : {false, true}) {
            SCOPED_TRACE(size);
            SCOPED_TRACE(room);
            const std::string data(size, 'd');
            tagBROADCASTMSG broadcast;
            broadcast.iMsgType = BCMSG_BROADCAST;
            broadcast.strData = data;
            tagATTACHMSG attach;
            attach.iMsgType = BCMSG_ATTACH;
            attach.strGuid = "g";
            attach.strName = data;
            tagTARGETSMSG targets;
            targets.iMsgType = BCMSG_DELTARGETS;
            targets.saTargets = {"a", data, "c"};
            const struct {
                const tagBCMSG* record;
                std::string* out;
                std::string text;
            } cases[] = {
                {&broadcast, &broadcast.strData,
                 "<msg><bcst><ndat>" + data + "</ndat></bcst></msg>"},
                {&attach, &attach.strName,
                 "<msg><atch><guid>g</guid><name>" + data + "</name></atch></msg>"},
                {&targets, &targets.saTargets[1],
                 "<msg><delt><name>a</name><name>" + data + "</name><name>c</name></delt></msg>"},
            };
            for (const auto& c : cases) {
                if (room)
                    c.out->reserve(2 * c.text.size());
                EXPECT_TRUE(CQarMsgBuilder(c.record).bBuildMessage(*c.out));
                EXPECT_EQ(*c.out, c.text);
            }
        }
    }
}

namespace {

// A record that reports its destruction, to show the base destructor reaches it.
template <class Record> struct Watched : Record {
    explicit Watched(bool& gone) : gone_(gone) {}
    ~Watched() override { gone_ = true; }
    bool& gone_;
};

template <class Record> void expectDestroyedThroughBase() {
    bool gone = false;
    tagBCMSG* base = new Watched<Record>(gone);
    delete base;
    EXPECT_TRUE(gone);
}

} // namespace

TEST(Records, AreDestroyedThroughTheBase) {
    static_assert(std::has_virtual_destructor_v<tagBCMSG>);
    expectDestroyedThroughBase<tagBROADCASTMSG>();
    expectDestroyedThroughBase<tagTARGETSMSG>();
    expectDestroyedThroughBase<tagATTACHMSG>();
    expectDestroyedThroughBase<tagNOTIFYMSG>();
    expectDestroyedThroughBase<tagSTATEMSG>();
    expectDestroyedThroughBase<tagSELECTSERVERMSG>();
    expectDestroyedThroughBase<tagSETREPOSMSG>();

    // payloads beyond the small-string buffer: the leak checker sees them go
    for (const KindCase& c : kindCases()) {
        std::unique_ptr<tagBCMSG> record = c.record();
        if (auto* b = dynamic_cast<tagBROADCASTMSG*>(record.get()))
            b->strData.assign(1000, 'd');
        if (auto* s = dynamic_cast<tagSTATEMSG*>(record.get()))
            s->strState.assign(1000, 's');
        if (auto* t = dynamic_cast<tagTARGETSMSG*>(record.get()))
            t->saTargets.assign(10, std::string(100, 't'));
    }
}
