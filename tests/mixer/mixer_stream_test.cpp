// Mixer streams as the host sees them: creation, the hooks, repositioning,
// release and the registry.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "mixer_fixture.h"

namespace {

using MixerStreamTest = ManualDevice;

// History is frames * channels * bytes per sample. The 500 ms buffer at 44100 Hz is 22050 frames,
// 88200 bytes in 16-bit stereo, and is the floor for a playing mixer; the configured length counts
// only with MIXF_POSITION_HISTORY. A decoding mixer has no floor: 100 ms of 8-bit mono at 8000 Hz
// is just 800 bytes, and an option of 0 gives none.
TEST_F(MixerStreamTest, CreationDerivesFormatAndHistory)
{
    struct Case {
        const char* name;
        uint32_t freq, chans, flags, history;
        uint32_t bytesPerSample, historyBytes;
    } cases[] = {
        // A playing mixer keeps at least one playback buffer (500 ms) of history.
        {"playing 16-bit stereo", 44100, 2, 0, 2000, 2, 2 * 2 * 22050},
        {"playing, history shorter than the buffer", 44100, 2, MIXF_POSITION_HISTORY, 100, 2, 2 * 2 * 22050},
        {"playing, history longer than the buffer", 44100, 2, MIXF_POSITION_HISTORY, 2000, 2, 2 * 2 * 88200},
        {"decoding without history", 44100, 2, HOST_FLAG_DECODING, 2000, 2, 0},
        {"decoding with history", 44100, 2, HOST_FLAG_DECODING | MIXF_POSITION_HISTORY, 2000, 2, 2 * 2 * 88200},
        {"decoding 8-bit mono", 8000, 1, HOST_FLAG_DECODING | HOST_FLAG_8BIT | MIXF_POSITION_HISTORY, 100, 1, 800},
        {"decoding float wins over 8-bit", 48000, 6, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | HOST_FLAG_8BIT | MIXF_POSITION_HISTORY, 250, 4, 6 * 4 * 12000},
        {"decoding, history option 0", 44100, 2, HOST_FLAG_DECODING | MIXF_POSITION_HISTORY, 0, 2, 0},
    };
    // The option is shared by the whole library, so it is put back after the loop; otherwise later
    // mixers would be created with the last case's length of 0.
    const uint32_t savedHistory = gLib.historyLength;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(ORVA_SetConfig(CFG_HISTORY_LENGTH, c.history), 0u);
        uint32_t handle = Create(c.freq, c.chans, c.flags);
        MixerStream* mixer = MixerRecord(handle);
        ASSERT_NE(mixer, nullptr);
        EXPECT_EQ(mixer->handle, handle);
        EXPECT_EQ(mixer->freq, c.freq);
        EXPECT_EQ(mixer->chans, c.chans);
        EXPECT_EQ(mixer->bytesPerSample, c.bytesPerSample);
        EXPECT_EQ(mixer->historyBytes, c.historyBytes);
        EXPECT_EQ(mixer->bufferMs, ORVA_GetConfig(HOST_CONFIG_PLAY_BUFFER));
        EXPECT_EQ(mixer->produced, 0u);
        EXPECT_EQ(mixer->sources, nullptr);
        EXPECT_NE(mixer->lock, nullptr);
        // Only a playing mixer delivers events at output time.
        EXPECT_EQ(mixer->eventSync != 0, !(c.flags & HOST_FLAG_DECODING));
    }
    gLib.historyLength = savedHistory;
}

// MIXF_REFILL is removed at creation from a decoding mixer only; the same request on a playing
// mixer is stored whole.
TEST_F(MixerStreamTest, DecodingMixerDropsRefill)
{
    const uint32_t own = MIXF_REFILL | MIXF_AUTO_END | MIXF_FILL | MIXF_POSITION_HISTORY;
    uint32_t decoding = Create(44100, 2, HOST_FLAG_DECODING | own);
    uint32_t playing = Create(44100, 2, own);
    EXPECT_EQ(MixerRecord(decoding)->flags, HOST_FLAG_DECODING | MIXF_AUTO_END | MIXF_FILL | MIXF_POSITION_HISTORY);
    EXPECT_EQ(MixerRecord(playing)->flags, own);

    ORVA_CHANNELINFO info{};
    ASSERT_NE(ORVA_ChannelGetInfo(decoding, &info), 0u);
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_MIXER));
    // MIXF_POSITION_HISTORY stays in the mixer's record but is not reported in the channel info.
    EXPECT_EQ(info.flags & own, uint32_t(MIXF_AUTO_END | MIXF_FILL));
    EXPECT_TRUE(info.flags & HOST_FLAG_DECODING);
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
}

