// The three subcommands. Each returns the exit status or throws ToolError.
#ifndef QARMSG_TOOL_COMMANDS_H
#define QARMSG_TOOL_COMMANDS_H

#include <string>

#include "ByteText.h"

struct CommandOptions {
    std::string file = "-";
    bool trace = false;
    bool each = false;
    bool index = false; // with each, parse and read number their records
    ByteMode bytes = ByteMode::Utf8;
};

// One JSON record in, its message text out, with no newline added; with
// each, JSON Lines in and the texts out back to back.
int runBuild(const CommandOptions& options);

// One message text in, its JSON record and a newline out, through the
// library's parser (the kinds it reads) or its reader (every kind); with
// each, a stream of messages in and JSON Lines out.
int runParse(const CommandOptions& options);
int runRead(const CommandOptions& options);

#endif
