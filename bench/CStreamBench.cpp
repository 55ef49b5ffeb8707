// The C interface's stream reader as a host feeds it, over a stream of
// broadcasts back to back: one byte at a time, and in 64 KiB chunks with
// keeping off beside a host's own loop over the same chunks (each chunk
// received into its buffer, then cut with qarmsg_next_message and read with
// qarmsg_read). Bytes processed are the stream's.
#include <algorithm>
#include <string>

#include <qarmsg61c.h>

#include "BenchSupport.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 16;
// enough messages that a pass covers several chunks of the largest
constexpr std::size_t kStreamBytes = std::size_t{1} << 20;

std::string streamOf(const benchmark::State& state) {
    const std::string message = bench::messageText(
        bench::Kind::Broadcast, bench::payload(static_cast<std::size_t>(state.range(0))));
    std::string stream;
    while (stream.size() < kStreamBytes)
        stream += message;
    return stream;
}

// Takes every message the stream holds whole; the count given.
std::size_t drain(qarmsg_stream* s) {
    std::size_t given = 0;
    for (;;) {
        qarmsg_record* rec = nullptr;
        const int rc = qarmsg_stream_next(s, &rec);
        if (rc == QARMSG_INCOMPLETE)
            return given;
        qarmsg_record_free(rec);
        ++given;
    }
}

template <class Feed> void readStream(benchmark::State& state, Feed&& feed) {
    const std::string stream = streamOf(state);
    for (auto _ : state) {
        qarmsg_stream* s = nullptr;
        qarmsg_stream_new(QARMSG_STREAM_READ, 0, &s);
        benchmark::DoNotOptimize(feed(s, stream));
        qarmsg_stream_free(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

// as a host reading a socket that hands it one byte at a time, keeping the
// last trace as the library starts
void BM_CStreamByteAtATime(benchmark::State& state) {
    readStream(state, [](qarmsg_stream* s, const std::string& stream) {
        std::size_t given = 0;
        for (const char& c : stream) {
            qarmsg_stream_feed(s, &c, 1);
            given += drain(s);
        }
        return given;
    });
}

void BM_CStreamChunks(benchmark::State& state) {
    qarmsg_keep_last_trace(0);
    readStream(state, [](qarmsg_stream* s, const std::string& stream) {
        std::size_t given = 0;
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            qarmsg_stream_feed(s, stream.data() + at, std::min(kChunk, stream.size() - at));
            given += drain(s);
        }
        return given;
    });
    qarmsg_keep_last_trace(1);
}

// The loop a host would write without the stream reader, chunk by chunk:
// the leftover moved to the front, the chunk received after it.
void BM_CHostLoopChunks(benchmark::State& state) {
    qarmsg_keep_last_trace(0);
    const std::string stream = streamOf(state);
    std::string held;
    for (auto _ : state) {
        held.clear();
        std::size_t given = 0;
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            held.append(stream, at, std::min(kChunk, stream.size() - at));
            std::size_t start = 0;
            std::size_t length = 0;
            while (qarmsg_next_message(held.data() + start, held.size() - start, &length) ==
                   QARMSG_OK) {
                qarmsg_record* rec = nullptr;
                qarmsg_read(held.data() + start, length, &rec);
                qarmsg_record_free(rec);
                start += length;
                ++given;
            }
            held.erase(0, start);
        }
        benchmark::DoNotOptimize(given);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
    qarmsg_keep_last_trace(1);
}

// payloads of 16 B to 64 KiB
void streamSizes(benchmark::internal::Benchmark* b) {
    for (const long n : {16L, 256L, 4096L, 65536L})
        b->Arg(n);
}

BENCHMARK(BM_CStreamByteAtATime)->Apply(streamSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CStreamChunks)->Apply(streamSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CHostLoopChunks)->Apply(streamSizes)->Unit(benchmark::kMillisecond);

} // namespace
