// Several threads read splits of one source while others reset, seek, set
// syncs, add and remove splits, and free the source: nothing deadlocks, and
// every frame delivered is a whole frame of the source through the split's map.
#include <atomic>
#include <random>
#include <thread>

#include "split_support.h"

namespace {

constexpr uint32_t kRate = 44100;

// The frame of the pattern whose channel c holds sample s.
uint16_t PatternFrameOf(int16_t s, uint32_t c)
{
    constexpr uint16_t kInverseOf3 = 43691;  // 3 * 43691 = 1 modulo 65536
    // Undoes PatternSample: take off the channel's share and the 17, then divide by 3 through its
    // inverse. Frame 5 of channel 1 holds 15 + 4099 + 17 = 4131; taking off 4116 leaves 15, and 15
    // * 43691 modulo 65536 is 5. Frames 65536 apart hold the same samples, so the 16-bit result is
    // enough.
    return static_cast<uint16_t>(static_cast<uint16_t>(static_cast<uint16_t>(s) - c * 4099 - 17) * kInverseOf3);
}

// Number of frames that are not a pattern frame through map.
size_t BrokenFrames(const Bytes& data, const std::vector<int32_t>& map)
{
    const auto* samples = reinterpret_cast<const int16_t*>(data.data());
    size_t chans = map.size(), broken = 0;
    // The division leaves out a trailing part of a frame, and map must not be empty because its
    // size is the divisor.
    for (size_t f = 0; f < data.size() / 2 / chans; ++f) {
        // The first sample names the frame and the rest must fit it, so a map of one channel can
        // never count as broken.
        uint16_t frame = PatternFrameOf(samples[f * chans], map[0]);
        for (size_t k = 1; k < chans; ++k)
            broken += samples[f * chans + k] != PatternSample(frame, map[k]) ? 1 : 0;
    }
    return broken;
}

void CountSync(uint32_t, uint32_t, uint32_t, void* user) { ++*static_cast<std::atomic<int>*>(user); }

TEST_F(SplitTest, ReadersResetsSeeksAndSyncsRunTogether)
{
    SetRingMs(200);
    std::string path = WritePatternFile(kRate, 2, 2 * kRate);
    uint32_t source = OpenSource(path);
    std::vector<std::vector<int32_t>> maps = {{0, 1}, {1, 0}, {0}, {1, 1, 0}};
    std::vector<uint32_t> splits;
    // The first split is made with no map at all, which must deliver what maps[0], {0, 1},
    // describes. Looping keeps the readers supplied past the source's end.
    for (size_t i = 0; i < maps.size(); ++i)
        splits.push_back(MakeSplit(source, HOST_FLAG_DECODING | HOST_FLAG_LOOP, i ? maps[i] : std::vector<int32_t>{}));
    uint64_t length = ORVA_ChannelGetLength(source, HOST_POS_BYTES);

    std::atomic<bool> stop{false};
    std::atomic<size_t> broken{0}, partial{0}, delivered{0};
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < splits.size(); ++i) {
        // i is captured by value, since the loop moves on while the thread runs; splits and maps
        // stay unchanged until the threads are joined.
        threads.emplace_back([&, i] {
            std::minstd_rand random(uint32_t(i) + 1);
            uint32_t frameBytes = uint32_t(2 * maps[i].size());
            while (!stop) {
                Bytes part = ReadSome(splits[i], frameBytes * (1 + random() % 3000));
                // Requests are whole frames, so a remainder here means that a frame was cut.
                partial += part.size() % frameBytes;
                broken += BrokenFrames(part, maps[i]);
                delivered += part.size();
            }
        });
    }
    // step is copied into the thread because control's own parameter is gone once control returns.
    auto control = [&](uint32_t seed, auto step) {
        return std::thread([&, seed, step] {
            std::minstd_rand random(seed);
            for (int n = 0; n < 300; ++n) step(random);
        });
    };
    std::vector<std::thread> controls;
    controls.push_back(control(11, [&](std::minstd_rand&) { EXPECT_EQ(ORVA_Split_StreamReset(source), 1u); }));
    controls.push_back(control(12, [&](std::minstd_rand& random) {
        uint32_t split = splits[random() % splits.size()];
        // Rounded to whole 4-byte stereo frames and below the length, so the seek is expected to
        // succeed each time.
        uint64_t pos = (random() % (length / 4)) * 4;
        EXPECT_NE(ORVA_ChannelSetPosition(split, pos, HOST_POS_BYTES), 0u);
        ORVA_ChannelGetPosition(split, HOST_POS_BYTES);
    }));
    controls.push_back(control(13, [&](std::minstd_rand& random) {
        uint32_t split = splits[random() % splits.size()];
        // The offset can be any byte count below 40000; readers keep getting whole frames only if
        // the split rounds it to source frames.
        EXPECT_EQ(ORVA_Split_StreamResetEx(split, uint32_t(random() % 40000)), 1u);
        ORVA_Split_StreamGetAvailable(split);
        ORVA_Split_StreamGetAvailable(source);
    }));
    controls.push_back(control(14, [&](std::minstd_rand& random) {
        uint32_t split = splits[random() % splits.size()];
        uint32_t sync = ORVA_ChannelSetSync(split, HOST_SYNC_POS, (random() % (length / 4)) * 4, CountSync, &fired);
        std::this_thread::yield();
        if (sync) ORVA_ChannelRemoveSync(split, sync);
    }));
    controls.push_back(control(15, [&](std::minstd_rand&) {
        uint32_t extra = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr);
        EXPECT_NE(extra, 0u);
        ReadSome(extra, 4000);
        uint32_t handles[8];
        EXPECT_GE(ORVA_Split_StreamGetSplits(source, handles, 8), 4u);
        ORVA_StreamFree(extra);
    }));
    // The control threads finish first, while the readers still run; stopping the readers earlier
    // would leave resets and seeks with nothing to collide with.
    for (std::thread& t : controls) t.join();
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(broken.load(), 0u);
    EXPECT_EQ(partial.load(), 0u);
    EXPECT_GT(delivered.load(), 0u);
    EXPECT_EQ(SourceRecord(source)->lockRequests, 0u);
}

