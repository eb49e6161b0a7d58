// Syncs set on a split are watched on its source and fire when the split's
// own output reaches the event.
#include <map>
#include <mutex>

#include "split_support.h"

namespace {

constexpr uint32_t kRate = 44100;

struct Call {
    uint32_t sync, channel, data;
};

struct Recorder {
    std::mutex m;
    std::vector<Call> calls;
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m);
        return calls.size();
    }
};

void RecordSync(uint32_t sync, uint32_t channel, uint32_t data, void* user)
{
    auto* recorder = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> lock(recorder->m);
    recorder->calls.push_back({sync, channel, data});
}

class SplitSyncTest : public SplitTest {
protected:
    void SetUp() override
    {
        SplitTest::SetUp();
        OpenPatternSource(kRate);
    }
    // Reads the split in steps of step bytes until it has delivered upTo
    // bytes in all.
    void ReadUpTo(uint32_t split, uint64_t upTo, uint32_t step = 400)
    {
        while (delivered_[split] < upTo) {
            uint32_t n = uint32_t(std::min<uint64_t>(step, upTo - delivered_[split]));
            Bytes part = ReadSome(split, n);
            ASSERT_FALSE(part.empty());
            delivered_[split] += part.size();
        }
    }
    std::map<uint32_t, uint64_t> delivered_;
    Recorder recorder_;
};

