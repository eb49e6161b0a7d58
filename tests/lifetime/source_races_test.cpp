// Sources and mixers freed by one thread while callbacks and calls of other
// threads still reach them, and callbacks that wait for a mixer's lock.
// Each stress test runs a fixed time; the ASan and TSan builds turn a use
// of a freed record or a race into a failure, the watchdog a deadlock.
#include <vector>

#include "lifetime_support.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMixerFlags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT;

// The attribute sync of a source set by one thread while another attaches,
// removes and frees it: the sync finds the source again (or nothing), and
// the mixer stays whole and readable.
TEST_F(LifetimeTest, QualityChangesRaceAttachRemovalAndRelease)
{
    Watchdog dog(60s, "quality changes against attach and removal");
    const uint32_t mixer = ORVA_Mixer_StreamCreate(48000, 2, kMixerFlags);
    ASSERT_NE(mixer, 0u);
    std::atomic<uint32_t> source{EndlessStream(44100, 2)};
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (uint32_t q = 0; !stop; ++q) ORVA_ChannelSetAttribute(source.load(), HOST_ATTR_RESAMPLE_QUALITY, float(q % 7));
    });
    std::thread reader([&] {
        std::vector<float> out(2 * 64);
        while (!stop) ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4));
    });
    uint32_t attached = 0;
    for (Deadline deadline(1500ms); deadline.Running();) {
        const uint32_t channel = source.load();
        attached += ORVA_Mixer_StreamAddChannel(mixer, channel, 0);
        if (attached % 4 == 0) {
            // Its release takes it out of the mixer.
            source = EndlessStream(44100, 2);
            ORVA_StreamFree(channel);
        } else {
            ORVA_Mixer_ChannelRemove(channel);
        }
    }
    stop = true;
    setter.join();
    reader.join();
    EXPECT_GT(attached, 0u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, source.load(), SRCF_NO_FADE_IN), 1u);
    std::vector<float> out(2 * 256);
    EXPECT_EQ(ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4)), out.size() * 4);
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(source.load()), mixer);
    ORVA_StreamFree(mixer);
    ORVA_StreamFree(source.load());
}

// A mixer freed (and a new one made) while another thread attaches sources
// to it: the attach either succeeds on a live mixer or fails with
// HOST_ERR_BAD_HANDLE.
TEST_F(LifetimeTest, AttachRacesTheMixersRelease)
{
    Watchdog dog(60s, "attach against the mixer's release");
    std::atomic<uint32_t> mixer{ORVA_Mixer_StreamCreate(48000, 2, kMixerFlags)};
    std::atomic<bool> stop{false};
    std::thread freer([&] {
        while (!stop) {
            const uint32_t old = mixer.exchange(ORVA_Mixer_StreamCreate(48000, 2, kMixerFlags));
            ORVA_StreamFree(old);
        }
    });
    const uint32_t channel = EndlessStream(44100, 2);
    uint32_t attached = 0, unexpected = 0;
    for (Deadline deadline(1500ms); deadline.Running();) {
        if (ORVA_Mixer_StreamAddChannel(mixer.load(), channel, SRCF_TAP))
            ++attached;
        else if (ORVA_ErrorGetCode() != HOST_ERR_BAD_HANDLE && ORVA_ErrorGetCode() != HOST_ERR_IN_USE)
            ++unexpected;
        ORVA_Mixer_ChannelRemove(channel);
    }
    stop = true;
    freer.join();
    EXPECT_EQ(unexpected, 0u);
    EXPECT_GT(attached, 0u);
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(channel), 0u);
    ORVA_StreamFree(mixer.load());
    ORVA_StreamFree(channel);
}

struct Reattach {
    uint32_t mixer;
    std::atomic<uint32_t> calls{0};
};

// The common "take the source out at a point" pattern: the sync's procedure
// removes its channel from the mixer (and puts it back).
void RemoveAndReattach(uint32_t, uint32_t channel, uint32_t, void* user)
{
    auto* r = static_cast<Reattach*>(user);
    ORVA_Mixer_ChannelRemove(channel);
    ORVA_Mixer_StreamAddChannel(r->mixer, channel, 0);
    ++r->calls;
}

