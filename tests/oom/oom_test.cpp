// Out of memory: the global operator new is replaced by one that can fail the
// k-th allocation of the running thread. Each operation runs with k = 0, 1,
// 2, ... until a run gets through without a failure: every failure of a
// throwing allocation must reach the caller as std::bad_alloc, nothing may be
// left allocated, and the operation's promised state must hold.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QarMsgBuilder.h>
#include <QarMsgDiag.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <zkdg61.h>

#include "ArmedFailure.h"

namespace {

// Runs op with the k-th allocation failing, only op's own allocations being
// counted: true when std::bad_alloc came out of it.
template <class Op> bool throwsWithFailureAt(long k, Op&& op) {
    t_failed = false;
    t_failedNothrow = false;
    try {
        t_failAt = k;
        op();
        t_failAt = -1;
        return false;
    } catch (const std::bad_alloc&) {
        t_failAt = -1;
        return true;
    }
}

// Calls attempt(k), which runs its operation through throwsWithFailureAt and
// checks the state the operation promises, for k = 0, 1, ... until a run had
// no failure. Returns how many allocations the operation makes.
template <class Attempt> long forEveryAllocation(Attempt&& attempt) {
    const auto failures = [] {
        return ::testing::UnitTest::GetInstance()
            ->current_test_info()
            ->result()
            ->total_part_count();
    };
    const int failuresBefore = failures();
    for (long k = 0; k < 10000; ++k) {
        const long live = g_live.load();
        const bool threw = attempt(k);
        EXPECT_EQ(g_live.load(), live) << "left allocated with allocation " << k << " failing";
        if (!t_failed) {
            EXPECT_FALSE(threw);
            return k;
        }
        // a failed nothrow allocation is absorbed; any other must come out
        EXPECT_EQ(threw, !t_failedNothrow) << "allocation " << k;
        if (failures() != failuresBefore)
            return k; // one broken run says enough
    }
    ADD_FAILURE() << "no run got through";
    return -1;
}

// a record of class R with type code code and one text field
template <class R>
std::unique_ptr<tagBCMSG> oneText(int code, std::string R::*field, const char* what,
                                  std::size_t size) {
    auto r = std::make_unique<R>();
    r->iMsgType = code;
    (*r).*field = longText(what, size);
    return r;
}

// a record of every kind the builder writes, with payloads of about size
// bytes: by default too long for a string's own buffer, yet a short message
std::vector<std::unique_ptr<tagBCMSG>> everyKind(std::size_t size = 40) {
    std::vector<std::unique_ptr<tagBCMSG>> records;
    records.push_back(oneText(BCMSG_BROADCAST, &tagBROADCASTMSG::strData, "data ", size));
    for (int code : {BCMSG_ADDTARGETS, BCMSG_DELTARGETS}) {
        auto targets = std::make_unique<tagTARGETSMSG>();
        targets->iMsgType = code;
        targets->saTargets = {longText("first ", size), "", longText("third ", size)};
        records.push_back(std::move(targets));
    }
    auto attach = std::make_unique<tagATTACHMSG>();
    attach->iMsgType = BCMSG_ATTACH;
    attach->strGuid = longText("{guid}", size);
    attach->strName = longText("name ", size);
    records.push_back(std::move(attach));
    for (int code : {BCMSG_NOTIFY, BCMSG_LOCALNOTIFY, BCMSG_NOTIFYALL, BCMSG_LOCALNOTIFYALL})
        records.push_back(oneText(code, &tagNOTIFYMSG::strData, "note ", size));
    records.push_back(oneText(BCMSG_STATE, &tagSTATEMSG::strState, "state ", size));
    records.push_back(oneText(BCMSG_SELECTSERVER, &tagSELECTSERVERMSG::strServer, "server ", size));
    records.push_back(oneText(BCMSG_SETREPOS, &tagSETREPOSMSG::strGuid, "{repo}", size));
    return records;
}

std::string built(const tagBCMSG& record) {
    std::string text;
    CQarMsgBuilder(&record).bBuildMessage(text);
    return text;
}

// what a parse gave: the kind and payload, or "null"
std::string summary(const tagBCMSG* record) {
    if (record == nullptr)
        return "null";
    if (const auto* b = dynamic_cast<const tagBROADCASTMSG*>(record))
        return std::to_string(b->iMsgType) + " broadcast " + b->strData;
    if (const auto* s = dynamic_cast<const tagSTATEMSG*>(record))
        return std::to_string(s->iMsgType) + " state " + s->strState;
    return "unexpected record class";
}

class Cutter : public CQarMsgParser {
public:
    Cutter() : CQarMsgParser(std::string()) {}
    using CQarMsgParser::bGetTaggedSection;
};

std::atomic<std::size_t> g_tracedBytes{0};

// How the host observes the library while memory runs out. The sinks only
// count: a sink that allocates could throw out of a trace, which is the
// host's fault, not the library's.
enum class Sinks { None, Trace, TraceAndDump };

const char* sinksName(Sinks sinks) {
    switch (sinks) {
    case Sinks::None:
        return "NoSink";
    case Sinks::Trace:
        return "TraceSink";
    case Sinks::TraceAndDump:
        return "TraceAndDumpSinks";
    }
    return "Unknown";
}

void PrintTo(Sinks sinks, std::ostream* os) {
    *os << sinksName(sinks);
}

class OutOfMemory : public ::testing::TestWithParam<Sinks> {
protected:
    void SetUp() override {
        if (GetParam() != Sinks::None)
            ZkdgSetTraceSink([](const char* text) { g_tracedBytes += std::strlen(text); });
        if (GetParam() == Sinks::TraceAndDump) {
            ZkdgSetDumpSink(
                [](const char*, int, const char* text) { g_tracedBytes += std::strlen(text); });
            ZkdgSetDumping(DIAG_DUMP_ID, true);
        }
        // A thread's first trace sets up its thread-local state once, which
        // MinGW's C++ runtime registers for destruction with operator new:
        // done here, before any counted run.
        ZkdgTrace("%s", "");
    }
    void TearDown() override {
        ZkdgSetTraceSink(nullptr);
        ZkdgSetDumpSink(nullptr);
        ZkdgSetDumping(DIAG_DUMP_ID, false);
    }
};

TEST_P(OutOfMemory, BuildKeepsWhatWasAppended) {
    std::vector<std::unique_ptr<tagBCMSG>> records = everyKind();
    for (auto& record : everyKind(600)) // past the builder's short texts
        records.push_back(std::move(record));
    for (const auto& record : records) {
        SCOPED_TRACE(built(*record).size());
        const std::string whole = built(*record);
        const long allocations = forEveryAllocation([&](long k) {
            std::string out = "before";
            bool ok = false;
            const bool threw = throwsWithFailureAt(
                k, [&] { ok = CQarMsgBuilder(record.get()).bBuildMessage(out); });
            if (threw) {
                // what had been appended: at least the wrapper, a prefix of the text
                EXPECT_EQ(out.compare(0, 5, "<msg>"), 0) << out;
                EXPECT_EQ(whole.compare(0, out.size(), out), 0) << out;
            } else {
                EXPECT_TRUE(ok);
                EXPECT_EQ(out, whole);
            }
            return threw;
        });
        EXPECT_GT(allocations, 0);
    }
}

// An output with room for the text, and none of the record's strings, takes
// it in place: the build allocates nothing, also at the exact size.
TEST_P(OutOfMemory, BuildIntoRoomAllocatesNothing) {
    std::vector<std::unique_ptr<tagBCMSG>> records = everyKind();
    for (auto& record : everyKind(600))
        records.push_back(std::move(record));
    for (const auto& record : records) {
        const std::string whole = built(*record);
        SCOPED_TRACE(whole.substr(0, 20) + " " + std::to_string(whole.size()));
        std::string out;
        out.reserve(whole.size());
        const long allocations = forEveryAllocation([&](long k) {
            bool ok = false;
            const bool threw = throwsWithFailureAt(
                k, [&] { ok = CQarMsgBuilder(record.get()).bBuildMessage(out); });
            EXPECT_TRUE(ok);
            EXPECT_EQ(out, whole);
            return threw;
        });
        EXPECT_EQ(allocations, 0);
    }
}

TEST_P(OutOfMemory, RefusedBuildAllocatesNothing) {
    tagBROADCASTMSG wrongClass;
    wrongClass.iMsgType = BCMSG_STATE;
    tagBCMSG noKind;
    noKind.iMsgType = 99;
    for (const tagBCMSG* record :
         {static_cast<const tagBCMSG*>(&wrongClass), static_cast<const tagBCMSG*>(&noKind),
          static_cast<const tagBCMSG*>(nullptr)}) {
        const long allocations = forEveryAllocation([&](long k) {
            std::string out = "before";
            bool ok = true;
            const bool threw =
                throwsWithFailureAt(k, [&] { ok = CQarMsgBuilder(record).bBuildMessage(out); });
            EXPECT_FALSE(ok);
            EXPECT_EQ(out, "<msg>");
            return threw;
        });
        EXPECT_EQ(allocations, 0);
    }
}

TEST_P(OutOfMemory, ParseLeavesNothingBehind) {
    std::vector<std::string> texts;
    for (const auto& record : everyKind())
        texts.push_back(built(*record));
    const std::string filler(600, 'x'); // traced whole, past a short trace's buffer
    for (std::string refused : {
             std::string(),
             filler,
             "<msg>" + filler,
             "<msg>" + filler + "</msg>",
             std::string("<msg></msg>"),
             std::string("<msg><bcst></bcst></msg>"),
             "<msg><bcst><ndat>" + filler + "</bcst></msg>",
             "<msg><stat>" + filler + "</msg>",
             "<msg><bcst><ndat>" + filler + std::string(1, '\0') + "</ndat></bcst></msg>",
             "<lnfy>" + filler + "<msg><stat>" + filler + "</stat></msg>" + filler,
         })
        texts.push_back(refused);

    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const std::string expected = [&] {
            const std::unique_ptr<tagBCMSG> once(CQarMsgParser(text).lpParseMsg());
            return summary(once.get());
        }();
        long allocations[2] = {};
        for (const bool move : {false, true}) {
            allocations[move] = forEveryAllocation([&](long k) {
                std::string moved = text; // received before the parse, outside its count
                std::unique_ptr<tagBCMSG> record;
                const bool threw = throwsWithFailureAt(k, [&] {
                    record.reset(move ? CQarMsgParser(std::move(moved)).lpParseMsg()
                                      : CQarMsgParser(text).lpParseMsg());
                });
                if (threw)
                    EXPECT_EQ(record, nullptr);
                else
                    EXPECT_EQ(summary(record.get()), expected);
                return threw;
            });
        }
        // past a string's own buffer the parser's copy allocates; a moved text saves it
        if (text.size() > 15) {
            EXPECT_GT(allocations[false], 0);
            EXPECT_EQ(allocations[true], allocations[false] - 1);
        }
    }
}

