// Running the orvamix program and making and reading the audio files it
// works on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

struct RunResult {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The pieces of a command line, joined.
std::vector<std::string> Args(std::initializer_list<std::vector<std::string>> parts);

// How to run the tool beyond its arguments.
struct RunSpec {
    std::string stdinPath = "/dev/null";   // standard input, relative to the directory
    std::vector<std::string> env;           // NAME=VALUE added to the environment
    int signal = 0;                         // sent signalAfterMs after the start when not 0
    int signalAfterMs = 0;
    std::string shellPrefix;                // shell commands run before the tool (e.g. "ulimit -n 16;")
};

// Runs the tool with args in dir (the working directory). Standard output
// is kept whole (it may be a binary file). interruptAfterMs >= 0: sends it
// SIGINT (as Ctrl-C does) that long after it starts.
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir, int interruptAfterMs = -1);
RunResult RunTool(const std::vector<std::string>& args, const std::string& dir, const RunSpec& setup);

struct Audio {
    int rate = 0;
    int chans = 0;
    int format = 0;              // libsndfile's format word
    std::vector<int32_t> ints;   // samples scaled to 32-bit integers (exact for PCM files)
    std::vector<float> floats;   // the same samples as floats
    size_t frames() const { return chans ? floats.size() / chans : 0; }
    float at(size_t frame, int ch) const { return floats[frame * chans + ch]; }
};

// Writes 16-bit (or 24-bit with subtype SF_FORMAT_PCM_24) samples given as
// integers of that width. The container comes from the name's extension.
void WritePcm(const std::string& path, int rate, int chans, const std::vector<int32_t>& samples,
              int subtype = 0);
// Reads a whole file; fails the test when it cannot.
Audio ReadAudio(const std::string& path);

// A sine of amplitude (0..1) as 16-bit samples on every channel, chans
// interleaved, each channel at freq * (channel + 1).
std::vector<int32_t> Sine16(int rate, int chans, size_t frames, double freq, double amplitude);
// The frequency of a tone measured from its rising zero crossings between
// frames first and last of one channel.
double MeasureFrequency(const Audio& audio, int ch, size_t first, size_t last);

// A fresh directory per test, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    RunResult Run(const std::vector<std::string>& args) const { return RunTool(args, dir_); }
    RunResult Run(const std::vector<std::string>& args, const RunSpec& setup) const { return RunTool(args, dir_, setup); }
    // Writes bytes to a file in the directory.
    void WriteBytes(const std::string& name, const std::string& bytes) const;
    // The names in the directory, for checking that nothing was left behind.
    std::vector<std::string> Files() const;

    std::string dir_;
};

}  // namespace tooltest
