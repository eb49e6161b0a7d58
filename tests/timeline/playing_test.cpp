// Syncs on the sources of a playing mixer, end to end on the manual device:
// each is delivered in the render that plays its event, at the frame where
// it is heard; with HOST_SYNC_IMMEDIATE while the mixer reads.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "timeline/events.h"
#include "timeline_fixture.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrameBytes = 8;  // the mixer's and the device's stereo float frames

class PlayingTest : public MixingTest {
protected:
    static void SetUpTestSuite() { ORVA_Init(0, kRate, HOST_INIT_MANUAL); }
    static void TearDownTestSuite() { ORVA_Free(); }

    // Renders frames frames one at a time, keeping the device's left channel.
    void Render(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            float frame[2] = {0, 0};
            ASSERT_EQ(ORVA_DeviceRender(frame, kFrameBytes), kFrameBytes);
            heard_.push_back(frame[0]);
        }
    }

    std::vector<float> heard_;
};

// Where each callback ran: the mixer's frames played by then, and whether
// that was in the render of the frame that reached them (frames are
// rendered one at a time and kept after the render returns).
struct RenderLog {
    const std::vector<float>* heard = nullptr;
    uint32_t mixer = 0;
    std::vector<uint64_t> frames = {};
    std::vector<uint32_t> data = {};
    bool inTheirRender = true;
};

void LogRendered(uint32_t, uint32_t, uint32_t data, void* user)
{
    auto* log = static_cast<RenderLog*>(user);
    const uint64_t played = gHost->svcGetRawPosition(log->mixer, 1) / kFrameBytes;
    log->frames.push_back(played);
    log->data.push_back(data);
    if (played != log->heard->size() + 1) log->inTheirRender = false;
}

struct Conversion {
    const char* name;
    uint32_t sourceRate;
    float rate;  // the source's rate attribute; 0 = its own
    bool slope;  // a rate envelope from 1.0 to 2.0 over 9600 output frames
    bool exact;
};

const Conversion kConversions[] = {
    {"1:1", 48000, 0, false, true},
    {"44.1 to 48 kHz", 44100, 0, false, false},
    {"half speed", 48000, 24000, false, false},
    {"sloping rate", 48000, 0, true, false},
};

size_t LastNonZero(const std::vector<float>& v, size_t before)
{
    size_t i = before;
    while (i > 0 && v[i - 1] == 0.0f) --i;
    return i;  // one past the last frame with sound
}

size_t FirstZero(const std::vector<float>& v, size_t from)
{
    while (from < v.size() && v[from] != 0.0f) ++from;
    return from;
}

size_t FirstNonZero(const std::vector<float>& v, size_t from)
{
    while (from < v.size() && v[from] == 0.0f) ++from;
    return from;
}

void ExpectAt(uint64_t delivered, size_t heard, bool exact)
{
    if (exact) {
        EXPECT_EQ(delivered, heard);
    } else {
        EXPECT_NEAR(double(delivered), double(heard), 1.0);
    }
}

class PlayingConversion : public PlayingTest {
protected:
    TestChannel& Source(const Conversion& c, std::function<float(uint64_t, uint32_t)> value)
    {
        TestChannel& source = Channel(1, std::move(value), c.sourceRate);
        if (c.rate) {
            EXPECT_TRUE(ORVA_ChannelSetAttribute(source.handle, HOST_ATTR_RATE, c.rate));
        }
        return source;
    }
    // A float stereo mixer with the source attached, and its rate envelope
    // where the conversion slopes.
    uint32_t Mixer(const Conversion& c, TestChannel& source, uint32_t mixerFlags)
    {
        const uint32_t mixer = CreateMixer(kRate, 2, HOST_FLAG_FLOAT | mixerFlags);
        EXPECT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, SRCF_NO_FADE_IN));
        if (c.slope) {
            const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {9600 * kFrameBytes, 2.0f, 0}};
            EXPECT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_RATE, nodes, 2));
        }
        return mixer;
    }
    uint32_t Play(const Conversion& c, TestChannel& source, uint32_t syncFlags, RenderLog& pos, RenderLog& end)
    {
        const uint32_t mixer = Mixer(c, source, MIXF_FILL);
        pos.mixer = end.mixer = mixer;
        EXPECT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_POS | syncFlags, 3000 * 4, LogRendered, &pos));
        EXPECT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_END | syncFlags, 0, LogRendered, &end));
        EXPECT_TRUE(ORVA_ChannelPlay(mixer, 0));
        return mixer;
    }
};

TEST_F(PlayingConversion, PositionAndEndAreDeliveredWhenHeard)
{
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        heard_.clear();
        TestChannel& source = Source(c, [](uint64_t n, uint32_t) { return n == 3000 ? 1.0f : 0.25f; });
        source.frames = 6000;
        RenderLog pos{&heard_}, end{&heard_};
        const uint32_t mixer = Play(c, source, 0, pos, end);
        Render(12000);
        ORVA_ChannelStop(mixer);
        ASSERT_EQ(pos.frames.size(), 1u);
        ASSERT_EQ(end.frames.size(), 1u);
        ExpectAt(pos.frames[0], PeakOf(heard_), c.exact);
        ExpectAt(end.frames[0], LastNonZero(heard_, heard_.size()), c.exact);
        EXPECT_TRUE(pos.inTheirRender && end.inTheirRender);
    }
}

