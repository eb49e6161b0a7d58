// The public envelope functions and what envelopes do to a source in the mix.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "timeline_fixture.h"

namespace {

using EnvelopeTest = TimelineTest;

constexpr uint32_t kStereoFloat = 8;  // bytes per frame of a stereo float mixer

TEST_F(EnvelopeTest, VolumeFadesOutOverExactlyOneSecond)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    ReadFrames(mixer, 2, 1000);  // past the fade-in
    const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {44100 * kStereoFloat, 0.0f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 2));
    const std::vector<float> out = ReadFrames(mixer, 2, 50000);
    for (uint32_t k : {0u, 1u, 100u, 219u, 220u, 221u, 10000u, 22050u, 44000u, 44099u}) {
        SCOPED_TRACE(k);
        // The ramp adds its step frame by frame, in single precision.
        EXPECT_NEAR(out[2 * k], 1.0f - float(k) / 44100.0f, 1e-3f);
        EXPECT_EQ(out[2 * k], out[2 * k + 1]);
    }
    EXPECT_GT(out[2 * 44099], 0.0f);
    for (uint32_t k = 44100; k < 50000; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
}

TEST_F(EnvelopeTest, NodePositionsAreWholeOutputFrames)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING);  // 16-bit stereo: 4 bytes a frame
    TestChannel& source = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    for (uint64_t pos : {0u, 1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(pos);
        const EnvelopeNode nodes[] = {{pos, 0.5f, 0}, {4000, 0.25f, 0}};
        ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 2));
        float value = 0;
        EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 0u);
        // Bytes 0..3 are frame 0, passed at once; byte 4 is frame 1, still ahead.
        EXPECT_EQ(value, pos < 4 ? 0.5f : 1.0f);
        EXPECT_EQ(EnvelopeOf(source.handle, ENV_VOLUME).nodes[0].pos, pos / 4);
    }
}

TEST_F(EnvelopeTest, NegativeFactorsBecomeZeroButPanOffsetsStay)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    const EnvelopeNode nodes[] = {{0, -0.5f, 0}};
    for (uint32_t type : {ENV_RATE, ENV_VOLUME, ENV_PANNING}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, type, nodes, 1));
        float value = 1;
        ORVA_Mixer_ChannelGetEnvelopePos(source.handle, type, &value);
        if (type == ENV_PANNING)
            EXPECT_EQ(value, -0.5f);
        else
            EXPECT_EQ(std::bit_cast<uint32_t>(value), 0u);  // +0.0, not -0.0
    }
}

TEST_F(EnvelopeTest, PositionsAreTakenInBytesAndReportedInFrames)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {2000 * kStereoFloat, 0.0f, 0}, {3000 * kStereoFloat, 0.25f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 3));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME, 8000));
    float value = 0;
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 1000u);
    EXPECT_FLOAT_EQ(value, 0.5f);
    // Beyond the last node: it stays there, at its value.
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME, 1u << 30));
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 3000u);
    EXPECT_EQ(value, 0.25f);
    // The mix moves it on, in output frames.
    std::vector<float> out;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME, 8000));
    Read(mixer, 2, 500, out);
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, nullptr), 1500u);
}

TEST_F(EnvelopeTest, RepeatingEnvelopeLoopsInValueAndRate)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    ReadFrames(mixer, 1, 1000);
    const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {1000 * 4, 0.5f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME | ENV_REPEAT, nodes, 2));
    // The gain falls to 0.5 over the first round, then each round aims at
    // 0.5 from 0.5: it stays there.
    const std::vector<float> out = ReadFrames(mixer, 1, 3500, 700);
    EXPECT_NEAR(out[500], 0.75f, 1e-3f);
    for (uint32_t k : {1000u, 1001u, 1500u, 2000u, 2999u, 3499u}) EXPECT_NEAR(out[k], 0.5f, 1e-5f) << k;
    float value = 0;
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 500u);
    EXPECT_NEAR(value, 0.75f, 1e-6f);

    // As a rate envelope: the source's step follows it round after round.
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nullptr, 0));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_RATE | ENV_REPEAT, nodes, 2));
    const uint64_t before = source.position;
    ReadFrames(mixer, 1, 5000, 500);
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_RATE, &value), 0u);
    EXPECT_EQ(value, 1.0f);
    const uint64_t read = source.position - before;
    // Five rounds at a rate between 1.0 and 0.5, 0.75 on average.
    EXPECT_GT(read, 3000u);
    EXPECT_LT(read, 4500u);
}

