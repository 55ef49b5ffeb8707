// The qarmsg tool as users run it: stdin and files in, stdout, stderr and the
// exit status out, and the two subcommands joined by a shell pipe.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qarmsg61c_version.h>

#include "ToolRunner.h"

using namespace std::string_literals;

namespace {

// Runs the built tool as a separate process and compares its exit status, stdout and stderr with
// what is expected, often byte for byte. Single commands go through qarmsg(), two joined by a pipe
// through piped(), and the results to expectDone, expectFailure or checks of their own; the test
// of piecewise answers drives a Conversation instead. The kKinds table is shared by the tests that
// build, parse, read and stream messages, so a row added there is tested in each of those ways.
// Status 0 means done, 1 refused by the library and 2 input or usage that the tool itself rejects.
const std::string kTool = QARMSG_TOOL;

// args is a copy, so the program's path can go in front without touching the caller's list. With
// the default input the tool meets the end of its stdin at once.
RunResult qarmsg(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kTool);
    return runProgram(args, input);
}

// qarmsg <first> | qarmsg <second>, through the platform's shell
RunResult piped(std::vector<std::string> first, std::vector<std::string> second,
                const std::string& input) {
    // Both sides need the program's path as their first word. The result carries the status of the
    // second command alone, while its err holds what either side wrote to stderr.
    first.insert(first.begin(), kTool);
    second.insert(second.begin(), kTool);
    return runPipeline(first, second, input);
}

// A file for the tool to open, named by our pid (other builds may run these
// tests at the same time) and removed when the test is done with it.
class TempFile {
public:
    // The path is complete before the body uses it. A file that cannot be written marks the test
    // as failed but does not stop it, so the tool's own error follows in the log.
    TempFile(const std::string& name, const std::string& bytes)
        : path_(::testing::TempDir() + std::to_string(currentProcessId()) + "-" + name) {
        EXPECT_TRUE(writeFile(path_, bytes)) << path_;
    }
    // The removal is checked too: a tool that deleted its input, or on Windows still held it open,
    // would fail the test here.
    ~TempFile() { EXPECT_TRUE(removeFile(path_)) << path_; }
    // A copy would remove the same file a second time and fail the test for it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An empty stderr is part of being done: a command that succeeds with a warning fails here, so
// tests that expect warnings or traces compare the three fields themselves.
void expectDone(const RunResult& r, const std::string& out) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

// Every failure: its status, nothing on stdout and one line on stderr.
void expectFailure(const RunResult& r, int status, const std::string& errPart) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(r.err.rfind("qarmsg: ", 0), 0u) << r.err;
    // The first newline must be the last byte, which means one line, and a complete one. With an
    // empty err both sides would be npos and agree, but the prefix check above has failed by then.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_NE(r.err.find(errPart), std::string::npos) << r.err;
}

// The whole stderr of a parse that meets a kind the parser does not read.
// EachGoesOnPastARefusedMessage cuts its first 8 characters, so the "qarmsg: " in front must stay.
const std::string kUnknown =
    "qarmsg: refused by the library: *** ERROR *** lpParseMsg - Unknown message\n";

// One record, the message it builds, and what the two ways back make of that message. parse gives
// back only some kinds, while read gives back every row, so the two have separate expectations.
struct KindCase {
    // Must hold no raw newline, since recordLines puts each record on one line for build --each;
    // an escaped \n inside the JSON is fine.
    std::string json;
    // Must hold "</msg>" only once, at its end: the tests of --each join these texts into one
    // stream, and it is cut at that tag.
    std::string text;
    // 0 for the kinds that parse reads, bcst and stat, and 1 where the library refuses the
    // message.
    int backStatus;   // of build | parse
    std::string back; // its stdout when done, else its stderr
    std::string read; // the stdout of build | read
};