// A mixer that ends with its last source stops playing when its data has
// been played: the source's end, heard at the last frame, still arrives.
TEST_F(PlayingConversion, EndOfTheLastSourceArrivesWhenTheMixerEnds)
{
    std::vector<Conversion> conversions(std::begin(kConversions), std::end(kConversions));
    // Fewer output frames than input ones: the end falls between two output
    // frames, after the last one the mixer makes (5.5125 is 44.1 into 8 kHz).
    conversions.push_back({"96 to 48 kHz", 96000, 0, false, false});
    conversions.push_back({"5.5125 to 1", 44100, 44100.0f * 6, false, false});
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.name);
        heard_.clear();
        TestChannel& source = Source(c, Constant);
        source.frames = 6000;
        const uint32_t mixer = Mixer(c, source, MIXF_AUTO_END);
        RenderLog end{&heard_, mixer};
        ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_END, 0, LogRendered, &end));
        ASSERT_TRUE(ORVA_ChannelPlay(mixer, 0));
        Render(16000);
        EXPECT_EQ(ORVA_ChannelIsActive(mixer), uint32_t(HOST_STATE_STOPPED));
        ASSERT_EQ(end.frames.size(), 1u);
        ExpectAt(end.frames[0], LastNonZero(heard_, heard_.size()), c.exact);
        EXPECT_TRUE(end.inTheirRender);
    }
}

TEST_F(PlayingConversion, ImmediateSyncsFireWhileTheMixerReads)
{
    for (const Conversion& c : kConversions) {
        SCOPED_TRACE(c.name);
        heard_.clear();
        TestChannel& source = Source(c, Constant);
        source.frames = 6000;
        RenderLog pos{&heard_}, end{&heard_};
        const uint32_t mixer = Play(c, source, HOST_SYNC_IMMEDIATE, pos, end);
        // Playing starts with a full buffer: both were met before anything was heard.
        EXPECT_EQ(pos.frames, std::vector<uint64_t>{0});
        EXPECT_EQ(end.frames, std::vector<uint64_t>{0});
        Render(12000);
        ORVA_ChannelStop(mixer);
        EXPECT_EQ(pos.frames.size() + end.frames.size(), 2u);
    }
}

TEST_F(PlayingConversion, StallAndResumeAreDeliveredWhenHeard)
{
    for (uint32_t flags : {0u, uint32_t(HOST_SYNC_IMMEDIATE)}) {
        for (const Conversion& c : kConversions) {
            SCOPED_TRACE(testing::Message() << c.name << (flags ? ", immediate" : ""));
            heard_.clear();
            TestChannel& source = Source(c, Constant);
            source.available = 3000;
            const uint32_t mixer = Mixer(c, source, MIXF_FILL);
            RenderLog stalls{&heard_, mixer};
            ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_STALLED | flags, 0, LogRendered, &stalls));
            ASSERT_TRUE(ORVA_ChannelPlay(mixer, 0));
            Render(40000);
            source.available = UINT64_MAX;
            Render(30000);
            ORVA_ChannelStop(mixer);
            ASSERT_EQ(stalls.data, (std::vector<uint32_t>{0, 1}));
            const size_t stalledAt = FirstZero(heard_, 0);
            const size_t resumedAt = FirstNonZero(heard_, stalledAt);
            ASSERT_LT(resumedAt, heard_.size());
            if (flags) {
                // Met while reading: before they are heard.
                EXPECT_LT(stalls.frames[0], stalledAt);
                EXPECT_LT(stalls.frames[1], resumedAt);
            } else {
                ExpectAt(stalls.frames[0], stalledAt, c.exact);
                EXPECT_EQ(stalls.frames[1], resumedAt);
                EXPECT_TRUE(stalls.inTheirRender);
            }
        }
    }
}

// A stop drops the output the host had buffered and the callbacks queued for
// it: the events' entries go with them, and a source whose last events they
// were can leave.
TEST_F(PlayingTest, StoppingDropsTheEventsOfUnplayedOutput)
{
    const uint32_t mixer = CreateMixer(kRate, 2, HOST_FLAG_FLOAT | MIXF_FILL);
    TestChannel& source = Channel(1, Constant, kRate);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannelEx(mixer, source.handle, 0, 0, 1000 * kFrameBytes));
    RenderLog log{&heard_, mixer};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_POS, 500 * 4, LogRendered, &log));
    ASSERT_TRUE(ORVA_ChannelPlay(mixer, 0));
    MixerStream* record = MixerRecord(mixer);
    EXPECT_TRUE(HasQueuedEvents(record, source.handle));
    ASSERT_TRUE(ORVA_ChannelStop(mixer));
    ASSERT_TRUE(ORVA_ChannelPlay(mixer, 0));
    EXPECT_FALSE(HasQueuedEvents(record, source.handle));
    Render(3 * kRate);
    EXPECT_TRUE(log.frames.empty());
    EXPECT_TRUE(SourceOrder(mixer).empty());
}

}  // namespace
