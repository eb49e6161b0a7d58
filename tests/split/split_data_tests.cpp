// What split streams deliver: the source's exact data through every split,
// each at its own pace and with its own channels, the source read once,
// the end, looping, splits that never fetch, and freeing the source.
#include <algorithm>

#include "split_support.h"

namespace {

// Reads split streams to their end and compares the bytes with a reference decode of the same file
// or with the computed sample pattern. Splits of one source share its record and ring: a split
// that runs out of data makes the source deliver more, and the others later take that same data
// from the ring. The tests therefore vary who reads first, how far apart the splits are and when
// the source ends. Later tests free the source under its splits and feed them a broken frame.
constexpr uint32_t kRate = 44100;

// One sample format to run the test with. sampleBytes must agree with flags, since frame sizes and
// channel picking are computed from it.
struct FormatCase {
    const char* name;
    uint32_t flags;
    uint32_t sampleBytes;
};

class SplitFormatTest : public SplitTest, public ::testing::WithParamInterface<FormatCase> {};

// Five splits of one stereo source, each with its own map and read size,
// read in an interleaving that keeps them within one read of each other.
TEST_P(SplitFormatTest, EverySplitDeliversTheSourceThroughItsMap)
{
    const FormatCase& format = GetParam();
    // The extra 123 frames make the length, 132423 frames, a multiple of none of the read sizes
    // below, so each split finishes with a partial read.
    std::string path = WritePatternFile(kRate, 2, 3 * kRate + 123);
    Bytes reference = Reference(path, format.flags);
    uint32_t source = OpenSource(path, format.flags);

    struct Reader {
        std::vector<int32_t> map;
        uint32_t chunkFrames;
        uint32_t split = 0;
        Bytes got = {};
        bool ended = false;
    };
    // An empty map keeps both source channels in order. The others swap, drop, double and widen
    // them, so the output frames differ in size from split to split.
    std::vector<Reader> readers = {{{}, 1000}, {{1, 0}, 97}, {{0}, 7}, {{0, 0}, 4410}, {{1, 1, 0}, 10000}};
    for (Reader& r : readers) r.split = MakeSplit(source, HOST_FLAG_DECODING, r.map);

    // Converts bytes received to source frames so that splits of different widths can be compared.
    // With 16-bit samples and the map {1, 1, 0}, a frame is 6 bytes, so 6000 bytes are 1000 source
    // frames.
    auto sourceFramesRead = [&](const Reader& r) {
        return r.got.size() / (format.sampleBytes * (r.map.empty() ? 2 : r.map.size()));
    };
    for (;;) {
        // Picks the unfinished split that is furthest behind. Since just that one reads, no split
        // gets more than one read, at most 10000 frames, ahead of the slowest. Ended splits sort
        // last, so an ended minimum means that all have ended.
        auto next = std::min_element(readers.begin(), readers.end(), [&](const Reader& a, const Reader& b) {
            if (a.ended != b.ended) return !a.ended;
            return sourceFramesRead(a) < sourceFramesRead(b);
        });
        if (next->ended) break;
        uint32_t frameBytes = format.sampleBytes * (next->map.empty() ? 2 : next->map.size());
        Bytes part = ReadSome(next->split, next->chunkFrames * frameBytes, &next->ended);
        ASSERT_EQ(part.size() % frameBytes, 0u);
        next->got.insert(next->got.end(), part.begin(), part.end());
    }
    for (const Reader& r : readers) {
        SCOPED_TRACE("split reading " + std::to_string(r.chunkFrames) + " frames at a time");
        Bytes expected = r.map.empty() ? reference : MapChannels(reference, format.sampleBytes, 2, r.map);
        ASSERT_EQ(r.got.size(), expected.size());
        EXPECT_TRUE(r.got == expected);
    }
    // The source went through once: all of it and no more.
    EXPECT_EQ(ORVA_ChannelGetPosition(source, HOST_POS_BYTES), reference.size());
}

INSTANTIATE_TEST_SUITE_P(Formats, SplitFormatTest,
                         ::testing::Values(FormatCase{"Int16", 0, 2}, FormatCase{"Float", HOST_FLAG_FLOAT, 4},
                                           FormatCase{"Int8", HOST_FLAG_8BIT, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SplitTest, SplitFarBehindWithinTheRingGetsTheSameData)
{
    std::string path = WritePatternFile(kRate, 2, 3 * kRate);
    Bytes reference = Reference(path);
    uint32_t source = OpenSource(path);
    uint32_t fast = MakeSplit(source);
    uint32_t slow = MakeSplit(source);

    Bytes slowData = ReadSome(slow, 4000);
    // 4000 + 44100 * 4 * 3 / 2 is 268600 bytes, which leaves the fast split 264600 bytes ahead.
    // The ring has to keep those bytes until the slow split has taken them.
    Bytes fastData = ReadSome(fast, 4000 + kRate * 4 * 3 / 2);  // 1.5 s ahead of the slow one
    // The slow one catches up and reads on; the fast one is now 1.5 s behind.
    Bytes rest = ReadToEnd(slow, 3000);
    slowData.insert(slowData.end(), rest.begin(), rest.end());
    rest = ReadToEnd(fast, 8192);
    fastData.insert(fastData.end(), rest.begin(), rest.end());
    EXPECT_TRUE(fastData == reference);
    EXPECT_TRUE(slowData == reference);
}

// A decoding stream of the application that counts what is asked of it.
struct CountingSource {
    uint64_t length;     // bytes it has in all
    uint64_t delivered;  // bytes given so far
    uint32_t largestRequest;
};

// Gives what is asked for, cut to what remains, and sets the end flag on the same return that
// carries the last bytes. Requests are taken to be whole 4-byte frames, so i % 2 is the channel.
// With 8 bytes delivered, i = 3 is sample 7 of the stream: frame 3, channel 1.
uint32_t CountingProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* counting = static_cast<CountingSource*>(user);
    counting->largestRequest = std::max(counting->largestRequest, length);
    uint64_t n = std::min<uint64_t>(length, counting->length - counting->delivered);
    auto* out = static_cast<int16_t*>(buffer);
    for (uint64_t i = 0; i < n / 2; ++i) out[i] = PatternSample((counting->delivered / 2 + i) / 2, i % 2);
    counting->delivered += n;
    return static_cast<uint32_t>(n) | (counting->delivered == counting->length ? HOST_PROC_ENDED : 0);
}

TEST_F(SplitTest, SourceIsReadOnceForAllSplitsInReadsThatFitTheRing)
{
    // The ring is allocated together with the source's record at the first split, so its length
    // has to be set before MakeSplit.
    SetRingMs(50);  // 2205 frames, well below what the splits ask for
    CountingSource counting{4 * 20000, 0, 0};
    uint32_t source = ORVA_StreamCreate(kRate, 2, HOST_FLAG_DECODING, CountingProc, &counting);
    ASSERT_NE(source, 0u);
    opened_.push_back(source);
    std::vector<uint32_t> splits = {MakeSplit(source), MakeSplit(source), MakeSplit(source)};
    uint32_t ringSize = SourceRecord(source)->size;
    EXPECT_EQ(ringSize, 2205u * 4);

    std::vector<Bytes> got(splits.size());
    // Each round lets every split read 6000 bytes, so they stay within one read of each other,
    // inside the 8820-byte ring. The loop stops after a round in which all of them report the end.
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < splits.size(); ++i) {
            bool ended = false;
            Bytes part = ReadSome(splits[i], 1500 * 4, &ended);
            got[i].insert(got[i].end(), part.begin(), part.end());
            more |= !ended;
        }
    }
    EXPECT_EQ(counting.delivered, counting.length);
    EXPECT_LT(counting.largestRequest, ringSize);
    for (const Bytes& data : got) {
        // The procedure hands out its 80000 bytes a single time, so three complete copies can come
        // only from shared data. Had the splits read the source separately, each would hold just a
        // part.
        ASSERT_EQ(data.size(), counting.length);
        const auto* samples = reinterpret_cast<const int16_t*>(data.data());
        for (size_t i = 0; i < data.size() / 2; ++i) ASSERT_EQ(samples[i], PatternSample(i / 2, i % 2)) << i;
    }
}

