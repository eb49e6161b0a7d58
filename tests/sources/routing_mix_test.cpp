// Routing checked by what reaches each channel of a mixed output.
#include <gtest/gtest.h>

#include <vector>

#include "source_fixture.h"

namespace {

class Routing : public SourceTest {
protected:
    // The frame of a decoding float mixer after frames frames have been read.
    std::vector<float> LastFrame(uint32_t mixer, uint32_t chans, uint32_t frames = 64)
    {
        std::vector<float> out(size_t(frames) * chans);
        const uint32_t bytes = static_cast<uint32_t>(out.size() * sizeof(float));
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and can stand
        // only in a void function. After a short read the rest of the buffer is zero, and the
        // caller's comparison goes on.
        EXPECT_EQ(bytes, ORVA_ChannelGetData(mixer, out.data(), bytes)) << "error " << ORVA_ErrorGetCode();
        return std::vector<float>(out.end() - chans, out.end());
    }
};

// Source channel k of a numbered channel carries (k + 1) / 64, so a value in the output tells
// which channel it came from. Multiples of 1/64 are exact in float, which lets unscaled results be
// compared for equality.
const float v0 = 1.0f / 64, v1 = 2.0f / 64, v2 = 3.0f / 64, v3 = 4.0f / 64, v4 = 5.0f / 64, v5 = 6.0f / 64;
// The fold-down weights 2 - sqrt 2 and sqrt 2 - 1, here as decimals since the mixed sums are
// compared within 1e-6.
const float A = 0.58578640f, B = 0.41421354f;

struct MixCase {
    const char* name;
    uint32_t mixerChans;
    bool keepPairs;
    uint32_t sourceChans;
    uint32_t flags;
    std::vector<float> want;
};

// Pairs count from 1. With six channels pair 2 means channels 4 and 5 and pair 3 means 2 and 3,
// unless the device keeps its pairs. The mono matrix on pair 2 of five thus aims at channels 4 and
// 5, of which only 4 exists. A source with more channels than the mixer loses the later ones
// unless SRCF_FOLD_DOWN blends them in.
std::vector<MixCase> MixCases()
{
    return {
        {"mono into stereo feeds both", 2, false, 1, 0, {v0, v0}},
        {"mono into mono", 1, false, 1, 0, {v0}},
        {"mono on the right of pair 1", 2, false, 1, SRCF_PAIR(1) | SRCF_PAIR_RIGHT, {0, v0}},
        {"mono on the left of pair 1", 2, false, 1, SRCF_PAIR(1) | SRCF_PAIR_LEFT, {v0, 0}},
        {"stereo into mono keeps the first channel", 1, false, 2, 0, {v0}},
        {"six into stereo keeps the first two", 2, false, 6, 0, {v0, v1}},
        {"stereo on pair 2 of four", 4, false, 2, SRCF_PAIR(2), {0, 0, v0, v1}},
        {"stereo on pair 2 of five, pairs kept", 5, true, 2, SRCF_PAIR(2), {0, 0, v0, v1, 0}},
        {"stereo on pair 2 of six", 6, false, 2, SRCF_PAIR(2), {0, 0, 0, 0, v0, v1}},
        {"stereo on pair 2 of six, pairs kept", 6, true, 2, SRCF_PAIR(2), {0, 0, v0, v1, 0, 0}},
        {"stereo on pair 3 of six", 6, false, 2, SRCF_PAIR(3), {0, 0, v0, v1, 0, 0}},
        {"stereo on pair 3 of six, pairs kept", 6, true, 2, SRCF_PAIR(3), {0, 0, 0, 0, v0, v1}},
        {"mono matrix on pair 2 of five", 5, false, 1, SRCF_MATRIX | SRCF_PAIR(2), {0, 0, 0, 0, v0}},
        {"four-channel matrix gets the identity", 2, false, 4, SRCF_MATRIX, {v0, v1}},
        {"stereo folded into mono", 1, false, 2, SRCF_FOLD_DOWN, {0.5f * v0 + 0.5f * v1}},
        {"six folded into stereo", 2, false, 6, SRCF_FOLD_DOWN,
         {A * v0 + B * v2 + A * v3 + B * v4, A * v1 + B * v2 + A * v3 + B * v5}},
    };
}

TEST_F(Routing, EverySourceLayoutReachesItsMixerChannels)
{
    for (const MixCase& c : MixCases()) {
        SCOPED_TRACE(c.name);
        const uint32_t mixer = Mixer(c.mixerChans);
        // Has to be set before the source is added, since the pair is turned into mixer channels
        // at that point.
        if (c.keepPairs) MixerRecord(mixer)->deviceFlags |= HOST_DEVICE_KEEP_PAIRS;
        const uint32_t channel = Numbered(c.sourceChans);
        // With SRCF_NO_FADE_IN the last of only 64 frames can be held to the full level.
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, c.flags | SRCF_NO_FADE_IN));
        const std::vector<float> got = LastFrame(mixer, c.mixerChans);
        ASSERT_EQ(c.want.size(), got.size());
        for (size_t ch = 0; ch < got.size(); ch++) EXPECT_NEAR(c.want[ch], got[ch], 1e-6f) << "mixer channel " << ch;
    }
}

