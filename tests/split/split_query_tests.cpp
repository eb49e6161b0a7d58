// What splits report (siblings, source, buffered data, length, position,
// information) and how they are reset and sought.
#include "split_support.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kFrame = 4;  // 16-bit stereo

// The fixture decodes the pattern file once on a channel of its own into reference_ and then opens
// it again as source_, so the expected bytes never pass through a split.
class SplitQueryTest : public SplitTest {
protected:
    void SetUp() override
    {
        // The base class goes first: it resets the ring length and turns forced allocation
        // failures off, and both must hold before a source is opened.
        SplitTest::SetUp();
        OpenPatternSource(3 * kRate);
    }
};

TEST_F(SplitQueryTest, SplitsAreListedInCreationOrder)
{
    // Declarators in one declaration are evaluated left to right, so a, b and c really are created
    // in that order.
    uint32_t a = MakeSplit(source_), b = MakeSplit(source_), c = MakeSplit(source_);
    uint32_t handles[4] = {};
    // Room for 0 handles asks for the total, 3, and leaves the array alone; room for 2 gives the
    // number written, 2.
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source_, handles, 0), 3u);
    EXPECT_EQ(handles[0], 0u);
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source_, handles, 2), 2u);
    EXPECT_EQ(handles[0], a);
    EXPECT_EQ(handles[1], b);
    EXPECT_EQ(handles[2], 0u);
    ORVA_StreamFree(b);
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source_, handles, 4), 2u);
    EXPECT_EQ(handles[0], a);
    EXPECT_EQ(handles[1], c);
    for (uint32_t split : {a, c}) {
        EXPECT_EQ(ORVA_Split_StreamGetSource(split), source_);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    }
    ORVA_StreamFree(a);
    ORVA_StreamFree(c);
    // A source whose splits are all gone is still a valid source: the count is 0 with no error,
    // while a refused handle gives UINT32_MAX.
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source_, handles, 4), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
}

TEST_F(SplitQueryTest, QueriesRefuseHandlesOfTheWrongKind)
{
    uint32_t split = MakeSplit(source_);
    uint32_t freed = MakeSplit(source_);
    ORVA_StreamFree(freed);
    uint32_t handles[2];
    // A split is a live handle but not a source, so it is refused here just like a freed or
    // unknown one.
    for (uint32_t handle : {0u, split, freed, 0x7FFF1234u}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(ORVA_Split_StreamGetSplits(handle, handles, 2), UINT32_MAX);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    for (uint32_t handle : {0u, source_, freed, 0x7FFF1234u}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(ORVA_Split_StreamGetSource(handle), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    for (uint32_t handle : {0u, freed, 0x7FFF1234u}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(ORVA_Split_StreamGetAvailable(handle), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source_, nullptr, 2), UINT32_MAX);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
}

TEST_F(SplitQueryTest, AvailableCountsBufferedSourceBytes)
{
    uint32_t reader = MakeSplit(source_);
    uint32_t mono = MakeSplit(source_, HOST_FLAG_DECODING, {0});
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(source_), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    ReadSome(reader, 4000);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(source_), 4000u);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(reader), 0u);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(mono), 4000u);  // source bytes, not the split's
    // 1000 bytes of one 16-bit channel are 500 frames, which take 500 * 4 = 2000 source bytes out
    // of the 4000 pending.
    ReadSome(mono, 1000);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(mono), 2000u);

    // One frame of the ring stays unfilled, so the source tops out at size - 4 bytes. Six reads of
    // half the ring ask for three times its size, enough to reach that limit and press against it.
    uint32_t size = SourceRecord(source_)->size;
    for (int i = 0; i < 6; ++i) {
        ReadSome(reader, size / 2);
        EXPECT_LE(ORVA_Split_StreamGetAvailable(source_), size - kFrame);
    }
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(source_), size - kFrame);
}

