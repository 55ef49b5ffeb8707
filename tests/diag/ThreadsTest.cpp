// The stand-in under several threads: tracing and dumping while the main
// thread replaces the sinks and toggles dumping.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zkdg61.h>

namespace {

// past the stand-in's stack buffer, so the heap path is taken as well
const std::string kTail = "-" + std::string(600, 'p') + "\n";

std::atomic<long> g_delivered{0};
std::atomic<long> g_damaged{0};

void check(const char* text) {
    const std::string s(text);
    const bool intact = s.size() > kTail.size() && s[0] == 't' &&
                        s.compare(s.size() - kTail.size(), kTail.size(), kTail) == 0;
    (intact ? g_delivered : g_damaged).fetch_add(1, std::memory_order_relaxed);
}

} // namespace

TEST(StandInThreads, SinkChangesWhileTracing) {
    constexpr int kThreads = 4;
    constexpr unsigned kChanges = 300;
    constexpr long kDeliveries = 200;
    std::atomic<bool> stop{false};

    // the tracers run for as long as the sinks keep changing
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t)
        tracers.emplace_back([t, &stop] {
            for (int i = 0; !stop.load(); ++i) {
                ZkdgTrace("t%d.%d%s", t, i, kTail.c_str());
                if (CZkDiagnostic* diag = ZkdgGetDiagnostics(0))
                    if (diag->IsDumping(4740) != 0)
                        ZkdgDumpFormatString(diag, "f.cpp", i, "t%d.%d%s", t, i, kTail.c_str());
            }
        });
    // changes go on until the tracers have been through them, however slowly
    // a loaded machine schedules them
    for (unsigned n = 0; n < kChanges || g_delivered.load() < kDeliveries; ++n) {
        if (n % 3 == 0)
            ZkdgSetTraceSink(nullptr);
        else
            ZkdgSetTraceSink([](const char* text) { check(text); });
        if (n % 2 == 0)
            ZkdgSetDumpSink([](const char*, int, const char* text) { check(text); });
        else
            ZkdgSetDumpSink(nullptr);
        ZkdgSetDumping(4740, n % 4 != 0);
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : tracers)
        t.join();

    ZkdgSetTraceSink(nullptr);
    ZkdgSetDumpSink(nullptr);
    ZkdgSetDumping(4740, false);

    EXPECT_EQ(g_damaged.load(), 0);
}