TEST_F(SplitSyncTest, PositionSyncFiresWhenTheSplitsOutputReachesTheEvent)
{
    const uint64_t event = 40000;  // source bytes
    struct Case {
        const char* name;
        std::vector<int32_t> map;
        bool otherReadsFirst;  // the event is met by another split's read
    } cases[] = {
        {"full split, met by another split", {}, true},
        {"mono split, met by another split", {1}, true},
        {"mono split, met by its own read", {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t source = OpenSource(path_);
        uint32_t watched = MakeSplit(source, HOST_FLAG_DECODING, c.map);
        uint32_t other = MakeSplit(source);
        Recorder recorder;
        uint32_t sync = ORVA_ChannelSetSync(watched, HOST_SYNC_POS, event, RecordSync, &recorder);
        ASSERT_NE(sync, 0u) << ORVA_ErrorGetCode();
        uint64_t eventInSplit = event * (c.map.empty() ? 2 : c.map.size()) / 2;
        if (c.otherReadsFirst) {
            ReadUpTo(other, 3 * event);
            EXPECT_EQ(recorder.Count(), 0u);
        }
        ReadUpTo(watched, eventInSplit - 4);
        EXPECT_EQ(recorder.Count(), 0u);
        ReadUpTo(watched, eventInSplit + 400);
        ASSERT_EQ(recorder.Count(), 1u);
        EXPECT_EQ(recorder.calls[0].sync, sync);
        EXPECT_EQ(recorder.calls[0].channel, watched);
    }
}

TEST_F(SplitSyncTest, EndSyncFiresAfterTheSplitDeliveredEverything)
{
    uint32_t watched = MakeSplit(source_, HOST_FLAG_DECODING, {1});
    uint32_t other = MakeSplit(source_);
    ASSERT_NE(ORVA_ChannelSetSync(watched, HOST_SYNC_END, 0, RecordSync, &recorder_), 0u);
    ReadToEnd(other, 8192);
    ReadUpTo(watched, kRate * 2 - 400);
    EXPECT_EQ(recorder_.Count(), 0u);
    ReadToEnd(watched, 8192);
    EXPECT_EQ(recorder_.Count(), 1u);
}

TEST_F(SplitSyncTest, RemovedSyncAndFreedSplitsSyncsNeverFire)
{
    uint32_t removed = MakeSplit(source_);
    uint32_t freed = MakeSplit(source_);
    uint32_t reader = MakeSplit(source_);
    uint32_t sync = ORVA_ChannelSetSync(removed, HOST_SYNC_POS, 8000, RecordSync, &recorder_);
    ASSERT_NE(sync, 0u);
    ASSERT_NE(ORVA_ChannelSetSync(freed, HOST_SYNC_POS, 8000, RecordSync, &recorder_), 0u);
    EXPECT_NE(ORVA_ChannelRemoveSync(removed, sync), 0u);
    EXPECT_EQ(SplitRecord(removed)->syncs[0], nullptr);
    ORVA_StreamFree(freed);
    // The reader meets both events on the source: nothing is left to fire.
    ReadUpTo(reader, 20000);
    ReadUpTo(removed, 20000);
    EXPECT_EQ(recorder_.Count(), 0u);
    // The freed slot is reused.
    ASSERT_NE(ORVA_ChannelSetSync(removed, HOST_SYNC_POS, 30000, RecordSync, &recorder_), 0u);
    EXPECT_EQ(SplitRecord(removed)->syncSlots, 1u);
}

TEST_F(SplitSyncTest, SyncRefusedByTheSourceLeavesNoTrace)
{
    uint32_t split = MakeSplit(source_);
    const uint32_t unknownType = 0x7777;
    EXPECT_EQ(ORVA_ChannelSetSync(split, unknownType, 0, RecordSync, &recorder_), 0u);
    EXPECT_NE(ORVA_ErrorGetCode(), HOST_ERR_OK);
    SplitStream* record = SplitRecord(split);
    for (uint32_t i = 0; i < record->syncSlots; ++i) EXPECT_EQ(record->syncs[i], nullptr);
    ReadUpTo(split, 20000);
    EXPECT_EQ(recorder_.Count(), 0u);
}

uint32_t RefusingAddPlaybackCallback(uint32_t, uint32_t, ORVA_SYNCPROC*, void*)
{
    gHost->svcSetError(HOST_ERR_OTHER);
    return 0;
}

TEST_F(SplitSyncTest, FailedPlaybackCallbackFailsTheSyncBeforeTheSourceIsTouched)
{
    uint32_t split = MakeSplit(source_);
    uint32_t reader = MakeSplit(source_);
    {
        ServiceOverride services;
        services.table.svcAddPlaybackCallback = RefusingAddPlaybackCallback;
        EXPECT_EQ(SplitOnSetSync(SplitRecord(split), HOST_SYNC_POS, 4000, RecordSync, &recorder_), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OTHER);
    }
    SplitStream* record = SplitRecord(split);
    for (uint32_t i = 0; i < record->syncSlots; ++i) EXPECT_EQ(record->syncs[i], nullptr);
    // No sync on the source refers to a freed record (the address checker
    // watches this read, which meets the event).
    ReadUpTo(reader, 20000);
    ReadUpTo(split, 20000);
    EXPECT_EQ(recorder_.Count(), 0u);
}

// The library's own syncs (the source's release, the forwarding of split
// syncs) are out of the application's reach: removing ids it never got
// fails and takes nothing away, so freeing the source still frees its
// splits, and a split's sync still fires. A split refuses the removal of a
// sync it never issued.
TEST_F(SplitSyncTest, RemovalsOfIdsNeverIssuedFailAndLeaveTheLibrarysSyncs)
{
    uint32_t split = MakeSplit(source_);
    uint32_t withSync = MakeSplit(source_);
    uint32_t sync = ORVA_ChannelSetSync(withSync, HOST_SYNC_POS, 8000, RecordSync, &recorder_);
    ASSERT_NE(sync, 0u);
    // Ids are issued in order: every id up to the latest one and beyond.
    for (uint32_t id = 1; id < sync + 64; ++id) {
        EXPECT_EQ(ORVA_ChannelRemoveSync(source_, id), 0u) << id;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        if (id == sync) continue;
        EXPECT_EQ(ORVA_ChannelRemoveSync(split, id), 0u) << id;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    ReadUpTo(withSync, 20000);
    EXPECT_EQ(recorder_.Count(), 1u);
    ASSERT_EQ(ORVA_StreamFree(source_), 1u);
    source_ = 0;
    for (uint32_t freed : {split, withSync}) {
        ORVA_CHANNELINFO info;
        EXPECT_EQ(ORVA_ChannelGetInfo(freed, &info), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
}

}  // namespace