TEST_F(SplitTest, SplitCreatedLaterStartsWithTheNextDataRead)
{
    std::string path = WritePatternFile(kRate, 2, kRate);
    Bytes reference = Reference(path);
    uint32_t source = OpenSource(path);
    uint32_t first = MakeSplit(source);
    ASSERT_EQ(ReadSome(first, 4000).size(), 4000u);
    // Joins when the source has already given its first data to the other split. Nothing is
    // pending for it, and its first byte is the source's byte 4000.
    uint32_t later = MakeSplit(source);
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(later), 0u);
    EXPECT_TRUE(ReadSome(later, 2000) == Slice(reference, 4000, 2000));
    EXPECT_TRUE(ReadSome(first, 2000) == Slice(reference, 4000, 2000));
}

TEST_F(SplitTest, EachSplitGetsWhatIsPendingForItThenTheEnd)
{
    std::string path = WritePatternFile(kRate, 2, kRate / 2);
    Bytes reference = Reference(path);
    uint32_t source = OpenSource(path);
    uint32_t ahead = MakeSplit(source);
    uint32_t behind = MakeSplit(source);
    ASSERT_EQ(ReadSome(behind, 10000).size(), 10000u);
    EXPECT_TRUE(ReadToEnd(ahead, 7000) == reference);

    // The other split has drawn the source to its end, so 88200 - 10000 = 78200 bytes wait in the
    // ring for this one.
    EXPECT_EQ(ORVA_Split_StreamGetAvailable(behind), reference.size() - 10000);
    bool ended = false;
    Bytes rest = ReadSome(behind, uint32_t(reference.size()), &ended);
    // The read asks for more than is pending and comes back short, but the end is not reported
    // along with data. It takes another read, which finds nothing, to report it.
    EXPECT_FALSE(ended);
    EXPECT_TRUE(rest == Slice(reference, 10000, reference.size()));
    ReadSome(behind, 4000, &ended);
    EXPECT_TRUE(ended);
    ReadSome(ahead, 4000, &ended);
    EXPECT_TRUE(ended);
}

