// Attaching, changing, finding and removing sources through the exported calls.
#include <gtest/gtest.h>

#include <cmath>

#include "source_fixture.h"
#include "taps/tap.h"
#include "timeline/history.h"

namespace {

using Attach = SourceTest;

// Runs a table of attaches that must each fail with their own error, then attaches the refused
// channels to show that a failed call leaves no half-made source on the channel or in the mixer.
TEST_F(Attach, RefusesWhatCannotBeASource)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t other = Mixer(2);
    const uint32_t taken = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(other, taken, 0));
    const uint32_t playing = Channel({0.5f}, 44100, HOST_FLAG_FLOAT);
    // Created and freed at once, so the handle is a real one that no longer names a live channel.
    const uint32_t stale = Numbered(1);
    ORVA_StreamFree(stale);
    // The 33-channel source is refused only with a matrix or fold-down; without them it attaches
    // at the end of this test, so the limit belongs to the matrix.
    const uint32_t wide = Numbered(33);
    const uint32_t stereo = Numbered(2);
    // Four channels make two pairs, so pair 3 does not fit here while pair 2 does, as the attach
    // after the loop shows.
    const uint32_t fourMixer = Mixer(4);

    struct Case {
        const char* name;
        uint32_t mixer;
        uint32_t channel;
        uint32_t flags;
        int32_t error;
    };
    // A channel already in a mixer gives the same error whether the call names that mixer or
    // another. A one-sided pair flag on a stereo source fails even though pair 1 itself exists.
    const Case cases[] = {
        {"mixer handle 0", 0, stereo, 0, HOST_ERR_BAD_HANDLE},
        {"a channel as the mixer", stereo, taken, 0, HOST_ERR_BAD_HANDLE},
        {"a freed channel as the mixer", stale, stereo, 0, HOST_ERR_BAD_HANDLE},
        {"the mixer fed to itself", mixer, mixer, 0, HOST_ERR_BAD_HANDLE},
        {"channel 0", mixer, 0, 0, HOST_ERR_BAD_HANDLE},
        {"a freed channel", mixer, stale, 0, HOST_ERR_BAD_HANDLE},
        {"not decoding", mixer, playing, 0, HOST_ERR_NOT_DECODING},
        {"in another mixer", mixer, taken, 0, HOST_ERR_IN_USE},
        {"again in its own mixer", other, taken, 0, HOST_ERR_IN_USE},
        {"a matrix of 33 channels", mixer, wide, SRCF_MATRIX, HOST_ERR_BAD_FORMAT},
        {"a fold-down of 33 channels", mixer, wide, SRCF_FOLD_DOWN, HOST_ERR_BAD_FORMAT},
        {"pair 3 of a four-channel mixer", fourMixer, stereo, SRCF_PAIR(3), HOST_ERR_SPEAKER_PAIR},
        {"pair 3 of a four-channel mixer, matrix", fourMixer, stereo, SRCF_MATRIX | SRCF_PAIR(3), HOST_ERR_SPEAKER_PAIR},
        {"left of a pair for a stereo source", fourMixer, stereo, SRCF_PAIR(1) | SRCF_PAIR_LEFT, HOST_ERR_SPEAKER_PAIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0u, ORVA_Mixer_StreamAddChannel(c.mixer, c.channel, c.flags));
        // Read straight after the refused call, because the code describes the latest library call
        // and another one in between could replace it.
        EXPECT_EQ(c.error, ORVA_ErrorGetCode());
    }
    // Nothing was left behind: the refused channels join a mixer as usual.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMixer(stereo));
    EXPECT_EQ(1u, ORVA_Mixer_StreamAddChannel(fourMixer, stereo, SRCF_PAIR(2)));
    EXPECT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, wide, 0));
    EXPECT_EQ((std::vector<uint32_t>{wide}), SourceOrder(mixer));
}

