// Sources mixed by the cycle, end to end through the host: every expected
// frame is known from the test channels' values.
#include <cstring>

#include "turn_fixture.h"

namespace {

using SourceTurn = MixingTest;

constexpr uint32_t kFrame = 2 * sizeof(float);  // bytes of a float stereo mixer frame

TEST_F(SourceTurn, DirectSourceLandsSampleExact)
{
    uint32_t mixer = Mixer(2);
    TestChannel& a = Channel(2);
    TestChannel& b = Channel(2, [](uint64_t n, uint32_t c) { return float(n % 7) / 16.0f + float(c); });
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, b.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    uint64_t frame = 0;
    for (uint32_t frames : {1024u, 1u, 777u, 4100u}) {
        SCOPED_TRACE(frames);
        ASSERT_EQ(Read(mixer, 2, frames, out), frames * kFrame);
        for (uint32_t i = 0; i < frames; ++i, ++frame)
            for (uint32_t c = 0; c < 2; ++c)
                ASSERT_EQ(out[i * 2 + c], 0.0f + a.value(frame, c) + b.value(frame, c)) << i << ":" << c;
    }
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(a.handle, HOST_POS_BYTES), frame * kFrame);
}

TEST_F(SourceTurn, VolumeAndPanWeightTheChannels)
{
    uint32_t mixer = Mixer(2);
    TestChannel& a = Channel(2);
    ORVA_ChannelSetAttribute(a.handle, HOST_ATTR_VOLUME, 0.5f);
    ORVA_ChannelSetAttribute(a.handle, HOST_ATTR_PANNING, 0.5f);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    ASSERT_EQ(Read(mixer, 2, 512, out), 512 * kFrame);
    for (uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(out[i * 2], a.value(i, 0) * 0.25f) << i;
        ASSERT_EQ(out[i * 2 + 1], a.value(i, 1) * 0.5f) << i;
    }
}

TEST_F(SourceTurn, FadesInOver5Milliseconds)
{
    uint32_t mixer = Mixer(1);
    TestChannel& a = Channel(1, [](uint64_t, uint32_t) { return 1.0f; });
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, 0), 1u);
    std::vector<float> out;
    ASSERT_EQ(Read(mixer, 1, 1000, out), 1000u * sizeof(float));
    EXPECT_LE(out[0], 1.0f / 220.0f);
    for (uint32_t i = 1; i < 220; ++i) ASSERT_GT(out[i], out[i - 1]) << i;
    for (uint32_t i = 220; i < 1000; ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

// 3000 frames of start delay in cycles of 1024: two cycles of silence in
// which the source is not read, then its first frame at frame 952.
TEST_F(SourceTurn, StartDelayHoldsTheSourceBack)
{
    uint32_t mixer = Mixer(2);
    TestChannel& a = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannelEx(mixer, a.handle, SRCF_NO_FADE_IN, 3000 * kFrame, 0), 1u);
    std::vector<float> out;
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_EQ(Read(mixer, 2, 1024, out), 1024 * kFrame);
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(a.position, 0u);
    ASSERT_EQ(Read(mixer, 2, 1024, out), 1024 * kFrame);
    for (uint32_t i = 0; i < 952; ++i) ASSERT_EQ(out[i * 2], 0.0f) << i;
    for (uint32_t i = 952; i < 1024; ++i) ASSERT_EQ(out[i * 2 + 1], a.value(i - 952, 1)) << i;
}

