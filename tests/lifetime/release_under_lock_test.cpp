// Channels that the library releases while the host holds a mixer's lock for
// it (a cycle detaching a source that frees its channel on exit, the mixer's
// own release): the release reaches other mixers' locks through the syncs
// of what it frees, so it must wait until the thread holds no lock.
#include <vector>

#include "lifetime_support.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMixerFlags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT;

uint32_t EndedProc(uint32_t, void*, uint32_t, void*) { return HOST_PROC_ENDED; }

bool Alive(uint32_t handle)
{
    ORVA_CHANNELINFO info;
    return ORVA_ChannelGetInfo(handle, &info) != 0;
}

// How the first mixer lets go of its source: in a cycle (the source has
// ended), or with the mixer's own release.
enum class Release { kCycle, kMixerFree };

// Mixers first and second. The first has a source that frees its channel on
// exit; that channel has a split in the second, whose release removes it
// from the second (the second's lock). Meanwhile another thread seeks a
// split of the first through the second (the second's lock, then the first's
// region). A release made under the first's region would wait for the
// second's lock while the seek holds it and waits for that region.
void ReleaseAgainstASeekThroughTheOtherMixer(Release release)
{
    Watchdog dog(60s, "a release under a mixer's lock against a seek through another mixer");
    const uint32_t second = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
    ASSERT_NE(second, 0u);
    std::atomic<uint32_t> seeked{0};
    std::atomic<bool> stop{false};
    std::thread seeker([&] {
        while (!stop) ORVA_Mixer_ChannelSetPosition(seeked.load(), 0, HOST_POS_BYTES);
    });
    std::vector<float> out(2 * 256);
    for (int round = 0; round < 300; ++round) {
        const uint32_t first = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
        const uint32_t seekedSplit = ORVA_Split_StreamCreate(first, HOST_FLAG_DECODING, nullptr);
        const uint32_t ended = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, EndedProc, nullptr);
        const uint32_t split = ORVA_Split_StreamCreate(ended, HOST_FLAG_DECODING, nullptr);
        ASSERT_NE(seekedSplit, 0u);
        ASSERT_NE(split, 0u);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(second, seekedSplit, 0), 1u);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(second, split, 0), 1u);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(first, ended, SRCF_FREE_ON_EXIT), 1u);
        seeked = seekedSplit;
        if (release == Release::kCycle) {
            // The read that meets the end detaches the source, unless a seek
            // (which moves the first mixer to its start) has restarted the
            // mixer's sources first; either thread frees the channel once it
            // has left its locks, its split before it.
            while (Alive(ended)) ORVA_ChannelGetData(first, out.data(), uint32_t(out.size() * 4));
            EXPECT_FALSE(Alive(split));
            EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(split), 0u);
        }
        ORVA_StreamFree(first);
        EXPECT_FALSE(Alive(ended));
        EXPECT_FALSE(Alive(split));
        EXPECT_FALSE(Alive(seekedSplit));
        EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(split), 0u);
        if (::testing::Test::HasFailure()) break;
    }
    stop = true;
    seeker.join();
    ORVA_StreamFree(second);
}

TEST_F(LifetimeTest, ACycleReleasesAnEndedSourceOnceItHoldsNoLock)
{
    ReleaseAgainstASeekThroughTheOtherMixer(Release::kCycle);
}

TEST_F(LifetimeTest, AMixersReleaseFreesItsSourcesOnceItHoldsNoLock)
{
    ReleaseAgainstASeekThroughTheOtherMixer(Release::kMixerFree);
}

}  // namespace
