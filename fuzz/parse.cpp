// Any bytes as a message text. The parse never crashes, leaks or reads out of
// bounds; its record and every trace and dump it makes are those of a plain
// reading of the parsing rules; and what it returns builds into a text that
// parses back to the same record. The reader of the same bytes is as safe,
// and what it reads builds into exactly those bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QarMsgBuilder.h>
#include <QarMsgDiag.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <zkdg61.h>

#include "FuzzSupport.h"
#include "Model.h"

namespace {

model::Traces g_traces;
model::Traces g_dumps;
std::vector<std::string> g_dumpFiles;

void installSinks() {
    ZkdgSetTraceSink([](const char* text) { g_traces.emplace_back(text); });
    ZkdgSetDumpSink([](const char* file, int line, const char* text) {
        FUZZ_CHECK(line > 0);
        g_dumpFiles.emplace_back(file);
        g_dumps.emplace_back(text);
    });
    ZkdgSetDumping(DIAG_DUMP_ID, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sinks = (installSinks(), true);
    (void)sinks;

    const std::string text(reinterpret_cast<const char*>(data), size);
    model::Traces want;
    const model::Parsed expected = model::parse(text, want);

    g_traces.clear();
    g_dumps.clear();
    g_dumpFiles.clear();
    CQarMsgParser parser(text);
    const std::unique_ptr<tagBCMSG> record(parser.lpParseMsg());
    const model::Parsed got = model::seen(record.get());
    FUZZ_CHECK(model::same(got, expected));
    FUZZ_CHECK(g_traces == want);
    FUZZ_CHECK(g_dumps == want);
    for (const std::string& file : g_dumpFiles)
        FUZZ_CHECK(file == "QarMsgParser.cpp");

    // each parse starts afresh
    const std::unique_ptr<tagBCMSG> again(parser.lpParseMsg());
    FUZZ_CHECK(model::same(model::seen(again.get()), expected));

    // the reader reads a text only as the builder writes it
    g_dumpFiles.clear();
    const std::unique_ptr<tagBCMSG> read(CQarMsgReader(text).lpReadMsg());
    for (const std::string& file : g_dumpFiles)
        FUZZ_CHECK(file == "QarMsgReader.cpp");
    if (read != nullptr) {
        std::string written;
        FUZZ_CHECK(CQarMsgBuilder(read.get()).bBuildMessage(written) && written == text);
    }
    if (record == nullptr)
        return 0;

    // a parsed payload holds none of its closing tags, so it comes back
    std::string rebuilt;
    FUZZ_CHECK(CQarMsgBuilder(record.get()).bBuildMessage(rebuilt));
    const std::unique_ptr<tagBCMSG> back(CQarMsgParser(rebuilt).lpParseMsg());
    FUZZ_CHECK(model::same(model::seen(back.get()), expected));
    return 0;
}