// A length limit of 1000 frames: exactly 1000 mixed, then the source leaves
// (its channel stays the application's).
TEST_F(SourceTurn, LengthLimitEndsTheSource)
{
    struct Case {
        const char* name;
        bool withOther;
        uint32_t result;
    } cases[] = {{"alone", false, 1000 * kFrame}, {"beside an endless source", true, 1024 * kFrame}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t mixer = Mixer(2);
        TestChannel& a = Channel(2);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannelEx(mixer, a.handle, SRCF_NO_FADE_IN, 0, 1000 * kFrame), 1u);
        if (c.withOther) {
            ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, Channel(2, [](uint64_t, uint32_t) { return 0.0f; }).handle, 0), 1u);
        }
        std::vector<float> out;
        ASSERT_EQ(Read(mixer, 2, 1024, out), c.result);
        EXPECT_EQ(out[999 * 2], a.value(999, 0));
        if (c.withOther) {
            EXPECT_EQ(out[1000 * 2], 0.0f);
        }
        EXPECT_TRUE(SourceRecordOf(mixer, a.handle)->state & SRCS_LENGTH_DONE);
        Read(mixer, 2, 1024, out);
        EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(a.handle), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        ORVA_CHANNELINFO info;
        EXPECT_NE(ORVA_ChannelGetInfo(a.handle, &info), 0u);
    }
}

TEST_F(SourceTurn, PausedLeadHoldsTheMixer)
{
    uint32_t mixer = Mixer(2, MIXF_FILL);
    TestChannel& lead = Channel(2);
    TestChannel& other = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, other.handle, 0), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, lead.handle, SRCF_LEAD | SRCF_PAUSED), 1u);
    std::vector<float> out;
    for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(Read(mixer, 2, 1024, out), 0u);
    EXPECT_EQ(other.position, 0u);
    EXPECT_EQ(lead.position, 0u);
}

// A lead source that delivers 300 of 1024 frames limits the cycle, and every
// other source in it, to 300 frames.
TEST_F(SourceTurn, StalledLeadLimitsTheCycle)
{
    uint32_t mixer = Mixer(2, MIXF_FILL);
    TestChannel& lead = Channel(2);
    lead.available = 300;
    TestChannel& other = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, other.handle, SRCF_NO_FADE_IN), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, lead.handle, SRCF_LEAD | SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    EXPECT_EQ(Read(mixer, 2, 1024, out), 300 * kFrame);
    EXPECT_EQ(other.position, 300u);
    EXPECT_TRUE(SourceRecordOf(mixer, lead.handle)->state & SRCS_STALLED);
    // Nothing more from the lead: nothing at all from the mixer.
    EXPECT_EQ(Read(mixer, 2, 1024, out), 0u);
    EXPECT_EQ(other.position, 300u);
    lead.available = UINT64_MAX;
    EXPECT_EQ(Read(mixer, 2, 1024, out), 1024 * kFrame);
    EXPECT_FALSE(SourceRecordOf(mixer, lead.handle)->state & SRCS_STALLED);
    EXPECT_EQ(other.position, 1324u);
}

TEST_F(SourceTurn, StalledSourceDoesNotLimitOthers)
{
    uint32_t mixer = Mixer(2);
    TestChannel& live = Channel(2);
    live.available = 100;
    TestChannel& other = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, live.handle, SRCF_NO_FADE_IN), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, other.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    EXPECT_EQ(Read(mixer, 2, 1024, out), 1024 * kFrame);
    EXPECT_TRUE(SourceRecordOf(mixer, live.handle)->state & SRCS_STALLED);
    EXPECT_EQ(out[99 * 2], live.value(99, 0) + other.value(99, 0));
    EXPECT_EQ(out[100 * 2], 0.0f + other.value(100, 0));
}

// A channel that ends is mixed to its last frame; with SRCF_FREE_ON_EXIT it
// then leaves and its channel is freed, without it it stays, inactive.
TEST_F(SourceTurn, EndedSources)
{
    struct Case {
        const char* name;
        uint32_t flags;
        bool stays;
    } cases[] = {{"freed on exit", SRCF_FREE_ON_EXIT, false}, {"kept", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t mixer = Mixer(2);
        TestChannel& a = Channel(2);
        a.frames = 500;
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN | c.flags), 1u);
        std::vector<float> out;
        ASSERT_EQ(Read(mixer, 2, 1024, out), 500 * kFrame);
        EXPECT_EQ(out[499 * 2 + 1], a.value(499, 1));
        // The next cycle finds it finished: nothing is active, nothing produced.
        EXPECT_EQ(Read(mixer, 2, 1024, out), 0u);
        ORVA_CHANNELINFO info;
        EXPECT_EQ(ORVA_ChannelGetInfo(a.handle, &info) != 0, c.stays);
        EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(a.handle) == mixer, c.stays);
    }
}

