// Syncs on the sources of decoding mixers: every sync fires while the mixer
// is read, MSYNC_OFFSET callbacks learn where in the buffer the event is.
#include <gtest/gtest.h>

#include <vector>

#include "test_files.h"
#include "timeline_fixture.h"

namespace {

using SyncTest = TimelineTest;

// Collects, in output frames from the mixer's start, where MSYNC_OFFSET
// callbacks place their events: base is set before each read to the frames
// read so far.
struct PlacementLog {
    uint64_t base = 0;
    uint32_t frameBytes = 4;
    std::vector<uint64_t> frames;
    std::vector<uint32_t> data;
};

void LogPlacement(uint32_t, uint32_t, uint32_t data, void* user, uint64_t offset)
{
    auto* log = static_cast<PlacementLog*>(user);
    log->frames.push_back(log->base + offset / log->frameBytes);
    log->data.push_back(data);
}

TEST_F(SyncTest, RefusalsAndTheirCodes)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    TestChannel& loose = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    SyncLog log;
    struct Refusal {
        const char* name;
        uint32_t handle;
        uint32_t type;
        ORVA_SYNCPROC* proc;
        int32_t error;
    };
    const Refusal refusals[] = {
        {"no handle", 0, HOST_SYNC_END, LogSync, HOST_ERR_BAD_HANDLE},
        {"the mixer", mixer, HOST_SYNC_END, LogSync, HOST_ERR_BAD_HANDLE},
        {"not a source", loose.handle, HOST_SYNC_END, LogSync, HOST_ERR_BAD_HANDLE},
        {"position argument", source.handle, HOST_SYNC_POS | HOST_SYNC_POSARG, LogSync, HOST_ERR_UNAVAILABLE},
        {"freed", source.handle, HOST_SYNC_FREED, LogSync, HOST_ERR_UNAVAILABLE},
        {"freed, once", source.handle, HOST_SYNC_FREED | HOST_SYNC_ONCE, LogSync, HOST_ERR_UNAVAILABLE},
        {"unknown type", source.handle, 99, LogSync, HOST_ERR_BAD_TYPE},
        {"no callback", source.handle, HOST_SYNC_END, nullptr, HOST_ERR_BAD_PARAM},
        {"no callback, library type", source.handle, MSYNC_ENV_NODE, nullptr, HOST_ERR_BAD_PARAM},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ORVA_Mixer_ChannelSetSync(r.handle, r.type, 0, r.proc, &log), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), r.error);
    }
    const uint32_t sync = ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_END, 0, LogSync, &log);
    ASSERT_NE(sync, 0u);
    EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(source.handle, sync + 1000), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(loose.handle, sync), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(source.handle, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(source.handle, sync), 1u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(source.handle, sync), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    // Nothing left on the channel: a refused or removed sync never fires.
    std::vector<float> out;
    source.frames = 100;
    Read(mixer, 2, 1024, out);
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(SyncTest, NodeEventsByEnvelopeTypeAndEndOnce)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    SyncLog volumeNodes, allNodes, ends, volumeEnds;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE, ENV_VOLUME, LogSync, &volumeNodes));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_NODE, 0, LogSync, &allNodes));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_END, 0, LogSync, &ends));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, MSYNC_ENV_END, ENV_VOLUME, LogSync, &volumeEnds));
    const EnvelopeNode volume[] = {{0, 1.0f, 0}, {100 * 4, 0.5f, 0}, {300 * 4, 0.5f, 0}};
    const EnvelopeNode pan[] = {{200 * 4, 0.5f, 0}, {400 * 4, 0.0f, 0}};
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, volume, 3));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_PANNING | ENV_REPEAT, pan, 2));
    ReadFrames(mixer, 1, 1000, 256);

    std::vector<uint32_t> data;
    for (const SyncCall& c : volumeNodes.calls) data.push_back(c.data);
    EXPECT_EQ(data, (std::vector<uint32_t>{1 * 65536 + 2, 2 * 65536 + 2}));
    data.clear();
    for (const SyncCall& c : allNodes.calls) data.push_back(c.data);
    // Pan nodes at 200 and 400, round after round (the last passed before
    // each wrap is node 1); volume nodes at 100 and 300.
    EXPECT_EQ(data, (std::vector<uint32_t>{65536 + 2, 3, 2 * 65536 + 2, 65536 + 3, 3, 65536 + 3, 3}));
    ASSERT_EQ(ends.calls.size(), 1u);  // the looping pan envelope never ends
    EXPECT_EQ(ends.calls[0].data, uint32_t(ENV_VOLUME));
    EXPECT_EQ(volumeEnds.calls.size(), 1u);
    EXPECT_EQ(ends.calls[0].channel, source.handle);
}

