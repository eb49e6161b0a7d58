// The tool's commands. Each adds its subcommand to the program and returns
// what runs it after the command line has been parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace tool {

struct Command {
    CLI::App* app;
    std::function<int()> run;  // the exit status
};

Command AddInfoCommand(CLI::App& program);
Command AddSplitCommand(CLI::App& program);

}  // namespace tool
