// Builds and parses on many threads at once, as a host that serves many
// connections does: each thread has its own record and text, and each is
// pinned to a CPU of its own. With no sink, with a trace sink that counts, and
// with trace and dump sinks and dumping on; beside them the parse's floor.
// Its words (floor) are those of the glossary in docs/design.md.
#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QarMsgBuilder.h>
#include <QarMsgDiag.h>
#include <QarMsgParser.h>
#include <zkdg61.h>

#include "BenchSupport.h"

namespace {

using bench::Kind;

enum Sinks : std::int64_t { kNoSink, kCountingTrace, kTraceAndDump };

// The sinks count on their own thread, so that they share nothing themselves.
thread_local std::uint64_t t_calls = 0;

void setSinks(const benchmark::State& state) {
    const auto sinks = static_cast<Sinks>(state.range(1));
    if (sinks != kNoSink)
        ZkdgSetTraceSink([](const char*) { ++t_calls; });
    if (sinks == kTraceAndDump) {
        ZkdgSetDumpSink([](const char*, int, const char*) { ++t_calls; });
        ZkdgSetDumping(DIAG_DUMP_ID, true);
    }
}

void clearSinks(const benchmark::State&) {
    ZkdgSetDumping(DIAG_DUMP_ID, false);
    ZkdgSetDumpSink(nullptr);
    ZkdgSetTraceSink(nullptr);
}

// The CPUs the program was started on, in order.
const std::vector<std::size_t>& startCpus() {
    static const std::vector<std::size_t> cpus = [] {
        std::vector<std::size_t> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    list.push_back(cpu);
        return list;
    }();
    return cpus;
}

// Pins the calling thread to the index-th CPU while it lives. The first
// worker is the program's main thread, which gets its CPUs back.
class Pinned {
public:
    explicit Pinned(int index) {
        pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_);
        const std::vector<std::size_t>& cpus = startCpus();
        if (cpus.empty())
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[static_cast<std::size_t>(index) % cpus.size()], &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~Pinned() { pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_); }
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;

private:
    cpu_set_t saved_;
};

void finish(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
}

void BM_ThreadsBuild(benchmark::State& state) {
    const Pinned pinned(state.thread_index());
    const std::unique_ptr<tagBCMSG> record = bench::makeRecord(
        Kind::Broadcast, bench::payload(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        std::string text;
        CQarMsgBuilder builder(record.get());
        benchmark::DoNotOptimize(builder.bBuildMessage(text));
        benchmark::DoNotOptimize(text.data());
    }
    finish(state);
}

void BM_ThreadsParse(benchmark::State& state) {
    const Pinned pinned(state.thread_index());
    const std::string text = bench::messageText(
        Kind::Broadcast, bench::payload(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        CQarMsgParser parser(text);
        const std::unique_ptr<tagBCMSG> record(parser.lpParseMsg());
        benchmark::DoNotOptimize(record.get());
    }
    finish(state);
}

// The floor of a parse on each thread, with no library code at all. It
// shares nothing either, so its efficiency is what the machine gives any such
// work at the time.
void BM_ThreadsFloor(benchmark::State& state) {
    const Pinned pinned(state.thread_index());
    const std::string data = bench::payload(static_cast<std::size_t>(state.range(0)));
    const std::string text = bench::messageText(Kind::Broadcast, data);
    const std::size_t start = text.find(data);
    for (auto _ : state)
        bench::parseFloor(Kind::Broadcast, text, start, data.size());
    finish(state);
}

// on 1, 2, 4 and 8 threads and on all CPUs but one
void threadCounts(benchmark::internal::Benchmark* b) {
    const int most = static_cast<int>(startCpus().size()) - 1;
    for (int threads : {1, 2, 4, 8})
        if (threads == 1 || threads <= most)
            b->Threads(threads);
    if (most > 8)
        b->Threads(most);
    b->UseRealTime();
}

// 16 B and 4 KiB, each with every set of sinks
void threadCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "sinks"});
    for (std::int64_t bytes : {16, 4 << 10})
        for (std::int64_t sinks : {kNoSink, kCountingTrace, kTraceAndDump})
            b->Args({bytes, sinks});
    threadCounts(b);
    b->Setup(setSinks)->Teardown(clearSinks);
}

BENCHMARK(BM_ThreadsBuild)->Apply(threadCases);
BENCHMARK(BM_ThreadsParse)->Apply(threadCases);
BENCHMARK(BM_ThreadsFloor)->ArgName("bytes")->Arg(16)->Arg(4 << 10)->Apply(threadCounts);

} // namespace