TEST_F(Attach, StartAndLengthBecomeFramesOfTheMixer)
{
    const uint32_t mixer = Mixer(2, HOST_FLAG_DECODING);  // 16-bit stereo: 4 bytes a frame
    struct Case {
        uint64_t start, length, delay, lengthLeft;
    };
    // Start and length come in bytes and are stored in frames of 4 bytes, start rounded down and
    // length rounded up: 10003 / 4 gives 2500, 10001 / 4 gives 2501. In the last row, rounding up
    // as (n + 3) / 4 would wrap to 2 / 4 = 0, which means no limit; the right result is 2^62.
    const Case cases[] = {
        {10000, 10001, 2500, 2501},  // a partial frame of length still plays
        {10003, 10000, 2500, 2500},  // a partial frame of start is dropped
        {0, 0, 0, 0},                // no delay, no limit
        {3, 1, 0, 1},
        {~0ull, ~0ull, ~0ull / 4, ~0ull / 4 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Each row needs a new channel, since one that already sits in a mixer is refused.
        const uint32_t channel = Numbered(2);
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannelEx(mixer, channel, 0, c.start, c.length));
        const MixerSource* source = FindSource(channel);
        EXPECT_EQ(c.delay, source->delay);
        EXPECT_EQ(c.lengthLeft, source->lengthLeft);
        // Nothing has read the mixer yet, so the state holds the restart bit and no other.
        EXPECT_EQ(SRCS_RESTART, source->state);
    }
}

TEST_F(Attach, RecordsTheChannelsFormat)
{
    const uint32_t mixer = Mixer(2);
    struct Case {
        uint32_t flags, frameBytes;
    };
    // Three channels at 4, 1 and 2 bytes a sample give 12, 3 and 6 bytes a frame; passing neither
    // format flag means 16-bit.
    const Case cases[] = {{HOST_FLAG_FLOAT, 12}, {HOST_FLAG_8BIT, 3}, {0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const uint32_t channel = Channel({0, 0, 0}, 22050, HOST_FLAG_DECODING | c.flags);
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, 0));
        const MixerSource* source = FindSource(channel);
        EXPECT_EQ(3u, source->chans);
        EXPECT_EQ(c.frameBytes, source->frameBytes);
        EXPECT_EQ(22050u, source->sourceRate);
        // The envelopes start at values that change nothing: factor 1 for frequency and volume, 0
        // for a centred pan.
        EXPECT_EQ(1.0f, source->freqEnvelope.startValue);
        EXPECT_EQ(1.0f, source->volEnvelope.startValue);
        EXPECT_EQ(0.0f, source->panEnvelope.startValue);
        // Attach sets two syncs on the channel, one for its release and one for attribute changes;
        // a zero id would mean that setting one had failed.
        EXPECT_NE(0u, source->freeSync);
        EXPECT_NE(0u, source->attribSync);
    }
}

TEST_F(Attach, KeepsOnlyTheSourceFlags)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t channel = Numbered(2);
    // The complement sets each bit outside the mask, so a flag that leaks through attach shows up
    // in the stored value.
    const uint32_t foreign = ~0x3FC76000u;
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, foreign | SRCF_PAUSED | SRCF_NO_FADE_IN));
    const uint32_t stored = SRCF_PAUSED | SRCF_NO_FADE_IN;
    // The second argument gives new values and the third says which bits to change. With a mask of
    // 0 the call only reads, even with all value bits set.
    EXPECT_EQ(stored, ORVA_Mixer_ChannelFlags(channel, ~0u, 0));
    EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
    // Matrix mixing and fold-down are fixed at attach.
    EXPECT_EQ(stored, ORVA_Mixer_ChannelFlags(channel, ~0u, SRCF_MATRIX | SRCF_FOLD_DOWN | foreign));
    // Only the masked bit is taken from the all-ones value, so one flag is added and the two
    // stored ones stay.
    EXPECT_EQ(stored | SRCF_FREE_ON_EXIT, ORVA_Mixer_ChannelFlags(channel, ~0u, SRCF_FREE_ON_EXIT));
    // A value of 0 under a mask of SRCF_PAUSED clears that bit alone; the flag added by the
    // previous call survives.
    EXPECT_EQ(SRCF_NO_FADE_IN | SRCF_FREE_ON_EXIT, ORVA_Mixer_ChannelFlags(channel, 0, SRCF_PAUSED));
}

