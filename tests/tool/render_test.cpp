// How a mix is rendered: one resampler per rate through sub-mixers, and
// worker threads reading ahead, against the plain path of one resampler per
// input.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_harness.h"

namespace tooltest {
namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class RenderTest : public ToolTest {
protected:
    // Inputs at four rates: two 22.05 kHz ones whose starts are whole frames
    // of their rate apart (one sub-mixer), one that starts between them (a
    // sub-mixer of its own), a 32 kHz one, one at the output's rate (mixed
    // directly), one at another speed and one at another quality.
    void SetUp() override {
        ToolTest::SetUp();
        WritePcm(Path("a.wav"), 22050, 1, Sine16(22050, 1, 22050 * 6 / 10, 3000.0, 0.3));
        WritePcm(Path("b.wav"), 22050, 2, Sine16(22050, 2, 22050 * 4 / 10, 1234.0, 0.3));
        WritePcm(Path("c.wav"), 22050, 1, Sine16(22050, 1, 22050 / 4, 777.0, 0.3));
        WritePcm(Path("d.wav"), 32000, 2, Sine16(32000, 2, 16000, 4321.0, 0.3));
        WritePcm(Path("e.wav"), 48000, 2, Sine16(48000, 2, 14400, 500.0, 0.3));
        WritePcm(Path("f.wav"), 44100, 1, Sine16(44100, 1, 22050, 900.0, 0.3));
        WritePcm(Path("g.wav"), 44100, 1, Sine16(44100, 1, 22050, 2500.0, 0.3));
    }

    RunResult Render(const std::vector<std::string>& options, const std::string& output) const {
        return Run(Args({{"mix", "a.wav", "b.wav", "--at", "0.5", "--gain", "-3", "--pan", "0.3", "c.wav", "--at",
                          "0.0137", "d.wav", "--at", "0.1", "e.wav", "--at", "0.2", "f.wav", "--speed", "1.1", "g.wav",
                          "--quality", "2", "--rate", "48000", "--format", "f32", "-o", output},
                         options}));
    }
};

TEST_F(RenderTest, TheOutputBitsDoNotDependOnTheNumberOfThreads) {
    ASSERT_EQ(Render({"-j", "1"}, "one.wav").status, 0);
    std::string one = FileBytes(Path("one.wav"));
    ASSERT_GT(one.size(), 48000u * 8 / 2);
    for (const char* jobs : {"2", "7"}) {
        RunResult run = Render({"-j", jobs}, "many.wav");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(FileBytes(Path("many.wav")) == one) << "-j " << jobs;
    }
    ASSERT_EQ(Render({"-j", "1", "--resample-each"}, "each1.wav").status, 0);
    ASSERT_EQ(Render({"-j", "5", "--resample-each"}, "each5.wav").status, 0);
    EXPECT_TRUE(FileBytes(Path("each1.wav")) == FileBytes(Path("each5.wav")));
}

// Resampling a sum gives the sum of the resampled inputs but for rounding,
// except near the edges of a source inside a sub-mixer that goes on: there
// the sum keeps the filter's ringing before the source's first sample and
// after its last, which a resampler of its own cuts off. The comparison
// leaves out the frames around those edges (the ringing lasts under 70
// frames here).
TEST_F(RenderTest, OneResamplerPerRateGivesWhatOnePerInputGives) {
    ASSERT_EQ(Render({}, "grouped.wav").status, 0);
    ASSERT_EQ(Render({"--resample-each"}, "each.wav").status, 0);
    Audio grouped = ReadAudio(Path("grouped.wav")), each = ReadAudio(Path("each.wav"));
    ASSERT_EQ(grouped.frames(), each.frames());
    const size_t lateStart = 24000;  // b.wav, in the sub-mixer that a.wav starts
    const size_t earlyEnd = 28800;   // a.wav, while b.wav goes on
    const size_t ringing = 512;
    // A float sum in another order differs by a few steps of its last
    // place: at this mix's levels, a few times 2^-24.
    const double bound = std::pow(10.0, -120.0 / 20.0);
    double worst = 0.0, edges = 0.0;
    size_t worstAt = 0;
    for (size_t n = 0; n < grouped.frames(); ++n) {
        auto near = [&](size_t at) { return n + ringing >= at && n < at + ringing; };
        bool edge = near(lateStart) || near(earlyEnd);
        for (int ch = 0; ch < 2; ++ch) {
            double diff = std::fabs(double{grouped.at(n, ch)} - each.at(n, ch));
            if (edge) {
                edges = std::max(edges, diff);
            } else if (diff > worst) {
                worst = diff;
                worstAt = n;
            }
        }
    }
    EXPECT_LT(worst, bound) << "at frame " << worstAt << ": " << 20.0 * std::log10(worst) << " dBFS";
    EXPECT_LT(edges, 0.05) << "the ringing stays small";
    EXPECT_GT(edges, bound) << "a.wav and b.wav share a sub-mixer, which keeps the ringing";
}

}  // namespace
}  // namespace tooltest