TEST_F(SplitTest, LoopingSplitSetsTheSourceBackToItsStart)
{
    std::string path = WritePatternFile(kRate, 2, kRate / 4);
    Bytes reference = Reference(path);
    Bytes twice = reference;
    twice.insert(twice.end(), reference.begin(), reference.end());
    for (bool setLater : {false, true}) {
        SCOPED_TRACE(setLater ? "loop set with ORVA_ChannelFlags" : "loop given at creation");
        uint32_t source = OpenSource(path);
        uint32_t split = MakeSplit(source, HOST_FLAG_DECODING | (setLater ? 0 : HOST_FLAG_LOOP));
        if (setLater) {
            EXPECT_NE(ORVA_ChannelFlags(split, HOST_FLAG_LOOP, HOST_FLAG_LOOP) & HOST_FLAG_LOOP, 0u);
        }
        Bytes got;
        // One pass is 44100 bytes, so two passes need at least 15 reads of 6000, some of which may
        // come back short at the wrap. The limit of 100 keeps a split that delivers nothing from
        // hanging the test.
        for (int i = 0; i < 100 && got.size() < twice.size(); ++i) {
            bool ended = false;
            Bytes part = ReadSome(split, 6000, &ended);
            ASSERT_FALSE(ended);
            got.insert(got.end(), part.begin(), part.end());
        }
        // The last read may run into a third pass; what lies beyond two is cut off before the
        // comparison.
        got.resize(twice.size());
        EXPECT_TRUE(got == twice);
    }
}