TEST_F(Attach, FoldDownBecomesAMatrixOnlyForANarrowerDestination)
{
    const uint32_t stereoMixer = Mixer(2);
    const uint32_t sixMixer = Mixer(6);
    struct Case {
        const char* name;
        uint32_t mixer, chans, flags;
        bool matrix;
        uint32_t stored;
    };
    // What counts is the width of the destination, not of the mixer: the left of pair 2 is one
    // channel, so six channels fold down even in a six-channel mixer. Where no fold is needed the
    // fold-down flag is dropped. Once a matrix exists the pair bits go too, because the matrix
    // already holds the routing.
    const Case cases[] = {
        {"stereo into stereo", stereoMixer, 2, SRCF_FOLD_DOWN, false, 0},
        {"six into stereo", stereoMixer, 6, SRCF_FOLD_DOWN, true, SRCF_FOLD_DOWN | SRCF_MATRIX},
        {"six into six", sixMixer, 6, SRCF_FOLD_DOWN, false, 0},
        {"six onto the left of pair 2", sixMixer, 6, SRCF_FOLD_DOWN | SRCF_PAIR(2) | SRCF_PAIR_LEFT, true,
         SRCF_FOLD_DOWN | SRCF_MATRIX},
        {"a pair for a plain six-channel source stays", sixMixer, 6, SRCF_PAIR(2), false, SRCF_PAIR(2)},
        {"a matrix consumes its pair", sixMixer, 2, SRCF_MATRIX | SRCF_PAIR(2) | SRCF_PAIR_RIGHT, true, SRCF_MATRIX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t channel = Numbered(c.chans);
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(c.mixer, channel, c.flags));
        EXPECT_EQ(c.matrix, FindSource(channel)->matrix != nullptr);
        EXPECT_EQ(c.stored, ORVA_Mixer_ChannelFlags(channel, 0, 0));
    }
}

TEST_F(Attach, TheLeadSourceLeadsTheList)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t a = Numbered(1), b = Numbered(1), c = Numbered(1);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, a, 0));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, b, 0));
    EXPECT_EQ((std::vector<uint32_t>{a, b}), SourceOrder(mixer));

    // Setting the flag moves the source to the front of the list, and the call returns the flags
    // as they are afterwards.
    EXPECT_EQ(uint32_t(SRCF_LEAD), ORVA_Mixer_ChannelFlags(b, SRCF_LEAD, SRCF_LEAD));
    EXPECT_EQ((std::vector<uint32_t>{b, a}), SourceOrder(mixer));
    // Only one source leads at a time, so making a the lead also takes the flag from b, which the
    // read below confirms.
    EXPECT_EQ(uint32_t(SRCF_LEAD), ORVA_Mixer_ChannelFlags(a, SRCF_LEAD, SRCF_LEAD));
    EXPECT_EQ((std::vector<uint32_t>{a, b}), SourceOrder(mixer));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelFlags(b, 0, 0));  // the first lead lost its flag

    // Attaching with the flag does the same as setting it later: c goes in front, a loses the
    // flag, and a and b keep their order.
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, c, SRCF_LEAD));
    EXPECT_EQ((std::vector<uint32_t>{c, a, b}), SourceOrder(mixer));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelFlags(a, 0, 0));

    // Clearing the flag leaves the source where it is.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelFlags(c, 0, SRCF_LEAD));
    EXPECT_EQ((std::vector<uint32_t>{c, a, b}), SourceOrder(mixer));
}

