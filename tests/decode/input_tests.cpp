// Where the data comes from (names, memory images, offsets, a real file),
// sample conversions, and failures.
#include "decoder_test_util.h"
#include "test_files.h"

#include "orva.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace {

// Checks that the decoder delivers the same samples wherever its bytes come from, converts them to
// the requested width by fixed rounding and clipping rules, and reports the expected code when it
// cannot open something. Most tests write a file into the fixture's directory, some then alter its
// bytes, and compare the decode with that of the untouched file, with libsndfile's own output or
// with a table. Comparisons are exact, so a decoder must be at frame 0 before it is read to the
// end.
struct InputTest : testing::Test {
    TempDir dir;

    // The file name depends on the format alone, so a second call for the same format in one test
    // overwrites the first file. The default of 48000 Hz is a rate Opus accepts, which lets one
    // call serve every container format. A failed write is recorded, but the path is returned all
    // the same.
    std::string Make(TestFormat format, uint64_t frames, uint32_t rate = 48000, uint32_t chans = 2)
    {
        std::string path = dir.File(std::string(InfoOf(format).name) + InfoOf(format).extension);
        EXPECT_TRUE(WriteTestFile(path, format, rate, chans, TestSignal(frames, chans)));
        return path;
    }
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A file that does not
// open gives an empty vector, so callers that go on to index the result rely on a size or content
// check.
std::vector<float> DecodeName(const std::string& path)
{
    Opened o = OpenName(path);
    EXPECT_TRUE(o.decoder) << path << ": error " << o.error;
    return o.decoder ? ReadToEnd<float>(o.decoder.get(), o.format.chans) : std::vector<float>{};
}

const TestFormat kContainerFormats[] = {TestFormat::Wav16, TestFormat::Aiff16, TestFormat::Flac16,
                                        TestFormat::Vorbis, TestFormat::Opus, TestFormat::Mp3};

TEST_F(InputTest, MemoryImagesAndEmbeddedFilesDecodeLikeTheFile)
{
    for (TestFormat format : kContainerFormats) {
        SCOPED_TRACE(InfoOf(format).name);
        std::string path = Make(format, 60000);
        std::vector<float> expected = DecodeName(path);
        std::vector<unsigned char> bytes = ReadFileBytes(path);
        ASSERT_FALSE(bytes.empty());

        // An image preceded by other data, and the same bytes embedded in a
        // larger file between a prefix and a suffix.
        std::vector<unsigned char> image = bytes;
        // The encoded file now starts at byte 777, an odd offset, so nothing in it keeps its
        // original alignment.
        image.insert(image.begin(), 777, 0x5A);
        std::vector<unsigned char> embedded = image;
        // Adds 3001 bytes after the file, which a decoder that ignores the length given would run
        // into.
        embedded.resize(image.size() + 3001, 0xA5);
        std::string container = dir.File("container.bin");
        WriteFileBytes(container, embedded);

        // The two lengths are measured differently. For memory it is the size of the whole image,
        // the 777 leading bytes included; for a name it is the size of the embedded part alone,
        // counted from the offset.
        Opened fromMemory = OpenMemory(image.data(), 777, image.size());
        Opened fromName = OpenName(container, 777, bytes.size());
        for (Opened* o : {&fromMemory, &fromName}) {
            ASSERT_TRUE(o->decoder) << "error " << o->error;
            EXPECT_EQ(o->format.ctype, InfoOf(format).ctype);
            // Make wrote two channels, so the sample count is halved to get frames.
            EXPECT_EQ(o->format.frames, expected.size() / 2);
            std::vector<float> got = ReadToEnd<float>(o->decoder.get(), 2);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)));
            // Seeks read the image again from its start.
            ASSERT_TRUE(DecoderSeek(o->decoder.get(), 40000));
            float frame[2];
            ASSERT_EQ(DecoderRead(o->decoder.get(), frame, 1, 4), 1u);
            // Frame 40000 of a stereo decode starts at sample 2 * 40000 = 80000.
            EXPECT_EQ(0, std::memcmp(frame, &expected[80000], sizeof frame));
        }
    }
}

