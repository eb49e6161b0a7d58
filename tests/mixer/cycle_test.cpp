// The mixing cycle's frame: set-up, the walk over the sources and the end of
// the cycle, driven by turns of the test's own.
#include <cstring>
#include <vector>

#include "mixer_fixture.h"

namespace {

using MixingCycle = ManualDevice;

// A turn that delivers fully: it adds the source's volume to every sample of
// the mix, counts itself active and covers every frame asked.
MixerSource* FullTurn(MixCycle& cycle, MixerSource* source)
{
    ++cycle.active;
    if (cycle.mix)
        for (uint32_t i = 0; i < cycle.frames * cycle.mixer->chans; ++i) cycle.mix[i] += source->volume;
    cycle.covered = std::max(cycle.covered, cycle.frames);
    source->cycleFrames = cycle.frames;
    return source->next;
}

TEST_F(MixingCycle, EmptyMixer)
{
    struct Case {
        const char* name;
        uint32_t flags, result;
    } cases[] = {
        {"plain", 0, 0},
        {"fill", MIXF_FILL, 4096},
        {"auto end", MIXF_AUTO_END, HOST_PROC_ENDED},
        {"fill and auto end", MIXF_FILL | MIXF_AUTO_END, HOST_PROC_ENDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING | c.flags));
        std::vector<uint8_t> out(4096, 0x55);
        EXPECT_EQ(MixerStreamProc(mixer->handle, out.data(), 4096, mixer), c.result);
        EXPECT_EQ(mixer->produced, c.result & ~HOST_PROC_ENDED);
        for (size_t i = 0; i < (c.result & ~HOST_PROC_ENDED); ++i) ASSERT_EQ(out[i], 0) << i;
    }
}

TEST_F(MixingCycle, DecodingFillMixerReadsAsSilence)
{
    uint32_t handle = Create(44100, 2, HOST_FLAG_DECODING | MIXF_FILL);
    std::vector<int16_t> out(1000, 0x1234);
    EXPECT_EQ(ORVA_ChannelGetData(handle, out.data(), 2000), 2000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(ORVA_ChannelIsActive(handle), uint32_t(HOST_STATE_PLAYING));
}

// The request is cut to whole frames of the mixer: 4100 bytes of a 16-bit
// stereo mixer are 1025 frames.
TEST_F(MixingCycle, ResultIsWholeFramesInTheMixersFormat)
{
    struct Case {
        const char* name;
        uint32_t flags, chans, length, result;
        float level;
    } cases[] = {
        {"16-bit stereo", 0, 2, 4100, 4100, 0.5f},
        {"16-bit stereo, odd request", 0, 2, 4103, 4100, -0.25f},
        {"8-bit mono", HOST_FLAG_8BIT, 1, 777, 777, 0.75f},
        {"float 3 channels", HOST_FLAG_FLOAT, 3, 4100, 4092, 1.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerStream* mixer = MixerRecord(Create(44100, c.chans, HOST_FLAG_DECODING | c.flags));
        TestSources sources(mixer);
        sources.Append(101)->volume = c.level / 2;
        sources.Append(102)->volume = c.level / 2;
        std::vector<uint8_t> out(c.length + 16, 0xAA);
        ASSERT_EQ(RunMixingCycle(mixer, out.data(), c.length, FullTurn), c.result);
        EXPECT_EQ(mixer->produced, c.result);

        // What the host's conversion makes of the summed level, sample for sample.
        const uint32_t bytesPerSample = mixer->bytesPerSample;
        const uint32_t samples = c.result / bytesPerSample;
        std::vector<float> level(samples, c.level);
        std::vector<uint8_t> expected(c.result);
        if (bytesPerSample == 4)
            std::memcpy(expected.data(), level.data(), c.result);  // floats go out unclipped
        else
            gHost->svcConvertFromFloat(level.data(), expected.data(), samples, bytesPerSample);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), c.result), 0);
        for (size_t i = c.length; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << i;
    }
}