TEST_F(SplitQueryTest, ResettingTheSourceRestartsAllItsSplitsAtTheNewestData)
{
    uint32_t ahead = MakeSplit(source_), behind = MakeSplit(source_), mono = MakeSplit(source_, HOST_FLAG_DECODING, {1});
    ReadSome(ahead, 20000);
    ReadSome(behind, 8000);
    // Before the reset 0, 12000 and 20000 source bytes are pending for ahead, behind and mono.
    EXPECT_EQ(ORVA_Split_StreamReset(source_), 1u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    for (uint32_t split : {ahead, behind, mono}) EXPECT_EQ(ORVA_Split_StreamGetAvailable(split), 0u);
    // ahead had pulled the source up to byte 20000, so whichever split reads first after the reset
    // fetches from there and the others get the same bytes from the ring.
    Bytes next = Slice(reference_, 20000, 4000);
    EXPECT_TRUE(ReadSome(behind, 4000) == next);
    EXPECT_TRUE(ReadSome(ahead, 4000) == next);
    EXPECT_TRUE(ReadSome(mono, 2000) == MapChannels(next, 2, 2, {1}));
    // The byte counts restarted; the positions are still the source's.
    EXPECT_EQ(ORVA_ChannelGetPosition(behind, HOST_POS_BYTES), 24000u);
}

TEST_F(SplitQueryTest, ResettingOneSplitGoesBackAsFarAsAskedAndTheRingHolds)
{
    // resumeAt is 40000 less the offset, cut down to whole frames and to what is buffered: 4003
    // becomes 4000 and gives 36000, while 1 << 30 is held to the 40000 buffered bytes and gives 0.
    struct Case {
        const char* name;
        uint32_t offset;
        size_t resumeAt;  // source byte the split continues with
    } cases[] = {
        {"no offset", 0, 40000},
        {"whole frames back", 1000 * kFrame, 36000},
        {"part of a frame rounds down", 1000 * kFrame + 3, 36000},
        {"more than the ring holds", 1u << 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own source: its ring starts empty, so exactly 40000 bytes are
        // buffered when the split is reset.
        uint32_t source = OpenSource(path_);
        uint32_t split = MakeSplit(source), other = MakeSplit(source);
        ReadSome(split, 40000);
        EXPECT_EQ(ORVA_Split_StreamResetEx(split, c.offset), 1u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
        EXPECT_EQ(ORVA_Split_StreamGetAvailable(split), 40000 - c.resumeAt);
        EXPECT_EQ(ORVA_Split_StreamGetAvailable(other), 40000u);  // untouched
        EXPECT_TRUE(ReadSome(split, 4000) == Slice(reference_, c.resumeAt, 4000));
        EXPECT_EQ(ORVA_ChannelGetPosition(split, HOST_POS_BYTES), c.resumeAt + 4000);
    }
}

TEST_F(SplitQueryTest, ResetOfOneSplitByEitherCall)
{
    uint32_t split = MakeSplit(source_), other = MakeSplit(source_);
    // other pulls the data, which leaves 8000 bytes pending for split; the reset has to drop them.
    ReadSome(other, 8000);
    EXPECT_EQ(ORVA_Split_StreamReset(split), 1u);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(split), 0u);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(other), 0u);
    ReadSome(other, 8000);
    EXPECT_EQ(ORVA_Split_StreamResetEx(split, 0), 1u);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(split), 0u);
}

TEST_F(SplitQueryTest, ResetOfASourceWithoutSplitsDoesNothing)
{
    uint32_t split = MakeSplit(source_);
    ReadSome(split, 4000);
    ORVA_StreamFree(split);
    // The source's record outlives its last split. With no split to move, the reset succeeds and
    // the 4000 buffered bytes still count.
    EXPECT_EQ(ORVA_Split_StreamReset(source_), 1u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(source_), 4000u);
}

