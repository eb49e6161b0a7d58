// Split sources and split streams freed while a creation, a read, a cycle or
// a forwarded sync still reaches them.
#include <algorithm>
#include <vector>

#include "frame/frame.h"
#include "lifetime_support.h"
#include "split/split.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMixerFlags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT;

// The library's split-source record of a channel, or null.
SplitSource* SplitSourceOf(uint32_t channel)
{
    EnterRegistry();
    SplitSource* found = FindSplitSource(channel);
    LeaveRegistry();
    return found;
}

bool Alive(uint32_t handle)
{
    ORVA_CHANNELINFO info;
    return ORVA_ChannelGetInfo(handle, &info) != 0;
}

// Splits created without pause while their source is freed (each new one
// replacing the one before, so that the release has little to free): the
// last one made is either freed with the source or refused, and no record
// is left. One creating thread serves every round.
TEST_F(LifetimeTest, SplitsMadeWhileTheSourceIsFreedGoWithIt)
{
    Watchdog dog(60s, "split creation against the source's release");
    std::atomic<uint32_t> source{0}, made{0};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> last{0};  // the creator's latest split, 0 when done with the round
    std::atomic<uint32_t> round{0}, finished{0};
    std::thread creator([&] {
        for (uint32_t seen = 0; !stop;) {
            if (round.load() == seen) {
                std::this_thread::yield();
                continue;
            }
            seen = round.load();
            uint32_t latest = 0;
            while (uint32_t split = ORVA_Split_StreamCreate(source.load(), HOST_FLAG_DECODING, nullptr)) {
                if (latest) ORVA_StreamFree(latest);
                latest = split;
                ++made;
            }
            last = latest;
            finished = seen;
        }
    });
    uint32_t rounds = 0, survivors = 0, records = 0;
    for (Deadline deadline(3000ms); deadline.Running();) {
        const uint32_t channel = EndlessStream(44100, 2);
        source = channel;
        const uint32_t before = made.load();
        round = ++rounds;
        while (made.load() == before) std::this_thread::yield();
        for (uint32_t spin = rounds % 3; spin > 0; --spin) std::this_thread::yield();
        ORVA_StreamFree(channel);
        while (finished.load() != rounds) std::this_thread::yield();
        if (uint32_t split = last.load(); split && Alive(split)) {
            ++survivors;
            ORVA_StreamFree(split);
        }
        records += SplitSourceOf(channel) != nullptr;
    }
    stop = true;
    creator.join();
    EXPECT_GT(rounds, 0u);
    EXPECT_EQ(survivors, 0u) << "in " << rounds << " rounds";
    EXPECT_EQ(records, 0u);
}

// An ended source that frees its channel on leaving the outer mixer has a
// split that is a source of the same mixer: the cycle frees the source, its
// release frees the split, and the cycle must not walk on into the split's
// freed record.
TEST_F(LifetimeTest, ACycleSurvivesASourceWhoseReleaseFreesALaterSource)
{
    const uint32_t inner = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags | MIXF_AUTO_END);
    const uint32_t split = ORVA_Split_StreamCreate(inner, HOST_FLAG_DECODING, nullptr);
    const uint32_t outer = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
    ASSERT_NE(split, 0u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(outer, inner, SRCF_FREE_ON_EXIT), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(outer, split, 0), 1u);
    std::vector<float> out(2 * 256);
    EXPECT_EQ(ORVA_ChannelGetData(inner, out.data(), uint32_t(out.size() * 4)), uint32_t(-1));  // ended
    ORVA_ChannelGetData(outer, out.data(), uint32_t(out.size() * 4));
    ORVA_ChannelGetData(outer, out.data(), uint32_t(out.size() * 4));
    EXPECT_FALSE(Alive(inner));
    EXPECT_FALSE(Alive(split));
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(split), 0u);
    const uint32_t later = EndlessStream(44100, 2);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(outer, later, SRCF_NO_FADE_IN), 1u);
    EXPECT_EQ(ORVA_ChannelGetData(outer, out.data(), uint32_t(out.size() * 4)), out.size() * 4);
    EXPECT_EQ(out[0], 0.25f);
    ORVA_StreamFree(outer);
    ORVA_StreamFree(later);
}