// Visits in list order; a turn may append a source (it is visited in the
// same cycle) or stop the walk.
struct Walk {
    static inline std::vector<uint32_t> visited;
    static inline TestSources* sources;
    static MixerSource* Turn(MixCycle& cycle, MixerSource* source)
    {
        visited.push_back(source->handle);
        if (source->handle == 1) sources->Append(4);
        if (source->handle == 4) cycle.stop = true;
        return source->next;
    }
};

TEST_F(MixingCycle, WalksInListOrderUntilStopped)
{
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING));
    TestSources sources(mixer);
    for (uint32_t h : {1, 2, 3}) sources.Append(h);
    Walk::visited.clear();
    Walk::sources = &sources;
    char out[64];
    EXPECT_EQ(RunMixingCycle(mixer, out, sizeof out, Walk::Turn), 0u);
    // 4 was appended during 1's turn and stops the cycle: there is nothing after it.
    EXPECT_EQ(Walk::visited, (std::vector<uint32_t>{1, 2, 3, 4}));

    // Now 4 stands before a new 5, which must not have a turn.
    sources.Append(5);
    Walk::visited.clear();
    mixer->sources->handle = 9;  // no more appending
    EXPECT_EQ(RunMixingCycle(mixer, out, sizeof out, Walk::Turn), 0u);
    EXPECT_EQ(Walk::visited, (std::vector<uint32_t>{9, 2, 3, 4}));
}

// A turn that covers a fixed number of frames without mixing anything.
struct Covering {
    static inline uint32_t frames;
    static inline uint32_t active;
    static MixerSource* Turn(MixCycle& cycle, MixerSource* source)
    {
        if (source->handle == 1) {
            cycle.covered = frames;
            cycle.active += active;
            source->cycleFrames = frames;
        }
        return source->next;
    }
};

TEST_F(MixingCycle, SourcesThatCoveredNothingRestart)
{
    struct Case {
        const char* name;
        uint32_t flags, covered, active;
        bool restarted;
    } cases[] = {
        {"output produced", 0, 100, 1, true},
        {"nothing produced", 0, 0, 1, false},
        {"silence filled", MIXF_FILL, 0, 1, true},
        {"ended with nothing", MIXF_FILL | MIXF_AUTO_END, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING | c.flags));
        TestSources sources(mixer);
        MixerSource* covering = sources.Append(1);
        MixerSource* idle = sources.Append(2);
        for (MixerSource* s : {covering, idle}) {
            s->readPos = 12345;
            s->readFraction = 99;
            s->lookahead = 7;
        }
        Covering::frames = c.covered;
        Covering::active = c.active;
        std::vector<int16_t> out(2048);
        RunMixingCycle(mixer, out.data(), 4096, Covering::Turn);
        EXPECT_EQ(idle->readPos, c.restarted ? 0u : 12345u);
        EXPECT_EQ(idle->readFraction, c.restarted ? 0u : 99u);
        EXPECT_EQ(idle->lookahead, c.restarted ? 0u : 7u);
        EXPECT_EQ((idle->state & SRCS_RESTART) != 0, c.restarted);
        EXPECT_EQ(covering->readPos, c.covered ? 12345u : (c.restarted ? 0u : 12345u));
    }
}

TEST_F(MixingCycle, AutoEndFollowsTheActiveCount)
{
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING | MIXF_AUTO_END));
    TestSources sources(mixer);
    sources.Append(1);
    std::vector<int16_t> out(2048);
    Covering::frames = 300;
    Covering::active = 1;
    EXPECT_EQ(RunMixingCycle(mixer, out.data(), 4096, Covering::Turn), 1200u);
    // The cycle in which the last source ends returns what it covered, ended.
    Covering::active = 0;
    EXPECT_EQ(RunMixingCycle(mixer, out.data(), 4096, Covering::Turn), 1200u | HOST_PROC_ENDED);
    EXPECT_EQ(mixer->produced, 2400u);
}

