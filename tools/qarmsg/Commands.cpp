#include "Commands.h"

#include <QarMsgBuilder.h>
#include <QarMsgParser.h>
#include <nlohmann/json.hpp>

#include "ByteIo.h"
#include "RecordJson.h"
#include "ToolError.h"
#include "TraceLog.h"

using nlohmann::json;

namespace {

// nlohmann's message without its "[json.exception.name.id] " prefix.
std::string plainMessage(const json::exception& e) {
    const std::string what = e.what();
    const std::size_t end = what.find("] ");
    return end == std::string::npos ? what : what.substr(end + 2);
}

// The library's last trace, as it wrote it, and what the tool knows beside.
ToolError refused(const TraceLog& log, const std::string& note = "") {
    const std::string why = log.lastLine();
    std::string message = why.empty() ? "refused by the library" : "refused by the library: " + why;
    if (!note.empty())
        message += " (" + note + ")";
    return ToolError(kExitRefused, message);
}

} // namespace

int runBuild(const CommandOptions& options) {
    const std::string input = readInput(options.file);
    json object;
    try {
        object = json::parse(input);
    } catch (const json::parse_error& e) {
        throw badInput("malformed JSON: " + plainMessage(e));
    }
    const std::unique_ptr<tagBCMSG> record = recordFromJson(object, options.bytes);

    TraceLog log(options.trace);
    std::string text;
    if (!CQarMsgBuilder(record.get()).bBuildMessage(text))
        throw refused(log);
    writeOutput(text);
    return kExitDone;
}

int runParse(const CommandOptions& options) {
    const std::string text = readInput(options.file);

    TraceLog log(options.trace);
    const std::unique_ptr<tagBCMSG> record(CQarMsgParser(text).lpParseMsg());
    if (!record) // the library's trace does not tell an empty input from a wrong one
        throw refused(log, text.empty() ? "the input is empty" : "");

    std::string out;
    try {
        out = jsonFromRecord(*record, options.bytes)
                  .dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error& e) {
        if (e.id != 316) // invalid UTF-8
            throw;
        throw badInput("the payload is not valid UTF-8 (" + plainMessage(e) +
                       "); --bytes latin1 carries any byte");
    }
    out.push_back('\n');
    writeOutput(out);
    return kExitDone;
}
