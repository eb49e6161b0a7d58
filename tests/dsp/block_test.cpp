// The per-block protocol: reading, history, look-ahead, direct and
// resampling blocks, draining and the exact position.
#include <numeric>

#include "dsp_fixture.h"

namespace {

std::vector<float> Ramp(size_t frames, float first = 1.0f)
{
    std::vector<float> v(frames);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(Block, SteadyHalfSpeedBlock)
{
    TestSource t(1, 8);
    t.source.readPos = 32768;
    t.source.step = 65536;
    t.source.stepFraction = 0;
    t.source.lookahead = 5;
    for (uint32_t i = 0; i < 8; ++i) t.history[i] = float(100 + i);
    MemoryReader r;
    r.data = Ramp(100);
    r.stopAtEnd = false;
    std::vector<float> scratch(BlockScratchFloats(&t.source, 2));
    r.scratchBase = scratch.data();
    std::vector<float> out(8);
    const BlockPlan plan = MixBlock(&t.source, scratch.data(), 4, r.Reader(), out.data(), 2);
    EXPECT_EQ(plan.need, 2u);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].first, 8u);  // scratch frame 8
    EXPECT_EQ(r.calls[0].second, 2u);
    EXPECT_EQ(t.source.lookahead, 5u);
    const float saved[8] = {102, 103, 104, 105, 106, 107, 1, 2};  // scratch frames 2 ... 9
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t.history[i], saved[i]) << i;
    EXPECT_EQ(plan.count, 4u);  // the bound from the available frames would allow 6
    EXPECT_EQ(t.source.readPos, 32768u);
}

// Direct mode plays every input frame exactly once, in order, whatever the
// blocks and however the source switched into it: after a resampling block
// that left whole frames in the position, and with a look-ahead that
// already holds the frames a block needs.
TEST(Block, DirectModePlaysEachFrameOnce)
{
    const struct {
        const char* what;
        uint32_t wholeFrames, lookahead;
        std::vector<uint32_t> blocks;
        uint32_t chunk;
    } cases[] = {
        {"look-ahead covers the block", 0, 5, {2, 2, 1, 7, 3}, 0xFFFFFFFFu},
        {"whole frames left in the position", 2, 0, {4, 4, 5}, 0xFFFFFFFFu},
        {"whole frames and short reads", 2, 0, {4, 4, 4, 4, 4, 4}, 3},
        {"both", 1, 5, {1, 1, 6, 3}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSource t(1, 8, 1, 44100);
        // The history holds frames 1 ... lookahead from the filter centre on.
        for (uint32_t i = 0; i < c.lookahead; ++i) t.history[3 + i] = float(i + 1);
        t.source.lookahead = c.lookahead;
        t.source.readPos = c.wholeFrames << 17;
        MemoryReader r;
        r.data = Ramp(100, float(c.lookahead + 1));
        r.chunk = c.chunk;
        r.stopAtEnd = false;
        std::vector<float> out;
        size_t produced = 0;
        for (uint32_t b : c.blocks) produced += RunTurn(t, r, out, produced, b).produced;
        out.resize(produced);
        ASSERT_GT(produced, 0u);
        for (size_t i = 0; i < produced; ++i) ASSERT_EQ(out[i], float(c.wholeFrames + 1 + i)) << "frame " << i;
        EXPECT_EQ(t.source.readPos, 0u);
    }
}

// A short direct block never reads past what was fetched.
TEST(Block, ShortDirectBlockUsesOnlyFetchedFrames)
{
    TestSource t(1, 8, 1, 44100);
    t.source.readPos = 2u << 17;
    MemoryReader r;
    r.data = Ramp(3);
    r.stopAtEnd = false;
    std::vector<float> scratch(BlockScratchFloats(&t.source, 6), -99.0f);
    std::vector<float> out(4);
    const BlockPlan plan = MixBlock(&t.source, scratch.data(), 4, r.Reader(), out.data(), 1);
    EXPECT_TRUE(plan.shortRead);
    EXPECT_EQ(plan.count, 1u);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 0.0f);
}

// At twice the mixer's rate with one-frame deliveries, most blocks cannot
// reach the position; the history still moves on, and so must the position.
TEST(Block, BlocksBehindThePositionKeepItInStep)
{
    TestSource t(1, 8, 1, 48000);
    t.SetRate(96000);
    MemoryReader r;
    r.data = std::vector<float>(4000, 0.25f);
    r.chunk = 1;
    const std::vector<float> out = PlayToEnd(t, r, 1024);
    EXPECT_EQ(out.size(), 2000u);
}