TEST_F(Attach, PairChangesRouteAPlainSource)
{
    const uint32_t mixer = Mixer(6);
    const uint32_t mono = Numbered(1);
    const uint32_t wide = Numbered(3);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, mono, 0));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, wide, 0));
    // The record stays the same while the source is attached, so this pointer is read again after
    // each flag change below.
    const MixerSource* source = FindSource(mono);
    EXPECT_EQ(0u, source->chanOffset);
    EXPECT_EQ(1u, source->monoToPair);  // attach duplicates a mono source onto two channels

    const uint32_t right3 = SRCF_PAIR(3) | SRCF_PAIR_RIGHT;
    EXPECT_EQ(right3, ORVA_Mixer_ChannelFlags(mono, right3, SRCF_PAIR_MASK));  // the whole group changes
    // The right side adds one to the pair's first channel: 2 + 1 = 3. Pair numbers do not map to
    // channels by a fixed formula, since (3 - 1) * 2 would give 4; in a four-channel mixer it is
    // pair 2 that covers channels 2 and 3.
    EXPECT_EQ(3u, source->chanOffset);  // pair 3 is channels 2 and 3 of a six-channel mixer
    EXPECT_EQ(0u, source->monoToPair);

    // A pair that does not fit changes nothing.
    EXPECT_EQ(~0u, ORVA_Mixer_ChannelFlags(mono, SRCF_PAIR(4), SRCF_PAIR_MASK));
    // Failure is returned as all ones because 0 is a valid set of flags.
    EXPECT_EQ(HOST_ERR_SPEAKER_PAIR, ORVA_ErrorGetCode());
    EXPECT_EQ(right3, ORVA_Mixer_ChannelFlags(mono, 0, 0));
    EXPECT_EQ(3u, source->chanOffset);

    // Pair 0 routes it to the first channel alone.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelFlags(mono, 0, SRCF_PAIR_LEFT));
    // The mask named only the left bit, yet pair 3 and its right bit are gone as well: touching
    // one bit of the group replaces the whole group. An attach without a pair behaves differently,
    // as it copies mono onto two channels.
    EXPECT_EQ(0u, source->chanOffset);
    EXPECT_EQ(0u, source->monoToPair);

    // Sources of more than two channels have no pairs.
    EXPECT_EQ(~0u, ORVA_Mixer_ChannelFlags(wide, SRCF_PAIR(1), SRCF_PAIR_MASK));
    EXPECT_EQ(HOST_ERR_SPEAKER_PAIR, ORVA_ErrorGetCode());
}

TEST_F(Attach, APairRebuildsTheDefaultMatrix)
{
    const uint32_t mixer = Mixer(4);
    const uint32_t channel = Numbered(6);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_FOLD_DOWN | SRCF_PAIR(1)));
    // Prefilled with -1, so an entry that the matrix read fails to write is caught by the
    // comparison with 0.
    std::vector<float> dense(4 * 6, -1.0f);
    // Only the first weight is set and the other 23 are zero, so a custom matrix left in place
    // would show as 0.25 in dense[0].
    const float custom[24] = {0.25f};
    ASSERT_EQ(1u, ORVA_Mixer_ChannelSetMatrix(channel, custom));

    // The new pair drops the application's matrix and folds onto channels 2 and 3.
    EXPECT_EQ(SRCF_FOLD_DOWN | SRCF_MATRIX, ORVA_Mixer_ChannelFlags(channel, SRCF_PAIR(2), SRCF_PAIR_MASK));
    ASSERT_EQ(1u, ORVA_Mixer_ChannelGetMatrix(channel, dense.data()));
    // The matrix has one row per mixer channel and one column per source channel, so the entry for
    // output o and input i is o * 6 + i. Indexes 0 to 11 are rows 0 and 1, the old pair, which
    // must now be silent.
    for (uint32_t j = 0; j < 12; j++) EXPECT_EQ(0.0f, dense[j]) << j;
    // Index 12 is source channel 0 into mixer channel 2, and index 19 below is source channel 1
    // into mixer channel 3.
    EXPECT_NE(0.0f, dense[2 * 6 + 0]);
    EXPECT_NE(0.0f, dense[3 * 6 + 1]);

    // A pair of 0 leaves the matrix as it is; a pair that does not fit fails.
    EXPECT_EQ(SRCF_FOLD_DOWN | SRCF_MATRIX, ORVA_Mixer_ChannelFlags(channel, 0, SRCF_PAIR_MASK));
    std::vector<float> again(4 * 6);
    ORVA_Mixer_ChannelGetMatrix(channel, again.data());
    EXPECT_EQ(dense, again);
    EXPECT_EQ(~0u, ORVA_Mixer_ChannelFlags(channel, SRCF_PAIR(3), SRCF_PAIR_MASK));
    EXPECT_EQ(HOST_ERR_SPEAKER_PAIR, ORVA_ErrorGetCode());
}