// The cycle in which the last source ends is the mixer's last.
TEST_F(SourceTurn, AutoEndMixerEndsWithItsLastSource)
{
    uint32_t mixer = Mixer(2, MIXF_AUTO_END | MIXF_FILL);
    TestChannel& a = Channel(2);
    a.frames = 500;
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    EXPECT_EQ(Read(mixer, 2, 1024, out), 500 * kFrame);
    EXPECT_EQ(Read(mixer, 2, 1024, out), UINT32_MAX);
    EXPECT_EQ(ORVA_ChannelIsActive(mixer), uint32_t(HOST_STATE_STOPPED));
}

// A removal asked for while a stalled lead source produced nothing waits for
// the source's next turn; a source that has finished or is paused by then
// still leaves.
TEST_F(SourceTurn, LeftoverRemovalOfAFinishedOrPausedSourceIsCarriedOut)
{
    struct Case {
        const char* name;
        uint32_t flags;
        uint64_t frames;
    } cases[] = {{"finished", 0, 10}, {"paused", SRCF_PAUSED, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t mixer = Mixer(2, MIXF_FILL);
        TestChannel& a = Channel(2);
        a.frames = c.frames;
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_LEAD | c.flags), 1u);
        std::vector<float> out;
        Read(mixer, 2, 1024, out);
        SourceRecordOf(mixer, a.handle)->state |= SRCS_REMOVE_PENDING;
        Read(mixer, 2, 1024, out);
        EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(a.handle), 0u);
        EXPECT_EQ(MixerRecord(mixer)->sources, nullptr);
    }
}

// A source added by a mixing-time callback has its turn in the same cycle.
TEST_F(SourceTurn, SourceAddedFromACallbackMixesAtOnce)
{
    uint32_t mixer = Mixer(2);
    TestChannel& a = Channel(2);
    TestChannel& b = Channel(2, [](uint64_t n, uint32_t) { return float(n) / 65536.0f; });
    struct Add {
        uint32_t mixer, channel, result;
    } add{mixer, b.handle, 0};
    auto proc = [](uint32_t, uint32_t, uint32_t, void* user) {
        auto* add = static_cast<Add*>(user);
        add->result = ORVA_Mixer_StreamAddChannel(add->mixer, add->channel, SRCF_NO_FADE_IN);
    };
    ASSERT_NE(ORVA_ChannelSetSync(a.handle, HOST_SYNC_POS, 100 * kFrame, proc, &add), 0u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    ASSERT_EQ(Read(mixer, 2, 1024, out), 1024 * kFrame);
    ASSERT_EQ(add.result, 1u);
    EXPECT_EQ(b.position, 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i * 2], 0.0f + a.value(i, 0) + b.value(i, 0)) << i;
}

