// The C interface beside the C++ calls it wraps, in the same configuration:
// with no trace sink and keeping the last trace off, and with a sink that
// discards each trace and keeping on. The C library carries its own zkdg61,
// so a sink set here in the C++ library's zkdg61 is not the C library's.
// The 16 B build's C++ side is BM_TraceBuild.
#include <memory>
#include <string>

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <qarmsg61c.h>
#include <zkdg61.h>

#include "BenchSupport.h"

namespace {

using bench::Kind;

enum class Trace { Off, On };

// The C++ library's trace sink for the case, removed again when it ends.
class CxxSink {
public:
    explicit CxxSink(Trace trace) {
        if (trace == Trace::On)
            ZkdgSetTraceSink([](const char*) {});
    }
    ~CxxSink() { ZkdgSetTraceSink(nullptr); }
    CxxSink(const CxxSink&) = delete;
    CxxSink& operator=(const CxxSink&) = delete;
};

// Keeping the last trace in the C library for the case, on again when it
// ends, as the library starts.
class CKeep {
public:
    explicit CKeep(Trace trace) { qarmsg_keep_last_trace(trace == Trace::On ? 1 : 0); }
    ~CKeep() { qarmsg_keep_last_trace(1); }
    CKeep(const CKeep&) = delete;
    CKeep& operator=(const CKeep&) = delete;
};

std::string broadcastText(const benchmark::State& state) {
    return bench::messageText(Kind::Broadcast,
                              bench::payload(static_cast<std::size_t>(state.range(0))));
}

// A C record of the broadcast with that payload.
qarmsg_record* cBroadcast(const std::string& data) {
    qarmsg_record* rec = nullptr;
    qarmsg_record_new(BCMSG_BROADCAST, &rec);
    qarmsg_record_set(rec, QARMSG_FIELD_DATA, data.data(), data.size());
    return rec;
}

// As BM_TraceBuild, the text freed each time. Its text comes from malloc,
// which the allocations reported do not count.
void BM_CBuild(benchmark::State& state, Trace trace) {
    const CKeep keep(trace);
    const std::string data = bench::payload(static_cast<std::size_t>(state.range(0)));
    qarmsg_record* rec = cBroadcast(data);
    bench::run(state, bench::messageText(Kind::Broadcast, data).size(), [rec] {
        qarmsg_text text;
        benchmark::DoNotOptimize(qarmsg_build(rec, &text));
        benchmark::DoNotOptimize(text.data);
        qarmsg_text_free(&text);
    });
    qarmsg_record_free(rec);
}

// The C++ calls of a text, as BM_Parse: the text copied in, the record made
// and destroyed.
template <class Reader, tagBCMSG* (Reader::*Read)()>
void cxxReadWith(benchmark::State& state, Trace trace) {
    const CxxSink sink(trace);
    const std::string text = broadcastText(state);
    bench::run(state, text.size(), [&text] {
        Reader reader(text);
        const std::unique_ptr<tagBCMSG> record((reader.*Read)());
        benchmark::DoNotOptimize(record.get());
    });
}

void BM_TraceParse(benchmark::State& state, Trace trace) {
    cxxReadWith<CQarMsgParser, &CQarMsgParser::lpParseMsg>(state, trace);
}

void BM_TraceRead(benchmark::State& state, Trace trace) {
    cxxReadWith<CQarMsgReader, &CQarMsgReader::lpReadMsg>(state, trace);
}

// The C calls of a text: the parse copies it in as the C++ calls do, the
// read reads it where it lies.
template <int (*Call)(const char*, size_t, qarmsg_record**)>
void cReadWith(benchmark::State& state, Trace trace) {
    const CKeep keep(trace);
    const std::string text = broadcastText(state);
    bench::run(state, text.size(), [&text] {
        qarmsg_record* rec = nullptr;
        benchmark::DoNotOptimize(Call(text.data(), text.size(), &rec));
        benchmark::DoNotOptimize(rec);
        qarmsg_record_free(rec);
    });
}

void BM_CParse(benchmark::State& state, Trace trace) {
    cReadWith<qarmsg_parse>(state, trace);
}

void BM_CRead(benchmark::State& state, Trace trace) {
    cReadWith<qarmsg_read>(state, trace);
}

BENCHMARK_CAPTURE(BM_CBuild, keep_off, Trace::Off)->Arg(16);
BENCHMARK_CAPTURE(BM_CBuild, keep_on, Trace::On)->Arg(16);
BENCHMARK_CAPTURE(BM_TraceParse, no_sink, Trace::Off)->Arg(16);
BENCHMARK_CAPTURE(BM_TraceParse, discarding_sink, Trace::On)->Arg(16);
BENCHMARK_CAPTURE(BM_CParse, keep_off, Trace::Off)->Arg(16);
BENCHMARK_CAPTURE(BM_CParse, keep_on, Trace::On)->Arg(16);

// a small read, and large ones, where copying the text in would be a pass
// over memory of its own
void readSizes(benchmark::internal::Benchmark* b) {
    for (const int size : {16, 64 << 10, 1 << 20, 4 << 20})
        b->Arg(size);
}

BENCHMARK_CAPTURE(BM_TraceRead, no_sink, Trace::Off)->Apply(readSizes);
BENCHMARK_CAPTURE(BM_TraceRead, discarding_sink, Trace::On)->Apply(readSizes);
BENCHMARK_CAPTURE(BM_CRead, keep_off, Trace::Off)->Apply(readSizes);
BENCHMARK_CAPTURE(BM_CRead, keep_on, Trace::On)->Apply(readSizes);

} // namespace
