// The resampler with real host channels: the quality attribute, the
// attribute sync, reading and converting integer sources, the tap's rate.
#include "dsp_fixture.h"

#include <utility>

#include "frame/registry.h"

namespace {

// A decoding procedure stream whose samples count up from 0 (16-bit: the
// sample index; 8-bit: the index modulo 256), ending after `frames` frames.
struct CountingStream {
    uint32_t chans, bytesPerSample, frames, sent = 0;
    uint32_t handle = 0;

    CountingStream(uint32_t rate, uint32_t chans, uint32_t bytesPerSample, uint32_t frames)
        : chans(chans), bytesPerSample(bytesPerSample), frames(frames)
    {
        const uint32_t flags = HOST_FLAG_DECODING | (bytesPerSample == 1 ? HOST_FLAG_8BIT : 0);
        handle = ORVA_StreamCreate(rate, chans, flags, Proc, this);
    }
    ~CountingStream() { ORVA_StreamFree(handle); }

    static uint32_t Proc(uint32_t, void* buffer, uint32_t length, void* user)
    {
        auto* self = static_cast<CountingStream*>(user);
        const uint32_t total = self->frames * self->chans;
        uint32_t n = std::min(length / self->bytesPerSample, total - self->sent);
        for (uint32_t i = 0; i < n; ++i, ++self->sent) {
            if (self->bytesPerSample == 2)
                reinterpret_cast<int16_t*>(buffer)[i] = int16_t(self->sent);
            else
                reinterpret_cast<uint8_t*>(buffer)[i] = uint8_t(self->sent);
        }
        return n * self->bytesPerSample | (self->sent == total ? HOST_PROC_ENDED : 0);
    }
};

TEST(HostSource, TheQualityAttributeAndItsSyncChooseTheLength)
{
    CountingStream channel(44100, 2, 2, 1000);
    ASSERT_NE(channel.handle, 0u);
    TestSource t(2, 8, 2, 48000);
    t.source.handle = channel.handle;
    ASSERT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RESAMPLE_QUALITY, 5.0f));
    ASSERT_TRUE(SetupResampler(&t.source));
    EXPECT_EQ(t.source.filterTaps, 128u);
}

// The attribute sync finds the attached source by its channel: a quality
// change installs the new length, another attribute changes nothing.
TEST(HostSource, TheQualitySyncReachesTheAttachedSource)
{
    CountingStream channel(44100, 2, 2, 1000);
    const uint32_t mixer = ORVA_Mixer_StreamCreate(48000, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    ASSERT_NE(mixer, 0u);
    ASSERT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RESAMPLE_QUALITY, 5.0f));
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, channel.handle, 0), 1u);
    auto taps = [&] {
        MixerSource* source = FindSourceLocked(channel.handle);
        const uint32_t result = source ? source->filterTaps : 0;
        const uint32_t shift = source ? source->phaseShift : 0;
        if (source) LeaveStreamLock(source->mixer->lock);
        return std::pair{result, shift};
    };
    EXPECT_EQ(taps().first, 128u);
    ASSERT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_VOLUME, 0.5f));
    EXPECT_EQ(taps().first, 128u);
    ASSERT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RESAMPLE_QUALITY, 2.0f));
    EXPECT_EQ(taps(), std::pair(16u, 5u));
    ORVA_StreamFree(mixer);
}

// Integer sources are read through the host and converted in place by its
// service; an ended channel is drained and ends the source.
TEST(HostSource, IntegerSourcesAreConvertedInPlaceAndDrained)
{
    for (uint32_t bytes : {1u, 2u}) {
        SCOPED_TRACE(bytes);
        const uint32_t frames = 300;
        CountingStream channel(44100, 2, bytes, frames);
        TestSource t(2, 8, 2, 44100);
        t.source.handle = channel.handle;
        t.source.hostFlags = bytes == 1 ? HOST_FLAG_8BIT : 0;
        t.source.frameBytes = 2 * bytes;
        std::vector<float> out;
        size_t produced = 0;
        std::vector<float> scratch;
        bool ended = false;
        while (!ended && produced < 2 * frames) {
            const uint32_t b = 128;
            scratch.resize(std::max(scratch.size(), BlockScratchFloats(&t.source, BlockNeed(&t.source, b))));
            out.resize((produced + b) * 2, 0.0f);
            const BlockPlan plan = MixBlock(&t.source, scratch.data(), b, kHostReader, out.data() + 2 * produced, 2);
            if (plan.endLoop) break;
            produced += plan.mix ? plan.count : 0;
            ended = plan.ended;
        }
        EXPECT_TRUE(ended);
        ASSERT_EQ(produced, frames);
        // What the host's own conversion makes of the same samples.
        std::vector<uint8_t> raw(frames * 2 * bytes);
        for (uint32_t i = 0; i < frames * 2; ++i) {
            if (bytes == 2)
                reinterpret_cast<int16_t*>(raw.data())[i] = int16_t(i);
            else
                raw[i] = uint8_t(i);
        }
        std::vector<float> expected(frames * 2);
        gHost->svcConvertToFloat(expected.data(), raw.data(), frames * 2, bytes);
        for (uint32_t i = 0; i < frames * 2; ++i) ASSERT_EQ(out[i], expected[i]) << i;
    }
}

TEST(HostSource, TheStepSetsTheTapStreamsRate)
{
    CountingStream tapStream(44100, 2, 2, 10);
    TestSource t(2, 8, 2, 48000);
    uint8_t ring[16];
    t.source.tap.buffer = ring;
    t.source.tap.stream = tapStream.handle;
    t.source.freqEnvelope.startValue = 0.5f;
    t.SetRate(44100);
    float rate = 0;
    ASSERT_TRUE(ORVA_ChannelGetAttribute(tapStream.handle, HOST_ATTR_RATE, &rate));
    EXPECT_EQ(rate, 22050.0f);
}

}  // namespace
