// Many threads build, read and parse through the C interface, each with
// records of its own, while another thread keeps replacing and removing the
// host's trace and dump sinks and switching dumping. Each sink's user counts
// the calls it has in flight: its release must come exactly once, after its
// last call, and no call may come after it. Some trace sinks remove the dump
// sink from inside their call, so that releases also come from the thread
// whose call held the sink last.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LastTrace.h"
#include "Workers.h"
#include "qarmsg61c.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 2000;
constexpr long kMostChanges = 20000;

struct SinkUser {
    bool removesDumpSink = false;
    std::atomic<int> inFlight{0};
    std::atomic<int> releases{0};
    std::atomic<bool> calledAfterRelease{false};
    std::atomic<bool> releasedInCall{false};
    std::atomic<bool> removed{false};
};

// the part of every call: counted in flight, never after the release
void enter(SinkUser& u) {
    ++u.inFlight;
    if (u.releases.load() != 0)
        u.calledAfterRelease = true;
    std::this_thread::yield(); // a longer call, for the setter to wait on
}

void QARMSG_CALL onTrace(void* user, const char*) {
    auto& u = *static_cast<SinkUser*>(user);
    enter(u);
    if (u.removesDumpSink && !u.removed.exchange(true))
        qarmsg_set_dump_sink(nullptr, nullptr, nullptr);
    --u.inFlight;
}

void QARMSG_CALL onDump(void* user, const char*, int, const char*) {
    auto& u = *static_cast<SinkUser*>(user);
    enter(u);
    --u.inFlight;
}

void QARMSG_CALL onRelease(void* user) {
    auto& u = *static_cast<SinkUser*>(user);
    if (u.inFlight.load() != 0)
        u.releasedInCall = true;
    ++u.releases;
}

// Set while another thread switches keeping on and off: a call's last trace
// may then hold only some of its traces, or none, but never another call's.
std::atomic<bool> g_keepingSwitches{false};

bool lastTraceIs(const std::string& want) {
    const char* text = nullptr;
    std::size_t size = 0;
    if (qarmsg_last_trace(&text, &size) != QARMSG_OK)
        return false;
    const std::string last(text, size);
    return last == want || (g_keepingSwitches.load() && linesWithin(last, want));
}

bool holds(const qarmsg_record* rec, int code, int field, const std::string& payload) {
    const char* data = nullptr;
    std::size_t size = 0;
    return qarmsg_record_code(rec) == code &&
           qarmsg_record_get(rec, field, 0, &data, &size) == QARMSG_OK &&
           std::string(data, size) == payload;
}

// One round of a worker: a broadcast or a state built, read and parsed back,
// a refused read, and a refused parse of several traces, each with its own
// last trace whatever the sinks do.
// Returns the number of broken results.
int oneRound(int worker, int round) {
    const bool state = round % 2 != 0;
    const int code = state ? 200 : 100;
    const int field = state ? QARMSG_FIELD_STATE : QARMSG_FIELD_DATA;
    const char* const name = state ? "State change" : "Broadcast";
    // long payloads make long traces of the refused parse
    const std::string payload = "w" + std::to_string(worker) + "r" + std::to_string(round) +
                                std::string(static_cast<std::size_t>(round % 3) * 300, 'p');
    int broken = 0;

    qarmsg_record* rec = nullptr;
    qarmsg_text text{nullptr, 0};
    broken += qarmsg_record_new(code, &rec) != QARMSG_OK;
    broken += qarmsg_record_set(rec, field, payload.data(), payload.size()) != QARMSG_OK;
    broken += qarmsg_build(rec, &text) != QARMSG_OK;
    broken += !lastTraceIs("MsgBuilder - Building " + std::string(name) + " message\n");

    qarmsg_record* back = nullptr;
    broken += qarmsg_read(text.data, text.size, &back) != QARMSG_OK;
    broken += !lastTraceIs("lpReadMsg - " + std::string(name) + " message\n");
    broken += !holds(back, code, field, payload);
    qarmsg_record_free(back);

    broken += qarmsg_parse(text.data, text.size, &back) != QARMSG_OK;
    broken +=
        !lastTraceIs(state ? "lpParseMsg - State message\n" : "lpParseMsg - Broadcast message\n");
    broken += !holds(back, code, field, payload);
    qarmsg_record_free(back);

    broken += qarmsg_read(text.data, text.size - 1, &back) != QARMSG_REFUSED || back != nullptr;
    broken += !lastTraceIs("lpReadMsg - Not a message: it does not end with </msg>\n");

    // the payload in place of a tag
    const std::string untagged = "<msg><bcst>" + payload + "</bcst></msg>";
    broken += qarmsg_parse(untagged.data(), untagged.size(), &back) != QARMSG_REFUSED;
    broken += !lastTraceIs("lpParseMsg - Broadcast message\n"
                           "iGetNextTagType - ERROR no valid tag type found in...\n" +
                           payload + "\n\nlpParseMsg - FAILED to parse Broadcast message\n");
    qarmsg_text_free(&text);
    qarmsg_record_free(rec);
    return broken;
}