TEST_F(EnvelopeTest, SettingARepeatingRateEnvelopeRecomputesTheStep)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    std::vector<float> out;
    Read(mixer, 1, 1000, out);
    const EnvelopeNode half[] = {{0, 0.5f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_RATE | ENV_REPEAT, half, 1));
    const uint64_t before = source.position;
    Read(mixer, 1, 1000, out);
    EXPECT_NEAR(double(source.position - before), 500.0, 40.0);  // the filter's look-ahead comes on top
}

// Refusals, each leaving the envelope as it was.
TEST_F(EnvelopeTest, RefusalsAndTheirCodes)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    TestChannel& loose = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    const EnvelopeNode good[] = {{0, 0.5f, 0}, {800, 0.25f, 0}};
    const EnvelopeNode nan[] = {{0, 0.5f, 0}, {800, std::nanf(""), 0}};
    const EnvelopeNode inf[] = {{0, INFINITY, 0}};
    const EnvelopeNode huge[] = {{0, 0x1p62f, 0}};
    const EnvelopeNode hugeNegative[] = {{0, -0x1p62f, 0}};

    // Never set: the position functions have nothing to move or read.
    EXPECT_EQ(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_UNAVAILABLE);
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_PANNING, nullptr), UINT64_MAX);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_UNAVAILABLE);
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME | ENV_REPEAT, good, 2));
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);

    struct Refusal {
        const char* name;
        uint32_t handle;
        uint32_t type;
        const EnvelopeNode* nodes;
        int32_t error;
    };
    const Refusal refusals[] = {
        {"no handle", 0, ENV_VOLUME, good, HOST_ERR_BAD_HANDLE},
        {"the mixer", mixer, ENV_VOLUME, good, HOST_ERR_BAD_HANDLE},
        {"not a source", loose.handle, ENV_VOLUME, good, HOST_ERR_BAD_HANDLE},
        {"type 0", source.handle, 0, good, HOST_ERR_BAD_TYPE},
        {"type 4", source.handle, 4, good, HOST_ERR_BAD_TYPE},
        {"type 4 with repeat", source.handle, 0x10004, good, HOST_ERR_BAD_TYPE},
        {"NaN node", source.handle, ENV_VOLUME, nan, HOST_ERR_BAD_PARAM},
        {"infinite node", source.handle, ENV_VOLUME, inf, HOST_ERR_BAD_PARAM},
        {"2^62 node", source.handle, ENV_PANNING, huge, HOST_ERR_BAD_PARAM},
        {"-2^62 node", source.handle, ENV_PANNING, hugeNegative, HOST_ERR_BAD_PARAM},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const uint32_t count = r.nodes == good || r.nodes == nan ? 2 : 1;
        EXPECT_EQ(ORVA_Mixer_ChannelSetEnvelope(r.handle, r.type, r.nodes, count), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), r.error);
        const uint32_t bare = r.type & 0xFFFF;
        if (bare != ENV_VOLUME) {
            EXPECT_EQ(ORVA_Mixer_ChannelSetEnvelopePos(r.handle, r.type, 0), 0u);
            EXPECT_EQ(ORVA_ErrorGetCode(), r.error == HOST_ERR_BAD_PARAM ? HOST_ERR_UNAVAILABLE : r.error);
        }
    }
    // The position functions take the bare type only: 0x10002 is no type for them.
    EXPECT_EQ(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME | ENV_REPEAT, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_TYPE);
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME | ENV_REPEAT, nullptr), UINT64_MAX);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_TYPE);
    // The envelope is as it was set.
    const Envelope kept = EnvelopeOf(source.handle, ENV_VOLUME);
    EXPECT_EQ(kept.nodeCount, 2u);
    EXPECT_EQ(kept.typeFlags, uint32_t(ENV_VOLUME | ENV_REPEAT));
    EXPECT_EQ(kept.nodes[1].value, 0.25f);
    EXPECT_EQ(kept.nodes[1].pos, 100u);
    // The refused values never reach the mix.
    std::vector<float> out;
    Read(mixer, 2, 2048, out);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));

    // Removed: the functions still answer, at position 0 and the start value.
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nullptr, 5));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME, 4000));
    float value = 0;
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(value, 1.0f);
}

