// Levels read through a tap while the mixer plays, the silence of a stalled
// playing mixer, the data of a stalled decoding mixer, and what the three
// tap functions refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "tap_fixture.h"
#include "taps/tap.h"

namespace {

using TapLevels = TapTest;

// A decoding float channel delivering `level` on every channel (negated on
// odd ones) for framesLeft frames, then nothing, without ending.
struct LimitedConstant {
    float level;
    uint32_t chans;
    uint32_t framesLeft;
};

// Hands over at most framesLeft frames and counts them off, so one call limits the next. With
// chans 2 and framesLeft 300, a request for 8192 bytes (1024 frames) returns 2400, and the request
// after it returns 0. No end is flagged with that 0. The struct is reached through the user
// pointer and must outlive the channel's reads.
uint32_t LimitedProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* c = static_cast<LimitedConstant*>(user);
    // The division rounds down to whole frames, so a request that is no multiple of the frame size
    // never gets a partial frame. chans must not be 0.
    const uint32_t frames = std::min(length / (4 * c->chans), c->framesLeft);
    auto* out = static_cast<float*>(buffer);
    // i % chans is the channel within the frame. The sign differs between neighbouring channels
    // but the magnitude does not, so a peak level must come out the same on each.
    for (uint32_t i = 0; i < frames * c->chans; ++i) out[i] = (i % c->chans) % 2 ? -c->level : c->level;
    c->framesLeft -= frames;
    return frames * 4 * c->chans;
}

// Stereo: a full-scale 450 Hz sine on the left (98 frames a period, so that
// 20 ms hold 9 whole periods) after `silentFrames` of silence, silence on the right.
std::vector<float> SineAfterSilence(uint32_t silentFrames, uint32_t frames)
{
    // Starts as all zeros, so only the sine has to be written; the right channel and the lead-in
    // stay silent.
    std::vector<float> samples(size_t(frames) * 2, 0.0f);
    // The phase counts from silentFrames, so the sine starts at 0 without a jump. If silentFrames
    // is not below frames, the loop does not run and the result is all silence.
    for (uint32_t i = silentFrames; i < frames; ++i)
        samples[size_t(i) * 2] = float(std::sin(2.0 * std::numbers::pi * double(i - silentFrames) / 98.0));
    return samples;
}

TEST_F(TapLevels, KnownSignalsAreMeasuredAtThePointBeingHeard)
{
    // The sine starts at frame 30000. The test measures once when frame 10000 is being heard and
    // once when frame 30100 is.
    const std::string path = dir_.File("sine.wav");
    ASSERT_TRUE(WriteTestFile(path, TestFormat::WavFloat, 44100, 2, SineAfterSilence(30000, 120000)));
    for (const SampleFormat& format : kSampleFormats) {
        SCOPED_TRACE(format.name);
        const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT);
        const uint32_t source = FileChannel(path, format);
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
        ASSERT_NE(0u, ORVA_ChannelPlay(mixer, 0));
        Render(10000);
        // The sine has been mixed (the buffer holds 500 ms) but not heard yet.
        ASSERT_GT(ProducedFrames(mixer), 31000u);
        // 0 with no error is a measured silence; a failed call would give 0xFFFFFFFF. A level
        // taken at the end of the mixed data would already see the sine, as that end lies past
        // frame 31000.
        EXPECT_EQ(0u, ORVA_Mixer_ChannelGetLevel(source));
        EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
        // -1 is no possible level, so a slot still holding it was not written.
        float levels[3] = {-1, -1, -1};
        // 0.02 s at 44100 Hz is 882 frames, or 9 periods of 98. Over whole periods the RMS does
        // not depend on the phase at which the window starts.
        ASSERT_EQ(1u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.02f, HOST_LEVEL_TWO | HOST_LEVEL_RMS));
        EXPECT_EQ(0.0f, levels[0]);
        EXPECT_EQ(0.0f, levels[1]);

        // 10000 + 20100 puts the heard point at frame 30100, only 100 frames into the sine. The
        // 882 frames must therefore run forward from that point: a window looking back would be
        // mostly silence and miss the RMS expected below.
        Render(20100);  // now the sine is heard
        const uint32_t word = ORVA_Mixer_ChannelGetLevel(source);
        // The low word is the left channel, the high word the right. 127/128 of 32768 is 32512, so
        // the limit leaves 72 steps of room below the 8-bit peak.
        EXPECT_GE(word & 0xFFFF, 32440u) << std::hex << word;  // 8-bit peaks at 127/128
        EXPECT_EQ(0u, word >> 16);
        ASSERT_EQ(1u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.02f, HOST_LEVEL_TWO | HOST_LEVEL_RMS));
        // A full-scale sine has an RMS of 0.7071. A peak of 127/128 lowers that by about 0.0055,
        // which the tolerance still covers.
        EXPECT_NEAR(std::numbers::sqrt2 / 2, levels[0], 0.006);
        EXPECT_EQ(0.0f, levels[1]);
        // Reset because the next call passes no flags: the source is stereo, so two slots are
        // written and the third must keep its -1.
        levels[2] = -1;
        ASSERT_EQ(1u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.1f, 0));  // one level per source channel
        EXPECT_GE(levels[0], 0.99f);
        EXPECT_EQ(0.0f, levels[1]);
        EXPECT_EQ(-1.0f, levels[2]);
        // Each format needs a new mixer that starts at frame 0, or the frame counts above would
        // not hold. The freed handle is dropped from the fixture's list as well.
        ORVA_StreamFree(mixer);
        mixers_.clear();
    }
}