TEST_F(SplitQueryTest, ResetRefusedByTheHostReportsABadHandle)
{
    for (uint32_t handle : {0u, 0x7FFF1234u}) {
        EXPECT_EQ(ORVA_Split_StreamReset(handle), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        EXPECT_EQ(ORVA_Split_StreamResetEx(handle, 8), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
}

TEST_F(SplitQueryTest, ResetExOfASourceLeavesItsSplitsAlone)
{
    uint32_t split = MakeSplit(source_), other = MakeSplit(source_);
    ReadSome(split, 8000);
    ReadSome(other, 2000);
    ORVA_Split_StreamResetEx(source_, 0);  // the host's business
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(split), 0u);
    // 8000 bytes were fetched and other took 2000, so 6000 stay pending and its next read starts
    // at source byte 2000.
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(other), 6000u);
    EXPECT_TRUE(ReadSome(other, 6000) == Slice(reference_, 2000, 6000));
}

TEST_F(SplitQueryTest, SeekingOneSplitMovesTheSourceForAll)
{
    uint32_t seeker = MakeSplit(source_), other = MakeSplit(source_), mono = MakeSplit(source_, HOST_FLAG_DECODING, {0});
    ReadSome(seeker, 20000);
    ReadSome(other, 12000);
    // The target is a whole frame (100000 = 25000 * 4) inside the source. At this point other has
    // 8000 source bytes pending and mono all 20000.
    const uint64_t target = 100000;
    ASSERT_NE(ORVA_ChannelSetPosition(seeker, target, HOST_POS_BYTES), 0u) << ORVA_ErrorGetCode();
    EXPECT_EQ(ORVA_ChannelGetPosition(seeker, HOST_POS_BYTES), target);
    EXPECT_TRUE(ReadSome(seeker, 4000) == Slice(reference_, target, 4000));
    // The others first deliver what was pending for them, then the new data.
    Bytes expected = Slice(reference_, 12000, 8000);
    Bytes after = Slice(reference_, target, 4000);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_TRUE(ReadSome(other, 12000) == expected);
    Bytes monoExpected = MapChannels(Slice(reference_, 0, 20000), 2, 2, {0});
    Bytes monoAfter = MapChannels(after, 2, 2, {0});
    monoExpected.insert(monoExpected.end(), monoAfter.begin(), monoAfter.end());
    // mono turns its 20000 pending bytes into 10000 and the 4000 new ones into 2000, hence a read
    // of 12000.
    EXPECT_TRUE(ReadSome(mono, 12000) == monoExpected);

    // A seek through a mono split is in the source's bytes too.
    ASSERT_NE(ORVA_ChannelSetPosition(mono, 40000, HOST_POS_BYTES), 0u);
    // 400 bytes of mono are 200 frames or 800 source bytes, so the position ends at 40000 + 800.
    EXPECT_TRUE(ReadSome(mono, 400) == MapChannels(Slice(reference_, 40000, 800), 2, 2, {0}));
    EXPECT_EQ(ORVA_ChannelGetPosition(mono, HOST_POS_BYTES), 40800u);
}

TEST_F(SplitQueryTest, SeekRefusedByTheSourceKeepsTheSplitsGoing)
{
    uint32_t split = MakeSplit(source_);
    ReadSome(split, 4000);
    EXPECT_EQ(ORVA_ChannelSetPosition(split, reference_.size() + 4000, HOST_POS_BYTES), 0u);
    EXPECT_NE(ORVA_ErrorGetCode(), HOST_ERR_OK);
    // A refused seek must give back its lock request; the count has to be 0 again before the split
    // reads on.
    EXPECT_EQ(SourceRecord(source_)->lockRequests, 0u);
    EXPECT_TRUE(ReadSome(split, 4000) == Slice(reference_, 4000, 4000));
}

TEST_F(SplitQueryTest, LengthAndPositionAreTheSourcesWhateverTheMap)
{
    uint32_t mono = MakeSplit(source_, HOST_FLAG_DECODING, {1});
    for (uint32_t mode : {HOST_POS_BYTES, HOST_POS_FRAMES})
        EXPECT_EQ(ORVA_ChannelGetLength(mono, mode), ORVA_ChannelGetLength(source_, mode));
    EXPECT_EQ(ORVA_ChannelGetLength(mono, HOST_POS_BYTES), reference_.size());

    // 3000 bytes of one 16-bit channel are 1500 frames, or 6000 bytes of the stereo source.
    ReadSome(mono, 3000);
    EXPECT_EQ(ORVA_ChannelGetPosition(mono, HOST_POS_BYTES), 6000u);
    EXPECT_EQ(ORVA_ChannelGetPosition(mono, HOST_POS_FRAMES), 1500u);
    // k bytes of the split before its latest update are 2k bytes of the source.
    SplitStream* record = SplitRecord(mono);
    // 500 split bytes are 250 frames and so 1000 source bytes, which puts that earlier point at
    // 5000.
    EXPECT_EQ(SplitOnGetPosition(record, record->outPos - 500, HOST_POS_BYTES), 6000u - 1000);
    EXPECT_EQ(SplitOnGetPosition(record, record->outPos, HOST_POS_FRAMES), 1500u);
}

TEST_F(SplitQueryTest, InformationNamesASplitAndItsNoFetchFlag)
{
    uint32_t plain = MakeSplit(source_);
    // The map names three channels of a stereo source, one of them twice, so the split reports 3
    // channels whatever the source has.
    uint32_t passive = MakeSplit(source_, HOST_FLAG_DECODING | SPLITF_NO_FETCH, {1, 0, 1});
    ORVA_CHANNELINFO info;
    ASSERT_NE(ORVA_ChannelGetInfo(plain, &info), 0u);
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_SPLIT));
    EXPECT_EQ(info.flags & SPLITF_NO_FETCH, 0u);
    EXPECT_EQ(info.chans, 2u);
    ASSERT_NE(ORVA_ChannelGetInfo(passive, &info), 0u);
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_SPLIT));
    EXPECT_NE(info.flags & SPLITF_NO_FETCH, 0u);
    EXPECT_NE(info.flags & HOST_FLAG_DECODING, 0u);
    EXPECT_EQ(info.chans, 3u);
}