// The hook is called directly on a prefilled structure to show how it writes: the type is
// overwritten, the mixer's flag is added to the 0x40 already there, and the frequency is left as
// it was.
TEST_F(MixerStreamTest, InfoAddsOnlyTheMixersOwnFlags)
{
    uint32_t handle = Create(22050, 1, HOST_FLAG_DECODING | MIXF_FILL);
    ORVA_CHANNELINFO info{};
    info.flags = 0x40;
    info.ctype = 5;
    info.freq = 1234;
    kMixerHooks.onGetInfo(MixerRecord(handle), &info);
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_MIXER));
    EXPECT_EQ(info.flags, uint32_t(0x40 | MIXF_FILL));
    EXPECT_EQ(info.freq, 1234u);
}

// The mixer installs no function for reading the position or for setting and removing syncs.
// Filling one of these entries changes what the host calls, and shows up here.
TEST_F(MixerStreamTest, HookTableLayout)
{
    EXPECT_EQ(kMixerHooks.flags, 2u);
    EXPECT_EQ(kMixerHooks.slot3, nullptr);
    EXPECT_EQ(kMixerHooks.slot4, nullptr);
    EXPECT_EQ(kMixerHooks.onGetPosition, nullptr);
    EXPECT_EQ(kMixerHooks.onSetSync, nullptr);
    EXPECT_EQ(kMixerHooks.onRemoveSync, nullptr);
    EXPECT_EQ(kMixerHooks.slot11, nullptr);
    EXPECT_EQ(kMixerHooks.slot14, nullptr);
}

// The hook returns the word it stored, so a caller can see which bits were taken.
// MIXF_POSITION_HISTORY is fixed at creation: the second case keeps it without asking for it, and
// the last one asks for it in vain. The other mixer flags follow the request, so MIXF_FILL is
// cleared when left out, while MIXF_REFILL is still refused to a decoding mixer.
TEST_F(MixerStreamTest, SetFlagsChangesOnlyTheMixersOwnFlags)
{
    struct Case {
        uint32_t createFlags, requested, storedAfter, returned;
    } cases[] = {
        {0, MIXF_REFILL | MIXF_FILL | HOST_FLAG_LOOP, MIXF_REFILL | MIXF_FILL, MIXF_REFILL | MIXF_FILL},
        {MIXF_FILL | MIXF_POSITION_HISTORY, MIXF_AUTO_END, MIXF_AUTO_END | MIXF_POSITION_HISTORY,
         MIXF_AUTO_END | MIXF_POSITION_HISTORY},
        {HOST_FLAG_DECODING, MIXF_REFILL | MIXF_AUTO_END | 0x8, HOST_FLAG_DECODING | MIXF_AUTO_END,
         HOST_FLAG_DECODING | MIXF_AUTO_END},
        {HOST_FLAG_DECODING | MIXF_FILL, 0, HOST_FLAG_DECODING, HOST_FLAG_DECODING},
        // Every bit asked for: the mixer keeps what it can hold and says so.
        {HOST_FLAG_DECODING | HOST_FLAG_FLOAT, 0xFFFFFFFFu,
         HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_AUTO_END | MIXF_FILL | HOST_FLAG_AUTO_FREE,
         HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_AUTO_END | MIXF_FILL | HOST_FLAG_AUTO_FREE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.createFlags << " <- " << c.requested);
        MixerStream* mixer = MixerRecord(Create(44100, 2, c.createFlags));
        EXPECT_EQ(kMixerHooks.onSetFlags(mixer, c.requested), c.returned);
        EXPECT_EQ(mixer->flags, c.storedAfter);
    }
    // Through the host the answer is the word it keeps, not the documented
    // failure value.
    uint32_t handle = Create(44100, 2, HOST_FLAG_DECODING);
    EXPECT_EQ(ORVA_ChannelFlags(handle, 0xFFFFFFFFu, 0xFFFFFFFFu),
              HOST_FLAG_DECODING | MIXF_AUTO_END | MIXF_FILL | HOST_FLAG_AUTO_FREE);
    // Bits the mixer cannot hold are dropped without an error, so only the returned word tells a
    // caller that part of the request was not taken.
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
}