TEST_F(TapLevels, AStalledPlayingMixerIsSilentByTheHostsRules)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT);
    // Three channels against the mixer's two show that the number of levels follows the source.
    // 4410 frames run out well within the 8820 rendered.
    LimitedConstant data{0.5f, 3, 4410};
    const uint32_t source = ProcChannel(44100, 3, HOST_FLAG_FLOAT, LimitedProc, &data);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    ASSERT_NE(0u, ORVA_ChannelPlay(mixer, 0));
    Render(8820);
    ASSERT_EQ(uint32_t(HOST_STATE_STALLED), ORVA_ChannelIsActive(mixer));

    // A stall is not a refusal: the level is 0 with no error, unlike the not-playing error of a
    // paused or stopped mixer.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetLevel(source));
    EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
    struct Case {
        uint32_t flags;
        uint32_t written;
    };
    // With both flags set HOST_LEVEL_ONE wins and one value is written. HOST_LEVEL_RMS alone does
    // not choose a layout, so there is one value for each of the 3 source channels.
    for (const Case& c : {Case{HOST_LEVEL_ONE | HOST_LEVEL_TWO, 1}, Case{HOST_LEVEL_TWO, 2}, Case{HOST_LEVEL_RMS, 3}}) {
        SCOPED_TRACE(c.flags);
        float levels[4] = {-1, -1, -1, -1};
        ASSERT_EQ(1u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.02f, c.flags));
        EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
        // Slots past the written count must keep their -1; a write too many would overrun a
        // caller's array of the documented size.
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(i < c.written ? 0.0f : -1.0f, levels[i]) << i;
    }
    float levels[3];
    // The length must be above 0 and at most 1, and it is checked even though the mixer is stalled
    // and has only silence to report. NaN needs its own case because it compares false with every
    // bound.
    for (float length : {0.0f, -0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(0u, ORVA_Mixer_ChannelGetLevelEx(source, levels, length, HOST_LEVEL_ONE)) << length;
        EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
    }
    // Exactly 1.0 is the upper end of the range and still accepted.
    EXPECT_EQ(1u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 1.0f, HOST_LEVEL_ONE));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetLevelEx(source, nullptr, 0.02f, HOST_LEVEL_ONE));
    EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
}