// A slow source's first block needs no new frame; it fills the look-ahead
// all the same, so that its first output is not silence.
TEST(Block, ABlockThatNeedsNoNewFrameStillFillsTheLookAhead)
{
    const struct {
        float rate;
        uint32_t mixerRate, cycle, frames;
    } cases[] = {{22050, 44100, 1, 1}, {100, 44100, 1024, 220}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        TestSource t(1, 8, 1, c.mixerRate);
        t.SetRate(c.rate);
        MemoryReader r;
        r.data = std::vector<float>(64, 1.0f);
        r.stopAtEnd = false;
        std::vector<float> out;
        size_t produced = 0;
        for (int cycles = 0; produced < c.frames && cycles < 1000; ++cycles)
            produced += RunTurn(t, r, out, produced, c.cycle).produced;
        ASSERT_GE(produced, c.frames);
        for (uint32_t i = 0; i < c.frames; ++i) ASSERT_GT(out[i], 0.4f) << "frame " << i;
    }
}

// Output frame j reads at exactly j * S: the result does not depend on how
// the output is cut into blocks or cycles.
TEST(Block, ThePositionIsExactAtEveryFrame)
{
    auto play = [](uint32_t cycle) {
        TestSource t(2, 32, 2, 48000);
        t.SetRate(44100);
        MemoryReader r;
        r.chans = 2;
        r.data = Sine(44100, 1000, 44100, 2);
        return PlayToEnd(t, r, cycle);
    };
    const std::vector<float> whole = play(65536);
    for (uint32_t cycle : {1u, 64u, 441u, 4096u}) {
        SCOPED_TRACE(cycle);
        const std::vector<float> cut = play(cycle);
        ASSERT_EQ(cut.size(), whole.size());
        EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0);
    }
    // No phase sawtooth: at 65536-frame cycles the 64-tap filter is as good as
    // ever (block-wise step correction leaves about 44 dB).
    TestSource t(1, 64, 1, 48000);
    t.SetRate(44100);
    MemoryReader r;
    r.data = Sine(441000, 1000, 44100);
    EXPECT_GT(SineSnr(PlayToEnd(t, r, 65536), 1, 1000, 48000, 64), 120.0);
}

// An ended source yields the exact length rounded to the nearest frame, and
// the frame it drops is never written.
TEST(Block, AnEndedSourceYieldsItsLengthRoundedToTheNearestFrame)
{
    const struct {
        float rate;
        uint32_t mixerRate;
        size_t frames;
        uint32_t cycle;
    } cases[] = {
        {44100, 48000, 1000, 1024}, {44100, 48000, 1001, 100},  {48000, 44100, 997, 4096},
        {22050, 48000, 5, 3},       {96000, 48000, 4001, 512},  {96000, 48000, 4000, 7},
        {30000, 44100, 777, 64},    {44100, 44100, 300, 128},   {12345, 48000, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " -> " << c.mixerRate << ", " << c.frames << " frames");
        TestSource t(1, 16, 1, c.mixerRate);
        t.SetRate(c.rate);
        MemoryReader r;
        r.data = std::vector<float>(c.frames, 1.0f);
        r.chunk = 97;
        std::vector<float> out;
        size_t produced = 0;
        bool ended = false;
        for (int cycles = 0; !ended && cycles < 100000; ++cycles) {
            const TurnResult turn = RunTurn(t, r, out, produced, c.cycle);
            produced += turn.produced;
            ended = turn.ended;
        }
        ASSERT_TRUE(ended);
        const long double exact = (long double)c.frames * (1ull << 49) / (long double)ExactStep(&t.source);
        EXPECT_EQ(produced, size_t(std::ceil(exact - 0.5L)));  // a tie drops the frame
        for (size_t i = produced; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "written past the end at " << i;
    }
}

// A stopped source is played out through the filter's tail.
TEST(Block, AStoppedSourceIsPlayedOutThroughTheFilterTail)
{
    TestSource t(1, 8, 1, 48000);
    t.SetRate(44100);
    MemoryReader r;
    r.data = std::vector<float>(2000, 1.0f);
    r.stopAtEnd = false;
    std::vector<float> out;
    size_t produced = RunTurn(t, r, out, 0, 4096).produced;
    EXPECT_LT(produced, 2177u);  // still active: it waits for the look-ahead to fill
    r.stopAtEnd = true;
    const TurnResult last = RunTurn(t, r, out, produced, 4096);
    EXPECT_TRUE(last.ended);
    produced += last.produced;
    EXPECT_EQ(produced, 2177u);  // 2000 * 48000 / 44100 = 2176.9
    EXPECT_EQ(t.source.lookahead, 0u);
    EXPECT_NEAR(out[1000], 1.0f, 1e-5);
    EXPECT_GT(out[produced - 1], 0.3f);  // the tail fades into the zeros after the data
    EXPECT_LT(out[produced - 1], 0.9f);
}

}  // namespace
