#include "Commands.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <QarMsgBuilder.h>
#include <QarMsgKinds.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <nlohmann/json.hpp>

#include "ByteIo.h"
#include "CutShort.h"
#include "InputPieces.h"
#include "RecordJson.h"
#include "Report.h"
#include "StrictJson.h"
#include "ToolError.h"
#include "TraceLog.h"

using nlohmann::json;

namespace {

// the message's tags, as the library's table names them
const std::string kMsgStart = std::string("<") + QARMSG_MESSAGE_TAG_INFO.pszWord + ">";
const std::string kMsgEnd = std::string("</") + QARMSG_MESSAGE_TAG_INFO.pszWord + ">";

// The library's last trace, as it wrote it, and what the tool knows beside.
ToolError refused(const TraceLog& log, const std::string& note = "") {
    const std::string why = log.lastLine();
    std::string message = why.empty() ? "refused by the library" : "refused by the library: " + why;
    if (!note.empty())
        message += " (" + note + ")";
    return ToolError(kExitRefused, message);
}

void warn(const std::string& line) {
    report("warning: " + line);
}

// The JSON line of a record, newline included; with an index, numbered.
std::string jsonLine(const tagBCMSG& record, ByteMode mode, std::uint64_t index) {
    std::string out;
    try {
        nlohmann::ordered_json object = jsonFromRecord(record, mode);
        if (index != 0)
            object["index"] = index;
        out = object.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error& e) {
        if (e.id != kJsonInvalidUtf8)
            throw;
        throw badInput("the payload is not valid UTF-8 (" + plainMessage(e) +
                       "); --bytes latin1 carries any byte");
    }
    out.push_back('\n');
    return out;
}

enum class Reading { Parse, Read };

tagBCMSG* recordOf(std::string&& text, Reading reading) {
    return reading == Reading::Parse ? CQarMsgParser(std::move(text)).lpParseMsg()
                                     : CQarMsgReader(std::move(text)).lpReadMsg();
}

// What a reading of a record's text makes of its payloads.
enum class Outcome { Whole, CutShort, Refused };

bool sameRecord(const tagBCMSG& a, const tagBCMSG& b) {
    return jsonFromRecord(a, ByteMode::Latin1) == jsonFromRecord(b, ByteMode::Latin1);
}

Outcome outcomeOf(const tagBCMSG& record, const std::string& text, Reading reading) {
    const std::unique_ptr<tagBCMSG> back(recordOf(std::string(text), reading));
    if (!back)
        return Outcome::Refused;
    return sameRecord(*back, record) ? Outcome::Whole : Outcome::CutShort;
}

std::string saying(Outcome outcome) {
    switch (outcome) {
    case Outcome::Whole:
        return "reads it whole";
    case Outcome::CutShort:
        return "reads it cut short";
    default:
        return "refuses the message";
    }
}

// Whether the parser reads the record's kind at all: the text of the kind
// with every payload empty, which any reading reads whole.
bool parserReadsKind(const tagBCMSG& record) {
    const tagMSGKINDINFO* kind = lpFindMsgKind(record.iMsgType);
    if (kind == nullptr)
        return false;
    nlohmann::json empty = {{"type", kind->iCode}};
    for (std::size_t i = 0; i < kind->nFields; ++i)
        empty[kind->lpFields[i].pszName] =
            kind->lpFields[i].bIsList ? nlohmann::json::array() : nlohmann::json("");
    const std::unique_ptr<tagBCMSG> probe = recordFromJson(empty, ByteMode::Latin1);
    std::string text;
    return CQarMsgBuilder(probe.get()).bBuildMessage(text) &&
           outcomeOf(*probe, text, Reading::Parse) == Outcome::Whole;
}

// The text of one JSON record. A payload that holds a closing tag of a
// section around it gets a warning that says what the parser (for the kinds
// it reads) and the reader make of the text, unless both read it whole.
std::string builtText(const std::string& input, ByteMode mode, TraceLog& log,
                      const std::string& where) {
    const std::unique_ptr<tagBCMSG> record = recordFromJson(strictJson(input), mode);
    std::string text;
    if (!CQarMsgBuilder(record.get()).bBuildMessage(text))
        throw refused(log);
    const std::vector<std::string> payloads = closingTagPayloads(*record);
    if (payloads.empty())
        return text;
    std::string consequence;
    {
        const TraceLog::Muted muted(log);
        const Outcome read = outcomeOf(*record, text, Reading::Read);
        const bool parsed = parserReadsKind(*record);
        const Outcome parse = parsed ? outcomeOf(*record, text, Reading::Parse) : Outcome::Whole;
        if (read == Outcome::Whole && parse == Outcome::Whole)
            return text;
        consequence =
            (parsed ? "parse " + saying(parse) + ", " : std::string()) + "read " + saying(read);
    }
    for (const std::string& payload : payloads)
        warn(where + payload + ": " + consequence);
    return text;
}

// The JSON line of one message text, numbered when index is not 0, or the
// failure that ends the run.
std::string readOne(std::string text, Reading reading, const CommandOptions& options,
                    const TraceLog& log, std::uint64_t index = 0) {
    const bool empty = text.empty();
    const std::unique_ptr<tagBCMSG> record(recordOf(std::move(text), reading));
    if (!record) // the library's trace does not tell an empty input from a wrong one
        throw refused(log, empty ? "the input is empty" : "");
    return jsonLine(*record, options.bytes, index);
}

// The one message of the whole input, newlines around it passed over. The
// reader reads it whole, so that every payload it reads comes back, its own
// "</msg>" included. The parser ends the message at its first "</msg>":
// any bytes but newlines after it would be dropped unseen, so they are an
// error that points to --each.
int readSingle(Reading reading, const CommandOptions& options) {
    std::string text = readInput(options.file);
    if (reading == Reading::Read) {
        const std::size_t begin = text.find_first_not_of("\r\n");
        const std::size_t end = text.find_last_not_of("\r\n");
        text = begin == std::string::npos ? std::string() : text.substr(begin, end + 1 - begin);
    } else if (const std::size_t end = text.find(kMsgEnd); end != std::string::npos) {
        const std::size_t after = end + kMsgEnd.size();
        if (text.find_first_not_of("\r\n", after) != std::string::npos)
            throw badInput("the input goes on after its first message, at byte " +
                           std::to_string(after) + "; --each reads a stream of messages");
    }
    TraceLog log(options.trace);
    writeOutput(readOne(std::move(text), reading, options, log));
    return kExitDone;
}

// What is wrong with the bytes that follow the last message of a stream.
std::string restError(const InputPieces& pieces, bool anyMessage) {
    const std::string_view rest = pieces.rest();
    const std::string bytes = std::to_string(rest.size());
    const std::string at = std::to_string(pieces.restOffset());
    if (!anyMessage)
        return "the input holds no " + kMsgEnd + ": its " + bytes + " bytes end no message";
    if (rest.find(kMsgStart) != std::string_view::npos)
        return "the stream ends inside a message: the " + bytes + " bytes from byte " + at +
               " hold no " + kMsgEnd;
    return bytes + " bytes after the last " + kMsgEnd + ", at byte " + at + ", are no message";
}

// Each message of a stream, one JSON line each. A message that fails gets a
// line on standard error and the rest go on.
int readEach(Reading reading, const CommandOptions& options) {
    InputFile in(options.file);
    InputPieces pieces(in);
    TraceLog log(options.trace);
    int status = kExitDone;
    std::string message;
    std::uint64_t offset = 0;
    std::uint64_t index = 1;
    for (; pieces.nextMessage(message, offset); ++index) {
        std::string line;
        try {
            line = readOne(std::move(message), reading, options, log, options.index ? index : 0);
        } catch (const ToolError& e) {
            report("message " + std::to_string(index) + " at byte " + std::to_string(offset) +
                   ": " + e.what());
            status = std::max(status, static_cast<int>(e.status()));
            continue;
        }
        writeSome(line);
    }
    writeOutput("");
    if (!pieces.rest().empty())
        throw badInput(restError(pieces, index > 1));
    return status;
}

} // namespace