// A mono source added without a pair feeds both channels, and so does one put on pair 1. Clearing
// the pair later does not bring back the state after adding: the source then feeds the first
// channel only.
TEST_F(Routing, AMonoSourceFollowsItsPairChanges)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t mono = Numbered(1);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, mono, SRCF_NO_FADE_IN));
    EXPECT_EQ((std::vector<float>{v0, v0}), LastFrame(mixer, 2));
    ORVA_Mixer_ChannelFlags(mono, SRCF_PAIR(1), SRCF_PAIR_MASK);
    EXPECT_EQ((std::vector<float>{v0, v0}), LastFrame(mixer, 2));
    ORVA_Mixer_ChannelFlags(mono, 0, SRCF_PAIR_MASK);
    EXPECT_EQ((std::vector<float>{v0, 0}), LastFrame(mixer, 2));
}

TEST_F(Routing, AMatrixFadeIsHeardHalfwayAndThenInFull)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t channel = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_MATRIX | SRCF_NO_FADE_IN));
    // SRCF_MATRIX without a matrix of its own starts from the identity, so both channels pass
    // unchanged.
    EXPECT_EQ((std::vector<float>{v0, v1}), LastFrame(mixer, 2));
    const float swapped[4] = {0, 1, 1, 0};
    ASSERT_EQ(1u, ORVA_Mixer_ChannelSetMatrixEx(channel, swapped, 0.5f));

    // 11025 frames are half of the 0.5 s fade at 44100 Hz. All four levels are near 0.5 then, so
    // both channels carry 0.5 * (1/64 + 2/64) = 0.0234375.
    const std::vector<float> halfway = LastFrame(mixer, 2, 11025);
    EXPECT_NEAR(0.5f * (v0 + v1), halfway[0], 1e-5f);
    EXPECT_NEAR(0.5f * (v0 + v1), halfway[1], 1e-5f);
    float levels[4];
    ASSERT_EQ(1u, ORVA_Mixer_ChannelGetMatrix(channel, levels));
    for (float level : levels) EXPECT_NEAR(0.5f, level, 1e-3f);

    // The first 11025 frames finish the fade and the 64 after them are mixed with the final
    // matrix, so the swapped values must match exactly.
    EXPECT_EQ((std::vector<float>{v1, v0}), LastFrame(mixer, 2, 11025 + 64));
    ASSERT_EQ(1u, ORVA_Mixer_ChannelGetMatrix(channel, levels));
    EXPECT_EQ(std::vector<float>(swapped, swapped + 4), std::vector<float>(levels, levels + 4));
    EXPECT_EQ(0u, FindSource(channel)->matrixFadeLeft);
}

TEST_F(Routing, AnAllZeroMatrixSilencesTheSourceWhileItAdvances)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t channel = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_MATRIX | SRCF_NO_FADE_IN));
    const float silent[4] = {};
    ASSERT_EQ(1u, ORVA_Mixer_ChannelSetMatrix(channel, silent));
    const uint64_t before = ORVA_ChannelGetPosition(channel, HOST_POS_BYTES);
    EXPECT_EQ((std::vector<float>{0, 0}), LastFrame(mixer, 2));
    // Silence must not stall the source: it is still read in step with the mixer, so that a later
    // matrix picks it up at the right place.
    EXPECT_GT(ORVA_ChannelGetPosition(channel, HOST_POS_BYTES), before);
}

// The starting values differ from those the test expects, so a callback that never ran makes the
// checks fail.
struct RemoveInCallback {
    uint32_t result = 2;
    int32_t error = -2;
    uint32_t stillThere = 0;
};

void RemoveMe(uint32_t, uint32_t channel, uint32_t, void* user)
{
    auto* seen = static_cast<RemoveInCallback*>(user);
    seen->result = ORVA_Mixer_ChannelRemove(channel);
    // Read right after the removal, before the next call can set the error code anew.
    seen->error = ORVA_ErrorGetCode();
    seen->stillThere = ORVA_Mixer_ChannelGetMixer(channel);
}

// Removing a source from its own callback reports success at once, but the record is still being
// mixed, so it leaves the list only when its turn is over. Until then it still names its mixer.
TEST_F(Routing, ASourceRemovedFromItsOwnMixingCallbackLeavesAfterItsTurn)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t channel = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_NO_FADE_IN));
    RemoveInCallback seen;
    // Byte 80 is frame 10 of a stereo float source, well inside the 256 frames read below, so the
    // callback runs during that read. It writes to seen, which must live until then.
    ASSERT_NE(0u, ORVA_ChannelSetSync(channel, HOST_SYNC_POS | HOST_SYNC_IMMEDIATE, 80, RemoveMe, &seen));
    std::vector<float> out(2 * 256);
    ORVA_ChannelGetData(mixer, out.data(), static_cast<uint32_t>(out.size() * sizeof(float)));
    EXPECT_EQ(1u, seen.result);
    EXPECT_EQ(HOST_ERR_OK, seen.error);
    EXPECT_EQ(mixer, seen.stillThere);  // still in the list while its turn runs
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMixer(channel));
    EXPECT_TRUE(SourceOrder(mixer).empty());
}

}  // namespace
