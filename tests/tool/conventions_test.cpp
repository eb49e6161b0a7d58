// What people who mix files expect of a command-line tool: '-' for standard
// input and output, --version, exit statuses, a clean stop on signals, and
// the system's reason in messages.
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "tool_harness.h"

namespace tooltest {
namespace {

// One command that reads standard input and writes audio to standard output, with what a reader of
// that output must find.
struct StreamCase {
    const char* name;
    std::vector<std::string> args;  // read in.wav (stereo s16) from standard input
    // Compared with the container bits of the libsndfile format only; the sample subtype is masked
    // off.
    int major;                      // the type written to standard output
    // Its size is also the expected channel count: {1} means a mono output that holds the input's
    // second channel.
    std::vector<int> map;           // input channels in the output
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StandardStreamTest : public ToolTest, public ::testing::WithParamInterface<StreamCase> {};

// The captured output is saved as a file, decoded again and compared with the generated input
// sample by sample.
TEST_P(StandardStreamTest, ReadsStandardInputAndWritesOnlyTheFileToStandardOutput) {
    const StreamCase& c = GetParam();
    std::vector<int32_t> in = Sine16(44100, 2, 20000, 440.0, 0.5);
    WritePcm(Path("in.wav"), 44100, 2, in);
    RunSpec setup;
    setup.stdinPath = "in.wav";
    RunResult run = Run(c.args, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    // Standard output carries the audio, so a summary printed there would end up inside the file.
    EXPECT_NE(run.err.find("standard output"), std::string::npos) << "the summary goes to standard error: " << run.err;
    WriteBytes("got", run.out);
    Audio out = ReadAudio(Path("got"));
    EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, c.major);
    // The loop below uses the map's size as its stride, so a wrong channel count or length has to
    // stop the test here.
    ASSERT_EQ(out.chans, static_cast<int>(c.map.size()));
    ASSERT_EQ(out.frames(), 20000u);
    // Mismatches are counted, so a broken stream gives one failure instead of thousands.
    size_t mismatches = 0;
    for (size_t n = 0; n < out.frames(); ++n) {
        // Samples are read back as 32-bit values, with a 16-bit one in the upper half: 1000
        // becomes 65536000. Input frames are always two samples wide, while output frames are as
        // wide as the map.
        for (size_t k = 0; k < c.map.size(); ++k)
            mismatches += out.ints[n * c.map.size() + k] != in[n * 2 + c.map[k]] * 65536;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"got", "in.wav"})) << "no temporary file is left";
}

// A '-' has no extension to choose a type by: without --type the result is WAV, and FLAC has to be
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Commands, StandardStreamTest,
    ::testing::Values(StreamCase{"MixToWav", {"mix", "-", "-o", "-"}, SF_FORMAT_WAV, {0, 1}},
                      StreamCase{"MixToFlac", {"mix", "-", "-o", "-", "--type", "flac"}, SF_FORMAT_FLAC, {0, 1}},
                      StreamCase{"SplitOneChannel", {"split", "-", "-o", "-", "--map", "1"}, SF_FORMAT_WAV, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, InfoNamesStandardInput) {
    WritePcm(Path("in.wav"), 8000, 1, std::vector<int32_t>(800, 1000));
    RunSpec setup;
    setup.stdinPath = "in.wav";
    RunResult run = Run({"info", "-"}, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    // There is no file name to show, so the report needs this label instead.
    EXPECT_NE(run.out.find("standard input"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("800 frames"), std::string::npos) << run.out;
}

TEST_F(ToolTest, VersionNamesTheToolAndBothLibraries) {
    RunResult run = Run({"--version"});
    EXPECT_EQ(run.status, 0);
    // The space in "liborva 2." keeps it from matching "liborvamix 2.", so both libraries must be
    // listed. Only the major version is fixed.
    for (const char* name : {"orvamix ", "liborvamix 2.", "liborva 2."})
        EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
}

// Forty inputs cannot be open at once under a limit of 24 descriptors, which also covers the
// standard streams. Naming one file forty times is enough, since the run is expected to use up
// descriptors on it.
TEST_F(ToolTest, TooManyOpenFilesIsNamedAsTheReason) {
    WritePcm(Path("in.wav"), 8000, 1, std::vector<int32_t>(800, 1000));
    std::vector<std::string> args = {"mix"};
    for (int i = 0; i < 40; ++i) args.push_back("in.wav");
    args.insert(args.end(), {"-o", "out.wav"});
    RunSpec setup;
    // Set in the shell that starts the tool, the limit leaves the test process with its own.
    setup.shellPrefix = "ulimit -n 24;";
    RunResult run = Run(args, setup);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("in.wav: Too many open files"), std::string::npos) << run.err;
}

class SignalTest : public ToolTest, public ::testing::WithParamInterface<int> {};

// A render that takes seconds: sixteen inputs, each resampled on its own at
// the best quality and a slow speed, into one file.
TEST_P(SignalTest, StopsCleanlyLeavingNoFileWithTheSignalsStatus) {
    // 160000 frames at 8000 Hz are 20 s, which speed 0.37 stretches to about 54 s per input.
    // Sixteen copies at amplitude 0.01 sum to 0.16, far from clipping.
    WritePcm(Path("in.wav"), 8000, 1, Sine16(8000, 1, 8000 * 20, 300.0, 0.01));
    // These options stand before the first input, so they apply to all sixteen.
    std::vector<std::string> args = {"mix", "--quality", "6", "--speed", "0.37"};
    for (int i = 0; i < 16; ++i) args.push_back("in.wav");
    args.insert(args.end(), {"--rate", "48000", "--resample-each", "-j", "2", "-o", "out.wav"});
    RunSpec setup;
    setup.signal = GetParam();
    // The signal must arrive while the render is running; if the work is made lighter, the run
    // could end normally first.
    setup.signalAfterMs = 300;
    RunResult run = Run(args, setup);
    // The shell convention for a death by signal: SIGINT is 2 and gives 130, SIGTERM is 15 and
    // gives 143.
    EXPECT_EQ(run.status, 128 + GetParam()) << run.err;
    // sigabbrev_np returns the name without its prefix, such as "TERM", so "SIG" is put in front.
    EXPECT_NE(run.err.find(std::string("SIG") + sigabbrev_np(GetParam())), std::string::npos) << run.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM),
                         [](const auto& info) { return std::string("SIG") + sigabbrev_np(info.param); });

TEST_F(ToolTest, ASignalStopsAWaitForStandardInput) {
    // A pipe with a writer that never writes: the read waits until the signal.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // Opening a FIFO for writing only would block until a reader comes; on Linux O_RDWR returns at
    // once. It also keeps a write end open, so the tool sees no end of file.
    int writer = open(Path("pipe").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    RunSpec setup;
    setup.stdinPath = "pipe";
    setup.signal = SIGTERM;
    setup.signalAfterMs = 200;
    RunResult run = Run({"mix", "-", "-o", "out.wav"}, setup);
    // Closed only after the run: an earlier close would end the input, and the tool would report
    // no data instead of the signal.
    close(writer);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_NE(run.err.find("standard input: interrupted by SIGTERM"), std::string::npos) << run.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace tooltest
