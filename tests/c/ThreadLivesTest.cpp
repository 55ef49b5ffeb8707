// The C interface on threads that come and go while others work: each keeps
// its own last trace, and a thread that ends gives its trace back while the
// others still allocate. On Windows that once freed a thread's storage
// before the trace in it, which the others then reused.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qarmsg61c.h"

namespace {

constexpr int kRounds = 12;
constexpr int kThreads = 8;
constexpr int kCalls = 40;

// a parse refused after several traces
constexpr char kUntagged[] = "<msg><bcst>x</bcst></msg>";
constexpr char kUntaggedTraces[] = "lpParseMsg - Broadcast message\n"
                                   "iGetNextTagType - ERROR no valid tag type found in...\n"
                                   "x\n\nlpParseMsg - FAILED to parse Broadcast message\n";

bool lastTraceIs(const std::string& want) {
    const char* text = nullptr;
    size_t size = 0;
    return qarmsg_last_trace(&text, &size) == QARMSG_OK && std::string(text, size) == want;
}

// Builds and reads a record of the kind at index kind, and reads and parses
// texts that are none: the number of calls whose result or last trace was
// wrong.
int buildAndRead(size_t kind) {
    int code = 0;
    const char* name = nullptr;
    if (qarmsg_kind_at(kind, &code, nullptr, &name) != QARMSG_OK)
        return 1;
    int wrong = 0;
    for (int i = 0; i < kCalls; ++i) {
        qarmsg_record* rec = nullptr;
        qarmsg_record* back = nullptr;
        qarmsg_text text{};
        wrong += qarmsg_record_new(code, &rec) != QARMSG_OK;
        wrong += qarmsg_build(rec, &text) != QARMSG_OK ||
                 !lastTraceIs(std::string("MsgBuilder - Building ") + name + " message\n");
        wrong += qarmsg_read(text.data, text.size, &back) != QARMSG_OK ||
                 !lastTraceIs(std::string("lpReadMsg - ") + name + " message\n");
        qarmsg_record_free(back);
        wrong += qarmsg_read("<msg>", 5, &back) != QARMSG_REFUSED ||
                 !lastTraceIs("lpReadMsg - Not a message: it does not end with </msg>\n");
        qarmsg_record_free(back);
        wrong += qarmsg_parse(kUntagged, sizeof kUntagged - 1, &back) != QARMSG_REFUSED ||
                 !lastTraceIs(kUntaggedTraces);
        qarmsg_record_free(back);
        qarmsg_text_free(&text);
        qarmsg_record_free(rec);
    }
    return wrong;
}

TEST(CThreads, EachKeepsItsLastTraceWhileOthersComeAndGo) {
    std::atomic<int> wrong{0};
    const size_t kinds = qarmsg_kind_count();
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(
                [&wrong, kinds, t] { wrong += buildAndRead(static_cast<size_t>(t) % kinds); });
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