// UINT64_MAX is the failure value here, not a length, and the error code says why; code that adds
// to or compares lengths must test for it first.
TEST_F(MixerStreamTest, HasNoLength)
{
    uint32_t handle = Create(44100, 2, HOST_FLAG_DECODING);
    for (uint32_t mode : {uint32_t(HOST_POS_BYTES), uint32_t(HOST_POS_FRAMES)}) {
        EXPECT_EQ(ORVA_ChannelGetLength(handle, mode), UINT64_MAX);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_UNAVAILABLE);
    }
}

TEST_F(MixerStreamTest, CheckPosition)
{
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING));
    // Set by hand, so that the limits for moving forward can be tested without running a cycle.
    mixer->produced = 4096;
    // In byte mode only 0 is accepted, which is a restart. A forward move may go to the current
    // position or beyond: 4096 passes and 4092, one frame earlier, fails. Frame and restart modes
    // are unavailable, even when combined with forward.
    struct Case {
        uint64_t pos;
        uint32_t mode;
        uint32_t allowed;
        int32_t error;
    } cases[] = {
        {0, HOST_POS_BYTES, 1, 0},
        {1000, HOST_POS_BYTES, 0, HOST_ERR_BAD_POSITION},
        {4100, HOST_POS_FORWARD, 1, 0},
        {4096, HOST_POS_FORWARD, 1, 0},
        {4092, HOST_POS_FORWARD, 0, HOST_ERR_BAD_POSITION},
        {0, HOST_POS_FORWARD, 0, HOST_ERR_BAD_POSITION},
        {UINT64_MAX, HOST_POS_FORWARD, 1, 0},
        {0, HOST_POS_FRAMES, 0, HOST_ERR_UNAVAILABLE},
        {4100, HOST_POS_FRAMES | HOST_POS_FORWARD, 0, HOST_ERR_UNAVAILABLE},
        {0, HOST_POS_RESTART, 0, HOST_ERR_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pos << " mode " << std::hex << c.mode);
        // A code that no case expects is set first, so a successful check that wrote to the error
        // code would be noticed.
        gHost->svcSetError(HOST_ERR_OTHER);
        EXPECT_EQ(kMixerHooks.onCheckPosition(mixer, c.pos, c.mode), c.allowed);
        // Success leaves the error code alone.
        EXPECT_EQ(ORVA_ErrorGetCode(), c.allowed ? HOST_ERR_OTHER : c.error);
    }
}

// The same rules as in CheckPosition, now through the host's own call. The refused moves must
// leave produced at 4096, since the forward move that follows is measured from there.
TEST_F(MixerStreamTest, RepositioningThroughTheHost)
{
    uint32_t handle = Create(44100, 2, HOST_FLAG_DECODING | MIXF_FILL);
    MixerStream* mixer = MixerRecord(handle);
    char buffer[4096];
    ASSERT_EQ(ORVA_ChannelGetData(handle, buffer, sizeof buffer), sizeof buffer);
    EXPECT_EQ(mixer->produced, 4096u);

    EXPECT_EQ(ORVA_ChannelSetPosition(handle, 1000, HOST_POS_BYTES), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_POSITION);
    EXPECT_EQ(ORVA_ChannelSetPosition(handle, 100, HOST_POS_FORWARD), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_POSITION);
    EXPECT_EQ(ORVA_ChannelSetPosition(handle, 0, HOST_POS_FRAMES), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_UNAVAILABLE);
    EXPECT_EQ(mixer->produced, 4096u);

    ASSERT_NE(ORVA_ChannelSetPosition(handle, 4096 + 40000, HOST_POS_FORWARD), 0u);
    EXPECT_EQ(mixer->produced, 4096u + 40000u);
    ASSERT_NE(ORVA_ChannelSetPosition(handle, 0, HOST_POS_BYTES), 0u);
    EXPECT_EQ(mixer->produced, 0u);
}

