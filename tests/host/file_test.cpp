// File streams through the public interface: reads, lengths, exact
// repositioning, syncs at file positions, looping and memory images.
#include "test_files.h"
#include "test_streams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// These tests decode WAV data from an installed system file, a generated file and a memory image.
// Most of them first read a channel from start to end and keep the bytes as the reference. Reads
// after a reposition or across a loop are then compared with that reference at the matching
// offset. Sync callbacks write into a vector handed over as the user pointer, so it has to outlive
// the reads.
const char* kRealFile = "/usr/share/sounds/alsa/Front_Center.wav";

// Reads until a call fails or brings nothing, and leaves the channel at its end. Don't use it on a
// looping channel, which never gets there. The chunk must be at least one frame, or nothing is
// read.
std::vector<uint8_t> ReadAll(uint32_t h, uint32_t chunk)
{
    std::vector<uint8_t> all, buf(chunk);
    for (;;) {
        uint32_t got = ORVA_ChannelGetData(h, buf.data(), chunk);
        if (got == 0xFFFFFFFFu || got == 0) break;
        all.insert(all.end(), buf.begin(), buf.begin() + got);
    }
    return all;
}

struct GeneratedFile : ::testing::Test {
    TempDir dir;
    std::string path;
    static constexpr uint32_t kFrames = 30011; // not a multiple of any read size below
    void SetUp() override
    {
        path = dir.File("stereo.wav");
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // file.
        ASSERT_TRUE(WriteTestFile(path, TestFormat::Wav16, 44100, 2, TestSignal(kFrames, 2)));
    }
    // The caller frees the handle. The default flag makes a decoding channel, which needs no
    // output device.
    uint32_t Open(uint32_t flags = HOST_FLAG_DECODING)
    {
        return ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, flags);
    }
};

struct PosHit {
    uint64_t pos;
    uint32_t sync;
};
// Takes a fifth argument, the position, which the host passes only for syncs set with
// HOST_SYNC_POSARG.
void LogPosHit(uint32_t sync, uint32_t, uint32_t, void* user, uint64_t pos)
{
    static_cast<std::vector<PosHit>*>(user)->push_back({pos, sync});
}
// A function may be called only through its own type, so this pointer suits only syncs with
// HOST_SYNC_POSARG, where five arguments are passed.
ORVA_SYNCPROC* PosProc() { return reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)(void)>(LogPosHit)); }

} // namespace

TEST(RealFile, DecodesAFileThisProjectDidNotMake)
{
    if (ReadFileBytes(kRealFile).empty()) GTEST_SKIP() << kRealFile << " is absent (Debian package alsa-utils)";
    uint32_t h = ORVA_StreamCreateFile(HOST_FILE_NAME, kRealFile, 0, 0, HOST_FLAG_DECODING);
    ASSERT_NE(h, 0u) << ORVA_ErrorGetCode();
    ORVA_CHANNELINFO info;
    ASSERT_EQ(ORVA_ChannelGetInfo(h, &info), 1u);
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_WAV));
    EXPECT_EQ(info.origres, 16u);
    uint64_t length = ORVA_ChannelGetLength(h, HOST_POS_BYTES);
    // The samples are 16-bit, so a frame has 2 bytes per channel.
    EXPECT_EQ(length, ORVA_ChannelGetLength(h, HOST_POS_FRAMES) * info.chans * 2);
    std::vector<uint8_t> all = ReadAll(h, 4096);
    EXPECT_EQ(all.size(), length);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STOPPED));
    // The same bytes as the file's own sample data (a plain 16-bit WAV: the data chunk is the file's tail).
    std::vector<unsigned char> bytes = ReadFileBytes(kRealFile);
    ASSERT_GE(bytes.size(), all.size());
    EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - all.size(), all.data(), all.size()));
    // A memory image decodes alike.
    uint32_t m = ORVA_StreamCreateFile(HOST_FILE_MEMORY, bytes.data(), 0, bytes.size(), HOST_FLAG_DECODING);
    ASSERT_NE(m, 0u);
    bytes.assign(bytes.size(), 0); // the channel keeps its own copy
    // Another chunk size must not change the result. Had the channel kept using the caller's
    // buffer, the zeros would show up here.
    EXPECT_EQ(ReadAll(m, 1000), all);
    ORVA_StreamFree(m);
    ORVA_StreamFree(h);
}