TEST_F(Attach, RemovingLeavesTheChannelAliveAndFreeOfTheLibrary)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t kept = Numbered(2);
    const uint32_t freed = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, kept, 0));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, freed, SRCF_FREE_ON_EXIT));
    EXPECT_EQ(mixer, ORVA_Mixer_ChannelGetMixer(kept));

    EXPECT_EQ(1u, ORVA_Mixer_ChannelRemove(kept));
    EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
    EXPECT_EQ(1u, ORVA_Mixer_ChannelRemove(freed));
    EXPECT_TRUE(SourceOrder(mixer).empty());
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMixer(kept));
    EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());

    // Asking for the channel's info serves as the test of whether its handle is still alive.
    ORVA_CHANNELINFO info;
    EXPECT_EQ(0u, ORVA_ChannelGetInfo(freed, &info));  // SRCF_FREE_ON_EXIT freed it
    ASSERT_NE(0u, ORVA_ChannelGetInfo(kept, &info));
    // The library's syncs are gone: a quality change and the channel's release
    // reach no freed source record (the sanitizer builds would tell).
    EXPECT_NE(0u, ORVA_ChannelSetAttribute(kept, HOST_ATTR_RESAMPLE_QUALITY, 4));
    // A removed channel can join again, which needs the earlier attach to have left no mark of
    // ownership on it.
    EXPECT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, kept, 0));
    EXPECT_EQ(1u, ORVA_Mixer_ChannelRemove(kept));
    EXPECT_NE(0u, ORVA_StreamFree(kept));
}

TEST_F(Attach, FreeingTheChannelRemovesItsSource)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t a = Numbered(2), b = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, a, 0));
    // This source also asks to be freed when it leaves, so the release of b below covers a removal
    // that happens while the channel is already being freed.
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, b, SRCF_FREE_ON_EXIT));
    ASSERT_NE(0u, ORVA_StreamFree(a));
    EXPECT_EQ((std::vector<uint32_t>{b}), SourceOrder(mixer));
    ASSERT_NE(0u, ORVA_StreamFree(b));
    EXPECT_TRUE(SourceOrder(mixer).empty());
}

// The syncs attach sets on the channel are the library's own: removals of
// ids the application never got fail, and the channel's release and
// quality changes still reach the source.
TEST_F(Attach, TheApplicationCannotRemoveTheLibrarysSyncs)
{
    const uint32_t mixer = Mixer(2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, 48000);
    const uint32_t a = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, a, 0));
    // This sync is set after the attach, so its id bounds the search: the loop tries each lower
    // id, where those of the library would lie if they came from the same rising count.
    const uint32_t probe = ORVA_ChannelSetSync(a, HOST_SYNC_END, 0, [](uint32_t, uint32_t, uint32_t, void*) {}, nullptr);
    ASSERT_NE(probe, 0u);
    for (uint32_t id = 1; id < probe; ++id) {
        EXPECT_EQ(0u, ORVA_ChannelRemoveSync(a, id)) << id;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    // Quality 5 must reach the source as 128 filter taps, which it can do only if the library's
    // attribute sync is still in place.
    ASSERT_TRUE(ORVA_ChannelSetAttribute(a, HOST_ATTR_RESAMPLE_QUALITY, 5.0f));
    MixerStream* record = MixerRecord(mixer);
    // The mixer's source list is read under its lock. The check inside is an EXPECT because a
    // failing ASSERT would return from the test with the lock still held.
    EnterStreamLock(record->lock);
    EXPECT_EQ(record->sources->filterTaps, 128u);
    LeaveStreamLock(record->lock);
    // The source leaves the list only if the release sync has survived the removal attempts too.
    ASSERT_NE(0u, ORVA_StreamFree(a));
    EXPECT_TRUE(SourceOrder(mixer).empty());
}