TEST_F(TapLevels, AStalledDecodingMixerReportsWhatItProduced)
{
    // The lead source delivers 300 of the 1024 frames asked: a short read,
    // after which the host reports the mixer stalled.
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    LimitedConstant data{0.9f, 2, 300};
    const uint32_t source = ProcChannel(44100, 2, HOST_FLAG_FLOAT, LimitedProc, &data);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP | SRCF_LEAD));
    std::vector<float> out(1024 * 2);
    // 300 frames of float stereo are 300 * 8 = 2400 bytes, out of the 8192 asked for.
    ASSERT_EQ(2400u, ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4)));
    ASSERT_EQ(uint32_t(HOST_STATE_STALLED), ORVA_ChannelIsActive(mixer));
    // 0.9 * 32768 is 29491.2, cut to 29491 or 0x7333. The right channel carries -0.9, and its
    // level is the magnitude, so both words are equal.
    EXPECT_EQ(0x73337333u, ORVA_Mixer_ChannelGetLevel(source));
    float levels[2];
    // The window of 882 frames is longer than the 300 produced. A peak is not lowered by the
    // missing frames, so 0.9 is still exact.
    ASSERT_EQ(1u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.02f, HOST_LEVEL_TWO));
    EXPECT_FLOAT_EQ(0.9f, levels[0]);
    EXPECT_FLOAT_EQ(0.9f, levels[1]);
}

TEST_F(TapLevels, APausedOrStoppedMixerHasNoLevelsButItsDataAnswers)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT);
    // A million frames cannot run out here, so the mixer never stalls and each refusal comes from
    // its play state alone.
    LimitedConstant data{0.5f, 2, 1000000};
    const uint32_t source = ProcChannel(44100, 2, HOST_FLAG_FLOAT, LimitedProc, &data);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    float levels[2];
    auto expectNotPlaying = [&](const char* state) {
        SCOPED_TRACE(state);
        EXPECT_EQ(0xFFFFFFFFu, ORVA_Mixer_ChannelGetLevel(source));
        EXPECT_EQ(HOST_ERR_NOT_PLAYING, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.02f, HOST_LEVEL_TWO));
        EXPECT_EQ(HOST_ERR_NOT_PLAYING, ORVA_ErrorGetCode());
        // The amount returned depends on the state and is not compared; what matters is that the
        // tap's data query succeeds where both level functions refuse.
        ORVA_Mixer_ChannelGetData(source, nullptr, 0);
        EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
    };
    expectNotPlaying("never played");
    ASSERT_NE(0u, ORVA_ChannelPlay(mixer, 0));
    Render(4410);
    // The same source has levels while the mixer plays, so the refusals before and after are not
    // caused by the source or its tap.
    EXPECT_NE(0xFFFFFFFFu, ORVA_Mixer_ChannelGetLevel(source));
    ASSERT_NE(0u, ORVA_ChannelPause(mixer));
    expectNotPlaying("paused");
    std::vector<uint8_t> bytes(64);
    // Pausing leaves the tap's data readable: 64 bytes are 8 frames of float stereo.
    EXPECT_EQ(64u, ORVA_Mixer_ChannelGetData(source, bytes.data(), 64));
    ASSERT_NE(0u, ORVA_ChannelStop(mixer));
    expectNotPlaying("stopped");
}

