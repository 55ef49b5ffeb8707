// What the library is measured against: copying the message, a general XML
// parser reading and writing the same document, and the floor of the
// library's own interface.
// Its words (floor) are those of the glossary in docs/design.md.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "BenchSupport.h"

namespace {

using bench::Kind;

// the element that holds the payload, below <msg>
const char* payloadPath(Kind kind) {
    return kind == Kind::Broadcast ? "bcst" : "stat";
}

void copyInto(benchmark::State& state, const std::string& text) {
    std::vector<char> out(text.size() + 1);
    bench::run(state, text.size(), [&text, &out] {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}

// memcpy of the message text into a buffer that exists already
void BM_Memcpy(benchmark::State& state, Kind kind) {
    copyInto(state,
             bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0)))));
}

// memcpy of n bytes, beside the hostile texts of the same size
void BM_MemcpyRaw(benchmark::State& state) {
    copyInto(state, std::string(static_cast<std::size_t>(state.range(0)), '<'));
}

BENCHMARK_CAPTURE(BM_Memcpy, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_Memcpy, stat, Kind::State)->Apply(bench::payloadSizes);
BENCHMARK(BM_MemcpyRaw)->Apply(bench::hostileSizes)->Arg(16 << 20);

// What a host pays to receive a text into a string of its own and free it,
// which the cases of a received text pay before their own work where they
// time it: the payload sizes whose texts the per-thread cache holds.
void receivedSizes(benchmark::internal::Benchmark* b) {
    for (std::int64_t n : {0, 16, 256})
        b->Arg(n);
}

void BM_Receive(benchmark::State& state, Kind kind) {
    const std::string text =
        bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    bench::runReceived(state, text,
                       [](std::string& received) { benchmark::DoNotOptimize(received.data()); });
}

BENCHMARK_CAPTURE(BM_Receive, bcst, Kind::Broadcast)->Apply(receivedSizes);
BENCHMARK_CAPTURE(BM_Receive, stat, Kind::State)->Apply(receivedSizes);

// The payload of a loaded document, copied out as lpParseMsg hands it over.
void copyPayloadOut(const pugi::xml_document& doc, Kind kind) {
    pugi::xml_node node = doc.child("msg").child(payloadPath(kind));
    if (kind == Kind::Broadcast)
        node = node.child("ndat");
    std::string data = node.child_value();
    benchmark::DoNotOptimize(data.data());
}

// Parses a copy of the text that pugixml makes itself.
void BM_PugiParse(benchmark::State& state, Kind kind) {
    const std::string text =
        bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    bench::run(state, text.size(), [&text, kind] {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size(), pugi::parse_minimal);
        copyPayloadOut(doc, kind);
    });
}

// Parses the received text where it lies, pugixml's peer of a text moved into
// the parser; the receiving is timed too (see runReceived).
void BM_PugiParseInplace(benchmark::State& state, Kind kind) {
    const std::string text =
        bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    bench::runReceived(state, text, [kind](std::string& received) {
        pugi::xml_document doc;
        doc.load_buffer_inplace(received.data(), received.size(), pugi::parse_minimal);
        copyPayloadOut(doc, kind);
    });
}

// Builds the same document and saves it raw, with no declaration.
void BM_PugiBuild(benchmark::State& state, Kind kind) {
    const std::string data = bench::payload(static_cast<std::size_t>(state.range(0)));
    struct StringWriter : pugi::xml_writer {
        std::string text;
        void write(const void* p, std::size_t size) override {
            text.append(static_cast<const char*>(p), size);
        }
    };
    bench::run(state, bench::messageText(kind, data).size(), [&data, kind] {
        pugi::xml_document doc;
        pugi::xml_node node = doc.append_child("msg").append_child(payloadPath(kind));
        if (kind == Kind::Broadcast)
            node = node.append_child("ndat");
        node.append_child(pugi::node_pcdata).set_value(data.c_str());
        StringWriter writer;
        doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
        benchmark::DoNotOptimize(writer.text.data());
    });
}

// The floor of the interface: a parse's (see parseFloor), and what any build
// must do, one string of the text. The library's time less this is its own.
void BM_ParseFloor(benchmark::State& state, Kind kind) {
    const std::string data = bench::payload(static_cast<std::size_t>(state.range(0)));
    const std::string text = bench::messageText(kind, data);
    const std::size_t start = text.find(data); // floorSizes has no empty payload
    bench::run(state, text.size(),
               [&text, &data, start, kind] { bench::parseFloor(kind, text, start, data.size()); });
}

void BM_BuildFloor(benchmark::State& state, Kind kind) {
    const std::string text =
        bench::messageText(kind, bench::payload(static_cast<std::size_t>(state.range(0))));
    bench::run(state, text.size(), [&text] {
        std::string out(text);
        benchmark::DoNotOptimize(out.data());
    });
}

void floorSizes(benchmark::internal::Benchmark* b) {
    b->Arg(16)->Arg(256);
}

BENCHMARK_CAPTURE(BM_ParseFloor, bcst, Kind::Broadcast)->Apply(floorSizes);
BENCHMARK_CAPTURE(BM_ParseFloor, stat, Kind::State)->Apply(floorSizes);
BENCHMARK_CAPTURE(BM_BuildFloor, bcst, Kind::Broadcast)->Apply(floorSizes);
BENCHMARK_CAPTURE(BM_BuildFloor, stat, Kind::State)->Apply(floorSizes);

BENCHMARK_CAPTURE(BM_PugiParse, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_PugiParse, stat, Kind::State)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_PugiParseInplace, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_PugiParseInplace, stat, Kind::State)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_PugiBuild, bcst, Kind::Broadcast)->Apply(bench::payloadSizes);
BENCHMARK_CAPTURE(BM_PugiBuild, stat, Kind::State)->Apply(bench::payloadSizes);

} // namespace