TEST_F(InputTest, ANameWithAnOffsetAndNoLengthReadsToTheEndOfTheFile)
{
    std::string path = Make(TestFormat::Flac16, 30000);
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    bytes.insert(bytes.begin(), 4096, 0);
    std::string shifted = dir.File("shifted.flac");
    WriteFileBytes(shifted, bytes);
    // A length of 0 with a name means everything from the offset on; for a memory image the same 0
    // is an error, as FailuresReportTheirErrorCodes checks.
    Opened o = OpenName(shifted, 4096, 0);
    ASSERT_TRUE(o.decoder) << "error " << o.error;
    EXPECT_EQ(o.format.frames, 30000u);
    EXPECT_EQ(ReadToEnd<float>(o.decoder.get(), 2), DecodeName(path));
}

// A file this project did not write: the speaker-test voice of alsa-utils.
TEST(RealFile, DecodesTheAlsaFrontCenterVoice)
{
    const char* path = "/usr/share/sounds/alsa/Front_Center.wav";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent (Debian package alsa-utils installs it)";
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // libsndfile's readf calls count frames, so the buffer needs frames times channels samples.
    std::vector<int16_t> direct(static_cast<size_t>(info.frames) * info.channels);
    ASSERT_EQ(sf_readf_short(file, direct.data(), info.frames), info.frames);
    sf_close(file);

    Opened o = OpenName(path);
    ASSERT_TRUE(o.decoder) << "error " << o.error;
    EXPECT_EQ(o.format.ctype, uint32_t(HOST_CHANTYPE_WAV));
    EXPECT_EQ(o.format.rate, uint32_t(info.samplerate));
    EXPECT_EQ(o.format.chans, uint32_t(info.channels));
    EXPECT_EQ(o.format.origBits, 16u);
    ASSERT_EQ(o.format.frames, uint64_t(info.frames));
    EXPECT_EQ(ReadToEnd<int16_t>(o.decoder.get(), o.format.chans), direct);
    uint64_t middle = o.format.frames / 2;
    ASSERT_TRUE(DecoderSeek(o.decoder.get(), middle));
    // Room for one frame of up to 8 channels; the check below compares the first channel only.
    int16_t sample[8];
    ASSERT_EQ(DecoderRead(o.decoder.get(), sample, 1, 2), 1u);
    EXPECT_EQ(sample[0], direct[middle * info.channels]);
}

