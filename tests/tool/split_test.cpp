// orvamix split: every output holds exactly the input channels its map names.
#include <sndfile.h>

#include "tool_harness.h"

namespace tooltest {
namespace {

struct SplitCase {
    const char* name;
    int subtype;  // of the input; the outputs keep its sample format
    int shift;    // how far up a sample sits in the 32-bit values read back
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitCommandTest : public ToolTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCommandTest, OutputsHoldTheMappedInputChannels) {
    const SplitCase& c = GetParam();
    const int rate = 44100, chans = 3;
    const size_t frames = rate;  // longer than one shared-buffer block
    std::vector<int32_t> in = Sine16(rate, chans, frames, 220.0, 0.6);
    if (c.shift == 8) {
        for (int32_t& v : in) v = v * 256 + 77;  // use the low byte too
    }
    WritePcm(Path("in.wav"), rate, chans, in, c.subtype);

    RunResult run = Run({"split", "in.wav", "-o", "swap.wav", "--map", "2,0", "-o", "all.wav", "-o", "one.flac",
                         "--map", "1", "-o", "twice.wav", "--map", "0,0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::pair<std::string, std::vector<int>>> outputs = {
        {"swap.wav", {2, 0}}, {"all.wav", {0, 1, 2}}, {"one.flac", {1}}, {"twice.wav", {0, 0}}};
    for (const auto& [name, map] : outputs) {
        SCOPED_TRACE(name);
        Audio out = ReadAudio(Path(name));
        ASSERT_EQ(out.rate, rate);
        ASSERT_EQ(out.chans, static_cast<int>(map.size()));
        ASSERT_EQ(out.frames(), frames);
        size_t mismatches = 0;
        for (size_t n = 0; n < frames; ++n) {
            for (size_t k = 0; k < map.size(); ++k) {
                int64_t want = int64_t{in[n * chans + map[k]]} << c.shift;
                if (out.ints[n * map.size() + k] != want && ++mismatches <= 5)
                    ADD_FAILURE() << "frame " << n << " channel " << k << ": " << out.ints[n * map.size() + k];
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
    EXPECT_NE(run.out.find("swap.wav"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, SplitCommandTest,
                         ::testing::Values(SplitCase{"Pcm16", 0, 16}, SplitCase{"Pcm24", SF_FORMAT_PCM_24, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