// Going back to the start of an empty source yields no data again, so a looping split must give up
// and end rather than retry for ever.
TEST_F(SplitTest, LoopingSplitOfAnEmptySourceEnds)
{
    uint32_t source = OpenSource(WritePatternFile(kRate, 2, 0));
    uint32_t split = MakeSplit(source, HOST_FLAG_DECODING | HOST_FLAG_LOOP);
    bool ended = false;
    EXPECT_TRUE(ReadSome(split, 4000, &ended).empty());
    EXPECT_TRUE(ended);
}

TEST_F(SplitTest, NoFetchSplitOnlyGetsWhatOthersRead)
{
    std::string path = WritePatternFile(kRate, 2, kRate);
    Bytes reference = Reference(path);
    uint32_t source = OpenSource(path);
    uint32_t passive = MakeSplit(source, HOST_FLAG_DECODING | SPLITF_NO_FETCH);
    // Starts as true so that the check below proves the read cleared it: an empty read by this
    // split means no data yet, not the end.
    bool ended = true;
    EXPECT_TRUE(ReadSome(passive, 4000, &ended).empty());
    EXPECT_FALSE(ended);
    // The position is still 0, so the empty read did not make the source decode anything.
    EXPECT_EQ(ORVA_ChannelGetPosition(source, HOST_POS_BYTES), 0u);

    uint32_t active = MakeSplit(source);
    ASSERT_EQ(ReadSome(active, 6000).size(), 6000u);
    // Asks for 10000 bytes but gets the 6000 the active split caused to be read, from the first
    // byte on, since this split existed before them.
    EXPECT_TRUE(ReadSome(passive, 10000) == Slice(reference, 0, 6000));
    EXPECT_TRUE(ReadSome(passive, 4000, &ended).empty());
    EXPECT_FALSE(ended);
}

TEST_F(SplitTest, FreeingTheSourceFreesItsSplitsAndItsRecord)
{
    std::string path = WritePatternFile(kRate, 2, kRate);
    uint32_t source = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING);
    ASSERT_NE(source, 0u);
    std::vector<uint32_t> splits = {MakeSplit(source), MakeSplit(source, HOST_FLAG_DECODING, {1}),
                                    MakeSplit(source)};
    ReadSome(splits[0], 4000);
    SplitSource* record = SourceRecord(source);
    uint32_t slots = gLib.splitSourceCount;
    // Notes the record's index now, because the record is gone after the free and its slot must
    // then be looked up by number.
    uint32_t slot = uint32_t(std::find(gLib.splitSources, gLib.splitSources + slots, record) - gLib.splitSources);

    ASSERT_NE(ORVA_StreamFree(source), 0u);
    ORVA_CHANNELINFO info;
    for (uint32_t split : splits) {
        EXPECT_EQ(ORVA_ChannelGetInfo(split, &info), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        EXPECT_EQ(ORVA_Split_StreamGetSource(split), 0u);
    }
    // UINT32_MAX marks a failed call, as distinct from 0 for a living source without splits.
    EXPECT_EQ(ORVA_Split_StreamGetSplits(source, nullptr, 0), UINT32_MAX);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(gLib.splitSources[slot], nullptr);

    // The next source that gets a split takes a free slot; the registry does not grow.
    uint32_t next = OpenSource(path);
    MakeSplit(next);
    // The count covers emptied slots too, so it stays the same when the new record moves into one
    // of them.
    EXPECT_EQ(gLib.splitSourceCount, slots);
    EXPECT_NE(std::find(gLib.splitSources, gLib.splitSources + slots, SourceRecord(next)),
              gLib.splitSources + slots);
}

