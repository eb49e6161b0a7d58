// Creating split streams: what is refused, and what a failure leaves behind.
#include <set>

#include <cstring>

#include "split_support.h"

namespace {

// Drives ORVA_Split_StreamCreate into refusals and failures, then checks three things: the zero
// handle, the error code, and what is left on the source. Bad handles and maps are passed in
// directly, while host refusals and exhausted memory come from replaced service table entries and
// an allocation countdown. The state left behind is read through SourceRecord and
// ORVA_Split_StreamGetSplits, which returns the number of splits when given no buffer. The error
// code is read right after the failing call, before another call can replace it.
constexpr uint32_t kRate = 44100;

TEST_F(SplitTest, CreationRefusesWhatCannotBeSplit)
{
    std::string path = WritePatternFile(kRate, 2, 1000);
    uint32_t source = OpenSource(path);
    // A negative entry ends a map. The source has channels 0 and 1, so 2 is the smallest entry
    // that must be refused.
    const int32_t pastLast[] = {0, 2, -1};
    const int32_t farPast[] = {INT32_MAX, -1};
    struct Case {
        const char* name;
        uint32_t handle;
        const int32_t* map;
        int32_t error;
    } cases[] = {
        {"no channel", 0, nullptr, HOST_ERR_BAD_HANDLE},
        {"unknown handle", 0x7FFF1234u, nullptr, HOST_ERR_BAD_HANDLE},
        {"map entry equal to the channel count", source, pastLast, HOST_ERR_BAD_PARAM},
        {"map entry far past the channels", source, farPast, HOST_ERR_BAD_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ORVA_Split_StreamCreate(c.handle, HOST_FLAG_DECODING, c.map), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), c.error);
    }
    // The refused maps leave the source's record, which a valid call reuses.
    SplitSource* record = SourceRecord(source);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source, nullptr, 0), 0u);
    // A valid split after the refusals must find the same record; a second record for one source
    // would mean a second ring reading from it.
    MakeSplit(source, HOST_FLAG_DECODING, {1});
    EXPECT_EQ(SourceRecord(source), record);
}

// The split asks for one format and the source has another; the source's must win. An expected
// format of 0 means neither the float nor the 8-bit flag, which is the 16-bit case.
TEST_F(SplitTest, SplitTakesItsSampleFormatFromTheSource)
{
    std::string path = WritePatternFile(kRate, 2, 1000);
    struct Case {
        uint32_t sourceFlags, splitFlags, expectedFormat;
    } cases[] = {
        {0, HOST_FLAG_FLOAT, 0},
        {HOST_FLAG_FLOAT, 0, HOST_FLAG_FLOAT},
        {HOST_FLAG_8BIT, HOST_FLAG_FLOAT, HOST_FLAG_8BIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceFlags);
        uint32_t split = MakeSplit(OpenSource(path, c.sourceFlags), HOST_FLAG_DECODING | c.splitFlags, {0});
        ORVA_CHANNELINFO info;
        ASSERT_NE(ORVA_ChannelGetInfo(split, &info), 0u);
        EXPECT_EQ(info.flags & (HOST_FLAG_FLOAT | HOST_FLAG_8BIT), c.expectedFormat);
        EXPECT_EQ(info.chans, 1u);
        EXPECT_EQ(info.freq, kRate);
    }
}

// Handles of the streams created through the host's service, kept by the
// override below.
std::vector<uint32_t> gCreatedStreams;
const HostServices* gRealHost;
// Passes the call on to the real host and notes the handle, so that a stream made just before a
// later allocation fails can still be looked up. gRealHost must be set before this function goes
// into the table.
uint32_t RecordingCreateStream(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user,
                               const ChannelHooks* hooks)
{
    uint32_t handle = gRealHost->svcCreateStream(freq, chans, flags, proc, user, hooks);
    gCreatedStreams.push_back(handle);
    return handle;
}