TEST_P(OutOfMemory, ReadLeavesNothingBehind) {
    std::vector<std::string> texts;
    for (const auto& record : everyKind())
        texts.push_back(built(*record));
    const std::string filler(600, 'x');
    for (std::string refused : {
             std::string(),
             "<msg>" + filler,
             "<msg><xxxx>" + filler + "</msg>",
             "<msg><atch><guid>" + filler + "</guid>" + filler + "</atch></msg>",
             "<msg><addt><name>" + filler + "</name><name>" + filler + "</addt></msg>",
         })
        texts.push_back(refused);

    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const bool reads = [&] {
            const std::unique_ptr<tagBCMSG> once(CQarMsgReader(text).lpReadMsg());
            return once != nullptr && built(*once) == text;
        }();
        for (const bool move : {false, true}) {
            forEveryAllocation([&](long k) {
                std::string moved = text;
                std::unique_ptr<tagBCMSG> record;
                const bool threw = throwsWithFailureAt(k, [&] {
                    record.reset(move ? CQarMsgReader(std::move(moved)).lpReadMsg()
                                      : CQarMsgReader(text).lpReadMsg());
                });
                if (threw)
                    EXPECT_EQ(record, nullptr);
                else
                    EXPECT_EQ(record != nullptr && built(*record) == text, reads);
                return threw;
            });
        }
    }
}

TEST_P(OutOfMemory, FailedCutCopyLeavesOutputAsItWas) {
    const std::string section = longText("section ", 40);
    const std::string text = "head<ndat>" + section + "</ndat>tail";
    const int after = static_cast<int>(text.size() - 4);
    Cutter cutter;
    const long allocations = forEveryAllocation([&](long k) {
        CTextIterator it(text);
        it.m_strOpenTag = "<ndat>";
        it.m_strCloseTag = "</ndat>";
        std::string out = "before";
        bool ok = false;
        const bool threw = throwsWithFailureAt(k, [&] { ok = cutter.bGetTaggedSection(it, out); });
        EXPECT_EQ(out, threw ? "before" : section);
        EXPECT_EQ(ok, !threw);
        // the position is already past the closing tag when the copy fails
        EXPECT_EQ(it.m_iPos, after);
        return threw;
    });
    EXPECT_GT(allocations, 0);
}

INSTANTIATE_TEST_SUITE_P(Sinks, OutOfMemory,
                         ::testing::Values(Sinks::None, Sinks::Trace, Sinks::TraceAndDump),
                         [](const ::testing::TestParamInfo<Sinks>& param) {
                             return std::string(sinksName(param.param));
                         });

} // namespace