// Each type code from 100 to 107 and from 200 to 202 occurs, given by number in some rows and by
// tag name in others; the output always has both. A text with a NUL needs the s suffix, since a
// plain literal would be cut at the NUL when it becomes a std::string.
const KindCase kKinds[] = {
    {R"({"type":"bcst","data":"hello"})", "<msg><bcst><ndat>hello</ndat></bcst></msg>", 0,
     "{\"type\":100,\"kind\":\"bcst\",\"data\":\"hello\"}\n",
     "{\"type\":100,\"kind\":\"bcst\",\"data\":\"hello\"}\n"},
    {R"({"type":100,"kind":"bcst","data":""})", "<msg><bcst><ndat></ndat></bcst></msg>", 0,
     "{\"type\":100,\"kind\":\"bcst\",\"data\":\"\"}\n",
     "{\"type\":100,\"kind\":\"bcst\",\"data\":\"\"}\n"},
    {R"({"type":"addt","targets":["a","b c"]})",
     "<msg><addt><name>a</name><name>b c</name></addt></msg>", 1, kUnknown,
     "{\"type\":101,\"kind\":\"addt\",\"targets\":[\"a\",\"b c\"]}\n"},
    {R"({"type":102,"targets":[]})", "<msg><delt></delt></msg>", 1, kUnknown,
     "{\"type\":102,\"kind\":\"delt\",\"targets\":[]}\n"},
    {R"({"type":"atch","guid":"{42}","name":"n"})",
     "<msg><atch><guid>{42}</guid><name>n</name></atch></msg>", 1, kUnknown,
     "{\"type\":103,\"kind\":\"atch\",\"guid\":\"{42}\",\"name\":\"n\"}\n"},
    {R"({"type":"ntfy","data":"d"})", "<msg><ntfy><ndat>d</ndat></ntfy></msg>", 1, kUnknown,
     "{\"type\":104,\"kind\":\"ntfy\",\"data\":\"d\"}\n"},
    {R"({"type":105,"data":"d"})", "<msg><lnfy><ndat>d</ndat></lnfy></msg>", 1, kUnknown,
     "{\"type\":105,\"kind\":\"lnfy\",\"data\":\"d\"}\n"},
    {R"({"type":"anfy","data":"d"})", "<msg><anfy><ndat>d</ndat></anfy></msg>", 1, kUnknown,
     "{\"type\":106,\"kind\":\"anfy\",\"data\":\"d\"}\n"},
    {R"({"type":"alnt","data":"d"})", "<msg><alnt><ndat>d</ndat></alnt></msg>", 1, kUnknown,
     "{\"type\":107,\"kind\":\"alnt\",\"data\":\"d\"}\n"},
    {R"({"type":"stat","state":"up \"1\"\n\u00e9"})", "<msg><stat>up \"1\"\n\xc3\xa9</stat></msg>",
     0, "{\"type\":200,\"kind\":\"stat\",\"state\":\"up \\\"1\\\"\\n\xc3\xa9\"}\n",
     "{\"type\":200,\"kind\":\"stat\",\"state\":\"up \\\"1\\\"\\n\xc3\xa9\"}\n"},
    {R"({"type":"sels","server":"s1"})", "<msg><sels>s1</sels></msg>", 1, kUnknown,
     "{\"type\":201,\"kind\":\"sels\",\"server\":\"s1\"}\n"},
    {R"({"type":202,"guid":"r"})", "<msg><setr><guid>r</guid></setr></msg>", 1, kUnknown,
     "{\"type\":202,\"kind\":\"setr\",\"guid\":\"r\"}\n"},
    // the NUL reaches the library, whose parser stops reading there
    {R"({"type":"bcst","data":"a\u0000b"})", "<msg><bcst><ndat>a\0b</ndat></bcst></msg>"s, 1,
     "qarmsg: refused by the library: lpParseMsg - No MSG text\n",
     "{\"type\":100,\"kind\":\"bcst\",\"data\":\"a\\u0000b\"}\n"},
};

// The message is all of stdout: build adds no newline after it, and expectDone would show one.
TEST(QarmsgTool, BuildsEveryKindExactly) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.json);
        expectDone(qarmsg({"build"}, c.json), c.text);
    }
}

TEST(QarmsgTool, RoundTripsEveryKindThroughAPipe) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.json);
        const RunResult r = piped({"build"}, {"parse"}, c.json);
        EXPECT_EQ(r.status, c.backStatus);
        // The stream compared follows the status: the record from stdout when parse is done, else
        // the refusal from stderr. As stderr is shared by the pipe, build has to stay silent for
        // the refusal to match.
        EXPECT_EQ(c.backStatus == 0 ? r.out : r.err, c.back);
    }
    // and a parsed record builds its text again
    const std::string text = "<msg><stat>on</stat></msg>";
    // What parse writes carries "type" and "kind" together and ends in a newline; build has to
    // take both.
    expectDone(piped({"parse"}, {"build"}, text), text);
}

TEST(QarmsgTool, ParsesBothKinds) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"<msg><bcst><ndat>hello</ndat></bcst></msg>",
         "{\"type\":100,\"kind\":\"bcst\",\"data\":\"hello\"}\n"},
        {"<msg><stat></stat></msg>", "{\"type\":200,\"kind\":\"stat\",\"state\":\"\"}\n"},
        // text before and between the tags is passed over, and newlines after
        // them; the payload comes back byte for byte
        {"\r\n<msg>\n<bcst> <ndat>a\tb\x01\\</ndat></bcst></msg>\r\n",
         "{\"type\":100,\"kind\":\"bcst\",\"data\":\"a\\tb\\u0001\\\\\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectDone(qarmsg({"parse"}, c.text), c.json);
    }
}

TEST(QarmsgTool, ReadsFilesAndDash) {
    const std::string json = R"({"type":"sels","server":"s"})";
    const std::string text = "<msg><sels>s</sels></msg>";
    // A named object, so that the file stays until the end of the test; a temporary would be gone
    // before the tool ran.
    const TempFile record("record.json", json);
    expectDone(qarmsg({"build", record.path()}), text);
    // "-" stands for standard input, as giving no FILE does.
    expectDone(qarmsg({"build", "-"}, json), text);
    const TempFile message("message.txt", "<msg><stat>x</stat></msg>");
    expectDone(qarmsg({"parse", message.path()}),
               "{\"type\":200,\"kind\":\"stat\",\"state\":\"x\"}\n");
}