TEST_F(SourceTurn, NestedMixerPassesItsMixOn)
{
    uint32_t outer = Mixer(2);
    uint32_t inner = Mixer(2);
    TestChannel& a = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(inner, a.handle, SRCF_NO_FADE_IN), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(outer, inner, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    ASSERT_EQ(Read(outer, 2, 1024, out), 1024 * kFrame);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(out[i * 2 + 1], a.value(i, 1)) << i;
}

// A 1 kHz sine at 48 kHz mixed into 44.1 kHz keeps its frequency and level.
TEST_F(SourceTurn, ResampledSineKeepsFrequencyAndLevel)
{
    uint32_t mixer = Mixer(1);
    const double pi = std::acos(-1.0);
    TestChannel& a = Channel(1, [pi](uint64_t n, uint32_t) { return float(0.5 * std::sin(2 * pi * 1000.0 * double(n) / 48000.0)); }, 48000);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    std::vector<float> all;
    for (int cycle = 0; cycle < 44; ++cycle) {
        ASSERT_EQ(Read(mixer, 1, 1024, out), 1024u * sizeof(float));
        all.insert(all.end(), out.begin(), out.end());
    }
    // Skip the filter's start; fit a 1 kHz sine over 0.5 s of output.
    const size_t from = 4410, count = 22050;
    double sc = 0, cc = 0, energy = 0;
    for (size_t i = from; i < from + count; ++i) {
        double phase = 2 * pi * 1000.0 * double(i) / 44100.0;
        sc += all[i] * std::sin(phase);
        cc += all[i] * std::cos(phase);
        energy += double(all[i]) * all[i];
    }
    const double amplitude = 2 * std::sqrt(sc * sc + cc * cc) / double(count);
    EXPECT_NEAR(amplitude, 0.5, 0.005);
    // Nearly all the energy is the fitted tone.
    EXPECT_NEAR(energy / double(count), amplitude * amplitude / 2, 0.001);
}

TEST_F(SourceTurn, RepositioningRefusedByTheHostChangesNothing)
{
    uint32_t mixer = Mixer(2);
    TestChannel& a = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, 0), 1u);
    std::vector<float> out;
    Read(mixer, 2, 1024, out);
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(a.handle, HOST_POS_BYTES), 1024 * kFrame);
    // The test channel has no seek of its own: the host refuses, nothing changes.
    EXPECT_EQ(ORVA_Mixer_ChannelSetPosition(a.handle, 0, HOST_POS_BYTES), 0u);
    EXPECT_NE(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(SourceRecordOf(mixer, a.handle)->volume, 1.0f);
    EXPECT_EQ(ORVA_Mixer_ChannelSetPosition(mixer, 0, HOST_POS_BYTES), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
}

TEST_F(SourceTurn, PositionsFromTheHistory)
{
    uint32_t mixer = Mixer(2, MIXF_POSITION_HISTORY);
    uint32_t plain = Mixer(2);
    TestChannel& a = Channel(2);
    TestChannel& b = Channel(2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, a.handle, SRCF_NO_FADE_IN), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(plain, b.handle, SRCF_NO_FADE_IN), 1u);
    std::vector<float> out;
    for (int cycle = 0; cycle < 3; ++cycle) Read(mixer, 2, 1024, out);
    Read(plain, 2, 1024, out);

    struct Case {
        const char* name;
        uint32_t handle, delay;
        uint64_t result;
        int32_t error;
    } cases[] = {
        {"newest byte", a.handle, 0, 3072 * kFrame, HOST_ERR_OK},
        {"one cycle back", a.handle, 1024 * kFrame, 2048 * kFrame, HOST_ERR_OK},
        {"between marks, whole frames", a.handle, 1000 * kFrame + 3, 2071 * kFrame, HOST_ERR_OK},
        {"the start", a.handle, 3072 * kFrame, 0, HOST_ERR_OK},
        {"beyond the produced output", a.handle, 3072 * kFrame + 1, UINT64_MAX, HOST_ERR_BAD_PARAM},
        {"no history", b.handle, 0, UINT64_MAX, HOST_ERR_UNAVAILABLE},
        {"not a source", mixer, 0, UINT64_MAX, HOST_ERR_BAD_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ORVA_Mixer_ChannelGetPositionEx(c.handle, HOST_POS_BYTES, c.delay), c.result);
        EXPECT_EQ(ORVA_ErrorGetCode(), c.error);
    }
    // Latency 0 on a decoding mixer: the source's read position, history or not.
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(a.handle, HOST_POS_FRAMES), 3072u);
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(b.handle, HOST_POS_BYTES), 1024 * kFrame);
    // With a latency the position maps the produced output less it.
    ASSERT_NE(ORVA_ChannelSetAttribute(mixer, MATTR_LATENCY, float(1000.0 / 44100.0)), 0u);
    const uint32_t latency = MixerRecord(mixer)->latencyBytes;
    EXPECT_EQ(ORVA_Mixer_ChannelGetPosition(a.handle, HOST_POS_BYTES), (3072 * kFrame - latency) / kFrame * kFrame);
}

}  // namespace
