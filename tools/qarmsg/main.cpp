// qarmsg: builds message texts from JSON records and reads them back.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#if defined(__GLIBCXX__)
#include <cxxabi.h> // abi::__forced_unwind
#endif

// QARMSG61_VERSION_STRING, the package version, which the build writes
#include <qarmsg61c_version.h>

#include "ByteIo.h"
#include "Commands.h"
#include "ParsedKinds.h"
#include "RecordJson.h"
#include "Report.h"
#include "ToolError.h"

namespace {

constexpr const char* kFooterRest =
    "Bytes: utf8 (default) takes and gives payloads as UTF-8 and refuses other bytes;\n"
    "  latin1 maps each byte to the character of the same number, so any payload\n"
    "  round-trips.\n"
    "Exit status: 0 done, 1 refused by the library (its last trace on standard\n"
    "  error), 2 bad input or usage, or out of memory.";

// the records as the library's table of kinds gives them, then the rest
std::string footer() {
    return recordsHelp() + kFooterRest;
}

// eachHelp: what --each does for this subcommand
void addCommandOptions(CLI::App& command, CommandOptions& options, const std::string& version,
                       const std::string& eachHelp) {
    command.set_version_flag("--version", version); // qarmsg build --version as well
    command.add_option("FILE", options.file, "Input file; - or none for standard input")
        ->type_name("");
    command.add_flag("--trace", options.trace,
                     "Write the library's traces to standard error as they happen");
    command.add_flag("--each", options.each, eachHelp);
    command
        .add_option_function<std::string>(
            "--bytes",
            [&options](const std::string& mode) {
                options.bytes = mode == "latin1" ? ByteMode::Latin1 : ByteMode::Utf8;
            },
            "How payload bytes map to JSON: utf8 (default) or latin1")
        ->check(CLI::IsMember({"utf8", "latin1"}));
    command.footer(footer());
}

// What is wrong with the words after a subcommand, where CLI11 says only
// that one "was not expected": an option that the subcommand lacks, or a
// word beyond its one FILE.
std::string commandError(const CLI::App& command, const std::string& cliMessage, int argc,
                         char** argv) {
    bool file = false;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            break;
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option* option = command.get_option_no_throw(name);
            if (option == nullptr)
                return "unknown option for " + command.get_name() + ": " + name;
            if (option->get_items_expected_min() > 0 && word.find('=') == std::string::npos)
                ++i; // its value
        } else if (file) {
            return command.get_name() + " takes one FILE, not also " + word;
        } else {
            file = true;
        }
    }
    return cliMessage;
}

// CLI11 only says that a subcommand is required, or that a word was not
// expected, when the first word is no subcommand: name what is wrong with it.
std::string usageError(const CLI::App& app, const std::string& cliMessage, int argc, char** argv) {
    if (argc < 2)
        return cliMessage;
    const std::string word = argv[1];
    const auto subcommands = app.get_subcommands([](const CLI::App*) { return true; });
    if (word.size() > 1 && word[0] == '-') {
        const std::string name = word.substr(0, word.find('='));
        if (app.get_option_no_throw(name) != nullptr)
            return cliMessage; // ours, but misused
        for (const CLI::App* command : subcommands)
            if (command->get_option_no_throw(name) != nullptr)
                return name + " goes after the subcommand";
        return "unknown option: " + name;
    }
    for (const CLI::App* command : subcommands)
        if (command->check_name(word))
            return commandError(*command, cliMessage, argc, argv);
    return word == "-" ? cliMessage : "unknown command: " + word;
}

int run(int argc, char** argv) {
    const std::string version = std::string("qarmsg ") + QARMSG61_VERSION_STRING;
    CLI::App app("Builds message texts from JSON records and reads them back.", "qarmsg");
    // a path such as /dir/file is a file on Windows too; the subcommands inherit this
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", version);
    app.require_subcommand(1);
    app.footer(footer());

    CommandOptions options;
    CLI::App* build =
        app.add_subcommand("build", "Write the message text of a JSON record, no newline added");
    CLI::App* parse = app.add_subcommand(
        "parse", "Print the JSON record of a " + parsedkinds::names("or") +
                     " text, parsed leniently as a receiver does, and a newline");
    CLI::App* read = app.add_subcommand(
        "read", "Print the JSON record of a text of any kind, read strictly, and a newline");
    addCommandOptions(*build, options, version,
                      "Take JSON Lines, one record a line, and write the texts back to back, "
                      "live: each as soon as its line has arrived");
    const std::string readEach =
        "Take a stream of messages, back to back or on lines of their own, and print a JSON "
        "line for each, live: each as soon as its message has arrived";
    addCommandOptions(*parse, options, version, readEach);
    addCommandOptions(*read, options, version, readEach);
    for (CLI::App* reading : {parse, read})
        reading->add_flag("--index", options.index,
                          "With --each, add \"index\": N to each record, N as its error line "
                          "would number its message");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e); // --help, --version
        // one line, like every error
        report(usageError(app, e.what(), argc, argv) + " (see qarmsg --help)");
        return kExitBadInput;
    }
    if (build->parsed())
        return runBuild(options);
    return parse->parsed() ? runParse(options) : runRead(options);
}

// A forced unwind has no object behind the reference that catches it, which
// UndefinedBehaviorSanitizer would take for a null one (and g++ checks an
// inlined catch by its caller's attributes).
#if defined(__GLIBCXX__)
__attribute__((noinline, no_sanitize("null")))
#endif
int runTool(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const ToolError& e) {
        report(e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        report("out of memory");
    } catch (const std::exception& e) {
        report(e.what());
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        throw; // pthread_exit or a cancellation unwinding the thread: it must go on
#endif
    } catch (...) {
        report("unexpected failure");
    }
    return kExitBadInput;
}

} // namespace

#ifdef _WIN32
// wmain (MinGW links it with -municode): the arguments come in UTF-16, not
// through the ANSI code page, which cannot hold every file name.
int wmain(int argc, wchar_t** wargv) {
    useBinaryStandardStreams();
    std::vector<std::string> args;
    std::vector<char*> argv;
    try {
        args = argumentBytes(argc, wargv);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        report("out of memory");
        return kExitBadInput;
    }
    return runTool(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    useBinaryStandardStreams();
    return runTool(argc, argv);
}
#endif