TEST_F(Attach, FreeingTheMixerFreesOnlyTheSourcesMarkedForIt)
{
    const uint32_t mixer = ORVA_Mixer_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    const uint32_t kept = Numbered(2), freed = Numbered(2);
    // Both sources carry a tap, so freeing the mixer has to take down tap buffers along with the
    // source records.
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, kept, SRCF_TAP));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, freed, SRCF_FREE_ON_EXIT | SRCF_TAP));
    ASSERT_NE(0u, ORVA_StreamFree(mixer));
    ORVA_CHANNELINFO info;
    EXPECT_EQ(0u, ORVA_ChannelGetInfo(freed, &info));
    EXPECT_NE(0u, ORVA_ChannelGetInfo(kept, &info));
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMixer(kept));
    // The mixer and its source records are gone, so this change must not run a sync that still
    // points at one of them.
    EXPECT_NE(0u, ORVA_ChannelSetAttribute(kept, HOST_ATTR_RESAMPLE_QUALITY, 2));
}

TEST_F(Attach, EveryCallNamesABadHandle)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t loose = Numbered(2);  // a channel in no mixer
    const uint32_t stale = Numbered(2);
    // Removing a source marked to be freed on exit also frees its channel, which turns this handle
    // stale.
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, stale, SRCF_FREE_ON_EXIT));
    ASSERT_EQ(1u, ORVA_Mixer_ChannelRemove(stale));
    float matrix[4] = {};
    // The mixer's own handle is live but is not a source of any mixer, so it fails like the
    // others.
    for (uint32_t handle : {0u, loose, stale, mixer, 0xFFFFFFFFu}) {
        SCOPED_TRACE(handle);
        // This call reports failure as all ones, while the calls below report it as 0.
        EXPECT_EQ(~0u, ORVA_Mixer_ChannelFlags(handle, SRCF_PAUSED, SRCF_PAUSED));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelRemove(handle));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMixer(handle));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMatrix(handle, matrix));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelSetMatrix(handle, matrix));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
        EXPECT_EQ(0u, ORVA_Mixer_ChannelSetMatrixEx(handle, matrix, 1.0f));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
    }
}

TEST_F(Attach, MatrixCallsCheckTheirArguments)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t plain = Numbered(2);
    const uint32_t matrix = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, plain, 0));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, matrix, SRCF_MATRIX));
    // These weights are exact in binary, so the read at the end can be compared for equality.
    float dense[4] = {0.5f, 0.25f, 0.125f, 1.0f};

    // A source attached without a matrix gives a different error from a null pointer or a bad
    // value, so a caller can tell the two apart.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMatrix(plain, dense));
    EXPECT_EQ(HOST_ERR_UNAVAILABLE, ORVA_ErrorGetCode());
    EXPECT_EQ(0u, ORVA_Mixer_ChannelSetMatrix(plain, dense));
    EXPECT_EQ(HOST_ERR_UNAVAILABLE, ORVA_ErrorGetCode());
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMatrix(matrix, nullptr));
    EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
    EXPECT_EQ(0u, ORVA_Mixer_ChannelSetMatrix(matrix, nullptr));
    EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
    // A plain test for time < 0 would let several of these pass: -0.0 is not less than zero, and
    // comparisons with NaN are false.
    for (float time : {-1.0f, -0.0f, NAN, -NAN, INFINITY, -INFINITY}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(0u, ORVA_Mixer_ChannelSetMatrixEx(matrix, dense, time));
        EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
    }
    for (float weight : {NAN, INFINITY}) {
        // The bad weight sits at index 2, behind two good ones, so checking only the first entry
        // would miss it.
        float bad[4] = {1.0f, 0.0f, weight, 1.0f};
        EXPECT_EQ(0u, ORVA_Mixer_ChannelSetMatrix(matrix, bad));
        EXPECT_EQ(HOST_ERR_BAD_PARAM, ORVA_ErrorGetCode());
    }
    // Nothing refused reached the matrix: it is still the identity.
    float read[4];
    ASSERT_EQ(1u, ORVA_Mixer_ChannelGetMatrix(matrix, read));
    EXPECT_EQ((std::vector<float>{1, 0, 0, 1}), std::vector<float>(read, read + 4));

    ASSERT_EQ(1u, ORVA_Mixer_ChannelSetMatrix(matrix, dense));
    EXPECT_EQ(HOST_ERR_OK, ORVA_ErrorGetCode());
    ASSERT_EQ(1u, ORVA_Mixer_ChannelGetMatrix(matrix, read));
    EXPECT_EQ(std::vector<float>(dense, dense + 4), std::vector<float>(read, read + 4));
}

}  // namespace

