// The record keeping behind positions and taps: marks and the tap's ring.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "source_fixture.h"
#include "taps/tap.h"
#include "timeline/history.h"

namespace {

using History = SourceTest;

// Follows the newer links from the oldest mark, so the pairs come out in the order they were
// recorded, output position first. A source without marks gives an empty list.
std::vector<std::pair<uint64_t, uint64_t>> Marks(const MixerSource* source)
{
    std::vector<std::pair<uint64_t, uint64_t>> marks;
    for (const PositionMark* m = source->marksOldest; m; m = m->newer) marks.emplace_back(m->outPos, m->srcPos);
    return marks;
}

void ReadSource(uint32_t channel, uint32_t bytes)
{
    std::vector<uint8_t> data(bytes);
    ASSERT_EQ(bytes, ORVA_ChannelGetData(channel, data.data(), bytes));
}

using Marks_t = std::vector<std::pair<uint64_t, uint64_t>>;

TEST_F(History, MarksPairOutputAndSourcePositions)
{
    const uint32_t mixer = Mixer(2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | MIXF_POSITION_HISTORY);
    // At 8 bytes for a stereo float frame this is a history of 88200 output frames, the length the
    // late marks below go past.
    ASSERT_EQ(705600u, MixerRecord(mixer)->historyBytes);
    const uint32_t channel = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, 0));
    MixerSource* source = FindSource(channel);
    // Adding the source has already recorded a mark, before any call made here.
    EXPECT_EQ((Marks_t{{0, 0}}), Marks(source));

    RecordMark(source, 0);  // the same point again adds nothing
    EXPECT_EQ((Marks_t{{0, 0}}), Marks(source));

    // Reading the channel directly, not through its mixer, moves the source by 400 bytes while the
    // output stays at 0. Output position 0 then has two marks, the source position before the jump
    // and the one after it.
    ReadSource(channel, 400);  // a jump of the source at the same output position
    RecordMark(source, 0);
    EXPECT_EQ((Marks_t{{0, 0}, {0, 400}}), Marks(source));
    // Only the newest mark is overwritten, 400 becoming 800. The mark at {0, 0} stays, so repeated
    // jumps at one output position do not make the list grow.
    ReadSource(channel, 400);  // a second jump there replaces the first
    RecordMark(source, 0);
    EXPECT_EQ((Marks_t{{0, 0}, {0, 800}}), Marks(source));

    // Ten frames of 8 bytes are 80 bytes, so the mark stores 800 - 80 = 720 as the source
    // position. RecordMark takes the output position in frames and stores bytes: 1000 becomes
    // 8000.
    source->lookahead = 10;  // frames the resampler holds are not mixed yet
    RecordMark(source, 1000);
    EXPECT_EQ((Marks_t{{0, 0}, {0, 800}, {8000, 720}}), Marks(source));

    // Past the history's length the oldest mark is reused, one per mark.
    RecordMark(source, 200000);
    // The new mark lies at 200000 * 8 = 1600000 bytes, well over 705600 past the oldest. Only {0,
    // 0} goes, although {0, 800} is just as old; that one goes with the next mark, so the list
    // stays at three.
    EXPECT_EQ((Marks_t{{0, 800}, {8000, 720}, {1600000, 720}}), Marks(source));
    RecordMark(source, 200001);
    EXPECT_EQ((Marks_t{{8000, 720}, {1600000, 720}, {1600008, 720}}), Marks(source));
}

TEST_F(History, NoMarksWithoutAHistory)
{
    const uint32_t mixer = Mixer(2);  // decoding, no MIXF_POSITION_HISTORY
    const uint32_t channel = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, 0));
    MixerSource* source = FindSource(channel);
    // RecordMark may be called for a source whose mixer keeps no history; it then leaves both ends
    // of the list null.
    RecordMark(source, 10);
    EXPECT_EQ(nullptr, source->marksNewest);
    EXPECT_EQ(nullptr, source->marksOldest);
}

// A tap ring of the given size filled with consecutive byte values.
struct Ring {
    std::vector<uint8_t> memory;
    SourceTap tap{};
    explicit Ring(uint32_t size) : memory(size)
    {
        // The tap only points into memory, which the Ring owns. A copied Ring would still write to
        // the memory of the one it was copied from, so use each where it was made.
        tap.buffer = memory.data();
        tap.size = size;
    }
    void Write(uint8_t first, uint32_t count)
    {
        std::vector<uint8_t> data(count);
        // Values are bytes and start again at 0 after 255, which matters for any write that runs
        // past that value.
        std::iota(data.begin(), data.end(), first);
        TapWrite(&tap, data.data(), count);
    }
};