// Node distances beyond 32 bits hold the block to its full length instead
// of cutting it to the distance's low bits.
TEST_F(EnvelopeTest, FarNodesNeverCutTheRead)
{
    for (uint32_t type : {ENV_VOLUME, ENV_PANNING, ENV_RATE}) {
        for (uint64_t distance : {(1ull << 32) - 1, 1ull << 32, (1ull << 32) + 100, 1ull << 37}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " distance " << distance);
            const uint32_t mixer = Mixer(2);
            TestChannel& source = Channel(2, Constant);
            ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
            const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {distance * kStereoFloat, type == ENV_PANNING ? 0.0f : 1.0f, 0}};
            ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, type, nodes, 2));
            std::vector<float> out;
            for (int read = 0; read < 3; ++read) ASSERT_EQ(Read(mixer, 2, 1024, out), 1024u * kStereoFloat);
        }
    }
}

TEST_F(EnvelopeTest, RepeatingEnvelopeAtZeroPlaysItsValue)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, SRCF_NO_FADE_IN));
    const EnvelopeNode nodes[] = {{0, 0.5f, 0}, {0, 0.5f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME | ENV_REPEAT, nodes, 2));
    std::vector<float> out;
    for (int read = 0; read < 3; ++read) {
        ASSERT_EQ(Read(mixer, 1, 1024, out), 4096u);
        EXPECT_EQ(out[1023], 0.5f);
    }
    float value = 0;
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 0u);
    EXPECT_EQ(value, 0.5f);
}

TEST_F(EnvelopeTest, NodesOutOfOrderBecomeJumps)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, SRCF_NO_FADE_IN));
    const EnvelopeNode nodes[] = {{1000 * 4, 1.0f, 0}, {500 * 4, 0.5f, 0}, {2000 * 4, 0.5f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 3));
    // The envelope's value falls to 0.5 at frame 1000 and stays there.
    float value = 0;
    ReadFrames(mixer, 1, 1500, 500);
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 1500u);
    EXPECT_EQ(value, 0.5f);
    ReadFrames(mixer, 1, 1500, 500);
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, &value), 2000u);
    EXPECT_EQ(value, 0.5f);
}

TEST_F(EnvelopeTest, FarMoveOnARepeatingEnvelopeReturnsAtOnce)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {1000 * kStereoFloat, 0.5f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME | ENV_REPEAT, nodes, 2));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelopePos(source.handle, ENV_VOLUME, UINT64_MAX));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ORVA_Mixer_ChannelGetEnvelopePos(source.handle, ENV_VOLUME, nullptr), ((1ull << 61) - 1) % 1000);
}

