// Gains from volume, pan and the two curve settings, and the ramps that
// carry them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "dsp/gains.h"
#include "frame/frame.h"

namespace {

// A source record with its gain block behind it, as attach lays it out.
struct GainFixture {
    MixerStream mixer{};
    MixerSource* source;
    std::vector<uint8_t> storage;

    // Builds one zeroed buffer holding the source record, three runs of gain floats and a matrix
    // cell. The zeroes matter: each test that does not preset a gain ramps up from silence. The
    // source points into this object's own storage and mixer, so a copied fixture would still
    // refer to the original.
    GainFixture(uint32_t mixerRate, uint32_t mixerChans, uint32_t sourceChans, bool matrix = false)
    {
        mixer.freq = mixerRate;
        mixer.chans = mixerChans;
        mixer.bytesPerSample = 4;
        // A matrix source needs a single entry. A mono source still gets two, because it may be
        // spread over a pair of channels with separate left and right gains.
        const uint32_t entries = matrix ? 1 : std::max(2u, sourceChans);
        storage.assign(sizeof(MixerSource) + 3 * entries * sizeof(float) + sizeof(MatrixCell), 0);
        source = reinterpret_cast<MixerSource*>(storage.data());
        source->mixer = &mixer;
        source->chans = sourceChans;
        source->gains = reinterpret_cast<float*>(storage.data() + sizeof(MixerSource));
        source->gainSteps = source->gains + entries;
        // With one entry, the gain, its step and its target take three floats. The cell therefore
        // starts two floats past gainSteps, right behind the target.
        if (matrix) source->matrix = reinterpret_cast<MatrixCell*>(source->gainSteps + 2);
        // Zeroed storage would leave both envelopes starting at 0. At 1 they are neutral, so the
        // expected gains follow from volume and pan alone.
        source->volEnvelope.startValue = 1.0f;
        source->freqEnvelope.startValue = 1.0f;
        if (sourceChans == 1 && mixerChans > 1 && !matrix) source->monoToPair = 1;
    }
    float* targets() { return GainTargets(source); }
    // Sets the attributes and runs one ramped update.
    void Update(float volume, float pan, bool ramp = true)
    {
        source->volume = volume;
        source->pan = pan;
        UpdateGains(&mixer, source, ramp);
    }
};

// The curve settings live in the global gLib, which outlasts a test. TearDown puts both back to 0
// even after a failed ASSERT, so later tests see linear curves again.
class CurveSettings : public ::testing::Test {
protected:
    void TearDown() override
    {
        gLib.volCurve = 0;
        gLib.panCurve = 0;
    }
};

TEST(Gains, RampLasts5MillisecondsOr10Frames)
{
    // The length is rate * 5 / 1000 rounded down, with a floor of 10. 44100 gives 220.5 and so
    // 220, 2199 gives 10.995 and so 10, and 100 would give 0 but is raised to 10.
    struct Case {
        uint32_t rate, frames;
    } cases[] = {{44100, 220}, {48000, 240}, {2000, 10}, {2199, 10}, {2200, 11}, {100, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        GainFixture f(c.rate, 2, 2);
        f.Update(1.0f, 0.0f);
        EXPECT_EQ(f.source->rampLeft, c.frames);
        EXPECT_EQ(f.targets()[0], 1.0f);
        EXPECT_EQ(f.source->gainSteps[0], 1.0f / static_cast<float>(c.frames));
        EXPECT_EQ(f.source->gains[0], 0.0f);  // ramps from where it stands
    }
}

TEST(Gains, PanIsABalanceForTwoEntries)
{
    // Pan only lowers the side it moves away from; the other keeps the full volume. Volume 2 at
    // pan -0.25 leaves the left at 2 and makes the right 2 * 0.75 = 1.5. Pan 3 is clamped to 1,
    // which silences the left.
    struct Case {
        const char* name;
        uint32_t mixerChans, sourceChans;
        float volume, pan, left, right;
    } cases[] = {
        {"stereo, pan right half", 2, 2, 1.0f, 0.5f, 0.5f, 1.0f},
        {"stereo, pan hard left", 2, 2, 1.0f, -1.0f, 1.0f, 0.0f},
        {"stereo, centre", 2, 2, 0.8f, 0.0f, 0.8f, 0.8f},
        {"stereo, pan clamped", 2, 2, 0.5f, 3.0f, 0.0f, 0.5f},
        {"mono on a pair", 2, 1, 1.0f, 0.5f, 0.5f, 1.0f},
        {"mono on a pair, left", 6, 1, 2.0f, -0.25f, 2.0f, 1.5f},
        {"stereo in a one-channel mixer ignores pan", 1, 2, 1.0f, 0.5f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GainFixture f(44100, c.mixerChans, c.sourceChans);
        // The jump takes both this flag and the restart state; a restart without the flag starts a
        // ramp from 0 instead.
        f.source->flags = SRCF_NO_FADE_IN;
        f.source->state = SRCS_RESTART;
        f.Update(c.volume, c.pan);
        EXPECT_EQ(f.source->rampLeft, 0u);  // no fade-in: the gains jump
        EXPECT_EQ(f.source->gains[0], c.left);
        EXPECT_EQ(f.source->gains[1], c.right);
        EXPECT_EQ(f.source->gainSteps[0], 0.0f);
        EXPECT_EQ(f.source->gainSteps[1], 0.0f);
    }
}

TEST(Gains, PanIsIgnoredBeyondTwoEntries)
{
    GainFixture f(44100, 2, 6);
    f.source->flags = SRCF_NO_FADE_IN;
    f.source->state = SRCS_RESTART;
    // Hard left would silence the right of a pair, so six equal gains of 0.5 show that pan played
    // no part.
    f.Update(0.5f, -1.0f);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(f.source->gains[i], 0.5f) << i;
}

TEST(Gains, MatrixSourceHasOneGainAndNoPan)
{
    GainFixture f(44100, 2, 2, true);
    // A start other than 0 shows that the step is the distance still to go, 0.75 - 0.25, divided
    // by the ramp length.
    f.source->gains[0] = 0.25f;
    f.Update(0.75f, 1.0f);
    EXPECT_EQ(f.source->rampLeft, 220u);
    EXPECT_EQ(f.source->gainSteps[0], (0.75f - 0.25f) / 220.0f);
    EXPECT_EQ(f.targets()[0], 0.75f);
    EXPECT_EQ(f.source->gains[0], 0.25f);
    // A restarting source fades in from silence.
    f.source->state = SRCS_RESTART;
    f.Update(0.75f, 1.0f);
    EXPECT_EQ(f.source->gains[0], 0.0f);
    EXPECT_EQ(f.source->gainSteps[0], 0.75f / 220.0f);
}

TEST(Gains, RampEndsExactlyOnItsTargets)
{
    GainFixture f(44100, 2, 2);
    f.Update(0.3f, 0.7f);
    // The kernels step the gains; whatever rounding they gather, the end is exact.
    for (uint32_t n = 0; n < f.source->rampLeft; ++n)
        for (uint32_t i = 0; i < 2; ++i) f.source->gains[i] += f.source->gainSteps[i];
    // Adding a rounded step 220 times need not land on the target, so the end of the ramp has to
    // store the targets themselves and clear the steps.
    EndGainRamp(f.source);
    EXPECT_EQ(f.source->gains[0], 0.3f * (1.0f - 0.7f));
    EXPECT_EQ(f.source->gains[1], 0.3f);
    EXPECT_EQ(f.source->gainSteps[0], 0.0f);
    EXPECT_EQ(f.source->gainSteps[1], 0.0f);
}

TEST(Gains, ResetSilencesAtOnceAndArmsTheFadeIn)
{
    GainFixture f(44100, 2, 2);
    f.Update(1.0f, 0.0f);
    for (uint32_t i = 0; i < 2; ++i) f.source->gains[i] = 0.6f;  // partway up the ramp
    ResetGains(f.source);
    EXPECT_EQ(f.source->gains[0], 0.0f);
    EXPECT_EQ(f.source->gains[1], 0.0f);
    EXPECT_EQ(f.source->volume, 0.0f);
    EXPECT_EQ(f.targets()[0], 1.0f);  // targets and steps untouched
    EXPECT_EQ(f.source->gainSteps[0], 1.0f / 220.0f);
    // The targets already equal what the next update asks for. Spoiling one step proves that the
    // update after a reset works the ramp out again instead of skipping it as unchanged.
    f.source->gainSteps[1] = 0.0f;
    f.Update(1.0f, 0.0f);
    EXPECT_EQ(f.source->rampLeft, 220u);
    EXPECT_EQ(f.source->gainSteps[1], 1.0f / 220.0f);
}

TEST(Gains, EnvelopeNodeShortensTheRamp)
{
    GainFixture f(44100, 2, 2);
    // The source keeps bare pointers into this array, so it must live through both updates.
    EnvelopeNode nodes[] = {{0, 1.0f, 0}, {1000, 0.0f, 0}};
    f.source->volEnvelope.nodes = nodes;
    f.source->volEnvelope.current = &nodes[1];
    f.source->volEnvelope.nodeCount = 2;
    // From 900 the node at 1000 is 100 frames away, less than the usual 220, so the ramp ends
    // there and its target is the node's value, 0.
    f.source->volEnvelope.position = 900;
    f.Update(1.0f, 0.0f, false);
    // Following the envelope: one straight ramp that reaches 0 at the node.
    EXPECT_EQ(f.source->rampLeft, 100u);
    EXPECT_EQ(f.targets()[0], 0.0f);
    f.source->volEnvelope.position = 990;
    f.Update(1.0f, 0.0f, true);
    EXPECT_EQ(f.source->rampLeft, 10u);
}

TEST_F(CurveSettings, LogarithmicVolume)
{
    gLib.volCurve = 1;
    // Up to 1 the gain is 10^((volume - 1) * 5), so 0.8 gives 10^-1. The expected values do the
    // inner arithmetic in float before widening, because the comparison is exact. 0.0f and -0.0f
    // compare equal yet expect different gains, so the zero test must tell their signs apart.
    struct Case {
        float volume, gain;
    } cases[] = {
        {1.0f, 1.0f},
        {0.8f, static_cast<float>(std::pow(10.0, static_cast<double>((0.8f - 1.0f) * 5.0f)))},
        {0.0f, 0.0f},  // silence, not 10^-5
        {-0.0f, static_cast<float>(std::pow(10.0, -5.0))},
        // Above 1 the volume is a plain factor, continuous at 1: every
        // volume the host accepts (up to 10) gives a finite gain.
        {1.5f, 1.5f},
        {8.7f, 8.7f},
        {10.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        GainFixture f(44100, 2, 2);
        f.source->flags = SRCF_NO_FADE_IN;
        f.source->state = SRCS_RESTART;
        f.Update(c.volume, 0.0f);
        EXPECT_EQ(f.source->gains[0], c.gain);
        EXPECT_EQ(f.source->gains[1], c.gain);
    }
    EXPECT_NEAR(LogCurve(0.8f), 0.1f, 1e-6);
    // Rising all the way, without a jump at 1.
    float last = 0.0f;
    // Sweeps volume from 0 to 10 in steps of 0.01, with a new fixture each time so that no gain
    // carries over.
    for (int i = 0; i <= 1000; ++i) {
        GainFixture f(44100, 2, 2);
        f.source->flags = SRCF_NO_FADE_IN;
        f.source->state = SRCS_RESTART;
        f.Update(static_cast<float>(i) / 100.0f, 0.0f);
        ASSERT_TRUE(std::isfinite(f.source->gains[0])) << i;
        ASSERT_GE(f.source->gains[0], last) << i;
        // Here last holds the gain at volume 1.00 and the current one belongs to 1.01. The plain
        // factor rises by about 0.01, so 0.02 leaves room for rounding but not for a jump.
        if (i == 101) {
            EXPECT_LT(f.source->gains[0] - last, 0.02f);
        }
        last = f.source->gains[0];
    }
}

TEST_F(CurveSettings, LogarithmicPanKeepsItsSign)
{
    gLib.panCurve = 1;
    // The curve works on the size of the pan and the sign is put back afterwards. A pan of 0.5
    // becomes 10^-2.5, about 0.00316, so the far side drops only to about 0.99684.
    const float half = static_cast<float>(std::pow(10.0, static_cast<double>((0.5f - 1.0f) * 5.0f)));
    struct Case {
        float pan, left, right;
    } cases[] = {
        {0.5f, 1.0f - half, 1.0f},
        {-0.5f, 1.0f, std::fma(-half, 1.0f, 1.0f)},
        {1.0f, 0.0f, 1.0f},
        {0.0f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        GainFixture f(44100, 2, 2);
        f.source->flags = SRCF_NO_FADE_IN;
        f.source->state = SRCS_RESTART;
        f.Update(1.0f, c.pan);
        EXPECT_EQ(f.source->gains[0], c.left);
        EXPECT_EQ(f.source->gains[1], c.right);
    }
    EXPECT_NEAR(1.0f - half, 0.99684f, 1e-5);
}

}  // namespace