TEST_F(GeneratedFile, ReadsToTheEndThenFailsAndRepositionsExactly)
{
    uint32_t h = Open();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ORVA_ChannelGetLength(h, HOST_POS_FRAMES), kFrames);
    EXPECT_EQ(ORVA_ChannelGetData(h, nullptr, HOST_DATA_AVAILABLE), kFrames * 4);
    // The file has 30011 * 4 = 120044 bytes, so 40 full reads are followed by a short one of 44.
    std::vector<uint8_t> whole = ReadAll(h, 3000);
    ASSERT_EQ(whole.size(), kFrames * 4u);
    uint8_t b[4];
    EXPECT_EQ(ORVA_ChannelGetData(h, b, 4), 0xFFFFFFFFu);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_ENDED);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STOPPED));
    // Repositioned after its end it plays again, from exactly there.
    struct Row {
        uint64_t pos;
        uint32_t mode;
        uint64_t byte;
    } rows[] = {{12345, HOST_POS_FRAMES, 12345 * 4}, {4002, HOST_POS_BYTES, 4000}, {0, HOST_POS_BYTES, 0},
                {kFrames - 1, HOST_POS_FRAMES, (kFrames - 1) * 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pos);
        ASSERT_EQ(ORVA_ChannelSetPosition(h, r.pos, r.mode), 1u);
        EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
        EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_BYTES), r.byte);
        std::vector<uint8_t> got(400);
        uint32_t n = ORVA_ChannelGetData(h, got.data(), 400);
        ASSERT_EQ(n, std::min<uint64_t>(400, whole.size() - r.byte));
        EXPECT_EQ(0, std::memcmp(got.data(), whole.data() + r.byte, n));
    }
    // Beyond the end, also where the frames overflow a byte count.
    for (uint64_t frames : {uint64_t(kFrames) + 1, ~uint64_t(0), ~uint64_t(0) / 2}) {
        // The first value is one frame past the end. The two others, multiplied by 4 bytes per
        // frame, no longer fit in 64 bits.
        EXPECT_EQ(ORVA_ChannelSetPosition(h, frames, HOST_POS_FRAMES), 0u) << frames;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_POSITION);
    }
    EXPECT_EQ(ORVA_ChannelSetPosition(h, 0, 0x42), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    ORVA_StreamFree(h);
}

TEST_F(GeneratedFile, SampleFormatsFollowTheFlags)
{
    // Each channel keeps its own position in the file, so all three start at the first sample.
    uint32_t h16 = Open(), hf = Open(HOST_FLAG_DECODING | HOST_FLAG_FLOAT), h8 = Open(HOST_FLAG_DECODING | HOST_FLAG_8BIT);
    std::vector<int16_t> s16(2000);
    std::vector<float> f(2000), asked(2000);
    std::vector<uint8_t> u8(2000);
    ASSERT_EQ(ORVA_ChannelGetData(h16, s16.data(), 4000), 4000u);
    ASSERT_EQ(ORVA_ChannelGetData(hf, f.data(), 8000), 8000u);
    ASSERT_EQ(ORVA_ChannelGetData(h8, u8.data(), 2000), 2000u);
    // The 16-bit channel has moved on by 2000 samples and is wound back, so that the float read
    // covers the same ones.
    ORVA_ChannelSetPosition(h16, 0, HOST_POS_BYTES);
    ASSERT_EQ(ORVA_ChannelGetData(h16, asked.data(), 8000 | HOST_DATA_FLOAT), 8000u);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(f[i], float(s16[i]) / 32768.0f) << i; // a 16-bit file is exact as float
        ASSERT_EQ(asked[i], f[i]) << i;
        // An 8-bit step is 1/128, so rounding to the nearest may be off by half of it, 1/256. The
        // small rest allows for float arithmetic.
        ASSERT_NEAR((int(u8[i]) - 128) / 128.0, f[i], 1.0 / 256 + 1e-6) << i;
    }
    ORVA_CHANNELINFO info;
    ORVA_ChannelGetInfo(hf, &info);
    EXPECT_EQ(info.sampleBytes, 4u);
    EXPECT_EQ(ORVA_ChannelGetLength(h8, HOST_POS_BYTES), kFrames * 2u);
    ORVA_StreamFree(h16);
    ORVA_StreamFree(hf);
    ORVA_StreamFree(h8);
}