// The channel is a source of the mixer and is also read through a split
// that the mixer mixes. One thread reads the mixer (it holds the mixer's
// lock and waits for the split), another the split (the split reads the
// channel, whose sync waits for the mixer's lock): the sync must run with
// no lock of the split held.
TEST_F(LifetimeTest, ASyncThatRemovesItsChannelWhileASplitReadsItDoesNotDeadlock)
{
    Watchdog dog(30s, "a removing sync met in a split's read");
    const uint32_t mixer = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
    std::atomic<uint32_t> stalls{0};
    const uint32_t channel =
        ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, StallingProc, &stalls);
    const uint32_t split = ORVA_Split_StreamCreate(channel, HOST_FLAG_DECODING, nullptr);
    ASSERT_NE(split, 0u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, channel, 0), 1u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, split, 0), 1u);
    Reattach reattach{mixer};
    ASSERT_NE(ORVA_ChannelSetSync(channel, HOST_SYNC_STALLED, 0, RemoveAndReattach, &reattach), 0u);
    std::atomic<bool> stop{false};
    std::thread mixing([&] {
        std::vector<float> out(2 * 512);
        while (!stop) ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4));
    });
    std::vector<float> out(2 * 512);
    for (Deadline deadline(1000ms); deadline.Running();) ORVA_ChannelGetData(split, out.data(), uint32_t(out.size() * 4));
    stop = true;
    mixing.join();
    EXPECT_GT(reattach.calls.load(), 0u);
    // Both are still readable (a removal from inside the mixer's own cycle
    // may have left the channel out: it is put back while still listed).
    EXPECT_NE(ORVA_ChannelGetData(mixer, out.data(), uint32_t(out.size() * 4)), uint32_t(-1));
    EXPECT_NE(ORVA_ChannelGetData(split, out.data(), uint32_t(out.size() * 4)), uint32_t(-1));
    ORVA_StreamFree(mixer);
    ORVA_StreamFree(channel);
}

}  // namespace

namespace {

void NoteSync(uint32_t, uint32_t, uint32_t, void*) {}

// A source that a mixer has not read, read directly by another thread
// while the mixer's syncs on it are set and removed: an event met in that
// read belongs to no turn of the mixer, and the library's forwarding of it
// must not wait for the mixer's lock, which the setting thread holds while
// it waits for the source's own lock.
TEST_F(LifetimeTest, SourceSyncsSetWhileTheSourceIsReadDirectly)
{
    Watchdog dog(60s, "source syncs set against a direct read of the source");
    const uint32_t mixer = ORVA_Mixer_StreamCreate(44100, 2, kMixerFlags);
    const uint32_t feed = EndlessStream(44100, 2);
    const uint32_t split = ORVA_Split_StreamCreate(feed, HOST_FLAG_DECODING, nullptr);
    ASSERT_NE(split, 0u);
    ASSERT_EQ(ORVA_Mixer_StreamAddChannel(mixer, split, 0), 1u);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<float> out(2 * 16);
        while (!stop) ORVA_ChannelGetData(split, out.data(), uint32_t(out.size() * 4));
    });
    uint32_t set = 0;
    for (Deadline deadline(1500ms); deadline.Running();) {
        // A position the reader is about to pass.
        const uint64_t next = ORVA_ChannelGetPosition(split, HOST_POS_BYTES) + 8 * 16;
        const uint32_t sync = ORVA_Mixer_ChannelSetSync(split, HOST_SYNC_POS, next, NoteSync, nullptr);
        if (sync != 0) ++set;
        ORVA_Mixer_ChannelRemoveSync(split, sync);
    }
    stop = true;
    reader.join();
    EXPECT_GT(set, 0u);
    ORVA_StreamFree(mixer);
    ORVA_StreamFree(split);
    ORVA_StreamFree(feed);
}

}  // namespace
