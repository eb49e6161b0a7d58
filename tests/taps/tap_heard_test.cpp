// A tap serves the source's data from the frame being heard: on a playing
// mixer, while it plays and across jumps of the source back and forward, and
// on a decoding mixer with a latency; on a decoding mixer without one, the
// newest mixed data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "tap_fixture.h"
#include "taps/tap.h"

namespace {

using TapHeard = TapTest;

constexpr uint32_t kFileFrames = 200000;

// Where the source's frames are heard: a stretch of the source starting at
// an output frame, at ratio source frames per output frame.
struct Stretch {
    uint64_t fromOut;
    int64_t srcStart;
};

struct HeardModel {
    double ratio;
    std::vector<Stretch> stretches{{0, 0}};
    int64_t At(uint64_t out) const
    {
        const Stretch* s = &stretches.front();
        for (const Stretch& t : stretches)
            if (t.fromOut <= out) {
            s = &t;
        }
        return s->srcStart + int64_t(std::floor(double(out - s->fromOut) * ratio));
    }
};

TEST_F(TapHeard, APlayingMixerServesTheFrameBeingHeardAcrossJumps)
{
    for (const SampleFormat& format : kSampleFormats) {
        for (uint32_t rate : {44100u, 48000u}) {
            SCOPED_TRACE(std::string(format.name) + " at " + std::to_string(rate));
            const uint32_t fb = kNumberedChans * format.sampleBytes;
            const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT);
            const uint32_t source = FileChannel(NumberedFile(kFileFrames, rate), format);
            if (rate != 44100) {
                ASSERT_NE(0u, ORVA_ChannelSetAttribute(source, HOST_ATTR_RESAMPLE_QUALITY, 4));  // 64 taps
            }
            ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
            ASSERT_NE(0u, ORVA_ChannelPlay(mixer, 0));
            // Exact at 1:1; the resampler's positions are whole frames of a
            // fractional position, so one frame either way.
            const int64_t tolerance = rate == 44100 ? 0 : 1;
            HeardModel heard{double(rate) / 44100.0};
            auto check = [&](const char* when) {
                SCOPED_TRACE(when);
                const uint64_t played = PlayedFrames(mixer);
                const int64_t tapped = TappedFrame(source, format);
                EXPECT_NEAR(double(heard.At(played)), double(tapped), double(tolerance)) << "played " << played;
                EXPECT_NEAR(double(ReportedFrame(source, format)), double(tapped), double(tolerance));
            };
            auto jump = [&](int64_t to) {
                heard.stretches.push_back({ProducedFrames(mixer), to});
                ASSERT_EQ(1u, ORVA_Mixer_ChannelSetPosition(source, uint64_t(to) * fb, HOST_POS_BYTES));
                check("right after the jump");
                Render(1000);  // still the old stretch: the buffer holds 500 ms
                check("before the jump is heard");
                while (PlayedFrames(mixer) < heard.stretches.back().fromOut + 3000) {
                    Render(4410);
                    check("while the jump comes and goes");
                }
            };

            check("at the start");
            for (int i = 0; i < 6; ++i) {
                Render(3000);
                check("steady play");
            }
            jump(1000);
            jump(150000);
            ORVA_StreamFree(mixer);
            mixers_.clear();
        }
    }
}

TEST_F(TapHeard, ADecodingMixerWithALatencyServesTheFrameBeingHeard)
{
    // A 44.1 kHz file through 64 taps into a 48 kHz mixer read in 4096-frame
    // pieces, 0.1 s of which are still to be heard.
    const SampleFormat& format = kSampleFormats[1];
    const uint32_t fb = kNumberedChans * format.sampleBytes;
    const uint32_t mixer = CreateMixer(48000, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_POSITION_HISTORY);
    ASSERT_NE(0u, ORVA_ChannelSetAttribute(mixer, MATTR_LATENCY, 0.1f));
    const uint32_t source = FileChannel(NumberedFile(kFileFrames, 44100), format);
    ASSERT_NE(0u, ORVA_ChannelSetAttribute(source, HOST_ATTR_RESAMPLE_QUALITY, 4));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    std::vector<float> out(4096 * 2);
    auto read = [&] { ASSERT_EQ(out.size() * 4, ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4))); };
    HeardModel heard{44100.0 / 48000.0};
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const uint64_t heardOut = ProducedFrames(mixer) - 4800;
        const int64_t tapped = TappedFrame(source, format);
        EXPECT_NEAR(double(heard.At(heardOut)), double(tapped), 1.0) << "heard output frame " << heardOut;
        EXPECT_NEAR(double(ReportedFrame(source, format)), double(tapped), 1.0);
    };
    for (int i = 0; i < 8; ++i) read();
    check("steady");
    for (int64_t to : {int64_t(0), int64_t(100000)}) {
        heard.stretches.push_back({ProducedFrames(mixer), to});
        ASSERT_EQ(1u, ORVA_Mixer_ChannelSetPosition(source, uint64_t(to) * fb, HOST_POS_BYTES));
        read();
        check("right after the jump");
        read();
        check("once the jump is heard");
    }
}