// Regression: only the low 28 bits of a distance fit one cycle; a longer
// move forward runs as many cycles as it needs and still arrives.
TEST_F(MixerStreamTest, ForwardBeyondOneCycleArrives)
{
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING | MIXF_FILL));
    // The target is 805306436 bytes, and its low 28 bits hold only 68, so a single cycle on the
    // cut distance would stop after 17 frames. It is a multiple of the 4-byte frame, so it can be
    // reached exactly.
    const uint64_t target = (uint64_t(1) << 28) * 3 + 4 * 17;
    EXPECT_EQ(kMixerHooks.onSetPosition(mixer, target, HOST_POS_FORWARD), target);
    EXPECT_EQ(mixer->produced, target);
}

TEST_F(MixerStreamTest, ForwardStopsWhenNothingIsProduced)
{
    // Without sources and without MIXF_FILL a cycle covers nothing: the
    // move ends where it is instead of spinning.
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING));
    // The hook returns the position reached, not a success flag, so 0 here means that the mixer
    // has not moved.
    EXPECT_EQ(kMixerHooks.onSetPosition(mixer, 1 << 20, HOST_POS_FORWARD), 0u);
    // A distance that is not a whole frame stops at the last whole frame.
    MixerStream* fill = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING | MIXF_FILL));
    EXPECT_EQ(kMixerHooks.onSetPosition(fill, 4099, HOST_POS_FORWARD), 4096u);
}

// A decoding float stereo channel of `frames` frames of 0.5.
uint32_t ShortChannelProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    // The user pointer leads to the caller's count of remaining frames, which must outlive the
    // channel.
    auto* left = static_cast<uint32_t*>(user);
    // A stereo float frame is 8 bytes; the request is cut to whole frames and to what is left.
    const uint32_t frames = std::min(length / 8, *left);
    for (uint32_t i = 0; i < frames * 2; ++i) static_cast<float*>(buffer)[i] = 0.5f;
    *left -= frames;
    // The last data and the end mark go out in the same call: with 1000 frames left and 4096 asked
    // for, the result is 8000 with HOST_PROC_ENDED set.
    return frames * 8 | (*left == 0 ? HOST_PROC_ENDED : 0);
}

// A forward move on a mixer that always produces (MIXF_FILL) but has no
// source left to play, or only paused ones, jumps at once, whatever the
// distance; so does a split of such a mixer, which moves the mixer. (On a
// mixer with something to play the move costs what producing it costs.)
TEST_F(MixerStreamTest, ForwardWithNothingLeftToPlayJumpsAtOnce)
{
    // Cycles of at most 2^28 bytes would need about 2^34 rounds to get here, so the test can
    // finish only if the mixer jumps. The extra 26 bytes are three whole frames and 2 bytes that
    // fill no frame, hence the expected far - 2.
    const uint64_t far = (uint64_t(1) << 62) + 8 * 3 + 2;  // frames of 8 bytes
    for (const char* sources : {"none", "ended", "paused", "through a split"}) {
        SCOPED_TRACE(sources);
        const std::string kind = sources;
        const uint32_t handle = Create(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_FILL);
        uint32_t left = 1000;
        const uint32_t channel =
            ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, ShortChannelProc, &left);
        ASSERT_NE(channel, 0u);
        if (kind == "ended" || kind == "paused") {
            ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(handle, channel, kind == "paused" ? SRCF_PAUSED : 0));
        }
        std::vector<float> out(4096 * 2);
        // This read uses up the 1000-frame channel in the "ended" round, so nothing is left to
        // play before the move. MIXF_FILL supplies the rest as silence, which is why the full
        // length comes back in each round.
        ASSERT_EQ(ORVA_ChannelGetData(handle, out.data(), 4096 * 8), 4096u * 8);
        uint32_t moved = handle;
        // The split is given the same target as the mixer would be, and the mixer must land on the
        // same byte.
        if (kind == "through a split") moved = ORVA_Split_StreamCreate(handle, HOST_FLAG_DECODING, nullptr);
        ASSERT_NE(moved, 0u);
        ASSERT_EQ(ORVA_ChannelSetPosition(moved, far, HOST_POS_FORWARD), 1u) << ORVA_ErrorGetCode();
        // Whole frames: the last half frame is not covered.
        EXPECT_EQ(MixerRecord(handle)->produced, far - 2);
        // The mixer goes on from there.
        ASSERT_EQ(ORVA_ChannelGetData(handle, out.data(), 4096 * 8), 4096u * 8);
        EXPECT_EQ(MixerRecord(handle)->produced, far - 2 + 4096 * 8);
        if (moved != handle) ORVA_StreamFree(moved);
        // In the "none" and split rounds the channel was never added to the mixer, so the result
        // is not checked.
        ORVA_Mixer_ChannelRemove(channel);
        // The channel's procedure holds the address of left, a variable of this round, so the
        // channel has to go before the round ends.
        ORVA_StreamFree(channel);
    }
}

