// Whose the last trace is: the thread's outermost call's alone, whatever a
// sink calls from inside it and however keeping is switched between calls;
// and a setter given no sink hands its user back at once.
#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LastTrace.h"
#include "qarmsg61c.h"

namespace {

const std::string kBroadcast = "<msg><bcst><ndat>hello</ndat></bcst></msg>";

int readText(const std::string& text) {
    qarmsg_record* rec = nullptr;
    const int result = qarmsg_read(text.data(), text.size(), &rec);
    qarmsg_record_free(rec);
    return result;
}

int parseText(const std::string& text) {
    qarmsg_record* rec = nullptr;
    const int result = qarmsg_parse(text.data(), text.size(), &rec);
    qarmsg_record_free(rec);
    return result;
}

// what the calls made from inside the sink gave, wrong ones only
std::vector<std::string> g_nestedWrong;

void QARMSG_CALL nestingSink(void*, const char*) {
    if (parseText("zzz") != QARMSG_REFUSED)
        g_nestedWrong.push_back("parse of zzz");
    if (readText(kBroadcast) != QARMSG_OK)
        g_nestedWrong.push_back("read of a broadcast");
}

TEST(CLastTrace, CallsFromInsideASinkLeaveTheOuterCallsTrace) {
    struct Row {
        int (*call)(const std::string&);
        const char* text;
        int result;
        const char* last;
    };
    const Row rows[] = {
        {readText, "<msg><bcst><ndat>hi</ndat></bcst></msg>", QARMSG_OK,
         "lpReadMsg - Broadcast message\n"},
        {readText, "<msg>", QARMSG_REFUSED,
         "lpReadMsg - Not a message: it does not end with </msg>\n"},
        // the sink's calls between each of the outer call's traces
        {parseText, "<msg><bcst>x</bcst></msg>", QARMSG_REFUSED,
         "lpParseMsg - Broadcast message\n"
         "iGetNextTagType - ERROR no valid tag type found in...\n"
         "x\n\nlpParseMsg - FAILED to parse Broadcast message\n"},
    };
    ASSERT_EQ(qarmsg_set_trace_sink(&nestingSink, nullptr, nullptr), QARMSG_OK);
    for (const Row& row : rows) {
        EXPECT_EQ(row.call(row.text), row.result) << row.text;
        EXPECT_EQ(lastTrace(), row.last) << row.text;
    }
    qarmsg_record* rec = nullptr;
    qarmsg_text text{};
    ASSERT_EQ(qarmsg_record_new(100, &rec), QARMSG_OK);
    EXPECT_EQ(qarmsg_build(rec, &text), QARMSG_OK);
    EXPECT_EQ(lastTrace(), "MsgBuilder - Building Broadcast message\n");
    qarmsg_text_free(&text);
    qarmsg_record_free(rec);
    ASSERT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
    EXPECT_EQ(g_nestedWrong, std::vector<std::string>{});
}

TEST(CLastTrace, KeepingSwitchedBetweenCallsLeavesNoEarlierCallsTrace) {
    const std::string readTrace = "lpReadMsg - Broadcast message\n";
    // each row: keeping off for the second call or not at all, then on
    struct Row {
        const char* name;
        bool secondCall;
        const char* last;
    };
    const Row rows[] = {
        {"a refused parse while keeping was off", true, ""},
        {"no call while keeping was off", false, "lpReadMsg - Broadcast message\n"},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(readText(kBroadcast), QARMSG_OK);
        ASSERT_EQ(lastTrace(), readTrace);
        qarmsg_keep_last_trace(0);
        if (row.secondCall) {
            EXPECT_EQ(parseText("zzz"), QARMSG_REFUSED);
        }
        EXPECT_EQ(lastTrace(), "") << row.name << ", while off";
        qarmsg_keep_last_trace(1);
        EXPECT_EQ(lastTrace(), row.last) << row.name;
    }
}

// every trace that reached it, one after another
std::string g_traces;

void QARMSG_CALL collectSink(void*, const char* text) {
    g_traces += text;
}

TEST(CLastTrace, TracesPastTheBoundKeepTheirFirstAndLastBytes) {
    // the payload is one trace of five: payloads about the bound cross it
    // with each of the last three, and with a trace longer than the bound
    const std::size_t max = QARMSG_LAST_TRACE_MAX;
    const std::size_t payloads[] = {0,        max / 2,  max - 134, max - 133,  max - 100,
                                    max - 86, max - 85, max,       max + 3000, 50 * max};
    ASSERT_EQ(qarmsg_set_trace_sink(&collectSink, nullptr, nullptr), QARMSG_OK);
    for (const std::size_t size : payloads) {
        const std::string payload(size, 'p');
        g_traces.clear();
        EXPECT_EQ(parseText("<msg><bcst>" + payload + "</bcst></msg>"), QARMSG_REFUSED);
        ASSERT_EQ(g_traces, "lpParseMsg - Broadcast message\n"
                            "iGetNextTagType - ERROR no valid tag type found in...\n" +
                                payload + "\n\nlpParseMsg - FAILED to parse Broadcast message\n");
        const std::string kept = lastTrace();
        EXPECT_TRUE(keptOf(kept, g_traces)) << size << " bytes:\n" << kept;
        EXPECT_EQ(kept.size() < g_traces.size(), g_traces.size() > max) << size << " bytes";
    }
    ASSERT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
}

struct Releases {
    int count = 0;
};

void QARMSG_CALL countRelease(void* user) {
    ++static_cast<Releases*>(user)->count;
}

TEST(CLastTrace, ASetterGivenNoSinkReleasesAtOnce) {
    Releases trace;
    Releases dump;
    EXPECT_EQ(qarmsg_set_trace_sink(nullptr, &trace, &countRelease), QARMSG_OK);
    EXPECT_EQ(qarmsg_set_dump_sink(nullptr, &dump, &countRelease), QARMSG_OK);
    EXPECT_EQ(trace.count, 1);
    EXPECT_EQ(dump.count, 1);
}

} // namespace
