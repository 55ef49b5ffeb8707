// The stand-in's allocations, seen through a replaced global operator new: a
// sink that cannot be stored leaves the old one in place and says so, and the
// records of exited threads serve later threads instead of piling up.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zkdg61.h>

#include "ReplacedNew.h"

namespace {
thread_local bool t_fail = false; // every allocation of this thread fails
} // namespace

bool replacednew::failAllocation(bool) noexcept {
    return t_fail;
}

using replacednew::g_live;

TEST(StandInAllocation, SinkThatCannotBeStoredLeavesTheOldOne) {
    std::vector<std::string> log;
    ZkdgSetTraceSink([&log](const char* text) { log.push_back(std::string("old ") + text); });
    ZkdgSetDumpSink([&log](const char*, int, const char* text) {
        log.push_back(std::string("old dump ") + text);
    });
    // made before the failing window: moving them allocates nothing
    std::function<void(const char*)> trace = [&log](const char* text) {
        log.push_back(std::string("new ") + text);
    };
    std::function<void(const char*, int, const char*)> dump = [&log](const char*, int,
                                                                     const char* text) {
        log.push_back(std::string("new dump ") + text);
    };
    const long live = g_live.load();
    t_fail = true;
    const bool traceSet = ZkdgSetTraceSink(std::move(trace));
    const bool dumpSet = ZkdgSetDumpSink(std::move(dump));
    t_fail = false;
    EXPECT_FALSE(traceSet);
    EXPECT_FALSE(dumpSet);
    EXPECT_EQ(g_live.load(), live);

    ZkdgTrace("a\n");
    ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "f.cpp", 1, "b\n");
    ZkdgSetTraceSink(nullptr);
    ZkdgSetDumpSink(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"old a\n", "old dump b\n"}));
}

// More threads at once than the records kept in static storage, generation
// after generation: after the first, no allocation is left behind.
TEST(StandInAllocation, RecordsOfExitedThreadsAreReused) {
    constexpr int kThreads = 80;
    std::atomic<long> heard{0};
    ZkdgSetTraceSink([&heard](const char*) { ++heard; });
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    const auto generation = [&threads] {
        std::atomic<int> arrived{0};
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&arrived] {
                ZkdgTrace("first\n");
                ++arrived;
                while (arrived.load() < kThreads)
                    std::this_thread::yield();
                ZkdgTrace("second\n");
            });
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    };
    generation();
    const long live = g_live.load();
    for (int g = 0; g < 10; ++g)
        generation();
    EXPECT_EQ(g_live.load(), live);
    ZkdgSetTraceSink(nullptr);
    EXPECT_EQ(heard.load(), 11 * kThreads * 2);
}