TEST_F(SyncTest, OneTimeSyncFiresOnceAndIsGone)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    for (uint32_t type : {uint32_t(HOST_SYNC_POS), uint32_t(MSYNC_ENV_NODE)}) {
        SCOPED_TRACE(type);
        SyncLog log;
        const uint32_t sync = ORVA_Mixer_ChannelSetSync(source.handle, type | HOST_SYNC_ONCE, type == HOST_SYNC_POS ? 100 * 4 : 0, LogSync, &log);
        ASSERT_NE(sync, 0u);
        const EnvelopeNode nodes[] = {{100 * 4, 1.0f, 0}, {200 * 4, 1.0f, 0}};
        ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_VOLUME, nodes, 2));
        ReadFrames(mixer, 1, 1000, 50);
        EXPECT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(ORVA_Mixer_ChannelRemoveSync(source.handle, sync), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
}

// The host syncs behind a mixer sync belong to the library: guessing their
// ids with the host's own remove must not take them away.
TEST_F(SyncTest, TheApplicationCannotRemoveTheLibrarysSyncsOnASource)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    SyncLog log;
    const uint32_t sync = ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_POS, 300 * 4, LogSync, &log);
    ASSERT_NE(sync, 0u);
    for (uint32_t guess = 1; guess < sync + 64; ++guess) {
        EXPECT_EQ(ORVA_ChannelRemoveSync(source.handle, guess), 0u) << guess;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    ReadFrames(mixer, 1, 1000, 50);
    EXPECT_EQ(log.calls.size(), 1u);
    EXPECT_TRUE(ORVA_Mixer_ChannelRemoveSync(source.handle, sync));
}

TEST_F(SyncTest, StallAndResumeOnce)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& source = Channel(1, Constant);
    source.available = 1500;
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, 0));
    PlacementLog log;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_STALLED | MSYNC_OFFSET, 0, OffsetProc(LogPlacement), &log));
    std::vector<float> out;
    for (int read = 0; read < 4; ++read, log.base += 1000) Read(mixer, 1, 1000, out);
    source.available = UINT64_MAX;
    for (int read = 0; read < 2; ++read, log.base += 1000) Read(mixer, 1, 1000, out);
    // Stalled where the data ran out (frame 500 of the second read), resumed
    // at the start of the first read that got data again; reads without any
    // data produce nothing and count no output frames.
    EXPECT_EQ(log.data, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(log.frames, (std::vector<uint64_t>{1500, 4000}));
}

TEST_F(SyncTest, OffsetIsTheEventsPlaceInTheBuffer)
{
    const uint32_t mixer = Mixer(2);
    TestChannel& source = Channel(2, Constant);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannelEx(mixer, source.handle, 0, 1000 * 8, 0));
    PlacementLog log;
    log.frameBytes = 8;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_POS | MSYNC_OFFSET, 300 * 8, OffsetProc(LogPlacement), &log));
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_POS | MSYNC_OFFSET, 5000 * 8, OffsetProc(LogPlacement), &log));
    for (int read = 0; read < 3; ++read, log.base += 4096) ReadFrames(mixer, 2, 4096);
    EXPECT_EQ(log.frames, (std::vector<uint64_t>{1300, 6000}));
}

// Where a MSYNC_OFFSET callback places an event met while reading the
// source, against where the impulse at that source frame is heard.
struct Placement {
    const char* name;
    uint32_t sourceRate;
    float rate;          // the source's rate attribute; 0 = its own
    bool slope;          // a rate envelope from 1.0 to 2.0 over 48000 frames
    uint32_t firstRead;  // frames; then the volume changes (a ramp block) and reads of readFrames follow
    uint32_t readFrames;
    uint64_t event;      // the source frame of the impulse and the sync
    bool direct;         // exactly at the peak, not just within a frame
};