// A change of one flag keeps the split's own flags: the host completes the
// word it hands the split with what the split reports.
TEST_F(SplitQueryTest, ChangingOneFlagKeepsNoFetch)
{
    uint32_t split = MakeSplit(source_, HOST_FLAG_DECODING);
    EXPECT_NE(ORVA_ChannelFlags(split, SPLITF_NO_FETCH, SPLITF_NO_FETCH) & SPLITF_NO_FETCH, 0u);
    // The mask covers the loop bit alone, so the no-fetch bit set by the call before has to
    // survive.
    uint32_t after = ORVA_ChannelFlags(split, HOST_FLAG_LOOP, HOST_FLAG_LOOP);
    EXPECT_NE(after & SPLITF_NO_FETCH, 0u);
    EXPECT_NE(after & HOST_FLAG_LOOP, 0u);
    EXPECT_NE(SplitRecord(split)->flags & SPLITF_NO_FETCH, 0u);
    ORVA_CHANNELINFO info;
    ASSERT_NE(ORVA_ChannelGetInfo(split, &info), 0u);
    EXPECT_NE(info.flags & SPLITF_NO_FETCH, 0u);
    EXPECT_NE(info.flags & HOST_FLAG_DECODING, 0u);
}

// A split keeps only the flags it can hold, and the call returns them: a
// request for every bit is no failure and claims no format the split has
// not (its source is 16-bit).
TEST_F(SplitQueryTest, FlagsKeepOnlyWhatASplitHolds)
{
    // mask picks the bits to change and flags gives their new values. The second row asks to clear
    // every bit, yet decoding stays while loop goes; in the third, both format bits are dropped
    // without an error.
    struct Row {
        uint32_t created, flags, mask, kept;
    } rows[] = {
        {HOST_FLAG_DECODING, 0xFFFFFFFFu, 0xFFFFFFFFu,
         HOST_FLAG_DECODING | HOST_FLAG_LOOP | HOST_FLAG_AUTO_FREE | SPLITF_NO_FETCH},
        {HOST_FLAG_DECODING | HOST_FLAG_LOOP, 0, 0xFFFFFFFFu, HOST_FLAG_DECODING},
        {HOST_FLAG_DECODING, HOST_FLAG_FLOAT | HOST_FLAG_8BIT, HOST_FLAG_FLOAT | HOST_FLAG_8BIT, HOST_FLAG_DECODING},
        {HOST_FLAG_DECODING | SPLITF_NO_FETCH, HOST_FLAG_LOOP, HOST_FLAG_LOOP,
         HOST_FLAG_DECODING | SPLITF_NO_FETCH | HOST_FLAG_LOOP},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.created);
        uint32_t split = MakeSplit(source_, row.created);
        EXPECT_EQ(ORVA_ChannelFlags(split, row.flags, row.mask), row.kept);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
        ORVA_CHANNELINFO info;
        ASSERT_NE(ORVA_ChannelGetInfo(split, &info), 0u);
        EXPECT_EQ(info.flags, row.kept);
        EXPECT_EQ(SplitRecord(split)->flags, row.kept);
        ORVA_StreamFree(split);
    }
}

}  // namespace
