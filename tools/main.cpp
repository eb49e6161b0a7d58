// orvamix: mix, play, split and inspect audio files with mixer and split
// streams. Without arguments it renders the built-in demo into demo.wav.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "commands.h"
#include "orvamix.h"
#include "tool.h"

int main(int argc, char** argv) {
    using namespace tool;
    InstallInterruptHandler();
    CLI::App program{"orvamix: mix, play, split and inspect audio files.\n"
                     "Without arguments: renders the built-in demo into demo.wav.",
                     "orvamix"};
    program.failure_message([](const CLI::App* app, const CLI::Error& error) {
        return "orvamix: " + std::string(error.what()) + "\nRun '" + app->get_name() +
               " --help' for more information.\n";
    });
    program.require_subcommand(0, 1);
    program.fallthrough(false);
    std::vector<Command> commands = {AddMixCommand(program), AddPlayCommand(program), AddSplitCommand(program),
                                     AddInfoCommand(program), AddDemoCommand(program)};
    program.footer("Run 'orvamix COMMAND --help' for a command's options.");
    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return program.exit(error);
    }
    try {
        for (const Command& command : commands) {
            if (command.app->parsed()) return command.run();
        }
        return RunDemo("demo.wav", false);
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvamix: %s\n", failure.what());
        return gInterrupted ? kInterruptedStatus : 1;
    }
}