// A split whose host stream cannot be freed with its source outlives the
// source: it ends, and its source record goes with it, not before.
TEST_F(SplitTest, SplitThatRefusesToGoEndsAndKeepsItsSourceRecordUntilFreed)
{
    std::string path = WritePatternFile(kRate, 2, kRate);
    uint32_t source = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING);
    ASSERT_NE(source, 0u);
    uint32_t stubborn = MakeSplit(source);
    uint32_t other = MakeSplit(source);
    ReadSome(stubborn, 4000);
    SplitStream* record = SplitRecord(stubborn);
    // Freeing the source frees its splits by the handle in their records. With this handle the
    // host refuses, so the real host stream survives while the split loses its source.
    record->handle = 0xDEAD0001u;  // a handle the host refuses to free

    ASSERT_NE(ORVA_StreamFree(source), 0u);
    ORVA_CHANNELINFO info;
    EXPECT_EQ(ORVA_ChannelGetInfo(other, &info), 0u);
    EXPECT_NE(ORVA_ChannelGetInfo(stubborn, &info), 0u);
    // Puts the true handle back before the split is read and freed, so that its record and its
    // host stream match again.
    record->handle = stubborn;
    bool ended = false;
    EXPECT_TRUE(ReadSome(stubborn, 4000, &ended).empty());
    EXPECT_TRUE(ended);
    EXPECT_NE(ORVA_StreamFree(stubborn), 0u);  // frees the source record too (checked by the leak checker)
}

// A float stereo source whose first answer is a frame and a half: the half
// frame is dropped, and every later frame keeps its channels, read
// directly, through a split, and through a mixer of either.
uint32_t FrameAndAHalfProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* calls = static_cast<uint32_t*>(user);
    auto* out = static_cast<float*>(buffer);
    if ((*calls)++ == 0 && length >= 12) {
        out[0] = 0.125f, out[1] = 0.5f, out[2] = -0.5f;
        return 12;
    }
    const uint32_t frames = length / 8;
    for (uint32_t i = 0; i < frames; ++i) out[2 * i] = 0.25f, out[2 * i + 1] = 0.75f;
    return frames * 8;
}

TEST_F(SplitTest, AHalfFrameAnswerShiftsNoChannel)
{
    for (const char* reader : {"source", "split", "mixer", "mixer of a split"}) {
        SCOPED_TRACE(reader);
        // A new counter for each reader makes its source begin with the broken answer again.
        uint32_t calls = 0;
        const uint32_t source = ORVA_StreamCreate(kRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, FrameAndAHalfProc, &calls);
        ASSERT_NE(source, 0u);
        opened_.push_back(source);
        // Builds the chain step by step: read begins as the source, may become its split, and may
        // then become a mixer fed by whichever came before.
        uint32_t read = source;
        const std::string name = reader;
        if (name == "split" || name == "mixer of a split") read = MakeSplit(source);
        if (name == "mixer" || name == "mixer of a split") {
            const uint32_t mixer = ORVA_Mixer_StreamCreate(kRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
            ASSERT_NE(mixer, 0u);
            opened_.push_back(mixer);
            // The first frame is compared exactly with 0.125 and 0.5, so the mixer must not ramp
            // the source up from silence.
            ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, read, SRCF_NO_FADE_IN));
            read = mixer;
        }
        std::vector<float> first(64), later(64);
        // The first read takes the whole frame of the first answer.
        const uint32_t got = ORVA_ChannelGetData(read, first.data(), 256);
        // This value is the error return, so it is ruled out before the count is checked for whole
        // frames.
        ASSERT_NE(got, 0xFFFFFFFFu);
        EXPECT_EQ(got % 8, 0u);
        EXPECT_EQ(first[0], 0.125f);
        EXPECT_EQ(first[1], 0.5f);
        for (int i = 0; i < 3; ++i) {
            // 256 bytes are 32 stereo float frames. Several full reads in a row show that no
            // leftover half frame turns up later.
            ASSERT_EQ(ORVA_ChannelGetData(read, later.data(), 256), 256u);
            for (uint32_t f = 0; f < 32; ++f) {
                ASSERT_EQ(later[2 * f], 0.25f) << "frame " << f;
                ASSERT_EQ(later[2 * f + 1], 0.75f) << "frame " << f;
            }
        }
        // The source's own position must count whole frames as well; the 4 dropped bytes would
        // otherwise leave it off by half a frame.
        EXPECT_EQ(ORVA_ChannelGetPosition(source, HOST_POS_BYTES) % 8, 0u);
    }
}

}  // namespace