TEST(QarmsgTool, OpensAFileOfAnyName) {
    // The last name is left out on Windows because the runner there converts names from UTF-8 and
    // throws on ill-formed bytes. Elsewhere a file name is plain bytes, and the tool has to open
    // it without decoding it.
    const std::string names[] = {
        "a name with spaces",
        // beyond any 8-bit code page: Windows passes it in UTF-16 alone
        "caf\xc3\xa9 \xd0\x96 \xe4\xb8\xad \xf0\x9f\x98\x80",
#ifndef _WIN32
        "not UTF-8 \xff\xfe\x80\x01",
#endif
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const TempFile message(name, "<msg><stat>n</stat></msg>");
        expectDone(qarmsg({"parse", message.path()}),
                   "{\"type\":200,\"kind\":\"stat\",\"state\":\"n\"}\n");
    }
}

// Each row is one run that must fail with nothing on stdout and one line on stderr. Status 1 is
// kept for texts that the library refuses; malformed or unfit JSON, bytes after the message, a
// payload in the wrong encoding, wrong usage and a file that cannot be opened all give 2.
TEST(QarmsgTool, EveryBadInputHasItsStatusAndOneLine) {
    const struct {
        // The words after the program's path; an empty list runs the bare tool, which asks for a
        // subcommand.
        std::vector<std::string> args;
        // Given on stdin; it stays empty in the rows on usage, which fail before any input
        // matters.
        std::string input;
        int status;
        // Looked for anywhere in the line, so a row may give just the telling part. One that ends
        // in \n also pins the end of the message, because expectFailure allows no newline but the
        // last.
        std::string err;
    } cases[] = {
        // malformed JSON, with where
        {{"build"}, R"({"type":"bcst")", 2, "malformed JSON: parse error at line 1, column 15"},
        {{"build"}, "", 2, "malformed JSON: parse error at line 1, column 1"},
        {{"build"}, "{}\n{}", 2, "malformed JSON: parse error at line 2, column 1"},
        // JSON, but a number no double holds: in the tool's words all the same
        {{"build"},
         R"({"type":1e999})",
         2,
         "qarmsg: unusable JSON: number overflow parsing '1e999'\n"},
        {{"build"}, "{\"type\":\"bcst\",\"data\":\"\xe9\"}", 2, "ill-formed UTF-8"},
        // records that are no kind's
        {{"build"}, "[1]", 2, "the record must be a JSON object, not an array"},
        {{"build"}, R"({"data":"x"})", 2, "the record has no \"type\""},
        {{"build"}, R"({"type":true})", 2, "\"type\" must be a type code or a tag name"},
        {{"build"}, R"({"type":100.0,"data":""})", 2, "not the number 100.0"},
        {{"build"}, R"({"type":108,"data":""})", 2, "type 108 is no message kind"},
        // a key given twice, at any depth, is never a value the last one wins
        {{"build"}, R"({"type":"bcst","data":"a","data":"b"})", 2, "duplicate key \"data\""},
        {{"build"}, R"({"type":"bcst","data":"a","type":"bcst"})", 2, "duplicate key \"type\""},
        {{"build"}, R"({"type":"addt","targets":[{"x":1,"x":2}]})", 2, "duplicate key \"x\""},
        {{"build"}, R"({"type":-1})", 2, "type -1 is no message kind"},
        {{"build"}, R"({"type":4294967396,"data":""})", 2, "type 4294967396 is no message kind"},
        {{"build"}, R"({"type":"BCST","data":""})", 2, "type \"BCST\" is no message kind"},
        {{"build"},
         R"({"type":100,"kind":"stat","data":""})",
         2,
         "\"kind\" \"stat\" does not match type 100"},
        // fields
        {{"build"}, R"({"type":"atch","guid":"g"})", 2, "a record of kind atch needs \"name\""},
        {{"build"}, R"({"type":"stat","state":5})", 2, "\"state\" must be a string, not a number"},
        {{"build"},
         R"({"type":"addt","targets":"a"})",
         2,
         "\"targets\" must be an array of strings, not a string"},
        {{"build"},
         R"({"type":"delt","targets":["a",null]})",
         2,
         "\"targets\"[1] must be a string, not null"},
        {{"build"},
         R"({"type":"sels","server":"s","guid":"g"})",
         2,
         "a record of kind sels has no key \"guid\""},
        {{"build", "--bytes", "latin1"},
         R"({"type":"bcst","data":"\u00ff\u0100"})",
         2,
         "\"data\" has a character above U+00FF at byte 2"},
        // texts the library refuses, with its last trace
        {{"parse"},
         "",
         1,
         "qarmsg: refused by the library: lpParseMsg - Not a vald message (the input is empty)\n"},
        {{"parse"}, "<bcst><msg>", 1, "lpParseMsg - Not a vald message\n"},
        {{"parse"}, "<msg>", 1, "qarmsg: refused by the library: lpParseMsg - No MSG text\n"},
        {{"parse"}, "<msg></msg>", 1, kUnknown},
        {{"read"},
         "",
         1,
         "lpReadMsg - Not a message: it does not begin with <msg> (the input is empty)"},
        {{"parse"},
         "<msg><bcst></bcst></msg>",
         1,
         "qarmsg: refused by the library: lpParseMsg - FAILED to parse Broadcast message\n"},
        // after the first message any byte but newlines: a second message, or
        // text that a parse would drop
        {{"parse"}, "<msg><stat>a</stat></msg>tail", 2, "after its first message, at byte 25"},
        {{"parse"},
         "<msg><stat>a</stat></msg>\n<msg><stat>b</stat></msg>",
         2,
         "qarmsg: the input goes on after its first message, at byte 25; --each reads a stream "
         "of messages\n"},
        // the reader reads the whole input, less the newlines around it
        {{"read"},
         "<msg><stat>a</stat></msg>x",
         1,
         "qarmsg: refused by the library: lpReadMsg - Not a message: it does not end with "
         "</msg>\n"},
        // a stream read as one message: the refusal says so in its one line
        {{"read"},
         "<msg><stat>a</stat></msg>\n<msg><sels>s</sels></msg>",
         1,
         "qarmsg: refused by the library: lpReadMsg - FAILED to read State change message: "
         "</stat></msg> expected (the input holds 2 </msg>; a stream of messages wants --each)\n"},
        {{"parse", "--index"}, "", 2, "qarmsg: --index numbers the records of --each\n"},
        {{"read"}, "<msg></msg>", 1, "qarmsg: refused by the library: *** ERROR *** lpReadMsg"},
        {{"read"},
         "<msg><atch><guid>g</guid></atch></msg>",
         1,
         "refused by the library: lpReadMsg - FAILED to read Attach message: </name></atch></msg> "
         "expected\n"},
        // a payload that is not UTF-8 without --bytes latin1
        {{"parse"},
         "<msg><bcst><ndat>caf\xe9</ndat></bcst></msg>",
         2,
         "the payload is not valid UTF-8"},
        // usage
        {{}, "", 2, "A subcommand is required"},
        {{"frob"}, "", 2, "unknown command: frob (see qarmsg --help)"},
        {{"frob", "build"}, "", 2, "qarmsg: unknown command: frob (see qarmsg --help)\n"},
        {{"--verison"}, "", 2, "qarmsg: unknown option: --verison (see qarmsg --help)\n"},
        {{"--verison", "parse"}, "", 2, "qarmsg: unknown option: --verison (see qarmsg --help)\n"},
        {{"-x"}, "", 2, "qarmsg: unknown option: -x (see qarmsg --help)\n"},
        // known, but in the wrong place
        {{"--trace", "build"},
         "",
         2,
         "qarmsg: --trace goes after the subcommand (see qarmsg --help)\n"},
        {{"--bytes=latin1", "parse"}, "", 2, "qarmsg: --bytes goes after the subcommand"},
        {{"build", "--bytes", "utf16"}, "", 2, "--bytes: utf16 not in {utf8,latin1}"},
        {{"parse", "--frob"},
         "",
         2,
         "qarmsg: unknown option for parse: --frob (see qarmsg --help)\n"},
        {{"read", "--trace", "--frob=1"}, "", 2, "qarmsg: unknown option for read: --frob"},
        {{"build", "a", "b"},
         "",
         2,
         "qarmsg: build takes one FILE, not also b (see qarmsg --help)\n"},
        {{"build", "--bytes", "latin1", "a", "b"}, "", 2, "build takes one FILE, not also b"},
        {{"parse", "/nonexistent/message.txt"},
         "",
         2,
         "cannot open /nonexistent/message.txt: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The row's err goes in as the part to find; the "qarmsg: " prefix and the single line are
        // checked for each row, whether or not its text shows them.
        expectFailure(qarmsg(c.args, c.input), c.status, c.err);
    }
}

TEST(QarmsgTool, TraceWritesEachTraceAsTheLibraryDoes) {
    // --trace adds to stderr only: stdout stays the bare message, so a traced build can still feed
    // a pipe.
    RunResult r = qarmsg({"build", "--trace"}, R"({"type":"ntfy","data":"x"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<msg><ntfy><ndat>x</ndat></ntfy></msg>");
    EXPECT_EQ(r.err, "MsgBuilder - Building Notify message\n");

    r = qarmsg({"parse", "--trace"}, "<msg><stat>on</stat></msg>");
    EXPECT_EQ(r.status, 0);
    // Compared whole, so a successful parse has to leave exactly this one trace and no line of the
    // tool's own.
    EXPECT_EQ(r.err, "lpParseMsg - State message\n");

    // the library's traces as it wrote them; the note is in the tool's line only
    r = qarmsg({"parse", "--trace"}, "");
    EXPECT_EQ(r.status, 1);
    // The order counts as well as the text: the library's traces come as they are made, and the
    // tool's line follows once the call has failed.
    EXPECT_EQ(r.err, "iGetNextTagType - ERROR no valid tag type found in...\n\n\n"
                     "lpParseMsg - Not a vald message\n"
                     "qarmsg: refused by the library: lpParseMsg - Not a vald message "
                     "(the input is empty)\n");

    // the failed scan of the empty body, then the refusal and the tool's line
    r = qarmsg({"parse", "--trace"}, "<msg></msg>");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The refusal stands here twice, once as the library's trace and once, through kUnknown, in
    // the tool's own line with its prefix.
    EXPECT_EQ(r.err, "iGetNextTagType - ERROR no valid tag type found in...\n\n\n"
                     "*** ERROR *** lpParseMsg - Unknown message\n" +
                         kUnknown);
}

TEST(QarmsgTool, Latin1CarriesEveryByte) {
    expectDone(
        qarmsg({"build", "--bytes", "latin1"}, R"({"type":"bcst","data":"\u00e9\u00ff\u0080A"})"),
        "<msg><bcst><ndat>\xe9\xff\x80"
        "A</ndat></bcst></msg>");
    // The other way, each byte becomes the character of its number, written in the JSON as UTF-8:
    // \xe9 comes out as \xc3\xa9 and \x80 as \xc2\x80.
    expectDone(qarmsg({"parse", "--bytes", "latin1"}, "<msg><stat>\xe9\xff\x80</stat></msg>"),
               "{\"type\":200,\"kind\":\"stat\",\"state\":\"\xc3\xa9\xc3\xbf\xc2\x80\"}\n");

    std::string bytes;
    // From 1, since the parser stops reading at a NUL: 255 bytes in all. In rising order '<' is
    // followed by '=', so no closing tag can arise inside the payload.
    for (int b = 1; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    const std::string text = "<msg><stat>" + bytes + "</stat></msg>";
    // parse comes first here, so the bytes pass through JSON in the pipe and must come out of
    // build unchanged.
    expectDone(piped({"parse", "--bytes", "latin1"}, {"build", "--bytes", "latin1"}, text), text);
}

// Far more than a pipe holds, in both directions, so a tool or runner that did not read and write
// side by side would hang here.
TEST(QarmsgTool, SixteenMebibytesRoundTrip) {
    // 16 << 20 is 16777216 bytes.
    std::string data(std::size_t{16} << 20, ' ');
    // Letters only, which JSON leaves unescaped. 65536 mod 26 is 16, so neighbouring blocks of 64
    // KiB start at different letters and two that changed places would show.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    const RunResult r =
        piped({"build"}, {"parse"}, "{\"type\":\"bcst\",\"data\":\"" + data + "\"}");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // compared whole, printed only by size
    EXPECT_TRUE(r.out == "{\"type\":100,\"kind\":\"bcst\",\"data\":\"" + data + "\"}\n")
        << "output of " << r.out.size() << " bytes";
}

TEST(QarmsgTool, HelpAndVersion) {
    // the same before the subcommand and after it
    const struct {
        // The words before --help: none for the tool itself, else one subcommand.
        std::vector<std::string> command;
        std::string usage;
    } cases[] = {
        {{}, "Usage: qarmsg [OPTIONS] SUBCOMMAND\n"},
        {{"build"}, "Usage: qarmsg build [OPTIONS] [FILE]\n"},
        {{"parse"}, "Usage: qarmsg parse [OPTIONS] [FILE]\n"},
        {{"read"}, "Usage: qarmsg read [OPTIONS] [FILE]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        std::vector<std::string> args = c.command;
        args.push_back("--help");
        const RunResult r = qarmsg(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Found anywhere in the help, so a description may stand before the usage line.
        EXPECT_NE(r.out.find(c.usage), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Exit status: 0 done, 1 refused by the library"), std::string::npos);
        // --bytes belongs to the subcommands; the tool's own help is not asked for it.
        if (!c.command.empty()) {
            EXPECT_NE(r.out.find("--bytes TEXT:{utf8,latin1}"), std::string::npos);
        }
        // Takes the place of --help as the last word: build --help becomes build --version. The
        // line expected is the same for the tool and for each subcommand.
        args.back() = "--version";
        expectDone(qarmsg(args), "qarmsg " QARMSG61_VERSION_STRING "\n");
    }
}

TEST(QarmsgTool, ReadGivesBackEveryKindThatBuildWrites) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.json);
        // First from the text in the table and then from what build really writes, so a failure of
        // the second alone points to build or the pipe.
        expectDone(qarmsg({"read"}, c.text), c.read);
        expectDone(piped({"build"}, {"read"}, c.json), c.read);
    }
    // newlines around the one message are no bytes of it
    expectDone(qarmsg({"read"}, "\r\n<msg><sels>s</sels></msg>\n"),
               "{\"type\":201,\"kind\":\"sels\",\"server\":\"s\"}\n");
    // Set Repos is a kind that parse refuses, so the trace must name the reader's function.
    const RunResult r = qarmsg({"read", "--trace"}, "<msg><setr><guid>r</guid></setr></msg>");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "lpReadMsg - Set Repos message\n");
}

// every kind's record, one a line, as build --each takes them
std::string recordLines() {
    std::string lines;
    for (const KindCase& c : kKinds)
        lines += c.json + "\n";
    return lines;
}

TEST(QarmsgTool, EachRoundTripsAStreamOfMixedKinds) {
    // What the whole stream must give, put together from the rows: the texts with nothing between
    // them, and the records, which end in their own newlines.
    std::string texts;
    std::string read;
    for (const KindCase& c : kKinds) {
        texts += c.text;
        read += c.read;
    }
    expectDone(qarmsg({"build", "--each"}, recordLines()), texts);
    // The messages reach read without any separator, so it has to find where each ends by its
    // "</msg>".
    expectDone(piped({"build", "--each"}, {"read", "--each"}, recordLines()), read);
    // on lines of their own, the last line with "\r\n" or none
    std::string onLines;
    for (const KindCase& c : kKinds)
        onLines += c.text + "\r\n";
    expectDone(qarmsg({"read", "--each"}, onLines), read);
    // Drops the last "\r\n": the final message is complete with its closing tag and needs no line
    // end.
    expectDone(qarmsg({"read", "--each"}, onLines.substr(0, onLines.size() - 2)), read);
    // An empty stream holds no messages and is done, whereas read without --each refuses empty
    // input with status 1.
    expectDone(qarmsg({"read", "--each"}, ""), "");
}

TEST(QarmsgTool, EachGoesOnPastARefusedMessage) {
    // the parser reads two of the kinds; each other message gets its line
    std::string texts;
    std::string parsed;
    std::string refusals;
    // Where the current message starts, in bytes from the start of the stream; it grows only after
    // the row's refusal has been put together.
    std::size_t offset = 0;
    int index = 0;
    for (const KindCase& c : kKinds) {
        // Counted from 1 and for every message, those that parse reads included, so the numbers in
        // the refusals have gaps.
        ++index;
        texts += c.text;
        // A refusal in the table starts with "qarmsg: ", 8 characters, which substr(8) cuts
        // because the place goes in after the prefix. The first two texts have 42 and 37 bytes, so
        // the third row gives "qarmsg: message 3 at byte 79: refused by the library: ...".
        if (c.backStatus == 0)
            parsed += c.back;
        else
            refusals += "qarmsg: message " + std::to_string(index) + " at byte " +
                        std::to_string(offset) + ": " + c.back.substr(8);
        offset += c.text.size();
    }
    RunResult r = qarmsg({"parse", "--each"}, texts);
    // One refusal is enough for status 1, though other messages were read and written.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, parsed);
    EXPECT_EQ(r.err, refusals);

    // a payload not UTF-8 is bad input, and the worst status wins
    r = qarmsg({"read", "--each"},
               "<msg><stat>\xe9</stat></msg>\n<msg></msg>\n<msg><stat>a</stat></msg>");
    // The first message alone gives 2, the second 1 and the third 0; the highest is the status of
    // the run.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "{\"type\":200,\"kind\":\"stat\",\"state\":\"a\"}\n");
    EXPECT_EQ(r.err.find("qarmsg: message 1 at byte 0: the payload is not valid UTF-8"), 0u)
        << r.err;
    // The first message has 25 bytes, its \xe9 being one, and a newline follows, so the second
    // starts at byte 26. The \n in front makes sure that its report begins a line of its own.
    EXPECT_NE(r.err.find("\nqarmsg: message 2 at byte 26: refused by the library: *** ERROR *** "
                         "lpReadMsg - Unknown message\n"),
              std::string::npos)
        << r.err;
}

TEST(QarmsgTool, EachRefusesBytesAfterTheLastMessage) {
    const RunResult r = qarmsg({"read", "--each"}, "<msg><stat>a</stat></msg>\n<msg><stat>b");
    // The complete message before the cut is still written; only the rest is reported, and that
    // makes the status 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "{\"type\":200,\"kind\":\"stat\",\"state\":\"a\"}\n");
    // 25 bytes of message and a newline put the rest at byte 26; <msg><stat>b is 5 + 6 + 1 = 12
    // bytes.
    EXPECT_EQ(r.err, "qarmsg: the stream ends inside a message: the 12 bytes from byte 26 hold no "
                     "</msg>\n");
    const RunResult none = qarmsg({"parse", "--each"}, "<msg><stat>a</stat>");
    EXPECT_EQ(none.status, 2);
    // With no "</msg>" at all the wording is another one, and it counts the whole input: 5 + 6 + 1
    // + 7 = 19 bytes.
    EXPECT_EQ(none.err, "qarmsg: the input holds no </msg>: its 19 bytes end no message\n");
    // a stream larger than one read of the input, cut between reads
    std::string many;
    std::string lines;
    // Each message is 37 bytes of tags and the digits of its number, 828890 bytes for all 20000,
    // so tags are bound to fall across the edges of the tool's reads.
    for (int i = 0; i < 20000; ++i) {
        many += "<msg><bcst><ndat>" + std::to_string(i) + "</ndat></bcst></msg>";
        lines += "{\"type\":100,\"kind\":\"bcst\",\"data\":\"" + std::to_string(i) + "\"}\n";
    }
    // The 5 bytes added are a closing tag without its '>': they must neither end a message nor be
    // dropped in silence.
    const RunResult all = qarmsg({"parse", "--each"}, many + "</msg");
    EXPECT_EQ(all.status, 2);
    EXPECT_TRUE(all.out == lines) << all.out.size() << " bytes out";
    EXPECT_EQ(all.err, "qarmsg: 5 bytes after the last </msg>, at byte " +
                           std::to_string(many.size()) + ", are no message\n");
}

// Several "</msg>" in what read takes whole: it reads them all as one
// message, as it must, and warns that a stream wants --each.
TEST(QarmsgTool, ReadWarnsOfAStreamTakenAsOneMessage) {
    // In the first case the payload runs from the first <stat> to the last </stat>, tags of the
    // inner messages included. In the second, two "</msg>" in the payload and the message's own
    // make the 3 that the warning counts.
    const struct {
        std::string text;
        std::string out;
        std::string err;
    } cases[] = {
        {"<msg><stat>a</stat></msg><msg><stat>b</stat></msg>",
         "{\"type\":200,\"kind\":\"stat\",\"state\":\"a</stat></msg><msg><stat>b\"}\n",
         "qarmsg: warning: the input holds 2 </msg>, read as one message whose payloads hold all "
         "but the last; a stream of messages wants --each\n"},
        {"<msg><bcst><ndat></msg></msg></ndat></bcst></msg>\r\n",
         "{\"type\":100,\"kind\":\"bcst\",\"data\":\"</msg></msg>\"}\n",
         "qarmsg: warning: the input holds 3 </msg>, read as one message whose payloads hold all "
         "but the last; a stream of messages wants --each\n"},
        // one "</msg>", after which only newlines
        {"<msg><stat>a</stat></msg>\n\n", "{\"type\":200,\"kind\":\"stat\",\"state\":\"a\"}\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const RunResult r = qarmsg({"read"}, c.text);
        // A warning is no failure: the status stays 0 and the record is written all the same.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The --each forms answer each message (each line, for build) as soon as it
// has come: a piece is written into the tool's pipe, and the next only once
// the answer to it is out, so that a tool that holds its answers back fails
// at the first, however fast the machine. Error lines and traces are
// answers as well.
TEST(QarmsgTool, EachAnswersEachPieceAsItArrives) {
    // A ceiling and not a delay: await returns as soon as the bytes are there, so only a failing
    // run waits this long.
    constexpr std::chrono::seconds kBound{10};
    const std::string stat = "{\"type\":200,\"kind\":\"stat\",\"state\":\"";
    // One piece written to the tool and the answer to that piece alone. Both answers are empty
    // when the piece completes no message or line.
    struct Step {
        std::string in;
        std::string out;
        std::string err;
    };
    // In the first case message 3 starts at byte 54: 26 bytes of message and "\r\n" make 28, the
    // next 25 make 53, and a newline comes before it. Some pieces end inside a tag or a JSON
    // record, so the tool has to keep the beginning until the rest arrives.
    const struct {
        std::vector<std::string> args;
        std::vector<Step> steps;
        // The status after the input has ended, which is the worst of all the answers: 1 for a
        // refused message, 2 for a bad line of build.
        int status;
    } cases[] = {
        {{"read", "--each"},
         {{"<msg><stat>s1</stat></msg>", stat + "s1\"}\n", ""},
          // the message's end comes in a later write
          {"\r\n<msg><sels>s", "", ""},
          {"</sels></msg>", "{\"type\":201,\"kind\":\"sels\",\"server\":\"s\"}\n", ""},
          {"\n<msg></msg>", "",
           "qarmsg: message 3 at byte 54: refused by the library: *** ERROR *** lpReadMsg - "
           "Unknown message\n"},
          {"<msg><stat>s4</stat></msg>\n", stat + "s4\"}\n", ""}},
         1},
        {{"parse", "--each", "--trace", "--index"},
         {{"<msg><stat>a</stat></msg>", stat + "a\",\"index\":1}\n",
           "lpParseMsg - State message\n"},
          {"<msg><stat>b</st", "", ""},
          {"at></msg>", stat + "b\",\"index\":2}\n", "lpParseMsg - State message\n"}},
         0},
        {{"build", "--each"},
         {{"{\"type\":\"stat\",\"state\":\"a\"}\n", "<msg><stat>a</stat></msg>", ""},
          {"{\"type\":", "", ""},
          {"\"sels\",\"server\":\"s\"}\r\n", "<msg><sels>s</sels></msg>", ""},
          {"{\"type\":108}\n", "", "qarmsg: line 3: type 108 is no message kind\n"},
          {"{\"type\":\"stat\",\"state\":\"</msg>\"}\n", "<msg><stat></msg></stat></msg>",
           "qarmsg: warning: line 4: \"state\" holds </msg>: parse refuses the message, read "
           "reads it whole\n"}},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), kTool);
        Conversation tool(args);
        std::string out;
        std::string err;
        // After a missed answer the remaining pieces are skipped: each would fail too, after
        // waiting out the full bound.
        bool answered = true;
        for (const Step& step : c.steps) {
            if (!answered)
                break;
            SCOPED_TRACE(step.in);
            tool.send(step.in);
            // await returns everything since the start, so the expected answers add up from step
            // to step.
            out += step.out;
            err += step.err;
            // Waits for a size and not for the text, so a wrong answer of full length is reported
            // at once. Where a step expects nothing, the size is already reached and the call does
            // not wait.
            const std::string outSoFar = tool.await(Conversation::Stream::Out, out.size(), kBound);
            const std::string errSoFar = tool.await(Conversation::Stream::Err, err.size(), kBound);
            EXPECT_EQ(outSoFar, out);
            EXPECT_EQ(errSoFar, err);
            answered = outSoFar == out && errSoFar == err;
        }
        const RunResult r = tool.finish(kBound);
        EXPECT_EQ(r.status, c.status);
        // Compared again after the exit: this catches output that came too late for its own step,
        // or only at the end of the input.
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
    }
}

TEST(QarmsgTool, ReadGivesBackAPayloadThatHoldsTheMessagesClosingTag) {
    const std::string record = R"({"type":"bcst","data":"x</msg>y"})";
    const RunResult r = piped({"build"}, {"read"}, record);
    EXPECT_EQ(r.status, 0);
    // The payload comes back whole because read takes the whole input as one message. stderr is
    // not compared, since read warns there of two "</msg>".
    EXPECT_EQ(r.out, R"({"type":100,"kind":"bcst","data":"x</msg>y"})"
                     "\n");
}

TEST(QarmsgTool, IndexNumbersEachRecordAsItsErrorLineWould) {
    const RunResult r = qarmsg({"read", "--each", "--index"},
                               "<msg><stat>a</stat></msg>\n<msg></msg>\n<msg><stat>b</stat></msg>");
    EXPECT_EQ(r.status, 1);
    // The refused message keeps its number, so the second record written has index 3 and not 2; an
    // index therefore matches the number in an error line.
    EXPECT_EQ(r.out, "{\"type\":200,\"kind\":\"stat\",\"state\":\"a\",\"index\":1}\n"
                     "{\"type\":200,\"kind\":\"stat\",\"state\":\"b\",\"index\":3}\n");
    EXPECT_EQ(r.err.find("qarmsg: message 2 at byte 26: "), 0u) << r.err;
}

TEST(QarmsgTool, BuildEachNamesTheLineOfAnError) {
    const std::string lines = R"({"type":"stat","state":"a"})"
                              "\n\n"
                              R"({"type":"stat","state":)"
                              "\n"
                              R"({"type":"stat","state":"b","state":"c"})"
                              "\r\n"
                              R"({"type":"sels","server":"s"})";
    const RunResult r = qarmsg({"build", "--each"}, lines);
    EXPECT_EQ(r.status, 2);
    // The lines in error leave nothing on stdout, and the good ones on either side are still
    // built.
    EXPECT_EQ(r.out, "<msg><stat>a</stat></msg><msg><sels>s</sels></msg>");
    EXPECT_EQ(r.err.find("qarmsg: line 3: malformed JSON: "), 0u) << r.err;
    EXPECT_NE(r.err.find("\nqarmsg: line 4: duplicate key \"state\"\n"), std::string::npos)
        << r.err;
    // a number no double holds is a bad line like any other
    const RunResult big = qarmsg({"build", "--each"}, R"({"type":"stat","state":"a"})"
                                                      "\n"
                                                      R"({"type":1e999,"state":"b"})"
                                                      "\n"
                                                      R"({"type":"stat","state":"c"})"
                                                      "\n");
    EXPECT_EQ(big.status, 2);
    // The lines before and after the bad number are both built, so the overflow ends only its own
    // line.
    EXPECT_EQ(big.out, "<msg><stat>a</stat></msg><msg><stat>c</stat></msg>");
    EXPECT_EQ(big.err, "qarmsg: line 2: unusable JSON: number overflow parsing '1e999'\n");
}

// The format allows a payload to hold its section's closing tag; build says
// what the parser and the reader then make of the text, when either loses
// the payload.
TEST(QarmsgTool, BuildSaysWhatParseAndReadMakeOfAPayloadThatHoldsAClosingTag) {
    // build writes a payload as it stands, without escaping, so a closing tag inside it looks like
    // the real one. In the first case parse stops at the first </ndat> and gets only "a", while
    // read gets all of a</ndat>b.
    const struct {
        std::string json;
        std::string text;
        // All of stderr; empty where no warning is due.
        std::string err;
    } cases[] = {
        {R"({"type":"bcst","data":"a</ndat>b"})", "<msg><bcst><ndat>a</ndat>b</ndat></bcst></msg>",
         "qarmsg: warning: \"data\" holds </ndat>: parse reads it cut short, read reads it "
         "whole\n"},
        {R"({"type":"stat","state":"</msg>"})", "<msg><stat></msg></stat></msg>",
         "qarmsg: warning: \"state\" holds </msg>: parse refuses the message, read reads it "
         "whole\n"},
        // the parser reads no Attach: only the reader is named
        {R"({"type":"atch","guid":"g</guid>x","name":"n"})",
         "<msg><atch><guid>g</guid>x</guid><name>n</name></atch></msg>",
         "qarmsg: warning: \"guid\" holds </guid>: read refuses the message\n"},
        // both read these whole: no warning
        {R"({"type":"delt","targets":["a","</delt>"]})",
         "<msg><delt><name>a</name><name></delt></name></delt></msg>", ""},
        {R"({"type":"stat","state":"</ndat></sels>"})", "<msg><stat></ndat></sels></stat></msg>",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const RunResult r = qarmsg({"build"}, c.json);
        // A payload with a closing tag is allowed, so even a message that read will refuse is
        // built with status 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.text);
        EXPECT_EQ(r.err, c.err);
    }
    // the trial readings trace nothing of their own
    const RunResult traced = qarmsg({"build", "--trace"}, R"({"type":"stat","state":"</msg>"})");
    // Exactly one trace, from the builder, and then the warning: the readings behind the warning
    // must not show up as lpParseMsg or lpReadMsg lines.
    EXPECT_EQ(traced.err, "MsgBuilder - Building State change message\n"
                          "qarmsg: warning: \"state\" holds </msg>: parse refuses the message, "
                          "read reads it whole\n");
}

} // namespace