// Without an output buffer (moving forward) the turns run with no mix to
// write, nothing is converted, and produced still advances.
TEST_F(MixingCycle, WithoutOutputBufferNothingIsWritten)
{
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING));
    TestSources sources(mixer);
    sources.Append(1)->volume = 1.0f;
    static bool sawMix;
    static uint32_t frames;
    sawMix = false;
    auto turn = [](MixCycle& cycle, MixerSource* source) {
        sawMix = cycle.mix != nullptr;
        frames = cycle.frames;
        return FullTurn(cycle, source);
    };
    EXPECT_EQ(RunMixingCycle(mixer, nullptr, 0x0FFFFFFF, turn), 0x0FFFFFFCu);
    EXPECT_FALSE(sawMix);
    EXPECT_EQ(frames, 0x0FFFFFFFu / 2 / 2);
    EXPECT_EQ(mixer->produced, 0x0FFFFFFCu);
}

TEST_F(MixingCycle, ScratchGrowsAndIsNeverShrunk)
{
    MixCycle cycle{};
    ASSERT_TRUE(GrowScratch(cycle, 100));
    float* first = cycle.scratch;
    first[99] = 3.0f;
    const size_t room = cycle.scratchFloats;
    EXPECT_GE(room, 100u);
    ASSERT_TRUE(GrowScratch(cycle, 50));
    ASSERT_TRUE(GrowScratch(cycle, room));
    EXPECT_EQ(cycle.scratch, first);
    EXPECT_EQ(cycle.scratchFloats, room);
    ASSERT_TRUE(GrowScratch(cycle, 100000));
    EXPECT_GE(cycle.scratchFloats, 100000u);
    EXPECT_EQ(cycle.scratch[99], 3.0f);
    std::free(cycle.scratch);
}

// A block's scratch lies inside the grown scratch, with its float `at` at
// the output's address modulo 4 KiB, for outputs at every float offset.
TEST_F(MixingCycle, BlockScratchSharesTheOutputsPageOffset)
{
    MixCycle cycle{};
    std::vector<float> output(2048);
    for (size_t shift : {size_t(0), size_t(1), size_t(7), size_t(513), size_t(1023)})
        for (size_t at : {size_t(0), size_t(6), size_t(62)}) {
            const float* partner = output.data() + shift;
            float* scratch = BlockScratch(cycle, 300, at, partner);
            ASSERT_NE(scratch, nullptr);
            EXPECT_EQ((reinterpret_cast<uintptr_t>(scratch + at) - reinterpret_cast<uintptr_t>(partner)) % 4096, 0u);
            EXPECT_GE(scratch, cycle.scratch);
            EXPECT_LE(scratch + 300, cycle.scratch + cycle.scratchFloats);
        }
    EXPECT_EQ(BlockScratch(cycle, 300, 6, nullptr), cycle.scratch);
    std::free(cycle.scratch);
}

TEST_F(MixingCycle, PlayingFillMixerPlaysSilence)
{
    uint32_t filled = Create(44100, 2, MIXF_FILL);
    uint32_t plain = Create(44100, 2, 0);
    ASSERT_NE(ORVA_ChannelPlay(filled, 0), 0u) << ORVA_ErrorGetCode();
    ASSERT_NE(ORVA_ChannelPlay(plain, 0), 0u);
    std::vector<float> out(2 * 4410, 0.5f);
    ASSERT_NE(ORVA_DeviceRender(out.data(), out.size() * sizeof(float)), 0u) << ORVA_ErrorGetCode();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_GT(MixerRecord(filled)->produced, 0u);
    EXPECT_EQ(ORVA_ChannelIsActive(filled), uint32_t(HOST_STATE_PLAYING));
    // Without MIXF_FILL an empty mixer has nothing to give: it stalls.
    EXPECT_EQ(MixerRecord(plain)->produced, 0u);
    EXPECT_EQ(ORVA_ChannelIsActive(plain), uint32_t(HOST_STATE_STALLED));
}

}  // namespace
