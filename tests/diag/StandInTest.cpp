// The diagnostics stand-in: its sinks and its dumping switch.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zkdg61.h>

#include "../../zkdg61/src/SizedSink.h"
#include "TraceCapture.h"

namespace {

// Starts and ends each test with no sinks and dumping off.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        ZkdgSetTraceSink(nullptr);
        ZkdgSetDumpSink(nullptr);
        for (std::uint32_t id : {0u, 1u, 4740u, 0xFFFFFFFFu})
            ZkdgSetDumping(id, false);
    }
    void collectTraces() {
        ZkdgSetTraceSink([this](const char* t) { traces.emplace_back(t); });
    }
    void collectDumps() {
        ZkdgSetDumpSink([this](const char* f, int l, const char* t) {
            dumps.push_back({f, l, t});
        });
    }

    std::vector<std::string> traces;
    std::vector<DumpRecord> dumps;
};

enum class Host { Trace, Dump };

Host other(Host host) {
    return host == Host::Trace ? Host::Dump : Host::Trace;
}

void callSink(Host host, const char* text) {
    if (host == Host::Trace)
        ZkdgTrace("%s", text);
    else
        ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "Module.cpp", 1, "%s", text);
}

// A sink of the host's kind logging tag + text, then doing inside. It touches
// what it holds after inside, so that a sink destroyed under its own call
// shows under AddressSanitizer.
void setSink(Host host, std::vector<std::string>& log, const std::string& tag,
             std::function<void()> inside = {}, std::shared_ptr<int> held = {}) {
    const auto record = [&log, tag, inside, held](const char* text) {
        log.push_back(tag + text);
        if (inside)
            inside();
        if (held)
            ++*held;
    };
    if (host == Host::Trace)
        ZkdgSetTraceSink(record);
    else
        ZkdgSetDumpSink([record](const char*, int, const char* text) { record(text); });
}

void removeSink(Host host) {
    if (host == Host::Trace)
        ZkdgSetTraceSink(nullptr);
    else
        ZkdgSetDumpSink(nullptr);
}

} // namespace

TEST_F(StandIn, TracesWithoutASinkAreDropped) {
    ZkdgTrace("dropped %d\n", 1);
    collectTraces();
    ZkdgTrace("kept %d\n", 2);
    EXPECT_EQ(traces, std::vector<std::string>{"kept 2\n"});
}

TEST_F(StandIn, SinkReceivesTheWholeFormattedText) {
    collectTraces();
    for (std::size_t size : {0u, 1u, 510u, 511u, 512u, 513u, 5000u}) {
        const std::string body(size, 'x');
        traces.clear();
        ZkdgTrace("%s|%d\n", body.c_str(), 42);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0], body + "|42\n") << size;
    }
}

// A format with no conversion reaches the sinks as it stands, and one with a
// conversion as it prints; the plain twin formats them all, so that a format
// taken wrongly for one with no conversion shows between the twins.
#define QARMSG_TEN "0123456789"
#define QARMSG_HUNDRED                                                                             \
    QARMSG_TEN QARMSG_TEN QARMSG_TEN QARMSG_TEN QARMSG_TEN QARMSG_TEN QARMSG_TEN QARMSG_TEN        \
        QARMSG_TEN QARMSG_TEN
#define QARMSG_BOTH(...)                                                                           \
    [](CZkDiagnostic* diag) {                                                                      \
        ZkdgTrace(__VA_ARGS__);                                                                    \
        ZkdgDumpFormatString(diag, "Module.cpp", 9, __VA_ARGS__);                                  \
    }
TEST_F(StandIn, FormatsReachTheSinksAsTheyPrint) {
    const std::string hundred = QARMSG_HUNDRED;
    const struct {
        const char* name;
        void (*call)(CZkDiagnostic*);
        std::string text;
    } cases[] = {
        {"no conversion", QARMSG_BOTH("as it stands\n"), "as it stands\n"},
        {"past the formatting buffer",
         QARMSG_BOTH(QARMSG_HUNDRED QARMSG_HUNDRED QARMSG_HUNDRED QARMSG_HUNDRED QARMSG_HUNDRED
                         QARMSG_HUNDRED "\n"),
         hundred + hundred + hundred + hundred + hundred + hundred + "\n"},
        {"a percent sign", QARMSG_BOTH("100%% sure\n"), "100% sure\n"},
        {"a conversion between literals", QARMSG_BOTH("left %d right\n", 7), "left 7 right\n"},
        {"a conversion alone", QARMSG_BOTH("%s", "50% off\n"), "50% off\n"},
        {"a conversion at the end", QARMSG_BOTH("ends in %c", '%'), "ends in %"},
        // past the argument registers, of both kinds, onto the stack
        {"every argument register",
         QARMSG_BOTH("%d %d %d %d %d %d %d|%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", 1, 2, 3,
                     4, 5, 6, 7, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5),
         "1 2 3 4 5 6 7|0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5\n"},
    };
    collectTraces();
    collectDumps();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        traces.clear();
        dumps.clear();
        c.call(ZkdgGetDiagnostics(0));
        EXPECT_EQ(traces, std::vector<std::string>{c.text});
        EXPECT_EQ(dumps, (std::vector<DumpRecord>{{"Module.cpp", 9, c.text}}));
    }
}
#undef QARMSG_BOTH
#undef QARMSG_HUNDRED
#undef QARMSG_TEN

