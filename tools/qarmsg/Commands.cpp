#include "Commands.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <QarMsgBuilder.h>
#include <QarMsgKinds.h>
#include <QarMsgParser.h>
#include <QarMsgReader.h>
#include <QarMsgStream.h>
#include <nlohmann/json.hpp>

#include "ByteIo.h"
#include "CutShort.h"
#include "InputPieces.h"
#include "ParsedKinds.h"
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

std::string warning(const std::string& line) {
    return "warning: " + line;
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

// The text of one JSON record. A payload that holds a closing tag of a
// section around it gets a warning in warnings that says what the parser
// (for the kinds it reads) and the reader make of the text, unless both
// read it whole.
std::string builtText(const std::string& input, ByteMode mode, TraceLog& log,
                      const std::string& where, std::vector<std::string>& warnings) {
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
        const bool parsed = parsedkinds::parserReads(record->iMsgType);
        const Outcome parse = parsed ? outcomeOf(*record, text, Reading::Parse) : Outcome::Whole;
        if (read == Outcome::Whole && parse == Outcome::Whole)
            return text;
        consequence =
            (parsed ? "parse " + saying(parse) + ", " : std::string()) + "read " + saying(read);
    }
    for (const std::string& payload : payloads)
        warnings.push_back(warning(where + payload + ": " + consequence));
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

// How many times "</msg>" stands in the text.
std::size_t messageEnds(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(kMsgEnd); at != std::string::npos;
         at = text.find(kMsgEnd, at + kMsgEnd.size()))
        ++count;
    return count;
}

// The one message of the whole input, newlines around it passed over. The
// reader reads it whole, so that every payload it reads comes back, its own
// "</msg>" included; a text of several "</msg>" may be a stream read by
// mistake, which a warning says. The parser ends the message at its first
// "</msg>": any bytes but newlines after it would be dropped unseen, so
// they are an error that points to --each.
int readSingle(Reading reading, const CommandOptions& options) {
    std::string text = readInput(options.file);
    std::size_t ends = 0;
    if (reading == Reading::Read) {
        const std::size_t begin = text.find_first_not_of("\r\n");
        const std::size_t end = text.find_last_not_of("\r\n");
        text = begin == std::string::npos ? std::string() : text.substr(begin, end + 1 - begin);
        ends = messageEnds(text);
    } else if (const std::size_t end = text.find(kMsgEnd); end != std::string::npos) {
        const std::size_t after = end + kMsgEnd.size();
        if (text.find_first_not_of("\r\n", after) != std::string::npos)
            throw badInput("the input goes on after its first message, at byte " +
                           std::to_string(after) + "; --each reads a stream of messages");
    }
    const std::string several = "the input holds " + std::to_string(ends) + " " + kMsgEnd;
    const std::string stream = "a stream of messages wants --each";
    TraceLog log(options.trace);
    std::string line;
    try {
        line = readOne(std::move(text), reading, options, log);
    } catch (const ToolError& e) {
        // one line, as every failure: what the warning would say goes in it
        if (ends < 2)
            throw;
        throw ToolError(e.status(), std::string(e.what()) + " (" + several + "; " + stream + ")");
    }
    if (ends > 1)
        report(warning(several + ", read as one message whose payloads hold all but the last; " +
                       stream));
    writeOutput(line);
    return kExitDone;
}

// What is wrong with the bytes that follow the last message of a stream:
// the size bytes from byte at that the stream reader holds of no whole
// message, newlines before them passed over.
std::string restError(std::size_t size, std::uint64_t at, bool open, bool anyMessage) {
    const std::string bytes = std::to_string(size);
    if (!anyMessage)
        return "the input holds no " + kMsgEnd + ": its " + bytes + " bytes end no message";
    if (open)
        return "the stream ends inside a message: the " + bytes + " bytes from byte " +
               std::to_string(at) + " hold no " + kMsgEnd;
    return bytes + " bytes after the last " + kMsgEnd + ", at byte " + std::to_string(at) +
           ", are no message";
}

// Each message of a stream, one JSON line each, written as soon as the read
// that ends the message is taken apart. A message that fails gets a line on
// standard error and the rest go on.
int readEach(Reading reading, const CommandOptions& options) {
    InputFile in(options.file);
    HeldOutput held;
    TraceLog log(options.trace, &held);
    CQarMsgStreamReader reader(reading == Reading::Parse ? CQarMsgStreamReader::EMode::Parse
                                                         : CQarMsgStreamReader::EMode::Read);
    std::string buffer(InputFile::kReadSize, '\0');
    char* const bytes = &buffer[0];
    std::uint64_t total = 0;
    int status = kExitDone;
    while (const std::size_t n = in.read(bytes, InputFile::kReadSize)) {
        reader.Feed(bytes, n);
        std::unique_ptr<tagBCMSG> record;
        for (CQarMsgStreamReader::EResult result;
             (result = reader.eNext(record)) != CQarMsgStreamReader::EResult::Incomplete;) {
            const std::uint64_t number = reader.nNumber();
            try {
                // no bound on a message is set, so none is too long
                if (result != CQarMsgStreamReader::EResult::Record)
                    throw refused(log);
                held.out(jsonLine(*record, options.bytes, options.index ? number : 0));
            } catch (const ToolError& e) {
                held.err(reportLine("message " + std::to_string(number) + " at byte " +
                                    std::to_string(reader.nOffset()) + ": " + e.what()));
                status = std::max(status, static_cast<int>(e.status()));
            }
        }
        total += n;
        held.flush();
    }
    if (const std::string_view rest = reader.svPending(); !rest.empty())
        throw badInput(restError(rest.size(), total - rest.size(),
                                 rest.find(kMsgStart) != std::string_view::npos,
                                 reader.nNumber() != 0));
    return status;
}

} // namespace

int runBuild(const CommandOptions& options) {
    std::vector<std::string> warnings;
    if (!options.each) {
        const std::string input = readInput(options.file);
        TraceLog log(options.trace);
        const std::string text = builtText(input, options.bytes, log, "", warnings);
        for (const std::string& w : warnings)
            report(w);
        writeOutput(text);
        return kExitDone;
    }
    // each line's text, or its error, written as soon as the read that ends
    // the line is taken apart
    InputFile in(options.file);
    InputPieces pieces(in);
    HeldOutput held;
    TraceLog log(options.trace, &held);
    int status = kExitDone;
    std::uint64_t number = 0;
    std::string line;
    const auto build = [&] {
        const std::string where = "line " + std::to_string(++number) + ": ";
        if (line.find_first_not_of(" \t") == std::string::npos)
            return; // a blank line holds no record
        try {
            warnings.clear();
            const std::string text = builtText(line, options.bytes, log, where, warnings);
            for (const std::string& w : warnings)
                held.err(reportLine(w));
            held.out(text);
        } catch (const ToolError& e) {
            held.err(reportLine(where + e.what()));
            status = std::max(status, static_cast<int>(e.status()));
        }
    };
    while (pieces.read()) {
        while (pieces.nextLine(line))
            build();
        held.flush();
    }
    if (pieces.lastLine(line))
        build();
    held.flush();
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
