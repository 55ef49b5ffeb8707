// Many threads build and parse, each with objects of its own, while another
// thread keeps replacing the trace and dump sinks and switching dumping. The
// library shares nothing between them but the diagnostics library, whose
// calls must stay safe through every change of sink.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QarMsgBuilder.h>
#include <QarMsgDiag.h>
#include <QarMsgParser.h>
#include <zkdg61.h>

#include "Workers.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 2000;

// Builds the record and parses its text: true when what comes back is a
// record of class R whose field holds the payload again, or, for a null
// field, when nothing comes back.
template <class R>
bool roundTrips(const tagBCMSG& record, std::string R::*field, const std::string& payload) {
    std::string text;
    if (!CQarMsgBuilder(&record).bBuildMessage(text))
        return false;
    // moved in, as a host does with a text it has just received
    const std::unique_ptr<tagBCMSG> back(CQarMsgParser(std::move(text)).lpParseMsg());
    if (field == nullptr)
        return back == nullptr;
    const auto* got = dynamic_cast<const R*>(back.get());
    return got != nullptr && got->*field == payload;
}

// What one worker does in one round: a broadcast and a state there and back,
// a refused kind, and a text with no tag, whose failed scan traces it whole.
// The long payloads make traces that no longer fit a short buffer. Returns
// the number of broken results.
int oneRound(int worker, int round) {
    const std::string data = "w" + std::to_string(worker) + "r" + std::to_string(round) +
                             std::string(static_cast<std::size_t>(round % 3) * 300, 'd');

    tagBROADCASTMSG broadcast;
    broadcast.iMsgType = BCMSG_BROADCAST;
    broadcast.strData = data;
    tagSTATEMSG state;
    state.iMsgType = BCMSG_STATE;
    state.strState = data;
    tagTARGETSMSG targets;
    targets.iMsgType = BCMSG_ADDTARGETS;
    targets.saTargets = {data, data};

    int broken = 0;
    broken += !roundTrips(broadcast, &tagBROADCASTMSG::strData, data);
    broken += !roundTrips(state, &tagSTATEMSG::strState, data);
    broken += !roundTrips<tagSTATEMSG>(targets, nullptr, data);
    const std::unique_ptr<tagBCMSG> none(CQarMsgParser(data).lpParseMsg());
    broken += none != nullptr;
    return broken;
}

// A sink that holds state of its own, released when the sink is replaced.
struct Tally {
    std::atomic<long> bytes{0};
};

TEST(Threads, BuildAndParseWhileSinksChange) {
    std::atomic<int> running{kWorkers};
    std::atomic<long> changes{0};

    // A trace point fetches the diagnostics object up to three times and tests
    // only the first fetch: removing the dump sink between those fetches must
    // not leave it with a null object.
    const auto dumpInto = [](std::shared_ptr<Tally> tally) {
        ZkdgSetDumpSink([tally](const char* file, int line, const char* text) {
            tally->bytes += static_cast<long>(std::strlen(file) + std::strlen(text)) + line;
        });
    };
    dumpInto(std::make_shared<Tally>());
    std::thread changer([&] {
        for (int i = 0; running.load() > 0; ++i) {
            auto tally = std::make_shared<Tally>();
            switch (i % 4) {
            case 0:
                ZkdgSetTraceSink([tally](const char* text) {
                    tally->bytes += static_cast<long>(std::strlen(text));
                });
                break;
            case 1:
                dumpInto(tally);
                ZkdgSetDumping(DIAG_DUMP_ID, true);
                break;
            case 2:
                ZkdgSetTraceSink(nullptr);
                ZkdgSetDumping(DIAG_DUMP_ID, false);
                break;
            default:
                if (i % 8 == 3)
                    dumpInto(tally);
                else
                    ZkdgSetDumpSink(nullptr);
                ZkdgSetDumping(DIAG_DUMP_ID, true);
                break;
            }
            ++changes;
            std::this_thread::yield();
        }
    });

    const int broken = runWorkers(kWorkers, kRounds, running, oneRound);
    changer.join();

    ZkdgSetTraceSink(nullptr);
    ZkdgSetDumpSink(nullptr);
    ZkdgSetDumping(DIAG_DUMP_ID, false);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(changes.load(), 0);
}

} // namespace