// A sized sink, as the C interface sets one, gets each text with its size,
// whether it needed formatting or not, and is replaced and removed as any
// sink.
namespace {
std::vector<std::string> g_sized;
} // namespace

TEST_F(StandIn, SizedSinkGetsEachTextWithItsSize) {
    g_sized.clear();
    EXPECT_TRUE(ZkdgSetTraceSink(zkdg::SizedSink{[](const char* text, std::size_t size) {
        g_sized.emplace_back(text, size);
        EXPECT_EQ(std::string(text).size(), size);
    }}));
    ZkdgTrace("as it stands\n");
    ZkdgTrace("%d formatted\n", 12);
    const std::string big(600, 'b');
    ZkdgTrace("%s\n", big.c_str());
    collectTraces();
    ZkdgTrace("to the next sink\n");
    EXPECT_EQ(g_sized, (std::vector<std::string>{"as it stands\n", "12 formatted\n", big + "\n"}));
    EXPECT_EQ(traces, std::vector<std::string>{"to the next sink\n"});
}

// The search of a format for its first '%' reads it in aligned blocks: a
// format at each alignment, its '%' (written "%%", which prints as one) at
// each place of the blocks or none, reaches a sized sink as it prints, with
// its size.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
TEST_F(StandIn, FormatsAtEveryAlignment) {
    EXPECT_TRUE(ZkdgSetTraceSink(zkdg::SizedSink{
        [](const char* text, std::size_t size) { g_sized.emplace_back(text, size); }}));
    constexpr std::size_t kLongest = 40;
    alignas(16) char bytes[16 + kLongest + 2];
    for (std::size_t align = 0; align < 16; ++align) {
        for (std::size_t size = 0; size <= kLongest; ++size) {
            // where the '%' stands, size for none
            for (std::size_t at = 0; at <= size; ++at) {
                const std::string prints =
                    std::string(size, 'a').replace(at, at < size ? 1 : 0, at < size ? "%" : "");
                std::string format = prints;
                if (at < size)
                    format.insert(at, "%");
                std::memcpy(bytes + align, format.c_str(), format.size() + 1);
                g_sized.clear();
                ZkdgTrace(bytes + align);
                ASSERT_EQ(g_sized, std::vector<std::string>{prints})
                    << "at alignment " << align << ", '%' at " << at << " of " << size;
            }
        }
    }
}
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(StandIn, SinksAreReplacedAndRemoved) {
    std::vector<std::string> first;
    EXPECT_TRUE(ZkdgSetTraceSink([&](const char* t) { first.emplace_back(t); }));
    ZkdgTrace("a\n");
    collectTraces();
    ZkdgTrace("b\n");
    EXPECT_TRUE(ZkdgSetTraceSink(std::function<void(const char*)>()));
    ZkdgTrace("c\n");
    collectTraces();
    EXPECT_TRUE(ZkdgSetTraceSink(nullptr));
    ZkdgTrace("d\n");
    EXPECT_EQ(first, std::vector<std::string>{"a\n"});
    EXPECT_EQ(traces, std::vector<std::string>{"b\n"});
}

TEST_F(StandIn, DiagnosticsObjectOnlyWhileADumpSinkIsSet) {
    EXPECT_EQ(ZkdgGetDiagnostics(0), nullptr);
    collectDumps();
    CZkDiagnostic* diag = ZkdgGetDiagnostics(0);
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(ZkdgGetDiagnostics(0), diag);
    ZkdgSetDumpSink(std::function<void(const char*, int, const char*)>());
    ZkdgTrace("next trace point\n");
    EXPECT_EQ(ZkdgGetDiagnostics(0), nullptr);
    collectDumps();
    ZkdgSetDumpSink(nullptr);
    ZkdgTrace("next trace point\n");
    EXPECT_EQ(ZkdgGetDiagnostics(0), nullptr);
}

// A trace point tests only its first fetch: once handed out, the object stays
// until the thread's next trace point, whoever removes the dump sink meanwhile.
TEST_F(StandIn, ObjectStaysForTheTracePointInProgress) {
    collectDumps();
    ZkdgSetDumping(4740, true);
    ZkdgTrace("trace point\n");
    CZkDiagnostic* diag = ZkdgGetDiagnostics(0);
    ASSERT_NE(diag, nullptr);
    ZkdgSetDumpSink(nullptr);
    ASSERT_EQ(ZkdgGetDiagnostics(0), diag);
    EXPECT_NE(ZkdgGetDiagnostics(0)->IsDumping(4740), 0);
    ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "Module.cpp", 1, "dropped\n");
    EXPECT_TRUE(dumps.empty());
    ZkdgTrace("next trace point\n");
    EXPECT_EQ(ZkdgGetDiagnostics(0), nullptr);
}