TEST_F(MixerStreamTest, LatencyAttribute)
{
    uint32_t withHistory = Create(44100, 2, HOST_FLAG_DECODING | MIXF_POSITION_HISTORY);
    uint32_t noHistory = Create(44100, 2, HOST_FLAG_DECODING);
    uint32_t playing = Create(44100, 2, MIXF_POSITION_HISTORY);

    ASSERT_NE(ORVA_ChannelSetAttribute(withHistory, MATTR_LATENCY, 0.1f), 0u) << ORVA_ErrorGetCode();
    // 0.1 s * 44100 frames * 4 bytes = 17640.
    EXPECT_EQ(MixerRecord(withHistory)->latencyBytes, 17640u);
    float seconds = -1;
    ASSERT_NE(ORVA_ChannelGetAttribute(withHistory, MATTR_LATENCY, &seconds), 0u);
    // The getter converts the stored byte count back to seconds instead of returning the float
    // that was set, so the exact comparison is with the host's conversion of 17640 bytes.
    EXPECT_EQ(seconds, static_cast<float>(ORVA_ChannelBytes2Seconds(withHistory, 17640)));
    EXPECT_NEAR(seconds, 0.1f, 1e-6);
    ASSERT_NE(ORVA_ChannelSetAttribute(withHistory, MATTR_LATENCY, 0.0f), 0u);
    EXPECT_EQ(MixerRecord(withHistory)->latencyBytes, 0u);

    // A million seconds at 176400 bytes per second is about 1.76e11 bytes, far above the
    // 4294967295 a 32-bit word can hold, so it must be refused rather than wrapped.
    struct Case {
        const char* name;
        uint32_t handle, attrib;
        float value;
        int32_t error;
    } failures[] = {
        {"negative", withHistory, MATTR_LATENCY, -0.001f, HOST_ERR_BAD_PARAM},
        {"not a number", withHistory, MATTR_LATENCY, std::numeric_limits<float>::quiet_NaN(), HOST_ERR_BAD_PARAM},
        {"infinite", withHistory, MATTR_LATENCY, std::numeric_limits<float>::infinity(), HOST_ERR_BAD_PARAM},
        {"more bytes than a position word holds", withHistory, MATTR_LATENCY, 1e6f, HOST_ERR_BAD_PARAM},
        {"decoding without history", noHistory, MATTR_LATENCY, 0.1f, HOST_ERR_UNAVAILABLE},
        {"playing", playing, MATTR_LATENCY, 0.1f, HOST_ERR_UNAVAILABLE},
        {"another attribute", withHistory, MATTR_LATENCY + 1, 0.1f, HOST_ERR_BAD_TYPE},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        // An arbitrary mark: a refused value must leave the stored latency untouched.
        MixerRecord(withHistory)->latencyBytes = 77;
        float value = c.value;
        // The last argument picks the direction: 1 sets the attribute from value, 0 reads it into
        // value.
        EXPECT_EQ(kMixerHooks.onAttribute(MixerRecord(c.handle), c.attrib, &value, 1), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), c.error);
        EXPECT_EQ(MixerRecord(withHistory)->latencyBytes, 77u);
    }
    float out = 5;
    EXPECT_EQ(kMixerHooks.onAttribute(MixerRecord(playing), MATTR_LATENCY, &out, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_UNAVAILABLE);
    // A refused read must not write to the caller's variable.
    EXPECT_EQ(out, 5.0f);
}

