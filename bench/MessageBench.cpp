// The library's own cases: build and parse of broadcast and state messages,
// targets messages, and a build with and without a trace sink.
#include <memory>
#include <string>
#include <vector>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>
#include <zkdg61.h>

#include "BenchSupport.h"

namespace {

using bench::Kind;

// A fresh output text each time, as a sender would have.
void buildFrom(benchmark::State& state, const tagBCMSG& record) {
    std::string sample;
    CQarMsgBuilder(&record).bBuildMessage(sample);
    bench::run(state, sample.size(), [&record] {
        std::string text;
        CQarMsgBuilder builder(&record);
        benchmark::DoNotOptimize(builder.bBuildMessage(text));
        benchmark::DoNotOptimize(text.data());
    });
}

void BM_Build(benchmark::State& state, Kind kind) {
    const std::unique_ptr<tagBCMSG> record =
        bench::makeRecord(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    buildFrom(state, *record);
}

// Parser constructed from the text, record returned and destroyed.
void BM_Parse(benchmark::State& state, Kind kind) {
    const std::string text =
        bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    bench::run(state, text.size(), [&text] {
        CQarMsgParser parser(text);
        const std::unique_ptr<tagBCMSG> record(parser.lpParseMsg());
        benchmark::DoNotOptimize(record.get());
    });
}

// The same, with the text moved into the parser, as a host does with a text
// that it has just received; the receiving is timed too (see runReceived).
void BM_ParseMoved(benchmark::State& state, Kind kind) {
    const std::string text =
        bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    bench::runReceived(state, text, [](std::string& received) {
        CQarMsgParser parser(std::move(received));
        const std::unique_ptr<tagBCMSG> record(parser.lpParseMsg());
        benchmark::DoNotOptimize(record.get());
    });
}

BENCHMARK_CAPTURE(BM_Build, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_Build, stat, Kind::State)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_Parse, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_Parse, stat, Kind::State)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_ParseMoved, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_ParseMoved, stat, Kind::State)->Apply(bench::payloadSizes);

// Add Targets with state.range(0) names of 16 bytes each.
void BM_BuildTargets(benchmark::State& state) {
    tagTARGETSMSG record;
    record.iMsgType = BCMSG_ADDTARGETS;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        record.saTargets.push_back("target-" + std::to_string(100000000 + i));
    buildFrom(state, record);
}
BENCHMARK(BM_BuildTargets)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// A 16 B broadcast build with no trace sink, and with one that discards: the
// difference is what handing the trace to a host's sink costs.
void BM_TraceBuild(benchmark::State& state, bool withSink) {
    if (withSink)
        ZkdgSetTraceSink([](const char*) {});
    const std::unique_ptr<tagBCMSG> record = bench::makeRecord(Kind::Broadcast, bench::payload(16));
    buildFrom(state, *record);
    ZkdgSetTraceSink(nullptr);
}
BENCHMARK_CAPTURE(BM_TraceBuild, no_sink, false);
BENCHMARK_CAPTURE(BM_TraceBuild, discarding_sink, true);

} // namespace
