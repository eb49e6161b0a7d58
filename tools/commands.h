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
Command AddMixCommand(CLI::App& program);
Command AddPlayCommand(CLI::App& program);
Command AddSplitCommand(CLI::App& program);
Command AddDemoCommand(CLI::App& program);

// Renders the built-in demo into path; what orvamix does without arguments.
int RunDemo(const std::string& path, bool quiet);

}  // namespace tool
