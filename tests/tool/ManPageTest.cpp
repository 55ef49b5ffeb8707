// The man page against the tool's own --help: whatever the help lists, the
// man page has too, so that neither can grow without the other.
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ManText.h"
#include "ToolRunner.h"

namespace {

const std::string kTool = QARMSG_TOOL;

std::string help(const std::vector<std::string>& command) {
    std::vector<std::string> args{kTool};
    args.insert(args.end(), command.begin(), command.end());
    args.push_back("--help");
    const RunResult r = runProgram(args, "");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The names in one section of CLI11's help ("Options:", ...): the first word
// of each entry, split at commas, as in "-h,--help".
std::vector<std::string> listed(const std::string& helpText, const std::string& section) {
    std::vector<std::string> names;
    std::istringstream in(helpText);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == section) {
            inside = true;
        } else if (line.empty()) {
            inside = false;
        } else if (inside && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            std::istringstream entry(line.substr(2, line.find(' ', 2) - 2));
            std::string name;
            while (std::getline(entry, name, ','))
                names.push_back(name);
        }
    }
    return names;
}

// name as a word of its own: --bytes does not count inside --bytesize
bool mentions(const std::string& text, const std::string& name) {
    const auto isNamePart = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at == 0 || !isNamePart(text[at - 1])) &&
            (end == text.size() || !isNamePart(text[end])))
            return true;
    }
    return false;
}

TEST(QarmsgManPage, HasEverySubcommandAndOptionTheHelpLists) {
    const std::string man = manText();
    const std::string top = help({});
    const std::vector<std::string> subcommands = listed(top, "Subcommands:");
    // the parse of the help itself: an empty list would pass anything
    EXPECT_EQ(std::set<std::string>(subcommands.begin(), subcommands.end()),
              (std::set<std::string>{"build", "parse", "read"}));

    std::vector<std::vector<std::string>> commands{{}};
    for (const std::string& name : subcommands) {
        EXPECT_TRUE(mentions(man, name)) << name;
        commands.push_back({name});
    }
    for (const std::vector<std::string>& command : commands) {
        const std::string text = command.empty() ? top : help(command);
        std::vector<std::string> names = listed(text, "Options:");
        EXPECT_FALSE(names.empty()) << text;
        for (const std::string& positional : listed(text, "Positionals:"))
            names.push_back(positional);
        SCOPED_TRACE(command.empty() ? "qarmsg --help" : "qarmsg " + command[0] + " --help");
        for (const std::string& name : names) {
            if (name.rfind("--", 0) == 0 || name[0] != '-') { // long forms and FILE
                EXPECT_TRUE(mentions(man, name)) << name;
            }
        }
    }
}

TEST(QarmsgManPage, CarriesTheToolsVersion) {
    const RunResult version = runProgram({kTool, "--version"}, "");
    ASSERT_EQ(version.status, 0);
    std::string title = manText();
    title = title.substr(0, title.find('\n'));
    // .TH QARMSG 1 date "qarmsg X.Y.Z" ...
    EXPECT_NE(title.find('"' + version.out.substr(0, version.out.size() - 1) + '"'),
              std::string::npos)
        << title;
}

} // namespace
