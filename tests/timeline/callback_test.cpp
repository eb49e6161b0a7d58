// Callbacks that call back in from inside the mixer's cycle: they free or
// rewind the mixer, move, remove or free their source, set and remove syncs.
#include <gtest/gtest.h>

#include <vector>

#include "test_files.h"
#include "timeline_fixture.h"

namespace {

using CallbackTest = TimelineTest;

// Carries the mixer into a callback and its outcome back, as the callback cannot return a value.
// It must outlive the read that fires the sync.
struct MixerAction {
    uint32_t mixer = 0;
    // Starts at 99 because the calls return 0 or 1, so a callback that never ran cannot pass for
    // either.
    uint32_t result = 99;
    int32_t error = 0;
    int calls = 0;
};

void FreeTheMixer(uint32_t, uint32_t, uint32_t, void* user)
{
    auto* a = static_cast<MixerAction*>(user);
    ++a->calls;
    a->result = ORVA_StreamFree(a->mixer);
    // Read inside the callback, before a later call on this thread can replace the code.
    a->error = ORVA_ErrorGetCode();
}

void RewindTheMixer(uint32_t, uint32_t, uint32_t, void* user)
{
    auto* a = static_cast<MixerAction*>(user);
    ++a->calls;
    a->result = ORVA_ChannelSetPosition(a->mixer, 0, HOST_POS_BYTES);
    a->error = ORVA_ErrorGetCode();
}

TEST_F(CallbackTest, CallbackFreesItsMixerDuringTheRead)
{
    const uint32_t mixer = ORVA_Mixer_StreamCreate(44100, 1, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    TestChannel& first = Channel(1, Constant);
    TestChannel& second = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, first.handle, 0));
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, second.handle, 0));
    MixerAction action{mixer};
    // The position is in bytes: 100 * 4 is frame 100 of a mono float source, well inside the 1024
    // frames read.
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(first.handle, HOST_SYNC_POS | HOST_SYNC_IMMEDIATE, 100 * 4, FreeTheMixer, &action));
    SyncLog later;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(second.handle, MSYNC_ENV_NODE, 0, LogSync, &later));
    // This node, at frame 10, lies earlier than the sync that frees the mixer, at frame 100. Its
    // callback must still not arrive, as the first source's sync has taken the mixer away by then.
    const EnvelopeNode nodes[] = {{10 * 4, 1.0f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(second.handle, ENV_VOLUME, nodes, 1));
    std::vector<float> out(1024);
    // The return value is left unchecked. What counts is that the read comes back although its
    // mixer was freed halfway through.
    ORVA_ChannelGetData(mixer, out.data(), 4096);
    EXPECT_EQ(action.calls, 1);
    EXPECT_EQ(action.result, 1u);
    // Nothing more is delivered for a mixer that is gone; its sources were
    // released with it and are no mixer's sources any more.
    EXPECT_TRUE(later.calls.empty());
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(first.handle), 0u);
    EXPECT_EQ(ORVA_Mixer_ChannelGetMixer(second.handle), 0u);
    EXPECT_EQ(MixerRecord(mixer), nullptr);
    EXPECT_EQ(ORVA_ChannelGetData(mixer, out.data(), 4096), UINT32_MAX);
}

TEST_F(CallbackTest, CallbackCannotRewindItsMixerDuringTheRead)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    // 1500 frames end inside the 4096 read, so the end sync fires while the mixer is mid-cycle.
    source.frames = 1500;
    TestChannel& other = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, SRCF_FREE_ON_EXIT));
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, other.handle, 0));
    MixerAction action{mixer};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_END, 0, RewindTheMixer, &action));
    std::vector<float> out;
    ReadFrames(mixer, 1, 4096, 1024);
    EXPECT_EQ(action.calls, 1);
    // Rewinding mid-read is refused and changes nothing, which the position of 4096 frames below
    // confirms. Freeing, by contrast, is allowed from a callback.
    EXPECT_EQ(action.result, 0u);
    EXPECT_EQ(action.error, HOST_ERR_UNAVAILABLE);
    EXPECT_EQ(ORVA_ChannelGetPosition(mixer, HOST_POS_BYTES), 4096u * 4);
    // After the read it may.
    EXPECT_EQ(ORVA_ChannelSetPosition(mixer, 0, HOST_POS_BYTES), 1u);
    // The ended source left through SRCF_FREE_ON_EXIT, and rewinding the mixer does not bring it
    // back.
    EXPECT_EQ(SourceOrder(mixer), std::vector<uint32_t>{other.handle});
}

// "Loop back at X": a callback during the source's own read moves it. The
// block it is in is mixed as read; from the block's end on the output is
// that of the source freshly started at the new position.
struct Seek {
    uint32_t source = 0;
    uint64_t to = 0;
    int read = -1;   // the read in which it was called
    int* reading = nullptr;
};

void SeekBack(uint32_t, uint32_t, uint32_t, void* user)
{
    auto* s = static_cast<Seek*>(user);
    // Notes the number of the read in progress, since the test needs to know in which block the
    // move happened.
    s->read = *s->reading;
    // Without the no-fade flag the first samples after the move would be ramped and could not
    // match the reference sample for sample.
    EXPECT_TRUE(ORVA_Mixer_ChannelSetPosition(s->source, s->to, HOST_POS_BYTES | HOST_POS_NO_FADE_IN));
}