namespace {

TEST_F(Attach, AMixerStartingOverRestartsItsSources)
{
    const uint32_t mixer = Mixer(2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_POSITION_HISTORY);
    const uint32_t done = Numbered(2), fading = Numbered(2), steady = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, done, 0));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, fading, SRCF_TAP));
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, steady, SRCF_NO_FADE_IN));
    MixerSource* fadingSource = FindSource(fading);
    MixerSource* steadySource = FindSource(steady);
    // Marks the source as having played its length without rendering anything; the restart must
    // then drop it instead of starting it again.
    FindSource(done)->state |= SRCS_LENGTH_DONE;
    for (MixerSource* s : {fadingSource, steadySource}) {
        // Volume and gains are set as if both sources were in mid-play, so a reset to 0 can be
        // told from a value left alone.
        s->volume = 1.0f;
        s->gains[0] = s->gains[1] = 0.75f;
        RecordMark(s, 100);  // a second mark, later than the one of the attach
        ASSERT_NE(s->marksOldest, s->marksNewest);
    }
    const uint8_t bytes[8] = {};
    // Writes one stereo float frame, 8 bytes, to move the tap's write position off 0; the wrapped
    // mark is set by hand.
    TapWrite(&fadingSource->tap, bytes, sizeof bytes);
    fadingSource->tap.wrapped = 1;

    // Seeking the mixer to 0 is what starts it over.
    ASSERT_NE(0u, ORVA_ChannelSetPosition(mixer, 0, HOST_POS_BYTES)) << "error " << ORVA_ErrorGetCode();
    EXPECT_EQ((std::vector<uint32_t>{fading, steady}), SourceOrder(mixer));  // its length played, it left
    EXPECT_EQ(0.0f, fadingSource->volume);  // fades in again
    EXPECT_EQ(0.0f, fadingSource->gains[0]);
    // Attached without a fade-in, this source keeps its volume and gains and goes on at full
    // level.
    EXPECT_EQ(1.0f, steadySource->volume);
    EXPECT_EQ(0.75f, steadySource->gains[0]);
    EXPECT_EQ(0u, fadingSource->tap.writePos);
    EXPECT_EQ(0u, fadingSource->tap.wrapped);
    for (MixerSource* s : {fadingSource, steadySource}) {
        // An empty list would also have equal ends, so the null check is needed before the
        // equality can mean exactly one mark.
        ASSERT_NE(nullptr, s->marksNewest);  // one fresh mark
        EXPECT_EQ(s->marksOldest, s->marksNewest);
    }
}

}  // namespace