// Every allocation of a creation fails in turn: the creation fails with
// HOST_ERR_NO_MEMORY and leaves no host stream and no split; the source's
// record, once made, stays.
TEST_F(SplitTest, EachFailedAllocationFailsTheCreationCleanly)
{
    std::string path = WritePatternFile(kRate, 2, 1000);
    const int32_t map[] = {1, 0, -1};
    ServiceOverride services;
    gRealHost = services.original;
    services.table.svcCreateStream = RecordingCreateStream;
    struct Case {
        const char* name;
        uint32_t splitsBefore;
        int allocations;  // of a successful creation
    } cases[] = {
        {"first split of a source: record, ring, split, map, list", 0, 5},
        {"another split: split, map, list", 2, 3},
    };
    for (const Case& c : cases) {
        // Raises the number of allocations allowed to succeed until the creation works. The break
        // skips the increment, so allowed ends as the exact number needed: for a first split, 0 to
        // 4 fail and 5 succeeds. The limit of 20 stops the loop if creation never succeeds.
        SCOPED_TRACE(c.name);
        int allowed = 0;
        for (uint32_t split = 0; !split && allowed < 20; ++allowed) {
            SCOPED_TRACE(allowed);
            // A fresh source for each attempt, because a record left by a failed attempt would
            // lower the number of allocations the next one needs.
            uint32_t source = OpenSource(path);
            for (uint32_t i = 0; i < c.splitsBefore; ++i) MakeSplit(source);
            gCreatedStreams.clear();
            FailAllocationAfter(allowed);
            split = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, map);
            // Lifts the limit before the checks, so that they and the next attempt's setup run
            // with working allocations.
            FailAllocationAfter(-1);
            if (split) {
                EXPECT_EQ(ORVA_Split_StreamGetSplits(source, nullptr, 0), c.splitsBefore + 1);
                break;
            }
            EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NO_MEMORY);
            for (uint32_t stream : gCreatedStreams) {
                ORVA_CHANNELINFO info;
                EXPECT_EQ(ORVA_ChannelGetInfo(stream, &info), 0u) << "stream " << stream << " left behind";
            }
            // When the record's own allocation is the one that failed, there is no record and no
            // split list to count.
            if (SourceRecord(source)) {
                EXPECT_EQ(ORVA_Split_StreamGetSplits(source, nullptr, 0), c.splitsBefore);
            }
        }
        EXPECT_EQ(allowed, c.allocations);
    }
}

uint32_t RefusingCreateStream(uint32_t, uint32_t, uint32_t, ORVA_STREAMPROC*, void*, const ChannelHooks*)
{
    // Sets an error of the host's own, distinct from the split code's memory and parameter errors,
    // so the test can tell that it is passed on unchanged.
    gHost->svcSetError(HOST_ERR_BAD_FORMAT);
    return 0;
}

TEST_F(SplitTest, StreamRefusedByTheHostFailsWithTheHostsError)
{
    uint32_t source = OpenSource(WritePatternFile(kRate, 2, 1000));
    ServiceOverride services;
    services.table.svcCreateStream = RefusingCreateStream;
    const int32_t map[] = {0, -1};
    EXPECT_EQ(ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, map), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_FORMAT);
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source, nullptr, 0), 0u);
}

uint32_t NoDataProc(uint32_t, void*, uint32_t, void*) { return 0; }

// An empty map asks the host for a split of no channels: the host's answer
// to such a stream stands.
TEST_F(SplitTest, EmptyMapAsksForAStreamOfNoChannels)
{
    uint32_t source = OpenSource(WritePatternFile(kRate, 2, 1000));
    // Asks the host directly first and takes its error code as the expected one, so the test does
    // not fix which error the host chooses.
    uint32_t plain = ORVA_StreamCreate(kRate, 0, HOST_FLAG_DECODING, NoDataProc, nullptr);
    int32_t hostsAnswer = ORVA_ErrorGetCode();
    ASSERT_EQ(plain, 0u) << "this host takes streams of no channels";
    const int32_t empty[] = {-5};
    EXPECT_EQ(ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, empty), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), hostsAnswer);
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source, nullptr, 0), 0u);
}

// A ring too long for the ring's signed 32-bit distances (a minute of a
// 16-channel float source at 1 MHz) is refused, not cut to its low bits.
uint32_t SilenceProc(uint32_t, void* buffer, uint32_t length, void*)
{
    std::memset(buffer, 0, length);
    return length;
}

TEST_F(SplitTest, ARingTooLongForItsPositionsIsRefused)
{
    // The ring would need 60 s * 1,000,000 frames * 64 bytes = 3,840,000,000 bytes. That fits an
    // unsigned 32-bit size but is above 2,147,483,647, the largest signed distance.
    SetRingMs(CFG_MAX_LENGTH);
    const uint32_t source = ORVA_StreamCreate(1000000, 16, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, SilenceProc, nullptr);
    ASSERT_NE(source, 0u);
    opened_.push_back(source);
    EXPECT_EQ(ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NO_MEMORY);
    EXPECT_EQ(SourceRecord(source), nullptr);
}

}  // namespace
