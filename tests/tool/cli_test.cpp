// The command line: help for every command, and every way a run can fail
// naming what and why, with a non-zero status and no output file left.
#include <filesystem>
#include <fstream>

#include "tool_harness.h"

namespace tooltest {
namespace {

// The table pairs a command with strings that its help text must hold, so a new option is covered
// once its name is added here. For info the string is the operand FILE, not an option.
TEST_F(ToolTest, EveryCommandHasHelpNamingItsOptions) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"mix", {"--at", "--length", "--gain", "--pan", "--speed", "--quality", "--pair", "--fold-down",
                 "--drop-channels", "--fade-in", "--rate", "--channels", "--format", "--output", "--type", "--tag",
                 "--dither", "--jobs", "--resample-each", "--from", "--fade-out", "--fade-shape", "--volume", "--pan-env",
                 "--speed-env", "--loop-env", "--sequence", "--crossfade", "--out-length", "--out-gain", "--normalize"}},
        {"play", {"--at", "--gain", "--device", "--drop-channels"}},
        {"split", {"--map", "--output", "--format", "--type", "--tag", "--dither"}},
        {"info", {"FILE"}},
        {"demo", {"--output"}},
    };
    for (const auto& [command, options] : commands) {
        // The same expectations run for five commands, so the trace adds the command's name to a
        // failure message.
        SCOPED_TRACE(command);
        RunResult run = Run({command, "--help"});
        EXPECT_EQ(run.status, 0) << run.err;
        // EXPECT rather than ASSERT lets one run list several missing options, each printed by
        // name.
        for (const std::string& option : options) EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    RunResult top = Run({"--help"});
    EXPECT_EQ(top.status, 0);
    // Beyond the five commands, the top-level help must mention --version and hold a part on the
    // exit status.
    for (const char* command : {"mix", "play", "split", "info", "demo", "--version", "Exit status"})
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
}

// One run that must fail. File names in args are relative to the test's own directory, so a case
// can use in.wav, stereo.wav, six.wav, cd.wav, notes.wav and taken.wav, which the test body makes.
// A name such as gone.wav fails because nothing creates it.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    // The parts are looked up one by one in standard error, so their order and the words between
    // them are free.
    std::vector<std::string> message;  // parts the error message must hold
    // A usage error must state its 2 in the table; a case that leaves the value out, such as
    // MissingInput, expects 1.
    int status = 1;                    // 1: a failure while running, 2: a usage error
};
// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds GetParam() to the existing fixture without bringing in a second test
// base class.
class FailureTest : public ToolTest, public ::testing::WithParamInterface<FailureCase> {};