// An MP3 without the header frame that gives its length: libsndfile can only
// estimate the length from the bit rate. The length is what decoding the file
// delivers.
TEST_F(InputTest, Mp3WithoutLengthHeaderHasTheLengthItDecodesTo)
{
    // Without the header libsndfile estimates the length from the file's size
    // and bit rate, and the decode holds the encoder's delay and padding.
    std::string path = Make(TestFormat::Mp3Cbr, 100000, 44100);
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    // The first frame is the header frame ("Info" for constant bit rate); drop it.
    size_t start = 0;
    // An ID3v2 tag is a 10-byte header plus a size stored as four bytes of 7 bits each, highest
    // first. Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the first MPEG frame would start at
    // 267. Without a tag it starts at 0.
    if (bytes.size() > 10 && std::memcmp(bytes.data(), "ID3", 3) == 0)
        start = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
    ASSERT_LT(start + 200, bytes.size());
    ASSERT_EQ(bytes[start], 0xFF);
    // Bit rates of MPEG-1 layer III, indexed by the high four bits of the third header byte.
    // Indexes 0 and 15 name no usable rate.
    static const int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    unsigned char h2 = bytes[start + 2];
    // A layer III frame of 1152 samples takes 144 * bit rate / sample rate bytes, rounded down,
    // plus one if the padding bit is set. A byte of 0x90 selects 128 kbps: 144 * 128000 / 44100
    // gives 417, and 0x92 gives 418. The 44100 must stay equal to the rate passed to Make.
    size_t frameBytes = 144 * 1000 * kKbps[h2 >> 4] / 44100 + ((h2 >> 1) & 1);
    std::string tag(reinterpret_cast<const char*>(&bytes[start]), 200);
    // Makes sure that the frame about to go is the header frame and not audio.
    ASSERT_NE(tag.find("Info"), std::string::npos);
    // Exactly one frame goes, so the next frame's sync follows at once; a tag in front stays.
    bytes.erase(bytes.begin() + start, bytes.begin() + start + frameBytes);
    std::string bare = dir.File("bare.mp3");
    WriteFileBytes(bare, bytes);

    // What libsndfile delivers reading the file through.
    SF_INFO info{};
    SNDFILE* file = sf_open(bare.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> direct;
    std::vector<float> buf(4096 * 2);
    sf_count_t n;
    while ((n = sf_readf_float(file, buf.data(), 4096)) > 0) direct.insert(direct.end(), buf.begin(), buf.begin() + n * 2);
    sf_close(file);

    Opened o = OpenName(bare);
    ASSERT_TRUE(o.decoder) << "error " << o.error;
    // Compared with the frames actually delivered, not with info.frames, which is only
    // libsndfile's estimate here.
    EXPECT_EQ(o.format.frames, direct.size() / 2);
    std::vector<float> got = ReadToEnd<float>(o.decoder.get(), 2);
    ASSERT_EQ(got.size(), direct.size());
    EXPECT_EQ(0, std::memcmp(got.data(), direct.data(), got.size() * sizeof(float)));
}

// A FLAC stream whose header does not state its length (0 total samples, as
// a streaming encoder writes it) is counted.
TEST_F(InputTest, FlacWithoutStatedLengthIsCounted)
{
    std::string path = Make(TestFormat::Flac16, 50000);
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    ASSERT_EQ(std::memcmp(bytes.data(), "fLaC", 4), 0);
    // STREAMINFO's data starts at byte 8; the sample count is its 36 bits
    // from the low nibble of byte 13 on.
    bytes[8 + 13] &= 0xF0;
    // Four bits went with the low nibble above and 32 go here, file bytes 22 to 25. The high
    // nibble of byte 13 belongs to the sample width and has to survive, and the MD5 signature
    // begins right after byte 17.
    for (int i = 14; i < 18; ++i) bytes[8 + i] = 0;
    std::string unstated = dir.File("unstated.flac");
    WriteFileBytes(unstated, bytes);

    std::vector<float> expected = DecodeName(path);
    Opened o = OpenName(unstated);
    ASSERT_TRUE(o.decoder) << "error " << o.error;
    EXPECT_EQ(o.format.frames, 50000u);
    EXPECT_EQ(ReadToEnd<float>(o.decoder.get(), 2), expected);
    ASSERT_TRUE(DecoderSeek(o.decoder.get(), 31111));
    float frame[2];
    ASSERT_EQ(DecoderRead(o.decoder.get(), frame, 1, 4), 1u);
    EXPECT_EQ(0, std::memcmp(frame, &expected[2 * 31111], sizeof frame));
}

// Full scale and beyond, rounding ties, NaN: float data read as 16-bit and
// 8-bit samples.
TEST_F(InputTest, ConvertsToSixteenAndEightBitsRoundingAndClipping)
{
    struct Row {
        float in;
        int16_t s16;
        uint8_t u8;
    };
    // Ties go to the even neighbour: 0.5 / 32768 scales to 0.5 and gives 0, while 1.5 / 32768
    // gives 2 and its negative -2. Eight-bit samples are scaled by 128 and centred on 128, so 1.5
    // / 128 becomes 2 + 128 = 130. Values out of range clip, as 1.0 does at 32767, and NaN becomes
    // silence.
    const Row rows[] = {
        {1.0f, 32767, 255},           {-1.0f, -32768, 0},
        {1.5f, 32767, 255},           {-7.0f, -32768, 0},
        {0.0f, 0, 128},               {0.5f / 32768, 0, 128},
        {1.5f / 32768, 2, 128},       {-1.5f / 32768, -2, 128},
        {1.0f / 128, 256, 129},       {-1.0f / 128, -256, 127},
        {0.5f / 128, 128, 128},       {1.5f / 128, 384, 130},
        {127.0f / 128, 32512, 255},   {-127.0f / 128, -32512, 1},
        {32767.0f / 32768, 32767, 255}, {std::numeric_limits<float>::quiet_NaN(), 0, 128},
        {std::numeric_limits<float>::infinity(), 32767, 255},
    };
    std::vector<float> samples;
    for (const Row& r : rows) samples.push_back(r.in);
    std::string path = dir.File("scale.wav");
    ASSERT_TRUE(WriteTestFile(path, TestFormat::WavFloat, 8000, 1, samples));

    // Two decoders, so that both widths are read from frame 0 without depending on a seek.
    Opened o16 = OpenName(path), o8 = OpenName(path);
    ASSERT_TRUE(o16.decoder && o8.decoder);
    std::vector<int16_t> s16(samples.size());
    std::vector<uint8_t> u8(samples.size());
    ASSERT_EQ(DecoderRead(o16.decoder.get(), s16.data(), samples.size(), 2), samples.size());
    ASSERT_EQ(DecoderRead(o8.decoder.get(), u8.data(), samples.size(), 1), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(rows[i].in));
        EXPECT_EQ(s16[i], rows[i].s16);
        EXPECT_EQ(u8[i], rows[i].u8);
    }
}