int runBuild(const CommandOptions& options) {
    if (!options.each) {
        const std::string input = readInput(options.file);
        TraceLog log(options.trace);
        writeOutput(builtText(input, options.bytes, log, ""));
        return kExitDone;
    }
    InputFile in(options.file);
    InputPieces pieces(in);
    TraceLog log(options.trace);
    int status = kExitDone;
    std::string line;
    for (std::uint64_t number = 1; pieces.nextLine(line); ++number) {
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue; // a blank line holds no record
        const std::string where = "line " + std::to_string(number) + ": ";
        std::string text;
        try {
            text = builtText(line, options.bytes, log, where);
        } catch (const ToolError& e) {
            report(where + e.what());
            status = std::max(status, static_cast<int>(e.status()));
            continue;
        }
        writeSome(text);
    }
    writeOutput("");
    return status;
}

namespace {

void needEachForIndex(const CommandOptions& options) {
    if (options.index && !options.each)
        throw badInput("--index numbers the records of --each");
}

} // namespace

int runParse(const CommandOptions& options) {
    needEachForIndex(options);
    return options.each ? readEach(Reading::Parse, options) : readSingle(Reading::Parse, options);
}

int runRead(const CommandOptions& options) {
    needEachForIndex(options);
    return options.each ? readEach(Reading::Read, options) : readSingle(Reading::Read, options);
}