// The same set of files is made for every case, whichever of them it uses, so the table alone
// decides what goes wrong.
TEST_P(FailureTest, FailsNamingWhatAndWhyAndLeavesNoOutput) {
    // 800 mono frames at 8000 Hz last 0.1 s; the stereo and six-channel files hold 1600 and 4800
    // samples for the same 800 frames.
    WritePcm(Path("in.wav"), 8000, 1, std::vector<int32_t>(800, 1000));
    WritePcm(Path("stereo.wav"), 8000, 2, std::vector<int32_t>(1600, 1000));
    // Six channels are more than --pan accepts, which the two wide-input cases rely on.
    WritePcm(Path("six.wav"), 8000, 6, std::vector<int32_t>(4800, 1000));
    // The help list for split has no --rate, so the 44100 Hz that Opus refuses has to come from
    // the input itself.
    WritePcm(Path("cd.wav"), 44100, 1, std::vector<int32_t>(441, 1000));
    {
        // The inner block closes the stream, so the text is on disk before the tool reads the
        // file.
        std::ofstream text(Path("notes.wav"));
        // The name ends in .wav but the content is text, so the refusal must come from reading the
        // file and not from its extension.
        text << "these are not samples\n";
    }
    std::filesystem::create_directory(Path("taken.wav"));
    // Taken after the inputs are made and before the run, so that a difference later can only come
    // from the run.
    std::vector<std::string> before = Files();
    RunResult run = Run(GetParam().args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    for (const std::string& part : GetParam().message) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    // Comparing the whole list catches a leftover under a temporary name as well as a partial
    // output, and also an input that has vanished.
    EXPECT_EQ(Files(), before) << "a file was left behind";
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. Some cases depend on numbers: speed 0.001 turns 8000 Hz into the 8 Hz of the
// message, and --map counts channels from 0, so a stereo file has 0 and 1 but no 2. The two play
// cases share device 999; with a missing input as well, the error must be about the input, which
// fixes the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Runs, FailureTest,
    ::testing::Values(
        FailureCase{"MissingInput", {"mix", "in.wav", "gone.wav", "-o", "out.wav"}, {"gone.wav", "No such file"}},
        FailureCase{"NotAudio", {"mix", "notes.wav", "-o", "out.wav"}, {"notes.wav", "unsupported file format"}},
        FailureCase{"InfoNotAudio", {"info", "notes.wav"}, {"notes.wav", "unsupported file format"}},
        FailureCase{"DirectoryInput", {"info", "."}, {".: is a directory"}},
        FailureCase{"UnwritableOutput", {"mix", "in.wav", "-o", "no/such/dir/out.wav"},
                    {"no/such/dir/out.wav", "cannot write", "No such file"}},
        FailureCase{"OutputIsADirectory", {"mix", "in.wav", "-o", "taken.wav"}, {"taken.wav: is a directory"}},
        FailureCase{"UnknownOutputType", {"mix", "in.wav", "-o", "out.xyz"}, {"out.xyz", "unknown output type"}, 2},
        FailureCase{"FloatInFlac", {"mix", "in.wav", "-o", "out.flac", "--format", "f32"},
                    {"out.flac", "cannot hold f32"}, 2},
        FailureCase{"OpusAtAnOddRate", {"mix", "in.wav", "--rate", "44100", "-o", "out.opus"},
                    {"--rate 44100", "Opus holds"}, 2},
        FailureCase{"GainNotANumber", {"mix", "in.wav", "--gain", "loud", "-o", "out.wav"}, {"--gain", "loud"}, 2},
        FailureCase{"PanOutOfRange", {"mix", "in.wav", "--pan", "2", "-o", "out.wav"}, {"--pan", "2"}, 2},
        FailureCase{"QualityOutOfRange", {"mix", "in.wav", "--quality", "7", "-o", "out.wav"}, {"--quality"}, 2},
        FailureCase{"NegativeStart", {"mix", "in.wav", "--at", "-1", "-o", "out.wav"}, {"--at"}, 2},
        FailureCase{"SpeedOutOfReach", {"mix", "in.wav", "--speed", "0.001", "-o", "out.wav"},
                    {"in.wav", "--speed", "8 Hz"}},
        FailureCase{"PairOutsideTheOutput", {"mix", "in.wav", "--pair", "3", "-o", "out.wav"},
                    {"in.wav", "speaker pair does not fit"}},
        FailureCase{"BadFormat", {"mix", "in.wav", "--format", "s12", "-o", "out.wav"}, {"--format", "s12"}, 2},
        FailureCase{"TooManyChannels", {"mix", "in.wav", "--channels", "9", "-o", "out.wav"}, {"--channels"}, 2},
        FailureCase{"UnknownOption", {"mix", "in.wav", "--louder", "-o", "out.wav"}, {"--louder"}, 2},
        FailureCase{"NoOutput", {"mix", "in.wav"}, {"--output"}, 2},
        FailureCase{"NoInputs", {"mix", "-o", "out.wav"}, {"inputs"}, 2},
        FailureCase{"UnknownCommand", {"remix", "in.wav"}, {"remix"}, 2},
        FailureCase{"InfoMissing", {"info", "gone.flac"}, {"gone.flac", "No such file"}},
        FailureCase{"SplitMissing", {"split", "gone.wav", "-o", "a.wav"}, {"gone.wav", "No such file"}},
        FailureCase{"SplitUnwritable", {"split", "stereo.wav", "-o", "a.wav", "-o", "no/such/dir/b.wav"},
                    {"no/such/dir/b.wav", "cannot write"}},
        FailureCase{"MapBeforeOutput", {"split", "stereo.wav", "--map", "0", "-o", "a.wav"}, {"--map", "-o"}, 2},
        FailureCase{"MapNotANumber", {"split", "stereo.wav", "-o", "a.wav", "--map", "0,left"}, {"--map", "left"}, 2},
        FailureCase{"MapChannelMissing", {"split", "stereo.wav", "-o", "a.wav", "--map", "0,2"},
                    {"a.wav", "channel 2", "stereo.wav", "2 channels"}, 2},
        FailureCase{"PlayNoSuchDevice", {"play", "in.wav", "--device", "999"}, {"device 999"}},
        FailureCase{"PlayChecksInputsFirst", {"play", "gone.wav", "--device", "999"}, {"gone.wav", "No such file"}},
        FailureCase{"OutputDirectoryWithoutExtension", {"mix", "in.wav", "-o", "."}, {".: is a directory"}},
        FailureCase{"OptionGivenTwiceForAnInput", {"mix", "in.wav", "--gain", "-3", "--at", "1", "--gain", "-4", "-o", "out.wav"},
                    {"in.wav: --gain given twice"}, 2},
        FailureCase{"OptionGivenTwiceForEveryInput", {"mix", "--pan", "1", "--pan", "0", "in.wav", "-o", "out.wav"},
                    {"--pan given twice before the first input"}, 2},
        FailureCase{"OutputOptionGivenTwice", {"mix", "in.wav", "--rate", "8000", "--rate", "16000", "-o", "out.wav"},
                    {"--rate"}, 2},
        FailureCase{"PanOnAWideInput", {"mix", "in.wav", "six.wav", "--pan", "0.5", "-o", "out.wav"},
                    {"six.wav", "--pan", "6 channels"}, 2},
        FailureCase{"PanForEveryInputMeetsAWideOne", {"mix", "--pan", "0.5", "in.wav", "six.wav", "-o", "out.wav"},
                    {"six.wav", "--pan"}, 2},
        FailureCase{"FoldAndDropTogether", {"mix", "stereo.wav", "--fold-down", "--drop-channels", "--channels", "1",
                                            "-o", "out.wav"}, {"stereo.wav", "--drop-channels"}, 2},
        FailureCase{"StandardInputTwice", {"mix", "-", "-", "-o", "out.wav"}, {"standard input", "twice"}, 2},
        FailureCase{"EmptyStandardInput", {"mix", "-", "-o", "out.wav"}, {"standard input", "no data"}},
        FailureCase{"UnknownTag", {"mix", "in.wav", "--tag", "MOOD=calm", "-o", "out.wav"}, {"--tag", "MOOD"}, 2},
        FailureCase{"TagWithoutValue", {"mix", "in.wav", "--tag", "TITLE", "-o", "out.wav"}, {"--tag", "NAME=VALUE"}, 2},
        FailureCase{"BadDither", {"mix", "in.wav", "--dither", "some", "-o", "out.wav"}, {"--dither"}, 2},
        FailureCase{"UnknownType", {"mix", "in.wav", "--type", "mp4", "-o", "-"}, {"--type", "mp4"}, 2},
        FailureCase{"SplitToOpusAtAnOddRate", {"split", "cd.wav", "-o", "a.opus"}, {"a.opus", "Opus holds"}, 2},
        FailureCase{"SplitToStandardOutputTwice", {"split", "stereo.wav", "-o", "-", "-o", "-"}, {"standard output"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