TEST_F(StandIn, DumpingIsOnOnlyForTheIdsTurnedOn) {
    collectDumps();
    const CZkDiagnostic* diag = ZkdgGetDiagnostics(0);
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(diag->IsDumping(4740), 0);

    ZkdgSetDumping(4740, true);
    ZkdgSetDumping(0, true);
    ZkdgSetDumping(0xFFFFFFFFu, true);
    ZkdgSetDumping(4740, true); // twice is still once
    EXPECT_NE(diag->IsDumping(4740), 0);
    EXPECT_NE(diag->IsDumping(0), 0);
    EXPECT_NE(diag->IsDumping(0xFFFFFFFFu), 0);
    EXPECT_EQ(diag->IsDumping(1), 0);
    EXPECT_EQ(diag->IsDumping(4741), 0);

    ZkdgSetDumping(4740, false);
    ZkdgSetDumping(1, false); // never on
    EXPECT_EQ(diag->IsDumping(4740), 0);
    EXPECT_NE(diag->IsDumping(0), 0);
    ZkdgSetDumping(0, false);
    EXPECT_EQ(diag->IsDumping(0), 0);
}

TEST_F(StandIn, DumpHandsFileLineAndTextToTheSink) {
    collectDumps();
    CZkDiagnostic* diag = ZkdgGetDiagnostics(0);
    ASSERT_NE(diag, nullptr);
    const std::string big(700, 'y');
    ZkdgDumpFormatString(diag, "Module.cpp", 77, "dump %s %d\n", "it", 5);
    ZkdgDumpFormatString(diag, "Module.cpp", 78, "%s\n", big.c_str());
    EXPECT_EQ(dumps, (std::vector<DumpRecord>{{"Module.cpp", 77, "dump it 5\n"},
                                              {"Module.cpp", 78, big + "\n"}}));

    ZkdgSetDumpSink(nullptr);
    ZkdgDumpFormatString(diag, "Module.cpp", 79, "dropped\n");
    EXPECT_EQ(dumps.size(), 2u);
}

// Whatever a sink calls on its own thread, nothing deadlocks or recurses: its
// traces and dumps are dropped, and a sink it replaces, itself included, is
// destroyed once the call returns.
TEST_F(StandIn, CallsFromInsideASinkNeitherRecurseNorDeadlock) {
    std::vector<std::string> log;
    const struct {
        const char* name;
        std::function<void(Host)> inside;
        std::vector<std::string> log;
        bool hostGone;
    } cases[] = {
        {"traces", [](Host) { ZkdgTrace("inner\n"); }, {"first:outer\n", "first:after\n"}, false},
        {"dumps",
         [](Host) { ZkdgDumpFormatString(ZkdgGetDiagnostics(0), "Module.cpp", 2, "inner\n"); },
         {"first:outer\n", "first:after\n"},
         false},
        {"replaces its sink",
         [&log](Host host) { setSink(host, log, "second:"); },
         {"first:outer\n", "second:after\n"},
         true},
        {"removes its sink", [](Host host) { removeSink(host); }, {"first:outer\n"}, true},
        {"removes the other sink",
         [](Host host) { removeSink(other(host)); },
         {"first:outer\n", "first:after\n"},
         false},
    };
    for (const auto& c : cases) {
        for (Host host : {Host::Trace, Host::Dump}) {
            SCOPED_TRACE(std::string(c.name) + (host == Host::Trace ? " (trace)" : " (dump)"));
            log.clear();
            setSink(other(host), log, "other:");
            auto held = std::make_shared<int>(0);
            const std::weak_ptr<int> watch = held;
            const auto& inside = c.inside;
            setSink(
                host, log, "first:", [&inside, host] { inside(host); }, std::move(held));
            callSink(host, "outer\n");
            EXPECT_EQ(watch.expired(), c.hostGone);
            callSink(host, "after\n");
            EXPECT_EQ(log, c.log);
            reset();
            EXPECT_TRUE(watch.expired());
        }
    }
}

// A sink's destructor may trace and set sinks, whether a setter on another
// call destroys it or its own call does, once it has replaced itself: the
// destructor runs with no lock held and outside any sink call.
TEST_F(StandIn, SinkDestructorMayTraceAndSetSinks) {
    struct OnDestroy {
        ~OnDestroy() {
            ZkdgTrace("destroyed\n");
            ZkdgSetDumpSink([](const char*, int, const char*) {});
        }
    };
    for (const bool fromInside : {false, true}) {
        SCOPED_TRACE(fromInside ? "by its own call" : "by a setter");
        reset();
        traces.clear();
        auto gone = std::make_shared<OnDestroy>();
        ZkdgSetTraceSink([this, gone, fromInside](const char*) {
            if (fromInside)
                collectTraces();
        });
        gone.reset();
        if (fromInside)
            ZkdgTrace("replace yourself\n");
        else
            collectTraces();
        EXPECT_EQ(traces, std::vector<std::string>{"destroyed\n"});
        EXPECT_NE(ZkdgGetDiagnostics(0), nullptr);
    }
}