TEST(CInterfaceThreads, BuildAndReadWhileSinksChange) {
    // the changer's users, kept to the end so that a late call is seen, not
    // made on freed memory
    std::vector<std::unique_ptr<SinkUser>> users;
    const auto fresh = [&users](bool removesDumpSink) {
        users.push_back(std::make_unique<SinkUser>());
        users.back()->removesDumpSink = removesDumpSink;
        return users.back().get();
    };
    ASSERT_EQ(qarmsg_set_trace_sink(onTrace, fresh(false), onRelease), QARMSG_OK);
    ASSERT_EQ(qarmsg_set_dump_sink(onDump, fresh(false), onRelease), QARMSG_OK);
    qarmsg_set_dumping(1);

    std::atomic<int> running{kWorkers};
    long changes = 0;
    std::thread changer([&] {
        do {
            switch (changes % 6) {
            case 0:
                EXPECT_EQ(qarmsg_set_trace_sink(onTrace, fresh(changes % 12 == 0), onRelease),
                          QARMSG_OK);
                break;
            case 1:
                EXPECT_EQ(qarmsg_set_dump_sink(onDump, fresh(false), onRelease), QARMSG_OK);
                break;
            case 2:
                qarmsg_set_dumping(changes % 4 == 2);
                break;
            case 3:
                EXPECT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
                break;
            case 4:
                EXPECT_EQ(qarmsg_set_dump_sink(onDump, fresh(false), onRelease), QARMSG_OK);
                break;
            default:
                EXPECT_EQ(qarmsg_set_dump_sink(nullptr, nullptr, nullptr), QARMSG_OK);
                break;
            }
            ++changes;
            std::this_thread::yield();
        } while (running.load() > 0 && changes < kMostChanges);
    });

    const int broken = runWorkers(kWorkers, kRounds, running, oneRound);
    changer.join();

    EXPECT_EQ(qarmsg_set_trace_sink(nullptr, nullptr, nullptr), QARMSG_OK);
    EXPECT_EQ(qarmsg_set_dump_sink(nullptr, nullptr, nullptr), QARMSG_OK);
    qarmsg_set_dumping(0);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(changes, 0);
    for (const auto& u : users) {
        EXPECT_EQ(u->releases.load(), 1);
        EXPECT_FALSE(u->releasedInCall.load());
        EXPECT_FALSE(u->calledAfterRelease.load());
        EXPECT_EQ(u->inFlight.load(), 0);
    }
}

TEST(CInterfaceThreads, EachLastTraceIsTheCallsOwnWhileKeepingSwitches) {
    // the workers go on past their rounds until keeping has switched often,
    // however the threads are scheduled
    constexpr long kLeastSwitches = 200;
    g_keepingSwitches = true;
    std::atomic<int> running{kWorkers};
    std::atomic<long> switches{0};
    std::thread switcher([&] {
        while (running.load() > 0) {
            EXPECT_EQ(qarmsg_keep_last_trace(static_cast<int>(switches.load() % 2)), QARMSG_OK);
            ++switches;
        }
    });
    std::atomic<int> broken{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([w, &running, &switches, &broken] {
            for (int r = 0; r < kRounds || switches.load() < kLeastSwitches; ++r)
                broken += oneRound(w, r % kRounds);
            --running;
        });
    for (std::thread& t : workers)
        t.join();
    switcher.join();
    EXPECT_EQ(qarmsg_keep_last_trace(1), QARMSG_OK);
    g_keepingSwitches = false;
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GE(switches.load(), kLeastSwitches);
}

} // namespace