TEST_F(TapLevels, BadHandlesAndUntappedSourcesAreRefused)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    LimitedConstant data{0.5f, 2, 1000000};
    const uint32_t untapped = ProcChannel(44100, 2, HOST_FLAG_FLOAT, LimitedProc, &data);
    const uint32_t loose = ProcChannel(44100, 2, HOST_FLAG_FLOAT, LimitedProc, &data);
    const uint32_t removed = ProcChannel(44100, 2, HOST_FLAG_FLOAT, LimitedProc, &data);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, untapped, 0));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, removed, SRCF_TAP));
    // This source had a tap while it was in the mixer. Once removed it must fail like a channel
    // that was never added, not like one without a tap.
    ASSERT_EQ(1u, ORVA_Mixer_ChannelRemove(removed));
    struct Case {
        const char* name;
        uint32_t handle;
        int32_t error;
    };
    const Case cases[] = {
        {"handle 0", 0, HOST_ERR_BAD_HANDLE},
        {"the mixer", mixer, HOST_ERR_BAD_HANDLE},
        {"a channel in no mixer", loose, HOST_ERR_BAD_HANDLE},
        {"a removed source", removed, HOST_ERR_BAD_HANDLE},
        {"a source without a tap", untapped, HOST_ERR_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bytes[16];
        float levels[2];
        // The data and level functions report failure as 0xFFFFFFFF, the Ex function as 0, so each
        // is compared with its own value.
        EXPECT_EQ(0xFFFFFFFFu, ORVA_Mixer_ChannelGetData(c.handle, bytes, 16));
        EXPECT_EQ(c.error, ORVA_ErrorGetCode());
        // The handle is checked before a query with no buffer is answered, so such a query fails
        // too.
        EXPECT_EQ(0xFFFFFFFFu, ORVA_Mixer_ChannelGetData(c.handle, nullptr, 0));
        EXPECT_EQ(c.error, ORVA_ErrorGetCode());
        EXPECT_EQ(0xFFFFFFFFu, ORVA_Mixer_ChannelGetLevel(c.handle));
        EXPECT_EQ(c.error, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelGetLevelEx(c.handle, levels, 0.02f, HOST_LEVEL_TWO));
        EXPECT_EQ(c.error, ORVA_ErrorGetCode());
    }
}

TEST_F(TapLevels, TheHostsDataOptionsWorkOnTheTap)
{
    const SampleFormat& format = kSampleFormats[1];
    // Bytes in one frame in the source's own format. The amounts below are multiples of it.
    const uint32_t fb = kNumberedChans * format.sampleBytes;
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const uint32_t source = FileChannel(NumberedFile(20000, 44100), format);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    std::vector<float> out(1000 * 2);
    ASSERT_EQ(out.size() * 4, ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4)));

    EXPECT_EQ(1000 * fb, ORVA_Mixer_ChannelGetData(source, nullptr, 0));
    // The amount available stays in bytes of the source's format even when float data is named.
    EXPECT_EQ(1000 * fb, ORVA_Mixer_ChannelGetData(source, nullptr, HOST_DATA_AVAILABLE | HOST_DATA_FLOAT));
    // Float data: twice the bytes of the 16-bit frames, the same samples.
    std::vector<int16_t> raw(2 * kNumberedChans);
    std::vector<float> floats(2 * kNumberedChans);
    // Of the 1000 frames read, numbered from 0, the tap returns the latest two, 998 and 999.
    // Reading does not use them up, so the float read that follows gets the same two.
    ASSERT_EQ(2 * fb, ORVA_Mixer_ChannelGetData(source, raw.data(), 2 * fb));
    ASSERT_EQ(4 * fb, ORVA_Mixer_ChannelGetData(source, floats.data(), (4 * fb) | HOST_DATA_FLOAT));
    // Exact equality holds because a 16-bit value fits a float's mantissa and dividing by a power
    // of two loses nothing.
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(float(raw[i]) / 32768.0f, floats[i]) << i;
    EXPECT_EQ(998, FrameNumber(reinterpret_cast<const uint8_t*>(raw.data()), format));
    // A null buffer for data is the host's bad parameter.
    EXPECT_EQ(0xFFFFFFFFu, ORVA_Mixer_ChannelGetData(source, nullptr, 16));
    EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
    // The tap's stream serves nothing to the host's own functions.
    const MixerSource* record = FindSource(source);
    uint8_t bytes[16];
    // The result is 0 bytes and not the failure value, so the handle is valid but empty to the
    // host.
    EXPECT_EQ(0u, ORVA_ChannelGetData(record->tap.stream, bytes, 16));
}

}  // namespace
