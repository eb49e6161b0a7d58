// orvamix demo, and orvamix without arguments: the built-in render.
#include <cmath>

#include "tool_harness.h"

namespace tooltest {
namespace {

void ExpectDemoFile(const Audio& demo) {
    EXPECT_EQ(demo.rate, 48000);
    EXPECT_EQ(demo.chans, 2);
    // The longest voice lasts 7 s; resampling may add a few frames of tail.
    EXPECT_NEAR(static_cast<double>(demo.frames()) / demo.rate, 7.0, 0.01);
    double peak = 0.0;
    for (float v : demo.floats) peak = std::max(peak, std::fabs(double{v}));
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(peak, 1.0) << "the demo does not clip";
}

TEST_F(ToolTest, WithoutArgumentsTheDemoIsRenderedIntoDemoWav) {
    RunResult run = Run({});
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectDemoFile(ReadAudio(Path("demo.wav")));
    for (const char* part : {"drone", "chords", "bells", "ticks", "22050 Hz", "demo.wav", "real time"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " in:\n" << run.out;
    EXPECT_EQ(Files(), std::vector<std::string>{"demo.wav"});
}

TEST_F(ToolTest, DemoWritesWhereItIsToldAndQuietly) {
    RunResult run = Run({"demo", "-o", "piece.flac", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ExpectDemoFile(ReadAudio(Path("piece.flac")));
}

}  // namespace
}  // namespace tooltest
