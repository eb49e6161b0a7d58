// Splits played on the manual device, beside splits read as decoding
// channels: each hears the source at its own pace, positions are what is
// heard, and syncs fire when the event is heard.
#include "split_support.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrame = 4;  // 16-bit stereo

class SplitPlaybackTest : public SplitTest {
protected:
    void SetUp() override
    {
        SplitTest::SetUp();
        ASSERT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, kRate, HOST_INIT_MANUAL), 1u) << ORVA_ErrorGetCode();
        OpenPatternSource(3 * kRate);
    }
    void TearDown() override
    {
        for (uint32_t split : playing_) ORVA_StreamFree(split);
        SplitTest::TearDown();
        EXPECT_EQ(ORVA_Free(), 1u);
    }
    uint32_t PlaySplit(const std::vector<int32_t>& map = {})
    {
        uint32_t split = MakeSplit(source_, 0, map);
        playing_.push_back(split);
        EXPECT_EQ(ORVA_ChannelPlay(split, 0), 1u) << ORVA_ErrorGetCode();
        return split;
    }
    std::vector<float> Render(uint32_t frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        EXPECT_EQ(ORVA_DeviceRender(out.data(), frames * 8), frames * 8);
        return out;
    }
    // What the device plays for the source frames [from, from + frames)
    // through a stereo map.
    std::vector<float> Heard(size_t from, size_t frames, const std::vector<int32_t>& map)
    {
        Bytes data = MapChannels(Slice(reference_, from * kFrame, frames * kFrame), 2, 2, map);
        std::vector<float> out(data.size() / 2);
        const auto* samples = reinterpret_cast<const int16_t*>(data.data());
        for (size_t i = 0; i < out.size(); ++i) out[i] = samples[i] / 32768.0f;
        return out;
    }
    std::vector<uint32_t> playing_;
};

uint32_t SilentProc(uint32_t, void*, uint32_t, void*) { return 0; }

TEST_F(SplitPlaybackTest, PlayingChannelCannotBeASource)
{
    uint32_t playing = ORVA_StreamCreate(kRate, 2, 0, SilentProc, nullptr);
    ASSERT_NE(playing, 0u) << ORVA_ErrorGetCode();
    opened_.push_back(playing);
    EXPECT_EQ(ORVA_Split_StreamCreate(playing, HOST_FLAG_DECODING, nullptr), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NOT_DECODING);
    EXPECT_EQ(SourceRecord(playing), nullptr);
}

TEST_F(SplitPlaybackTest, PlayedSplitIsHeardWhileADecodingSplitReadsAtItsOwnPace)
{
    uint32_t reader = MakeSplit(source_);
    uint32_t played = PlaySplit({1, 0});
    Bytes read;
    for (uint32_t done = 0; done < kRate; done += 441) {
        std::vector<float> out = Render(441);
        ASSERT_EQ(out, Heard(done, 441, {1, 0})) << "at frame " << done;
        Bytes part = ReadSome(reader, 1000 * kFrame);
        read.insert(read.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(read == Slice(reference_, 0, read.size()));
    EXPECT_GT(read.size(), size_t(kRate) * kFrame);  // ahead of what is heard
    // The position is the source's at the frame being heard, not what was read.
    EXPECT_EQ(ORVA_ChannelGetPosition(played, HOST_POS_FRAMES), kRate - kRate % 441);
}

TEST_F(SplitPlaybackTest, SyncOnAPlayedSplitFiresWhenTheEventIsHeard)
{
    uint32_t reader = MakeSplit(source_);
    uint32_t played = MakeSplit(source_, 0);
    playing_.push_back(played);
    struct Log {
        int call = -1;
        std::vector<int> calls;
    } log;
    auto record = [](uint32_t, uint32_t, uint32_t, void* user) {
        auto* l = static_cast<Log*>(user);
        l->calls.push_back(l->call);
    };
    ASSERT_NE(ORVA_ChannelSetSync(played, HOST_SYNC_POS, 5000 * kFrame, record, &log), 0u);
    ReadSome(reader, 8000 * kFrame);  // the event is read into the ring first by another split
    ASSERT_EQ(ORVA_ChannelPlay(played, 0), 1u);
    for (log.call = 0; log.call < 20; ++log.call) Render(441);
    // 441 frames a call: frame 5000 is heard in call 11 (frames 4851 to 5291).
    EXPECT_EQ(log.calls, std::vector<int>{11});
}

TEST_F(SplitPlaybackTest, ResetOfAPlayedSplitGoesOnWithTheNewestData)
{
    uint32_t reader = MakeSplit(source_);
    uint32_t played = PlaySplit();
    Render(441);
    Bytes read = ReadToEnd(reader, 8192);
    ASSERT_TRUE(read == reference_);
    ASSERT_EQ(ORVA_Split_StreamResetEx(played, 1000 * kFrame), 1u);
    // The ring ends with the source's end: the split plays its last 1000 frames.
    size_t last = reference_.size() / kFrame - 1000;
    EXPECT_EQ(Render(1000), Heard(last, 1000, {0, 1}));
    EXPECT_EQ(ORVA_ChannelGetPosition(played, HOST_POS_FRAMES), reference_.size() / kFrame);
}

// Counts 16-bit samples, never ends: a source that cannot be repositioned.
uint32_t CountingProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* next = static_cast<uint32_t*>(user);
    auto* out = static_cast<int16_t*>(buffer);
    const uint32_t bytes = length & ~3u;
    for (uint32_t i = 0; i < bytes / 2; ++i) out[i] = int16_t((*next)++);
    return bytes;
}

// Playing a split from the start when its source has no start to go back
// to (a procedure stream) restarts the split as a procedure stream
// restarts: it drops what it had made and plays on with the newest data.
TEST_F(SplitPlaybackTest, RestartingASplitOfAProcedureStreamPlaysOnWithTheNewestData)
{
    uint32_t next = 0;
    const uint32_t source = ORVA_StreamCreate(kRate, 2, HOST_FLAG_DECODING, CountingProc, &next);
    ASSERT_NE(source, 0u);
    opened_.push_back(source);
    const uint32_t split = MakeSplit(source, 0);
    playing_.push_back(split);
    ASSERT_EQ(ORVA_ChannelPlay(split, 0), 1u);
    Render(1000);
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "playing");
        if (stopped) {
            ASSERT_EQ(ORVA_ChannelStop(split), 1u);
        }
        const uint32_t newest = next;
        ASSERT_EQ(ORVA_ChannelPlay(split, 1), 1u) << ORVA_ErrorGetCode();
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
        EXPECT_EQ(ORVA_ChannelIsActive(split), uint32_t(HOST_STATE_PLAYING));
        const std::vector<float> out = Render(1000);
        EXPECT_EQ(out[0], float(int16_t(newest)) / 32768.0f);
        EXPECT_EQ(out[1], float(int16_t(newest + 1)) / 32768.0f);
        // The position heard is the source's, from where the split restarted.
        EXPECT_EQ(ORVA_ChannelGetPosition(split, HOST_POS_BYTES), uint64_t(newest) * 2 + 1000 * kFrame);
    }
}

}  // namespace