// The same with the split feeding another mixer, read in another thread at
// the same time: the outer cycle's release of the source and the other
// mixer's cycle reading the split must not wait for each other.
TEST_F(LifetimeTest, ASourceReleasedInACycleWhileItsSplitFeedsAnotherMixer)
{
    Watchdog dog(60s, "a cycle's release of a source against another mixer reading its split");
    uint32_t rounds = 0;
    for (Deadline deadline(1000ms); deadline.Running(); ++rounds) {
        const uint32_t inner = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags | MIXF_AUTO_END);
        const uint32_t split = ORVA_Split_StreamCreate(inner, HOST_FLAG_DECODING, nullptr);
        const uint32_t outer = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
        const uint32_t other = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
        ASSERT_NE(split, 0u);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(outer, inner, SRCF_FREE_ON_EXIT), 1u);
        ASSERT_EQ(ORVA_Mixer_StreamAddChannel(other, split, 0), 1u);
        std::vector<float> out(2 * 256);
        ORVA_ChannelGetData(inner, out.data(), uint32_t(out.size() * 4));
        std::atomic<bool> go{false};
        std::thread reader([&] {
            std::vector<float> buffer(2 * 256);
            go = true;
            for (int i = 0; i < 20; ++i) ORVA_ChannelGetData(other, buffer.data(), uint32_t(buffer.size() * 4));
        });
        while (!go) std::this_thread::yield();
        ORVA_ChannelGetData(outer, out.data(), uint32_t(out.size() * 4));
        reader.join();
        EXPECT_FALSE(Alive(inner));
        EXPECT_FALSE(Alive(split));
        ORVA_StreamFree(outer);
        ORVA_StreamFree(other);
    }
    EXPECT_GT(rounds, 0u);
}

void FreeTheChannel(uint32_t, uint32_t channel, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
    ORVA_StreamFree(channel);
}

// A split reads its source, a position sync of the source fires inside that
// read, and its procedure frees the source (and with it the split): the
// split's procedure must not use the freed records afterwards.
TEST_F(LifetimeTest, ASourceFreedByItsSyncInsideASplitsReadTakesTheSplitSafely)
{
    const uint32_t source = EndlessStream(44100, 2);
    const uint32_t split = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr);
    ASSERT_NE(split, 0u);
    int fired = 0;
    ASSERT_NE(ORVA_ChannelSetSync(source, HOST_SYNC_POS, 4000, FreeTheChannel, &fired), 0u);
    std::vector<float> out(2 * 4096);
    ORVA_ChannelGetData(split, out.data(), uint32_t(out.size() * 4));
    ORVA_ChannelGetData(split, out.data(), uint32_t(out.size() * 4));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(Alive(source));
    EXPECT_FALSE(Alive(split));
    EXPECT_EQ(SplitSourceOf(source), nullptr);
}

void Count(uint32_t, uint32_t, uint32_t, void* user) { ++*static_cast<std::atomic<uint32_t>*>(user); }

// A sync set on a split is watched on its source and forwarded; an attribute
// change fires it in the setting thread while another thread reads the
// split and a third sets and removes the sync: the forwarding reads the
// split's state under its locks and never a removed sync's record.
TEST_F(LifetimeTest, ForwardedSyncsRaceReadsAndRemovals)
{
    Watchdog dog(60s, "forwarded syncs against reads and removals");
    const uint32_t source = EndlessStream(44100, 2);
    const uint32_t split = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr);
    ASSERT_NE(split, 0u);
    std::atomic<uint32_t> fired{0};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::thread reader([&] {
        std::vector<float> out(2 * 300);
        while (!stop) {
            const uint32_t got = ORVA_ChannelGetData(split, out.data(), uint32_t(out.size() * 4));
            if (got != uint32_t(-1)) delivered += got;
        }
    });
    std::thread setter([&] {
        for (uint32_t i = 0; !stop; ++i) ORVA_ChannelSetAttribute(source, HOST_ATTR_VOLUME, float(i % 2));
    });
    for (Deadline deadline(1500ms); deadline.Running();) {
        const uint32_t sync = ORVA_ChannelSetSync(split, HOST_SYNC_ATTR_CHANGED | HOST_SYNC_IMMEDIATE, 0, Count, &fired);
        ASSERT_NE(sync, 0u);
        std::this_thread::yield();
        ORVA_ChannelRemoveSync(split, sync);
    }
    stop = true;
    reader.join();
    setter.join();
    EXPECT_GT(delivered.load(), 0u);
    EXPECT_GT(fired.load(), 0u);
    ORVA_StreamFree(source);
    EXPECT_FALSE(Alive(split));
}

}  // namespace
