// The stand-in under several threads: tracing and dumping while the main
// thread replaces the sinks and toggles dumping.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zkdg61.h>

#include "../../zkdg61/src/SizedSink.h"

namespace {

// past the stand-in's stack buffer, so the heap path is taken as well
const std::string kTail = "-" + std::string(600, 'p') + "\n";
// a trace with no conversion, which reaches the sinks as it stands
#define QARMSG_LITERAL "t, as it stands\n"

std::atomic<long> g_delivered{0};
std::atomic<long> g_damaged{0};

void check(const char* text) {
    const std::string s(text);
    const bool intact =
        s == QARMSG_LITERAL || (s.size() > kTail.size() && s[0] == 't' &&
                                s.compare(s.size() - kTail.size(), kTail.size(), kTail) == 0);
    (intact ? g_delivered : g_damaged).fetch_add(1, std::memory_order_relaxed);
}

// the C interface's kind of trace sink, called with each text's size
void checkSized(const char* text, std::size_t size) {
    check(std::string(text).size() == size ? text : "");
}

// What a sink holds; counted, so that a sink left undestroyed shows.
struct Held {
    static std::atomic<long> live;
    Held() { ++live; }
    ~Held() { --live; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    std::atomic<long> calls{0};
};
std::atomic<long> Held::live{0};

// Sinks that replace themselves from inside every few calls, and touch what
// they hold after doing so.
std::function<void(const char*)> selfReplacingTraceSink() {
    auto held = std::make_shared<Held>();
    return [held](const char* text) {
        check(text);
        if (held->calls.fetch_add(1) % 8 == 7)
            ZkdgSetTraceSink(selfReplacingTraceSink());
        ++held->calls;
    };
}

std::function<void(const char*, int, const char*)> selfReplacingDumpSink() {
    auto held = std::make_shared<Held>();
    return [held](const char*, int, const char* text) {
        check(text);
        if (held->calls.fetch_add(1) % 8 == 7)
            ZkdgSetDumpSink(selfReplacingDumpSink());
        ++held->calls;
    };
}

// Traces and, when dumping is on, dumps, as a trace point does.
void tracePoint(int t, int i) {
    ZkdgTrace("t%d.%d%s", t, i, kTail.c_str());
    if (CZkDiagnostic* diag = ZkdgGetDiagnostics(0))
        if (diag->IsDumping(4740) != 0)
            ZkdgDumpFormatString(diag, "f.cpp", i, "t%d.%d%s", t, i, kTail.c_str());
}

// The same for a trace point whose format has no conversion.
void literalTracePoint(int i) {
    ZkdgTrace(QARMSG_LITERAL);
    if (CZkDiagnostic* diag = ZkdgGetDiagnostics(0))
        if (diag->IsDumping(4740) != 0)
            ZkdgDumpFormatString(diag, "f.cpp", i, QARMSG_LITERAL);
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
                tracePoint(t, i);
                literalTracePoint(i);
            }
        });
    // changes go on until the tracers have been through them, however slowly
    // a loaded machine schedules them
    for (unsigned n = 0; n < kChanges || g_delivered.load() < kDeliveries; ++n) {
        if (n % 3 == 0)
            ZkdgSetTraceSink(nullptr);
        else if (n % 3 == 1)
            ZkdgSetTraceSink([](const char* text) { check(text); });
        else
            ZkdgSetTraceSink(zkdg::SizedSink{&checkSized});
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

// A call in flight keeps its sink while another thread replaces it; the
// setter returns only once that call is over, the old sink destroyed, and no
// call of the old sink begins after it returned.
TEST(StandInThreads, SetWaitsForTheCallsOfTheOldSink) {
    std::atomic<bool> holding{false};
    std::atomic<bool> holderDone{false};
    std::atomic<bool> setReturned{false};
    std::atomic<bool> stop{false};
    std::atomic<long> late{0};
    std::atomic<long> second{0};
    auto held = std::make_shared<Held>();
    const std::weak_ptr<Held> watch = held;
    // the first call of the holder lasts until the second sink has been called
    ZkdgSetTraceSink([&, held](const char* text) {
        if (setReturned.load())
            ++late;
        if (text[0] == 'h' && !holding.exchange(true)) {
            while (second.load() == 0)
                std::this_thread::yield();
            holderDone = true;
        }
        ++held->calls;
    });
    held.reset();

    std::thread holder([] { ZkdgTrace("hold\n"); });
    std::vector<std::thread> tracers;
    for (int t = 0; t < 3; ++t)
        tracers.emplace_back([&stop] {
            while (!stop.load())
                ZkdgTrace("t\n");
        });
    while (!holding.load())
        std::this_thread::yield();
    ZkdgSetTraceSink([&second](const char*) { ++second; });
    setReturned = true;
    EXPECT_TRUE(holderDone.load());
    EXPECT_TRUE(watch.expired());

    // the tracers go on through the second sink for a while
    const long then = second.load();
    while (second.load() < then + 1000)
        std::this_thread::yield();
    stop = true;
    holder.join();
    for (std::thread& t : tracers)
        t.join();
    ZkdgSetTraceSink(nullptr);
    EXPECT_EQ(late.load(), 0);
}

// Sinks replacing themselves from inside their calls on every thread, while
// another thread replaces them as well: nothing deadlocks, and every replaced
// sink is destroyed, by whichever call held it last.
TEST(StandInThreads, SinksReplacedFromInsideThemselvesWhileTracing) {
    constexpr int kThreads = 4;
    constexpr unsigned kChanges = 300;
    std::atomic<bool> stop{false};
    ZkdgSetDumping(4740, true);
    const long deliveredBefore = g_delivered.load();
    std::vector<std::thread> tracers;
    for (int t = 0; t < kThreads; ++t)
        tracers.emplace_back([t, &stop] {
            for (int i = 0; !stop.load(); ++i)
                tracePoint(t, i);
        });
    for (unsigned n = 0; n < kChanges || g_delivered.load() < deliveredBefore + 2000; ++n) {
        if (n % 4 == 0)
            ZkdgSetTraceSink(nullptr);
        else
            ZkdgSetTraceSink(selfReplacingTraceSink());
        if (n % 5 == 0)
            ZkdgSetDumpSink(nullptr);
        else
            ZkdgSetDumpSink(selfReplacingDumpSink());
        std::this_thread::yield();
    }
    stop = true;
    for (std::thread& t : tracers)
        t.join();
    ZkdgSetTraceSink(nullptr);
    ZkdgSetDumpSink(nullptr);
    ZkdgSetDumping(4740, false);

    EXPECT_EQ(Held::live.load(), 0);
    EXPECT_EQ(g_damaged.load(), 0);
}

// Threads that start, trace and exit, more at once than the stand-in keeps
// records for in static storage, while the sinks change: the records of
// exited threads serve later ones.
TEST(StandInThreads, ThreadsComeAndGoWhileSinksChange) {
    constexpr int kGenerations = 10;
    constexpr int kThreads = 80;
    std::atomic<bool> stop{false};
    ZkdgSetDumping(4740, true);
    std::thread changer([&stop] {
        for (unsigned n = 0; !stop.load(); ++n) {
            if (n % 3 == 0)
                ZkdgSetTraceSink(nullptr);
            else
                ZkdgSetTraceSink([](const char* text) { check(text); });
            if (n % 2 == 0)
                ZkdgSetDumpSink(selfReplacingDumpSink());
            else
                ZkdgSetDumpSink(nullptr);
            std::this_thread::yield();
        }
    });
    // the threads of a generation all live at once past their first trace
    const auto generation = [] {
        std::atomic<int> arrived{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &arrived] {
                tracePoint(t, 0);
                ++arrived;
                while (arrived.load() < kThreads)
                    std::this_thread::yield();
                for (int i = 1; i < 20; ++i)
                    tracePoint(t, i);
            });
        for (std::thread& t : threads)
            t.join();
    };
    for (int g = 0; g < kGenerations; ++g)
        generation();
    stop = true;
    changer.join();

    // with the sink steady, every thread of a last generation is heard
    std::atomic<long> heard{0};
    ZkdgSetDumpSink(nullptr);
    ZkdgSetTraceSink([&heard](const char*) { ++heard; });
    generation();
    ZkdgSetTraceSink(nullptr);
    ZkdgSetDumping(4740, false);
    EXPECT_EQ(heard.load(), kThreads * 20);
    EXPECT_EQ(Held::live.load(), 0);
    EXPECT_EQ(g_damaged.load(), 0);
}

// A setter inside a sink call, replacing the other kind's sink while another
// thread is inside that one: it cannot wait for a call that may be waiting
// for it, so it returns at once, and the last call of the old sink frees it.
TEST(StandInThreads, SetterInsideASinkLeavesTheOldSinkToItsLastCall) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    auto held = std::make_shared<Held>();
    const std::weak_ptr<Held> watch = held;
    ZkdgSetDumpSink([&inside, &release, held](const char*, int, const char*) {
        inside = true;
        while (!release.load())
            std::this_thread::yield();
        ++held->calls;
    });
    held.reset();
    std::thread dumper([] { ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "f.cpp", 1, "d\n"); });
    while (!inside.load())
        std::this_thread::yield();

    bool removed = false;
    bool goneTooSoon = true;
    ZkdgSetTraceSink([&](const char*) {
        removed = ZkdgSetDumpSink(nullptr);
        goneTooSoon = watch.expired();
    });
    ZkdgTrace("t\n");
    release = true;
    dumper.join();
    ZkdgSetTraceSink(nullptr);
    EXPECT_TRUE(removed);
    EXPECT_FALSE(goneTooSoon);
    EXPECT_TRUE(watch.expired());
}