TEST_F(SyncTest, EventsArePlacedWhereTheyAreHeard)
{
    const Placement rows[] = {
        {"1:1, first block", 48000, 0, false, 48000, 48000, 20000, true},
        {"1:1, second block", 48000, 0, false, 48000, 48000, 40000, true},
        {"96 kHz, first block", 96000, 0, false, 48000, 48000, 30000, false},
        {"96 kHz, third block", 96000, 0, false, 48000, 48000, 70000, false},
        {"44.1 kHz, ramp block", 44100, 0, false, 1024, 4096, 1100, false},
        {"44.1 kHz, after the ramp", 44100, 0, false, 1024, 4096, 1500, false},
        {"half speed, ramp block", 48000, 24000, false, 1024, 4096, 560, false},
        {"half speed, after the ramp", 48000, 24000, false, 1024, 4096, 800, false},
        {"sloping rate", 48000, 0, true, 48000, 48000, 30000, false},
        {"sloping rate, far", 48000, 0, true, 48000, 48000, 60000, false},
    };
    for (const Placement& row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t mixer = Mixer(1, MIXF_POSITION_HISTORY, 48000);
        TestChannel& source = Channel(1, Impulse(row.event), row.sourceRate);
        ASSERT_TRUE(ORVA_ChannelSetAttribute(source.handle, HOST_ATTR_RESAMPLE_QUALITY, 4));  // 64 taps
        if (row.rate) {
            ASSERT_TRUE(ORVA_ChannelSetAttribute(source.handle, HOST_ATTR_RATE, row.rate));
        }
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, source.handle, SRCF_NO_FADE_IN));
        if (row.slope) {
            const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {48000 * 4, 2.0f, 0}};
            ASSERT_TRUE(ORVA_Mixer_ChannelSetEnvelope(source.handle, ENV_RATE, nodes, 2));
        }
        PlacementLog log;
        ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(source.handle, HOST_SYNC_POS | MSYNC_OFFSET, row.event * 4,
                                              OffsetProc(LogPlacement), &log));
        std::vector<float> out = ReadFrames(mixer, 1, row.firstRead, row.firstRead);
        log.base = row.firstRead;
        ASSERT_TRUE(ORVA_ChannelSetAttribute(source.handle, HOST_ATTR_VOLUME, 0.5f));
        const std::vector<float> more = ReadFrames(mixer, 1, row.readFrames, row.readFrames);
        out.insert(out.end(), more.begin(), more.end());
        ASSERT_EQ(log.frames.size(), 1u);
        const uint64_t heard = PeakOf(out);
        if (row.direct) {
            EXPECT_EQ(log.frames[0], heard);
        } else {
            EXPECT_NEAR(double(log.frames[0]), double(heard), 1.0);
        }
    }
}

// A position sync on a looping file: each round's event is placed at the
// round's start, also when a read goes round the loop point.
TEST_F(SyncTest, LoopingSourceEventsFollowTheLoop)
{
    TempDir dir;
    std::vector<float> samples(30000, 0.0f);
    samples[0] = 1.0f;
    const std::string path = dir.File("loop.wav");
    ASSERT_TRUE(WriteTestFile(path, TestFormat::WavFloat, 48000, 1, samples));
    const uint32_t file = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0,
                                                HOST_FLAG_DECODING | HOST_FLAG_FLOAT | HOST_FLAG_LOOP);
    ASSERT_NE(file, 0u);
    const uint32_t mixer = Mixer(1, MIXF_POSITION_HISTORY, 48000);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, file, SRCF_NO_FADE_IN | SRCF_FREE_ON_EXIT));
    PlacementLog log;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(file, HOST_SYNC_POS | MSYNC_OFFSET, 0, OffsetProc(LogPlacement), &log));
    std::vector<float> out;
    for (int read = 0; read < 16; ++read, log.base += 4096) Read(mixer, 1, 4096, out);
    EXPECT_EQ(log.frames, (std::vector<uint64_t>{0, 30000, 60000}));
}

}  // namespace

namespace {

// A split stream as a mixer's source: its syncs watch its source channel,
// and the mixer still places their events where they are heard.
TEST_F(SyncTest, SplitSourceEventsArePlaced)
{
    const uint32_t mixer = Mixer(1);
    TestChannel& channel = Channel(1, Impulse(3000));
    const uint32_t split = ORVA_Split_StreamCreate(channel.handle, HOST_FLAG_DECODING, nullptr);
    ASSERT_NE(split, 0u);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannelEx(mixer, split, SRCF_NO_FADE_IN, 500 * 4, 0));
    PlacementLog log;
    ASSERT_TRUE(ORVA_Mixer_ChannelSetSync(split, HOST_SYNC_POS | MSYNC_OFFSET, 3000 * 4, OffsetProc(LogPlacement), &log));
    std::vector<float> out;
    for (int read = 0; read < 4; ++read, log.base += 1024) {
        std::vector<float> part;
        Read(mixer, 1, 1024, part);
        out.insert(out.end(), part.begin(), part.end());
    }
    ASSERT_EQ(log.frames.size(), 1u);
    EXPECT_EQ(log.frames[0], PeakOf(out));
    EXPECT_EQ(log.frames[0], 3500u);
    ORVA_StreamFree(split);
}

}  // namespace
