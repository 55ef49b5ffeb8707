// The two subcommands. Each returns the exit status or throws ToolError.
#ifndef QARMSG_TOOL_COMMANDS_H
#define QARMSG_TOOL_COMMANDS_H

#include <string>

#include "ByteText.h"

struct CommandOptions {
    std::string file = "-";
    bool trace = false;
    ByteMode bytes = ByteMode::Utf8;
};

// One JSON record in, its message text out, with no newline added.
int runBuild(const CommandOptions& options);

// One message text in, its JSON record and a newline out.
int runParse(const CommandOptions& options);

#endif