TEST_F(GeneratedFile, PositionSyncsAndTheEndAcrossReadsAndLoops)
{
    uint32_t h = Open(HOST_FLAG_DECODING | HOST_FLAG_LOOP);
    std::vector<PosHit> hits;
    uint32_t end = ORVA_ChannelSetSync(h, HOST_SYNC_END | HOST_SYNC_POSARG, 0, PosProc(), &hits);
    // Byte 28004 falls inside the second read, which covers 19996 to 39992, so the callback has to
    // report the exact place and not the edge of a read.
    uint32_t mid = ORVA_ChannelSetSync(h, HOST_SYNC_POS | HOST_SYNC_POSARG, 7001 * 4, PosProc(), &hits);
    uint32_t plain = Open();
    std::vector<uint8_t> first = ReadAll(plain, 5000);
    ORVA_StreamFree(plain);
    // Loop 2.5 times through the file in odd-sized reads.
    std::vector<uint8_t> buf(4999 * 4), got;
    // The goal is 300110 bytes and the last read may pass it by less than 19996. That leaves the
    // third pass somewhere between 60022 and 80018, beyond the middle sync but short of the end,
    // hence three middle hits and two ends.
    while (got.size() < kFrames * 4u * 5 / 2) {
        uint32_t n = ORVA_ChannelGetData(h, buf.data(), uint32_t(buf.size()));
        ASSERT_NE(n, 0xFFFFFFFFu);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    // The step is odd, so the samples taken reach all four bytes of a frame. The remainder maps
    // each later pass back onto the first.
    for (size_t i = 0; i < got.size(); i += 997) ASSERT_EQ(got[i], first[i % first.size()]) << i;
    // The hits are copied into pairs because PosHit has no operator== for EXPECT_EQ to use.
    std::vector<std::pair<uint64_t, uint32_t>> seen;
    for (const PosHit& hit : hits) seen.push_back({hit.pos, hit.sync});
    std::vector<std::pair<uint64_t, uint32_t>> want = {
        {7001 * 4, mid}, {kFrames * 4, end}, {7001 * 4, mid}, {kFrames * 4, end}, {7001 * 4, mid}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
    ORVA_StreamFree(h);
}

TEST(FileStreams, RefuseWhatCannotBeDecoded)
{
    TempDir dir;
    std::string junk = dir.File("junk.wav");
    // The file exists but holds no WAV header, so it fails with the format error, while the
    // missing one fails on opening.
    WriteFileBytes(junk, std::vector<unsigned char>(1000, 0x5A));
    EXPECT_EQ(ORVA_StreamCreateFile(HOST_FILE_NAME, dir.File("missing.wav").c_str(), 0, 0, HOST_FLAG_DECODING), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_FILE_OPEN);
    EXPECT_EQ(ORVA_StreamCreateFile(HOST_FILE_NAME, junk.c_str(), 0, 0, HOST_FLAG_DECODING), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_FILE_FORMAT);
    EXPECT_EQ(ORVA_StreamCreateFile(HOST_FILE_NAME, nullptr, 0, 0, HOST_FLAG_DECODING), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    unsigned char tiny[4] = {};
    // The pointer is valid here; the length of 0 is what gets refused.
    EXPECT_EQ(ORVA_StreamCreateFile(HOST_FILE_MEMORY, tiny, 0, 0, HOST_FLAG_DECODING), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
}
