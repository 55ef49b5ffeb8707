// What the benchmark files share: the sizes, the texts and the counters.
// Its words (floor) are those of the glossary in docs/design.md.
#ifndef QARMSG61_BENCH_BENCHSUPPORT_H
#define QARMSG61_BENCH_BENCHSUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QarMsgRecords.h>
#include <benchmark/benchmark.h>

#include "AllocCounter.h"

namespace bench {

enum class Kind { Broadcast, State };

// payload sizes of the message cases: 0 B to 1 MiB
void payloadSizes(benchmark::internal::Benchmark* b);
// sizes of the hostile texts: 256 KiB, 1 MiB, 4 MiB
void hostileSizes(benchmark::internal::Benchmark* b);

// n bytes of printable text with no "<" and nothing XML would escape
std::string payload(std::size_t n);
// A broadcast or state record with that payload, moved in. Inline, since the
// parse floor times it: copied first, as the leanest parse would.
inline std::unique_ptr<tagBCMSG> makeRecord(Kind kind, std::string data) {
    if (kind == Kind::Broadcast) {
        auto r = std::make_unique<tagBROADCASTMSG>();
        r->iMsgType = BCMSG_BROADCAST;
        r->strData = std::move(data);
        return r;
    }
    auto r = std::make_unique<tagSTATEMSG>();
    r->iMsgType = BCMSG_STATE;
    r->strState = std::move(data);
    return r;
}
// the builder's text of that record
std::string messageText(Kind kind, const std::string& data);

// The floor of a parse, what any parse that returns the record must do at the
// least: copy the text, create the record and copy the payload (the size
// bytes at start) into it, with no reading of the text at all.
inline void parseFloor(Kind kind, const std::string& text, std::size_t start, std::size_t size) {
    const std::string copy(text);
    const std::unique_ptr<tagBCMSG> record =
        makeRecord(kind, std::string(copy.data() + start, size));
    benchmark::DoNotOptimize(record.get());
}

// The allocations of one operation, counted on a run of its own outside the
// timed loop, where the benchmark framework allocates too.
template <class Op> std::size_t allocationsOf(Op&& op) {
    op(); // a first run may set up what later runs reuse
    const std::size_t before = allocationCount();
    op();
    return allocationCount() - before;
}

// Times op, reporting the bytes processed and the allocations, both per
// operation.
template <class Op> void run(benchmark::State& state, std::size_t bytesPerOp, Op&& op) {
    const std::size_t allocs = allocationsOf(op);
    for (auto _ : state)
        op();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytesPerOp));
    state.counters["allocs"] = static_cast<double>(allocs);
}

// Texts up to this size come from the heap's per-thread cache and go back to
// it: glibc's holds chunks up to 1032 bytes, seven of each size.
constexpr std::size_t kCachedTextSize = 1024;

// Times op on a text that has just been received, as a host hands over a
// text it has read: op(std::string&) may take the text over, and the
// allocations reported are op's own. Large texts are copied outside the timed
// loop, a batch of about 1 MiB at a time. Small ones are received inside it,
// and the counter receive_timed says so: a batch made ahead would free more
// texts at once than the per-thread cache holds, which a host receiving one
// at a time does not do, and a pause of the clock costs more than a small
// parse. BM_Receive times the receiving alone, for the results to subtract.
template <class Op> void runReceived(benchmark::State& state, const std::string& text, Op&& op) {
    std::string one = text;
    op(one);
    one = text;
    const std::size_t before = allocationCount();
    op(one);
    const std::size_t allocs = allocationCount() - before;

    const bool receiveTimed = text.size() <= kCachedTextSize;
    if (receiveTimed) {
        for (auto _ : state) {
            std::string received(text);
            op(received);
        }
    } else {
        const std::size_t batch = std::max<std::size_t>((std::size_t{1} << 20) / text.size(), 1);
        std::vector<std::string> texts(batch);
        while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(batch))) {
            state.PauseTiming();
            for (std::string& t : texts)
                t = text;
            state.ResumeTiming();
            for (std::string& t : texts)
                op(t);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["allocs"] = static_cast<double>(allocs);
    state.counters["receive_timed"] = receiveTimed ? 1.0 : 0.0;
}

} // namespace bench

#endif