TEST_F(CallbackTest, SourceMovedFromItsOwnSyncGoesOnCleanly)
{
    TempDir dir;
    const std::vector<float> samples = TestSignal(20000, 1);
    const std::string path = dir.File("seek.wav");
    ASSERT_TRUE(WriteTestFile(path, TestFormat::WavFloat, 44100, 1, samples));
    auto open = [&] {
        const uint32_t file = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
        EXPECT_NE(file, 0u);
        EXPECT_TRUE(ORVA_ChannelSetAttribute(file, HOST_ATTR_RESAMPLE_QUALITY, 1));  // 8 taps
        return file;
    };
    // The second rate differs from the file's, so resampling is involved and any history kept from
    // before the move would show in the output.
    for (uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const uint32_t reference = Mixer(1, 0, rate);
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(reference, open(), SRCF_NO_FADE_IN | SRCF_FREE_ON_EXIT));
        // The reference is the start of the file played by a fresh source. The moved source must
        // repeat these 8192 frames exactly.
        const std::vector<float> fresh = ReadFrames(reference, 1, 8192);

        const uint32_t mixer = Mixer(1, 0, rate);
        const uint32_t file = open();
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, file, SRCF_NO_FADE_IN | SRCF_FREE_ON_EXIT));
        int reading = 0;
        Seek seek{file, 0, -1, &reading};
        // Frame 4000 falls in the first read at 44100 Hz. At 48000 Hz a read of 4096 uses only
        // about 3763 source frames, so it falls in the second.
        ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(file, HOST_SYNC_POS | HOST_SYNC_ONCE, 4000 * 4, SeekBack, &seek));
        std::vector<float> out, part;
        // Six reads give 24576 frames. With the move in read 0 or 1, that leaves the 8192 needed
        // for the comparison.
        for (; reading < 6; ++reading) {
            Read(mixer, 1, 4096, part);
            out.insert(out.end(), part.begin(), part.end());
            EXPECT_LE(ORVA_Mixer_ChannelGetPosition(file, HOST_POS_BYTES), 20000u * 4);
        }
        ASSERT_GE(seek.read, 0);
        // A move in read 0 shows from output frame 4096 on, one in read 1 from frame 8192 on.
        const size_t jump = size_t(seek.read + 1) * 4096;  // each read is one block
        for (size_t i = 0; i < 8192; ++i) ASSERT_EQ(out[jump + i], fresh[i]) << i;
    }
}

// A one-time node sync that sets the next one from its callback: one call
// per node, never two for one event.
struct Rearm {
    uint32_t source = 0;
    std::vector<uint32_t> data;
};

void RearmNodeSync(uint32_t, uint32_t, uint32_t data, void* user)
{
    auto* r = static_cast<Rearm*>(user);
    r->data.push_back(data);
    // Set from inside the callback for the current event. The new sync must wait for the next
    // node, or it would fire for this one again and never stop.
    EXPECT_TRUE(ORVA_Mixer_ChannelSetSync(r->source, MSYNC_ENV_NODE | HOST_SYNC_ONCE, 0, RearmNodeSync, r));
}

void RemoveOwnSync(uint32_t sync, uint32_t channel, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
    // Expected to succeed for a one-time sync as well, so such a sync still exists while its own
    // callback runs.
    EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(channel, sync), 1u);
}

void RemoveOwnSource(uint32_t, uint32_t channel, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
    EXPECT_EQ(ORVA_Mixer_ChannelRemove(channel), 1u);
}

void FreeOwnSource(uint32_t, uint32_t channel, uint32_t, void* user)
{
    ++*static_cast<int*>(user);
    EXPECT_EQ(ORVA_StreamFree(channel), 1u);
}

TEST_F(CallbackTest, WalksDeliverEachEventOnceToTheSyncsThatExisted)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    Rearm rearm{source.handle, {}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE | HOST_SYNC_ONCE, 0, RearmNodeSync, &rearm));
    int removed = 0;
    // One of these two syncs would go after its first call anyway, the other only because it
    // removes itself. Each adds exactly one to the shared counter.
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE | HOST_SYNC_ONCE, 0, RemoveOwnSync, &removed));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE, 0, RemoveOwnSync, &removed));
    const EnvelopeNode nodes[] = {{100 * 4, 1.0f, 0}, {200 * 4, 1.0f, 0}, {300 * 4, 1.0f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 3));
    ReadFrames(mixer, 1, 1000, 1000);
    // The high word counts the nodes 0, 1 and 2, while the low word stays the same for the volume
    // envelope. A repeated entry would mean an event reached a sync set during its own delivery.
    EXPECT_EQ(rearm.data, (std::vector<uint32_t>{2, 65536 + 2, 2 * 65536 + 2}));
    EXPECT_EQ(removed, 2);
}

TEST_F(CallbackTest, SourceRemovedOrFreedByItsCallbackHearsNoMore)
{
    // Removing and freeing the source must look the same to the other syncs, so both run through
    // the same checks.
    for (ORVA_SYNCPROC* proc : {RemoveOwnSource, FreeOwnSource}) {
        const uint32_t mixer = Mixer(1);
        TestChannel& source = Channel(1, Constant);
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
        int calls = 0;
        SyncLog after;
        ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE, 0, proc, &calls));
        // Set after the sync that takes the source away and due at the same node, yet it must not
        // be called.
        ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE, 0, LogSync, &after));
        ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_STALLED, 0, LogSync, &after));
        const EnvelopeNode nodes[] = {{100 * 4, 1.0f, 0}, {200 * 4, 1.0f, 0}};
        ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 2));
        std::vector<float> out;
        // The read ends with the block in which the source left.
        EXPECT_EQ(Read(mixer, 1, 1000, out), 100u * 4);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(after.calls.empty());
        EXPECT_TRUE(SourceOrder(mixer).empty());
    }
}

}  // namespace