// Past a sloping rate segment the step takes the node's value exactly.
TEST_F(EnvelopeTest, RateSettlesOnTheNodeAfterASlope)
{
    for (bool back : {false, true}) {
        SCOPED_TRACE(back ? "back to 1.0" : "ends at 0.5");
        const uint32_t mixer = Mixer(1);
        TestChannel& source = Channel(1, Constant);
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
        std::vector<EnvelopeNode> nodes = {{0, 1.0f, 0}, {1000 * 4, 0.5f, 0}};
        if (back) nodes.push_back({2000 * 4, 0.5f, 0}), nodes.push_back({2000 * 4, 1.0f, 0});
        ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_RATE, nodes.data(), uint32_t(nodes.size())));
        std::vector<float> out;
        // Back in direct mode, the look-ahead the filter held is used up first.
        Read(mixer, 1, back ? 3000 : 1000, out);
        for (int round = 0; round < 3; ++round) {
            const uint64_t before = source.position;
            Read(mixer, 1, 1000, out);
            EXPECT_EQ(source.position - before, back ? 1000u : 500u);
        }
        if (back) {
            MixerSource* s = FindSourceLocked(source.handle);
            EXPECT_TRUE(s->step == 131072 && s->stepFraction == 0) << "direct mode again";
            LeaveStreamLock(s->mixer->lock);
        }
    }
}

// A stretch of a gain's course: a ramp to target over frames, or a hold.
struct GainStretch {
    uint32_t frames;
    float target;
    bool ramp;
};

// The gain of every frame along the stretches, from gain, as the kernels
// step it: before each frame a ramp adds its step (the distance to its
// target over its frames, in single precision), and it ends exactly on the
// target.
std::vector<float> SteppedGains(float gain, const std::vector<GainStretch>& stretches)
{
    std::vector<float> gains;
    for (const GainStretch& s : stretches) {
        const float step = s.ramp ? (s.target - gain) / static_cast<float>(s.frames) : 0.0f;
        for (uint32_t i = 0; i < s.frames; ++i) gains.push_back(gain += step);
        if (s.ramp) gain = s.target;
    }
    return gains;
}

// A source that starts without the fade-in takes its envelopes' values at
// position 0 at once and follows a slope from there from its first frame on,
// in the same ramps as every later segment.
TEST_F(EnvelopeTest, StartWithoutFadeInFollowsASlopeFromTheFirstFrame)
{
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<EnvelopeNode> nodes;
        float left0, right0;  // the gains the start takes
        std::vector<GainStretch> left, right;
    } cases[] = {
        {"volume rising over several reads", ENV_VOLUME, {{0, 0.0f, 0}, {3000 * kStereoFloat, 1.0f, 0}}, 0.0f, 0.0f,
         {{3000, 1.0f, true}, {1000, 0.0f, false}}, {{3000, 1.0f, true}, {1000, 0.0f, false}}},
        {"volume from half, up and down within a read", ENV_VOLUME,
         {{0, 0.5f, 0}, {500 * kStereoFloat, 1.0f, 0}, {1500 * kStereoFloat, 0.0f, 0}}, 0.5f, 0.5f,
         {{500, 1.0f, true}, {1000, 0.0f, true}, {2500, 0.0f, false}},
         {{500, 1.0f, true}, {1000, 0.0f, true}, {2500, 0.0f, false}}},
        {"pan moving right", ENV_PANNING, {{0, 0.0f, 0}, {2000 * kStereoFloat, 1.0f, 0}}, 1.0f, 1.0f,
         {{2000, 0.0f, true}, {2000, 0.0f, false}}, {{4000, 0.0f, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t mixer = Mixer(2);
        TestChannel& source = Channel(2, Constant);
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, SRCF_NO_FADE_IN));
        ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, c.type, c.nodes.data(), uint32_t(c.nodes.size())));
        const std::vector<float> out = ReadFrames(mixer, 2, 4000, 1024);
        const std::vector<float> left = SteppedGains(c.left0, c.left), right = SteppedGains(c.right0, c.right);
        uint32_t misses = 0;
        for (uint32_t k = 0; k < 4000 && misses < 5; ++k) {
            if (out[2 * k] != left[k]) ++misses, ADD_FAILURE() << "left, frame " << k << ": " << out[2 * k] << " for " << left[k];
            if (out[2 * k + 1] != right[k])
                ++misses, ADD_FAILURE() << "right, frame " << k << ": " << out[2 * k + 1] << " for " << right[k];
        }
    }
}

}  // namespace