namespace {

// A playing mixer on the manual device that stalled for want of sources,
// then set to fill its cycles with silence: it produces as soon as it is
// asked, which on this device is at the next render unless the library asks
// for a refill sooner.
uint32_t StalledMixer(uint32_t flags)
{
    const uint32_t mixer = ORVA_Mixer_StreamCreate(44100, 2, flags | HOST_FLAG_FLOAT);
    EXPECT_NE(0u, ORVA_ChannelPlay(mixer, 0));
    // 441 stereo frames, 10 ms at 44100 Hz.
    std::vector<float> out(2 * 441);
    ORVA_DeviceRender(out.data(), static_cast<uint32_t>(out.size() * sizeof(float)));
    EXPECT_EQ(uint32_t(HOST_STATE_STALLED), ORVA_ChannelIsActive(mixer));
    // Set only after the stall, because a mixer that fills with silence from the start would have
    // had output for that render.
    MixerRecord(mixer)->flags |= MIXF_FILL;
    return mixer;
}

TEST_F(Attach, AStalledMixerWithRefillIsRefilledWhenASourceComesOrResumes)
{
    // One channel serves all rounds: it is not marked to be freed on exit, so it outlives each
    // removal and each mixer.
    const uint32_t channel = Numbered(2);
    for (bool refill : {true, false}) {
        SCOPED_TRACE(refill);
        uint32_t mixer = StalledMixer(refill ? MIXF_REFILL : 0);
        // The source is paused, so anything produced here is the silence of the fill, and it shows
        // that a refill was asked for.
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_PAUSED));
        // No render happens between the attach and this check, so a count above 0 can only come
        // from a refill the library asked for itself.
        EXPECT_EQ(refill, MixerRecord(mixer)->produced > 0);
        ORVA_Mixer_ChannelRemove(channel);
        ORVA_StreamFree(mixer);

        // A new stalled mixer for the second half, which tests the resume apart from the attach.
        mixer = StalledMixer(refill ? MIXF_REFILL : 0);
        MixerStream* record = MixerRecord(mixer);
        record->flags &= ~uint32_t(MIXF_REFILL);  // the attach alone refills nothing
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_PAUSED));
        ASSERT_EQ(0u, record->produced);
        // The refill flag is put back only now, so that clearing the pause below is the one event
        // that can trigger a refill.
        record->flags |= refill ? MIXF_REFILL : 0;
        ORVA_Mixer_ChannelFlags(channel, 0, SRCF_PAUSED);
        EXPECT_EQ(refill, record->produced > 0);
        ORVA_Mixer_ChannelRemove(channel);
        ORVA_StreamFree(mixer);
    }
}

}  // namespace

namespace {

TEST_F(Attach, AMixerFeedingAnotherIsANestedSource)
{
    const uint32_t outer = Mixer(2);
    const uint32_t inner = Mixer(2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_AUTO_END);
    const uint32_t plain = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(outer, inner, SRCF_TAP)) << "error " << ORVA_ErrorGetCode();
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(outer, plain, 0));
    // The nested bit marks a source that is itself a mixer; the plain channel below has only the
    // restart bit.
    EXPECT_EQ(uint32_t(SRCS_RESTART | SRCS_NESTED), FindSource(inner)->state);
    EXPECT_NE(nullptr, FindSource(inner)->tap.buffer);
    EXPECT_EQ(uint32_t(SRCS_RESTART), FindSource(plain)->state);

    // A mixer never reads itself, not even through others: outer reads inner,
    // which reads middle, which may not read outer.
    const uint32_t middle = Mixer(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(inner, middle, 0));
    EXPECT_EQ(0u, ORVA_Mixer_StreamAddChannel(middle, outer, 0));
    EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
    // The refused attach has not tied outer to any mixer.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetMixer(outer));
    // Nor through a split stream of itself or of a mixer reading it.
    for (uint32_t split : {ORVA_Split_StreamCreate(middle, HOST_FLAG_DECODING, nullptr),
                           ORVA_Split_StreamCreate(outer, HOST_FLAG_DECODING, nullptr)}) {
        SCOPED_TRACE(split);
        // Creating the split is allowed; the loop is refused only at the attach. For the split of
        // outer, the path would run from middle through the split, outer and inner back to middle.
        ASSERT_NE(0u, split) << "error " << ORVA_ErrorGetCode();
        EXPECT_EQ(0u, ORVA_Mixer_StreamAddChannel(middle, split, 0));
        EXPECT_EQ(HOST_ERR_BAD_HANDLE, ORVA_ErrorGetCode());
        ORVA_StreamFree(split);
    }
}

}  // namespace
