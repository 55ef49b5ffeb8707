// The trace point's protocol, against the recording fake.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DiagTrace.h"
#include "FakeZkdg.h"

#define QARMSG_MODULE "DiagTraceTest.cpp"

namespace {

class DiagTraceTest : public ::testing::Test {
protected:
    void SetUp() override { fakeZkdg() = FakeZkdg(); }

    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const FakeCall& c : fakeZkdg().calls)
            out.push_back(c.name);
        return out;
    }
    static const std::vector<FakeCall>& calls() { return fakeZkdg().calls; }
};

const char kFormat[] = "point %s %d%c\n";

} // namespace

TEST_F(DiagTraceTest, CallsInOrderWhenDumping) {
    DiagTrace("here.cpp", 1234, kFormat, "a", 7, '!');
    ASSERT_EQ(names(),
              (std::vector<std::string>{"Trace", "Get", "Get", "IsDumping", "Get", "Dump"}));
    for (const FakeCall& c : calls()) {
        if (c.name == "Get") {
            EXPECT_EQ(c.arg, 0);
        }
    }
    EXPECT_EQ(calls()[3].arg, 4740);
    // each call uses the object of the fetch just before it
    EXPECT_EQ(calls()[3].object, calls()[2].object);
    EXPECT_EQ(calls()[5].object, calls()[4].object);
    EXPECT_EQ(calls()[5].file, "here.cpp");
    EXPECT_EQ(calls()[5].arg, 1234);
}

TEST_F(DiagTraceTest, SameFormatAndArgumentsReachBothCalls) {
    // a caller's text holding a conversion stays an argument
    const std::string caller = "100%s %n";
    DiagTrace("f", 1, "[%s] %d\n", caller.c_str(), -3);
    ASSERT_EQ(calls().size(), 6u);
    const FakeCall& trace = calls().front();
    const FakeCall& dump = calls().back();
    EXPECT_EQ(trace.text, "[100%s %n] -3\n");
    EXPECT_EQ(dump.text, trace.text);
    EXPECT_EQ(dump.format, trace.format);
}

TEST_F(DiagTraceTest, NoObjectEndsAfterTheFirstFetch) {
    fakeZkdg().haveObject = false;
    DiagTrace("f", 1, kFormat, "a", 1, '.');
    EXPECT_EQ(names(), (std::vector<std::string>{"Trace", "Get"}));
    EXPECT_EQ(calls()[0].text, "point a 1.\n");
}

TEST_F(DiagTraceTest, DumpingOffEndsAfterTheQuestion) {
    fakeZkdg().dumping = 0;
    DiagTrace("f", 1, kFormat, "a", 1, '.');
    EXPECT_EQ(names(), (std::vector<std::string>{"Trace", "Get", "Get", "IsDumping"}));
}

TEST_F(DiagTraceTest, PositionIsTheTracePointsOwn) {
    QARMSG_TRACE("at the point\n");
    const int line = __LINE__ - 1;
    ASSERT_EQ(calls().size(), 6u);
    EXPECT_EQ(calls().back().file, "DiagTraceTest.cpp");
    EXPECT_EQ(calls().back().arg, line);
    EXPECT_EQ(calls().back().text, "at the point\n");
}

TEST_F(DiagTraceTest, IsOneStatement) {
    // expands safely as the body of an unbraced if/else
    bool traced = false;
    if (traced)
        DiagTrace("f", 1, "never\n");
    else
        traced = true;
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(traced);
}