TEST_F(TapHeard, ADecodingMixerWithoutLatencyServesTheNewestMixedData)
{
    // Resampled, so that the resampler holds read data not mixed yet.
    const SampleFormat& format = kSampleFormats[0];
    const uint32_t fb = kNumberedChans * format.sampleBytes;
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const uint32_t source = FileChannel(NumberedFile(kFileFrames, 48000), format);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    std::vector<float> out(1024 * 2);
    ASSERT_EQ(out.size() * 4, ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4)));
    const MixerSource* record = FindSource(source);
    ASSERT_GT(record->lookahead, 0u);

    // The ring holds everything read; what has been mixed ends where the
    // source's position is reported.
    const uint64_t mixedEnd = ORVA_Mixer_ChannelGetPosition(source, HOST_POS_BYTES);
    EXPECT_EQ(mixedEnd, ORVA_Mixer_ChannelGetData(source, nullptr, 0));
    EXPECT_EQ(mixedEnd, ORVA_Mixer_ChannelGetData(source, nullptr, HOST_DATA_AVAILABLE));
    std::vector<uint8_t> newest(4 * fb);
    ASSERT_EQ(newest.size(), ORVA_Mixer_ChannelGetData(source, newest.data(), uint32_t(newest.size())));
    EXPECT_EQ(int64_t(mixedEnd / fb) - 4, FrameNumber(newest.data(), format));
    EXPECT_EQ(int64_t(mixedEnd / fb) - 1, FrameNumber(newest.data() + 3 * fb, format));

    // Asking for more than was mixed gets what was mixed, from the start.
    std::vector<uint8_t> all(mixedEnd + 64 * fb);
    ASSERT_EQ(mixedEnd, ORVA_Mixer_ChannelGetData(source, all.data(), uint32_t(all.size())));
    EXPECT_EQ(0, FrameNumber(all.data(), format));
}

TEST_F(TapHeard, APlayingMixerReportsWhatIsMixedButNotHeard)
{
    const SampleFormat& format = kSampleFormats[1];
    const uint32_t fb = kNumberedChans * format.sampleBytes;
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT);
    const uint32_t source = FileChannel(NumberedFile(kFileFrames, 44100), format);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetData(source, nullptr, 0));  // nothing read yet
    ASSERT_NE(0u, ORVA_ChannelPlay(mixer, 0));
    Render(2000);
    EXPECT_EQ((ProducedFrames(mixer) - PlayedFrames(mixer)) * fb, ORVA_Mixer_ChannelGetData(source, nullptr, 0));

    // A tap set while the mixer plays holds less than is still to be heard:
    // it serves what it holds, counted from its oldest byte.
    const uint32_t late = FileChannel(NumberedFile(kFileFrames, 44100), format);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, late, 0));
    Render(2000);
    ASSERT_EQ(uint32_t(SRCF_TAP), ORVA_Mixer_ChannelFlags(late, SRCF_TAP, SRCF_TAP));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetData(late, nullptr, 0));
    Render(441);
    const MixerSource* record = FindSource(late);
    const uint32_t held = record->tap.writePos;
    ASSERT_GT(held, 0u);
    EXPECT_EQ(held, ORVA_Mixer_ChannelGetData(late, nullptr, 0));
    EXPECT_LT(held, (ProducedFrames(mixer) - PlayedFrames(mixer)) * fb);
}

TEST_F(TapHeard, TheTapStreamRunsAtTheSourcesEffectiveRate)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const uint32_t source = FileChannel(NumberedFile(20000, 48000), kSampleFormats[0]);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    MixerSource* record = FindSource(source);
    const uint32_t tapStream = record->tap.stream;
    std::vector<float> out(512 * 2);
    auto rateAfterARead = [&] {
        EXPECT_EQ(out.size() * 4, ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4)));
        float rate = 0;
        EXPECT_NE(0u, ORVA_ChannelGetAttribute(tapStream, HOST_ATTR_RATE, &rate));
        return rate;
    };
    EXPECT_EQ(48000.0f, rateAfterARead());
    ASSERT_NE(0u, ORVA_ChannelSetAttribute(source, HOST_ATTR_RATE, 30000.0f));
    EXPECT_EQ(30000.0f, rateAfterARead());

    // A frequency envelope past its last node, at 0.5, as setting one leaves
    // it: the step is recomputed in the next turn.
    EnterStreamLock(MixerRecord(mixer)->lock);
    auto* node = static_cast<EnvelopeNode*>(std::calloc(1, sizeof(EnvelopeNode)));
    node->value = 0.5f;
    record->freqEnvelope.nodes = node;
    record->freqEnvelope.nodeCount = 1;
    record->freqEnvelope.current = nullptr;
    record->freqAttr = 0;
    LeaveStreamLock(MixerRecord(mixer)->lock);
    EXPECT_EQ(15000.0f, rateAfterARead());
}

TEST_F(TapHeard, RepositioningTheMixerToItsStartEmptiesTheTap)
{
    const SampleFormat& format = kSampleFormats[2];
    const uint32_t fb = kNumberedChans * format.sampleBytes;
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const uint32_t source = FileChannel(NumberedFile(20000, 44100), format);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_TAP));
    std::vector<float> out(1000 * 2);
    ASSERT_EQ(8000u, ORVA_ChannelGetData(mixer, out.data(), 8000));
    EXPECT_EQ(1000 * fb, ORVA_Mixer_ChannelGetData(source, nullptr, 0));

    ASSERT_NE(0u, ORVA_ChannelSetPosition(mixer, 0, HOST_POS_BYTES));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetData(source, nullptr, 0));
    std::vector<uint8_t> bytes(fb);
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetData(source, bytes.data(), fb));
    // The source goes on where it was; only what is read from now on is served.
    ASSERT_EQ(4000u, ORVA_ChannelGetData(mixer, out.data(), 4000));
    std::vector<uint8_t> all(2000 * fb);
    ASSERT_EQ(500 * fb, ORVA_Mixer_ChannelGetData(source, all.data(), uint32_t(all.size())));
    EXPECT_EQ(1000, FrameNumber(all.data(), format));
    EXPECT_EQ(1499, FrameNumber(all.data() + 499 * fb, format));
}

}  // namespace