TEST(TapRing, KeepsTheNewestBytes)
{
    Ring ring(16);
    ring.Write(0, 10);
    EXPECT_EQ(10u, ring.tap.writePos);
    EXPECT_EQ(0u, ring.tap.wrapped);
    // Bytes 10 to 15 fill the ring up to its end and the other four go to the start, so writePos
    // is 20 - 16 = 4. Positions 4 and 5 still hold the first write's 4 and 5.
    ring.Write(10, 10);  // wraps: bytes 16..19 land at the start
    EXPECT_EQ(4u, ring.tap.writePos);
    EXPECT_EQ(1u, ring.tap.wrapped);
    EXPECT_EQ((std::vector<uint8_t>{16, 17, 18, 19, 4, 5}), std::vector<uint8_t>(ring.memory.begin(), ring.memory.begin() + 6));

    Ring longWrite(16);
    // Of the values 0 to 39 the first 24 are skipped and 24 to 39 fill the ring exactly. That
    // brings writePos back to 0, so wrapped is what tells this full ring from an empty one.
    longWrite.Write(0, 40);  // only the last 16 bytes enter
    EXPECT_EQ(1u, longWrite.tap.wrapped);
    EXPECT_EQ(0u, longWrite.tap.writePos);
    std::vector<uint8_t> want(16);
    std::iota(want.begin(), want.end(), 24);
    EXPECT_EQ(want, longWrite.memory);
}

using Tap = SourceTest;

TEST_F(Tap, ADecodingMixerWithoutLatencyServesTheNewestData)
{
    const uint32_t mixer = Mixer(2);
    const uint32_t channel = Numbered(2);
    ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_TAP));
    MixerSource* source = FindSource(channel);
    ASSERT_NE(nullptr, source->tap.buffer);
    ASSERT_NE(0u, source->tap.stream);
    // More than a whole ring, so the write has to drop its first bytes and the newest 8 are the
    // tail of data.
    std::vector<uint8_t> data(source->tap.size + 24);
    std::iota(data.begin(), data.end(), 0);
    TapWrite(&source->tap, data.data(), static_cast<uint32_t>(data.size()));

    uint8_t out[8];
    ASSERT_EQ(8u, ORVA_Mixer_ChannelGetData(channel, out, 8));
    EXPECT_EQ((std::vector<uint8_t>(data.end() - 8, data.end())), std::vector<uint8_t>(out, out + 8));
    // The tap's stream serves nothing when read other than through the tap's functions.
    EXPECT_EQ(0u, ORVA_ChannelGetData(source->tap.stream, out, 8));

    // Clearing the flag frees the tap; setting it makes a new, empty one.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelFlags(channel, 0, SRCF_TAP));
    // The call has returned 0, the flags left after the change, and the buffer is gone by then.
    // The source itself stays in the mixer, so its record can still be read.
    EXPECT_EQ(nullptr, source->tap.buffer);
    EXPECT_EQ(uint32_t(SRCF_TAP), ORVA_Mixer_ChannelFlags(channel, SRCF_TAP, SRCF_TAP));
    ASSERT_NE(nullptr, source->tap.buffer);
    // The new ring has the flag and a buffer but no data, so the read gives 0 bytes, not what the
    // old tap held.
    EXPECT_EQ(0u, ORVA_Mixer_ChannelGetData(channel, out, 8));
}

TEST_F(Tap, RingLengthFollowsTheOptionAndTheHostBuffer)
{
    struct Case {
        const char* name;
        uint32_t option;
        bool decoding;
        uint32_t bufferMs;
        uint32_t sourceFlags;
        uint32_t size;
    };
    // The options 1 and 2 count host buffers, while 1000 is a time in milliseconds. A 16-bit
    // stereo frame has 4 bytes, so 2 * 500 ms at 44100 Hz is 176400 bytes. On the playing mixer
    // 1000 ms is less than its buffer of 1500 ms, which gives 264600. A float frame has 8 bytes,
    // so 250 ms is 88200.
    const Case cases[] = {
        {"two host buffers of 500 ms", 2, true, 500, HOST_FLAG_DECODING, 176400},
        {"1000 ms on a decoding mixer", 1000, true, 1500, HOST_FLAG_DECODING, 176400},
        {"1000 ms raised to the buffer of a playing mixer", 1000, false, 1500, HOST_FLAG_DECODING, 264600},
        {"one buffer, float samples", 1, true, 250, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, 88200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(0u, ORVA_SetConfig(CFG_TAP_LENGTH, c.option));
        const uint32_t mixer = Mixer(2);
        MixerStream* record = MixerRecord(mixer);
        // Buffer length and decoding flag are written into the record before the source is added,
        // because adding it with SRCF_TAP is what creates the ring and settles its size.
        record->bufferMs = c.bufferMs;
        if (!c.decoding) record->flags &= ~uint32_t(HOST_FLAG_DECODING);
        const uint32_t channel = Channel({0, 0}, 44100, c.sourceFlags);
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_TAP));
        EXPECT_EQ(c.size, FindSource(channel)->tap.size);
        // The flag was cleared in the record only, so it is put back as soon as the size has been
        // checked.
        record->flags |= HOST_FLAG_DECODING;
    }
    // The option is not tied to a mixer, so the last case's value of 1 would otherwise carry over
    // into later tests.
    ORVA_SetConfig(CFG_TAP_LENGTH, 2);
}

}  // namespace