TEST_F(InputTest, IntegerFilesReadBackExactlyAtEverySampleWidth)
{
    // Multiples of 1/32768, which a float holds exactly, so both directions can be compared for
    // equality. The six samples make three stereo frames.
    const std::vector<float> samples = {-1.0f, -32767.0f / 32768, -1.0f / 32768, 0.0f, 1.0f / 32768, 32767.0f / 32768};
    std::string path = dir.File("edges.wav");
    ASSERT_TRUE(WriteTestFile(path, TestFormat::Wav16, 44100, 2, samples));
    Opened o = OpenName(path);
    ASSERT_TRUE(o.decoder);
    EXPECT_EQ(ReadToEnd<int16_t>(o.decoder.get(), 2), (std::vector<int16_t>{-32768, -32767, -1, 0, 1, 32767}));
    // ReadToEnd left the decoder at the end of the file; without this the next read would return
    // nothing.
    ASSERT_TRUE(DecoderSeek(o.decoder.get(), 0));
    EXPECT_EQ(ReadToEnd<float>(o.decoder.get(), 2), samples);

    // Float samples into a buffer that is not float-aligned.
    ASSERT_TRUE(DecoderSeek(o.decoder.get(), 0));
    // The spare byte lets the read start one past the allocation's aligned start, at an odd
    // address.
    std::vector<unsigned char> bytes(1 + samples.size() * sizeof(float));
    ASSERT_EQ(DecoderRead(o.decoder.get(), bytes.data() + 1, 3, 4), 3u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 1, samples.data(), samples.size() * sizeof(float)));

    std::string path8 = dir.File("edges8.wav");
    // Eight-bit WAV is unsigned around 128: -1 / 128 is stored as 127 and 127 / 128 as 255.
    ASSERT_TRUE(WriteTestFile(path8, TestFormat::Wav8, 8000, 1, {-1.0f, -1.0f / 128, 0.0f, 1.0f / 128, 127.0f / 128}));
    Opened o8 = OpenName(path8);
    ASSERT_TRUE(o8.decoder);
    EXPECT_EQ(ReadToEnd<uint8_t>(o8.decoder.get(), 1), (std::vector<uint8_t>{0, 127, 128, 129, 255}));
}

