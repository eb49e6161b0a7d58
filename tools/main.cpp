// orvamix: mix, play, split and inspect audio files with mixer and split
// streams. Without arguments it renders the built-in demo into demo.wav.
//
// Exit status: 0 success, 1 a failure while running, 2 a usage error,
// 128 + N after signal N (HUP, INT, QUIT, PIPE or TERM).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <new>

#include "commands.h"
#include "orvamix.h"
#include "tool.h"

namespace {

std::string VersionText(uint32_t version) {
    return std::to_string(version >> 24) + "." + std::to_string((version >> 16) & 0xFF) + "." +
           std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
}

std::string ToolVersion() {
    return std::string("orvamix ") + ORVAMIX_TOOL_VERSION + "\nliborvamix " + VersionText(ORVA_Mixer_GetVersion()) +
           "\nliborva " + VersionText(ORVA_GetVersion());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tool;
    InstallInterruptHandler();
    CLI::App program{"orvamix: mix, play, split and inspect audio files.\n"
                     "Without arguments: renders the built-in demo into demo.wav.",
                     "orvamix"};
    // Replaces CLI11's own wording, so parse errors look like the usage errors printed further
    // down.
    program.failure_message([](const CLI::App* app, const CLI::Error& error) {
        return "orvamix: " + std::string(error.what()) + "\nRun '" + app->get_name() +
               " --help' for more information.\n";
    });
    program.set_version_flag("--version", ToolVersion, "Show the versions of the tool and its libraries");
    // No command at all is allowed, because that is how the demo is asked for.
    program.require_subcommand(0, 1);
    program.fallthrough(false);
    std::vector<Command> commands = {AddMixCommand(program), AddPlayCommand(program), AddSplitCommand(program),
                                     AddInfoCommand(program), AddDemoCommand(program)};
    program.footer("Run 'orvamix COMMAND --help' for a command's options.\n"
                   "Exit status: 0 success, 1 a failure while running, 2 a usage error, 128 + N after signal N.");
    // CLI11 also reports --help and --version by throwing a ParseError. exit prints the text that
    // belongs to the error, and its nonzero codes are all turned into the single usage status.
    try {
        program.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end the parse with status 0.
        return program.exit(error) == 0 ? 0 : kUsageStatus;
    }
    const Command* chosen = nullptr;
    // At most one command can have been parsed, given the limit set above; chosen stays null when
    // there was none.
    for (const Command& command : commands) {
        if (command.app->parsed()) chosen = &command;
    }
    try {
        int status = chosen ? chosen->run() : RunDemo("demo.wav", false);
        std::fflush(stdout);
        // A signal decides the status even when the command returned normally, and likewise when
        // it ended in a Failure.
        return gInterrupted ? InterruptedStatus() : status;
    } catch (const UsageError& error) {
        // Flushed first, so that output and error message appear in the right order when both go
        // to the same place.
        std::fflush(stdout);
        // The hint names the chosen command before --help, or only the program when no command was
        // given.
        std::fprintf(stderr, "orvamix: %s\nRun 'orvamix %s--help' for more information.\n", error.what(),
                     chosen ? (chosen->app->get_name() + " ").c_str() : "");
        return kUsageStatus;
    } catch (const Failure& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "orvamix: %s\n", failure.what());
        return gInterrupted ? InterruptedStatus() : kFailureStatus;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "orvamix: out of memory\n");
        return kFailureStatus;
    }
}