// Splits freed by the application, by their source, and read, all at once.
TEST_F(SplitTest, FreeingSourceAndSplitsTogetherIsSafe)
{
    SetRingMs(100);
    std::string path = WritePatternFile(kRate, 2, kRate / 2);
    for (int round = 0; round < 40; ++round) {
        // Opened without OpenSource, which would note the handle for TearDown to free a second
        // time.
        uint32_t source = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING);
        ASSERT_NE(source, 0u);
        std::vector<uint32_t> splits = {MakeSplit(source), MakeSplit(source), MakeSplit(source)};
        std::atomic<bool> go{false};
        std::thread reader([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) ReadSome(splits[0], 4000);
        });
        std::thread freer([&] {
            while (!go) std::this_thread::yield();
            ORVA_StreamFree(splits[1]);
        });
        std::thread creator([&] {
            while (!go) std::this_thread::yield();
            // Creation may lose the race and give 0; a split that was made in time goes with the
            // source.
            uint32_t late = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr);
            if (late) ReadSome(late, 4000);
        });
        go = true;
        ORVA_StreamFree(source);
        reader.join();
        freer.join();
        creator.join();
        EXPECT_EQ(SourceRecord(source), nullptr);
        // None of these was freed here except splits[1]; the others must have gone with the
        // source.
        for (uint32_t split : splits) {
            ORVA_CHANNELINFO info;
            EXPECT_EQ(ORVA_ChannelGetInfo(split, &info), 0u);
        }
    }
}

// The first split of a source made while the source is freed: either the
// split goes with the source or its creation fails; no record is left.
TEST_F(SplitTest, FirstSplitMadeWhileTheSourceIsFreedLeavesNothing)
{
    std::string path = WritePatternFile(kRate, 2, kRate / 10);
    for (int round = 0; round < 100; ++round) {
        uint32_t source = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING);
        ASSERT_NE(source, 0u);
        std::atomic<bool> go{false};
        uint32_t split = 0;
        std::thread creator([&] {
            while (!go) std::this_thread::yield();
            split = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr);
        });
        go = true;
        // 0 to 6 yields vary how far the creator gets before the source is freed.
        for (int spin = round % 7; spin > 0; --spin) std::this_thread::yield();
        ORVA_StreamFree(source);
        creator.join();
        EXPECT_EQ(SourceRecord(source), nullptr);
        ORVA_CHANNELINFO info;
        // split is a plain variable: the creator writes it, and join comes before this read.
        if (split) {
            EXPECT_EQ(ORVA_ChannelGetInfo(split, &info), 0u);
        }
    }
}

}  // namespace