TEST_F(InputTest, FailuresReportTheirErrorCodes)
{
    std::string good = Make(TestFormat::Wav16, 1000);
    std::vector<unsigned char> garbage(5000);
    // A fixed sequence, starting 0, 221, 187, so each run sees the same bytes and no known file
    // signature at the front.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 7919 >> 3);
    std::string garbageFile = dir.File("garbage.wav");
    WriteFileBytes(garbageFile, garbage);
    std::string emptyFile = dir.File("empty.wav");
    WriteFileBytes(emptyFile, {});
    std::vector<unsigned char> truncated = ReadFileBytes(good);
    // Twenty bytes hold the 12-byte RIFF header and one 8-byte chunk header, but nothing of that
    // chunk's contents.
    truncated.resize(20);
    DecoderFormat format;

    struct Row {
        const char* what;
        // A path when memory is false, the start of the image when it is true.
        const void* file;
        bool memory;
        uint64_t offset, length;
        DecoderFormat* format;
        int32_t error;
    };
    // An image's size comes with the call, so an empty range or an offset at its end is a bad
    // parameter. A named file has to be opened first, so an offset beyond its end (1048576 against
    // some 4000 bytes of audio) is reported as a format error.
    const Row rows[] = {
        {"missing file", "/nonexistent/dir/none.wav", false, 0, 0, &format, HOST_ERR_FILE_OPEN},
        {"a directory", dir.Path().c_str(), false, 0, 0, &format, HOST_ERR_FILE_OPEN},
        {"garbage file", garbageFile.c_str(), false, 0, 0, &format, HOST_ERR_FILE_FORMAT},
        {"empty file", emptyFile.c_str(), false, 0, 0, &format, HOST_ERR_FILE_FORMAT},
        {"offset past the end", good.c_str(), false, 1u << 20, 0, &format, HOST_ERR_FILE_FORMAT},
        {"garbage image", garbage.data(), true, 0, garbage.size(), &format, HOST_ERR_FILE_FORMAT},
        {"truncated header", truncated.data(), true, 0, truncated.size(), &format, HOST_ERR_FILE_FORMAT},
        {"null file", nullptr, false, 0, 0, &format, HOST_ERR_BAD_PARAM},
        {"null image", nullptr, true, 0, 100, &format, HOST_ERR_BAD_PARAM},
        {"null format", good.c_str(), false, 0, 0, nullptr, HOST_ERR_BAD_PARAM},
        {"empty image", garbage.data(), true, 0, 0, &format, HOST_ERR_BAD_PARAM},
        {"offset past the image", garbage.data(), true, 5000, 5000, &format, HOST_ERR_BAD_PARAM},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int32_t error = -12345;
        Decoder* d = DecoderOpen(r.file, r.memory, r.offset, r.length, r.format, &error);
        EXPECT_EQ(d, nullptr);
        EXPECT_EQ(error, r.error);
        // Does nothing for the expected null, but closes a decoder that was opened against
        // expectation.
        DecoderClose(d);
    }

    // A decoder refuses widths it does not deliver, and null arguments.
    Opened o = OpenName(good);
    ASSERT_TRUE(o.decoder);
    float buf[16];
    EXPECT_EQ(DecoderRead(o.decoder.get(), buf, 4, 3), 0u);
    EXPECT_EQ(DecoderRead(o.decoder.get(), nullptr, 4, 2), 0u);
    // Neither refused read may move the position.
    EXPECT_EQ(DecoderTell(o.decoder.get()), 0u);
    EXPECT_EQ(DecoderRead(nullptr, buf, 4, 2), 0u);
    EXPECT_FALSE(DecoderSeek(nullptr, 0));
    EXPECT_EQ(DecoderTell(nullptr), 0u);
    DecoderClose(nullptr);
}

}  // namespace
