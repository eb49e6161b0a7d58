// orvamix play, on the silent device that every machine has.
#include "tool_harness.h"

namespace tooltest {
namespace {

TEST_F(ToolTest, PlaysAMixToTheEndOnTheSilentDevice) {
    WritePcm(Path("short.wav"), 8000, 1, Sine16(8000, 1, 1600, 440.0, 0.5));
    RunResult run = Run({"play", "short.wav", "short.wav", "--at", "0.1", "--device", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("played"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no live display when standard error is no terminal";
}

TEST_F(ToolTest, CtrlCStopsPlaybackCleanly) {
    WritePcm(Path("long.wav"), 8000, 1, Sine16(8000, 1, 8000 * 30, 440.0, 0.5));
    RunResult run = RunTool({"play", "long.wav", "--device", "0"}, dir_, 500);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.out.find("stopped after"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tooltest
