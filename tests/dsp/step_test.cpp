// The step from a source's rate to the mixer's.
#include "dsp_fixture.h"

namespace {

TEST(Step, CarriesTheRatioWithFortyNineFractionBits)
{
    TestSource t(2, 8, 2, 48000);
    t.SetRate(44100);
    EXPECT_EQ(t.source.step, 120422u);  // 120422.4 truncated
    EXPECT_NEAR(double(t.source.stepFraction), 0.4 * 4294967296.0, 1.0);
    EXPECT_NEAR(t.source.stepRemainder, 0.4 / 131072, 1e-12);
    EXPECT_FALSE(InDirectMode(&t.source));
    // The envelope's value scales the rate.
    t.source.freqEnvelope.startValue = 2.0f;
    t.SetRate(24000);
    EXPECT_TRUE(InDirectMode(&t.source));
}

TEST(Step, SpecialRates)
{
    const struct {
        float hz;
        uint32_t step, fraction;
    } cases[] = {
        {0.0f, 1, 0},             // stands practically still
        {0.1f, 1, 0},             // below one unit
        {-44100.0f, 1, 0},        // no negative steps
        {1e9f, 1u << 31, 0},      // the ratio is clamped to 16384
        {96000.0f, 262144, 0},    // exactly twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        TestSource t(1, 8, 2, 48000);
        t.SetRate(c.hz);
        EXPECT_EQ(t.source.step, c.step);
        EXPECT_EQ(t.source.stepFraction, c.fraction);
    }
}

TEST(Step, EnteringDirectModeStartsOnAWholeFrame)
{
    TestSource t(1, 8, 2, 44100);
    t.SetRate(22050);
    t.source.readPos = (3u << 17) | 12345;
    t.source.readFraction = 999;
    t.SetRate(44100);
    EXPECT_TRUE(InDirectMode(&t.source));
    EXPECT_EQ(t.source.readPos, 3u << 17);
    EXPECT_EQ(t.source.readFraction, 0u);
    // A change between resampling steps keeps the position whole.
    t.SetRate(22050);
    t.source.readPos = 777;
    t.source.readFraction = 5;
    t.SetRate(22051);
    EXPECT_EQ(t.source.readPos, 777u);
    EXPECT_EQ(t.source.readFraction, 5u);
}

// A first frequency of exactly 0 equals the zeroed mirror bit for bit, so
// the attribute read alone never computes a step; the turn's start does.
TEST(Step, ASourceWithoutAStepGetsOneBeforeItsFirstBlock)
{
    TestSource t(1, 8);
    t.source.step = 0;
    t.source.freqAttr = 0.0f;
    ApplyFrequencyAttribute(&t.mixer, &t.source, 0.0f);
    EXPECT_EQ(t.source.step, 0u);  // what the attribute read alone leaves
    EnsureStep(&t.mixer, &t.source);
    EXPECT_EQ(t.source.step, 1u);
    EXPECT_EQ(t.source.stepFraction, 0u);
    EXPECT_EQ(PositionBlockBound(&t.source), 0xFFFFFFFFu);
    ApplyFrequencyAttribute(&t.mixer, &t.source, 48000.0f);
    EXPECT_TRUE(InDirectMode(&t.source));
    EnsureStep(&t.mixer, &t.source);  // a source with a step keeps it
    EXPECT_TRUE(InDirectMode(&t.source));
}

TEST(Step, BlockBoundKeepsThePositionFromOverflowing)
{
    TestSource t(1, 8, 2, 48000);
    t.SetRate(44100);
    t.source.readPos = 0xFFFF0000u;
    const uint32_t b = PositionBlockBound(&t.source);
    EXPECT_EQ(b, 0xFFFFu / (120422u + 1));
    // The position after the block still fits in readPos.
    const unsigned __int128 end = ExactPosition(&t.source) + (unsigned __int128)b * ExactStep(&t.source);
    EXPECT_LE(uint64_t(end >> 32), 0xFFFFFFFFu);
}

}  // namespace