// mixerCount is the number of slots in use so far, not of live mixers. Freeing b empties its slot
// without moving the others or lowering the count, so a walk over the registry must skip null
// entries. The next mixer created takes the empty slot before the registry grows.
TEST_F(MixerStreamTest, FreedMixerLeavesItsSlotForTheNext)
{
    uint32_t a = Create(44100, 2, HOST_FLAG_DECODING);
    uint32_t b = Create(44100, 2, HOST_FLAG_DECODING);
    uint32_t c = Create(44100, 2, HOST_FLAG_DECODING);
    MixerStream* recordB = MixerRecord(b);
    // The slot is looked up while b is alive, since its record is gone after the release.
    uint32_t slotB = 0;
    while (gLib.mixers[slotB] != recordB) ++slotB;
    const uint32_t count = gLib.mixerCount;

    ASSERT_NE(ORVA_StreamFree(b), 0u);
    EXPECT_EQ(gLib.mixers[slotB], nullptr);
    EXPECT_EQ(MixerRecord(b), nullptr);
    EXPECT_EQ(gLib.mixerCount, count);

    uint32_t d = Create(44100, 2, HOST_FLAG_DECODING);
    EXPECT_EQ(gLib.mixers[slotB], MixerRecord(d));
    EXPECT_EQ(gLib.mixerCount, count);
    EXPECT_NE(MixerRecord(a), nullptr);
    EXPECT_NE(MixerRecord(c), nullptr);
    // The test has freed b itself, so it is taken off the fixture's list and is not freed again at
    // the end.
    std::erase(mixers_, b);
}

TEST_F(MixerStreamTest, HostRefusalRegistersNothing)
{
    const uint32_t count = gLib.mixerCount;
    // Live records are counted as well as slots, because a record left behind in an empty slot
    // would not change mixerCount.
    uint32_t live = 0;
    for (uint32_t i = 0; i < count; ++i) live += gLib.mixers[i] != nullptr;
    EXPECT_EQ(ORVA_Mixer_StreamCreate(44100, 0, HOST_FLAG_DECODING), 0u);
    EXPECT_NE(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(gLib.mixerCount, count);
    uint32_t after = 0;
    for (uint32_t i = 0; i < gLib.mixerCount; ++i) after += gLib.mixers[i] != nullptr;
    EXPECT_EQ(after, live);
}

// A live mixer still depends on the registry and the locks, so TerminateLibrary leaves them in
// place and only withdraws the option handler.
TEST_F(MixerStreamTest, UnloadingWithALiveMixerOnlyRemovesTheOptionHandler)
{
    uint32_t handle = Create(44100, 2, HOST_FLAG_DECODING);
    MixerStream** registry = gLib.mixers;
    // Shows that the library answers for this option beforehand, so that the UINT32_MAX below can
    // only come from the handler's removal.
    ASSERT_EQ(ORVA_GetConfig(CFG_TAP_LENGTH), gLib.tapLength.load());

    TerminateLibrary();
    EXPECT_EQ(ORVA_GetConfig(CFG_TAP_LENGTH), UINT32_MAX);  // no longer the library's option
    EXPECT_EQ(gLib.mixers, registry);
    EXPECT_NE(gLib.registryLock, nullptr);
    EXPECT_NE(gLib.bankLock, nullptr);
    EXPECT_EQ(MixerRecord(handle)->handle, handle);

    // The handler is registered again because tests that run later in the same process set and
    // read the library's options.
    gHost->svcRegisterConfigHandler(ConfigHandler, 0);
    EXPECT_EQ(ORVA_GetConfig(CFG_TAP_LENGTH), gLib.tapLength.load());
}

}  // namespace
