// The C interface called as a host's thread ends: from the host's own
// thread cleanup, which may run before or after the library's (a key
// destructor, a fiber-local callback, a thread_local's destructor), after
// the thread made traces past the last trace's bound; and a sink that ends
// its thread. Under AddressSanitizer in CI, where a call
// into freed state fails the run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "LastTrace.h"
#include "qarmsg61c.h"

namespace {

constexpr int kBroadcastCode = 100;
const std::string kBroadcast = "<msg><bcst><ndat>hello</ndat></bcst></msg>";
// refused with a trace of its payload, past the last trace's bound
const std::string kLongPayload(2 * QARMSG_LAST_TRACE_MAX, 'x');
const std::string kLongRefused = "<msg><bcst>" + kLongPayload + "</bcst></msg>";
const std::string kLongTraces = "lpParseMsg - Broadcast message\n"
                                "iGetNextTagType - ERROR no valid tag type found in...\n" +
                                kLongPayload +
                                "\n\nlpParseMsg - FAILED to parse Broadcast message\n";

// What the calls made from a thread's cleanup gave: a failure each, empty
// when all is well. A call may keep no trace there, but never another's.
struct Cleanup {
    std::string failures;

    void expect(bool ok, const char* what) {
        if (!ok)
            failures += std::string(what) + "; ";
    }
    void expectTrace(const std::string& traces, const char* what) {
        const std::string t = lastTrace();
        if (!t.empty() && !keptOf(t, traces))
            failures += std::string(what) + " left the trace \"" + t + "\"; ";
    }

    // a build, a parse and a read, and a long trace once more
    void run() {
        qarmsg_record* rec = nullptr;
        qarmsg_text text{};
        expect(qarmsg_record_new(kBroadcastCode, &rec) == QARMSG_OK &&
                   qarmsg_record_set(rec, QARMSG_FIELD_DATA, "hello", 5) == QARMSG_OK,
               "record");
        expect(qarmsg_build(rec, &text) == QARMSG_OK &&
                   std::string(text.data, text.size) == kBroadcast,
               "build");
        expectTrace("MsgBuilder - Building Broadcast message\n", "build");
        qarmsg_text_free(&text);
        qarmsg_record_free(rec);

        for (auto read : {&qarmsg_parse, &qarmsg_read}) {
            qarmsg_record* back = nullptr;
            expect(read(kBroadcast.data(), kBroadcast.size(), &back) == QARMSG_OK &&
                       qarmsg_record_code(back) == kBroadcastCode,
                   read == &qarmsg_parse ? "parse" : "read");
            expectTrace(read == &qarmsg_parse ? "lpParseMsg - Broadcast message\n"
                                              : "lpReadMsg - Broadcast message\n",
                        read == &qarmsg_parse ? "parse" : "read");
            qarmsg_record_free(back);
        }
        qarmsg_record* none = nullptr;
        expect(qarmsg_parse(kLongRefused.data(), kLongRefused.size(), &none) == QARMSG_REFUSED,
               "long parse");
        expectTrace(kLongTraces, "long parse");
    }
};

// The thread's own calls before it ends: traces past the bound, cut.
void traceLong() {
    qarmsg_record* none = nullptr;
    ASSERT_EQ(qarmsg_parse(kLongRefused.data(), kLongRefused.size(), &none), QARMSG_REFUSED);
}

// A host's thread_local whose destructor calls the library.
struct CallsAtThreadEnd {
    Cleanup* cleanup = nullptr;
    ~CallsAtThreadEnd() {
        if (cleanup != nullptr)
            cleanup->run();
    }
};

TEST(CThreadEnd, CallsFromAThreadLocalDestructor) {
    // the host's thread_local made after the library's state, and before it
    for (const bool hostFirst : {false, true}) {
        Cleanup cleanup;
        std::thread([&cleanup, hostFirst] {
            if (!hostFirst)
                traceLong();
            thread_local CallsAtThreadEnd host;
            host.cleanup = &cleanup;
            if (hostFirst)
                traceLong();
        }).join();
        EXPECT_EQ(cleanup.failures, "") << (hostFirst ? "host's made first" : "library's first");
    }
}

#if defined(_WIN32)
// A host's fiber-local callback, whose order among the library's is
// Windows' own.
void NTAPI runCleanup(void* cleanup) {
    static_cast<Cleanup*>(cleanup)->run();
}

TEST(CThreadEnd, CallsFromAFiberLocalCallback) {
    traceLong(); // the library's slots first
    const DWORD slot = FlsAlloc(&runCleanup);
    ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
    Cleanup cleanup;
    std::thread([&cleanup, slot] {
        traceLong();
        FlsSetValue(slot, &cleanup);
    }).join();
    FlsFree(slot);
    EXPECT_EQ(cleanup.failures, "");
}
#else
void runCleanup(void* cleanup) {
    static_cast<Cleanup*>(cleanup)->run();
}

TEST(CThreadEnd, CallsFromAKeyDestructor) {
    // the host's key made after the library's, which glibc then destroys
    // first: the host's calls find the state freed
    traceLong();
    pthread_key_t key{};
    ASSERT_EQ(pthread_key_create(&key, &runCleanup), 0);
    Cleanup cleanup;
    std::thread([&cleanup, key] {
        traceLong();
        pthread_setspecific(key, &cleanup);
    }).join();
    pthread_key_delete(key);
    EXPECT_EQ(cleanup.failures, "");
}
#endif

#if defined(__GLIBC__)
// A sink that ends the thread that traces, the worker alone.
thread_local bool t_endInSink = false;
std::atomic<int> g_traces{0};

void QARMSG_CALL endingSink(void*, const char*) {
    ++g_traces;
    if (t_endInSink)
        pthread_exit(nullptr);
}

TEST(CThreadEnd, ASinkThatEndsItsThread) {
    ASSERT_EQ(qarmsg_set_trace_sink(&endingSink, nullptr, nullptr), QARMSG_OK);
    for (auto read : {&qarmsg_parse, &qarmsg_read}) {
        std::atomic<bool> returned{false};
        std::thread([&returned, read] {
            t_endInSink = true;
            qarmsg_record* rec = nullptr;
            read(kLongRefused.data(), kLongRefused.size(), &rec);
            returned = true;
        }).join();
        EXPECT_FALSE(returned) << "the call came back from a thread that had ended";
    }
    // the sink's store holds nothing of the ended threads: the sink is still
    // called, and a setter, which waits for its calls, returns
    const int before = g_traces.load();
    qarmsg_record* rec = nullptr;
    EXPECT_EQ(qarmsg_read(kBroadcast.data(), kBroadcast.size(), &rec), QARMSG_OK);
    qarmsg_record_free(rec);
    EXPECT_GT(g_traces.load(), before);
    EXPECT_EQ(lastTrace(), "lpReadMsg - Broadcast message\n");
    auto removed = std::async(std::launch::async,
                              [] { return qarmsg_set_trace_sink(nullptr, nullptr, nullptr); });
    if (removed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fputs("the setter waits for a call of an ended thread\n", stderr);
        std::abort();
    }
    EXPECT_EQ(removed.get(), QARMSG_OK);
}
#endif

} // namespace
