// Every format: full decodes against the signal written, and seeks against a
// sequential decode of the same file, bit for bit.
#include "decoder_test_util.h"
#include "test_files.h"

#include "orva.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

namespace {

struct Case {
    TestFormat format;
    uint32_t rate;
    uint32_t chans;
    uint64_t frames;
};

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    return std::string(InfoOf(c.format).name) + "_" + std::to_string(c.rate) + "Hz_" + std::to_string(c.chans) + "ch";
}

// The files are written once for the whole program and shared by the tests.
class FormatTest : public testing::TestWithParam<Case> {
protected:
    struct File {
        std::string path;
        std::vector<float> signal;
    };

    static const File& FileFor(const Case& c)
    {
        static TempDir dir;
        static std::map<std::string, File> files;
        std::string name = std::string(InfoOf(c.format).name) + "_" + std::to_string(c.rate) + "_" + std::to_string(c.chans) +
                           InfoOf(c.format).extension;
        auto it = files.find(name);
        if (it == files.end()) {
            File f{dir.File(name), TestSignal(c.frames, c.chans, c.rate + c.chans)};
            EXPECT_TRUE(WriteTestFile(f.path, c.format, c.rate, c.chans, f.signal));
            it = files.emplace(name, std::move(f)).first;
        }
        return it->second;
    }
};

// Ratio of the signal's power to the power of the difference, in dB, over
// frames [from, from + count) of the signal against the decode lag frames
// later.
double SignalToError(const std::vector<float>& signal, const std::vector<float>& decoded, uint32_t chans,
                     uint64_t from, uint64_t count, int64_t lag = 0)
{
    double s = 0, e = 0;
    for (uint64_t i = from * chans; i < (from + count) * chans; ++i) {
        s += double(signal[i]) * signal[i];
        double d = double(signal[i]) - decoded[i + lag * chans];
        e += d * d;
    }
    return 10.0 * std::log10(s / std::max(e, 1e-30));
}

TEST_P(FormatTest, DecodesTheWholeFileWithItsExactLength)
{
    const Case& c = GetParam();
    const File& file = FileFor(c);
    Opened o = OpenName(file.path);
    ASSERT_TRUE(o.decoder) << "error " << o.error;
    EXPECT_EQ(o.error, HOST_ERR_OK);
    EXPECT_EQ(o.format.rate, c.rate);
    EXPECT_EQ(o.format.chans, c.chans);
    EXPECT_EQ(o.format.ctype, InfoOf(c.format).ctype);
    EXPECT_EQ(o.format.origBits, InfoOf(c.format).bits);
    EXPECT_EQ(o.format.frames, c.frames);

    std::vector<float> decoded = ReadToEnd<float>(o.decoder.get(), c.chans, 777);
    ASSERT_EQ(decoded.size(), c.frames * c.chans) << "reading to the end delivers the length";
    EXPECT_EQ(DecoderTell(o.decoder.get()), c.frames);
    if (InfoOf(c.format).bits != 0) {
        std::vector<float> expected = Quantized(file.signal, c.format);
        EXPECT_EQ(0, std::memcmp(decoded.data(), expected.data(), decoded.size() * sizeof(float)));
    } else {
        // No delay and no gain change: the decode matches the signal best
        // where it was written, and closely there.
        uint64_t from = c.frames / 2, count = 20000;
        double aligned = SignalToError(file.signal, decoded, c.chans, from, count);
        EXPECT_GT(aligned, 10.0);
        for (int64_t lag = -600; lag <= 600; ++lag) {
            if (lag == 0) continue;
            double shifted = SignalToError(file.signal, decoded, c.chans, from, count, lag);
            if (shifted >= aligned - 1.0) {
                ADD_FAILURE() << "the decode " << lag << " frames later matches as well: " << shifted << " dB, aligned "
                              << aligned << " dB";
                break;
            }
        }
    }
}

// Compares what the decoder delivers after each seek with the sequential
// decode at that frame.
void ExpectSeeksExact(Decoder* d, const std::vector<float>& reference, uint32_t chans,
                      const std::vector<uint64_t>& targets, uint64_t readFrames)
{
    uint64_t length = reference.size() / chans;
    std::vector<float> buf(readFrames * chans);
    for (uint64_t target : targets) {
        SCOPED_TRACE("seek to " + std::to_string(target) + " of " + std::to_string(length));
        ASSERT_TRUE(DecoderSeek(d, target));
        EXPECT_EQ(DecoderTell(d), target);
        uint64_t want = std::min(readFrames, length - target);
        ASSERT_EQ(DecoderRead(d, buf.data(), readFrames, 4), want);
        for (uint64_t i = 0; i < want * chans; ++i) {
            if (std::memcmp(&buf[i], &reference[target * chans + i], sizeof(float)) != 0) {
                ADD_FAILURE() << "first difference at frame " << target + i / chans << ": " << buf[i] << " instead of "
                              << reference[target * chans + i];
                break;
            }
        }
    }
}

TEST_P(FormatTest, SeeksDeliverWhatASequentialDecodeHas)
{
    const Case& c = GetParam();
    const File& file = FileFor(c);
    Opened ref = OpenName(file.path);
    ASSERT_TRUE(ref.decoder);
    std::vector<float> reference = ReadToEnd<float>(ref.decoder.get(), c.chans, 4096);
    uint64_t length = reference.size() / c.chans;
    ASSERT_EQ(length, ref.format.frames);

    // A fresh decoder's first seek lands far into the file, where it has
    // decoded nothing yet; then backwards and forwards at random, near the
    // end, to the start, to the exact end, and in small forward steps.
    std::vector<uint64_t> targets = {length * 3 / 4, length / 3, 0, length, length - 1, length - 100, 1, length / 2,
                                     length / 2 + 5000, length / 2 + 4096, length / 2 - 3};
    std::mt19937_64 rng(c.rate * 31 + c.chans);
    for (int i = 0; i < 40; ++i) targets.push_back(rng() % (length + 1));
    Opened o = OpenName(file.path);
    ASSERT_TRUE(o.decoder);
    ExpectSeeksExact(o.decoder.get(), reference, c.chans, targets, 3000);

    // Seeking after reading everything, and in a decoder that has read part
    // of the file sequentially first.
    Opened again = OpenName(file.path);
    ASSERT_TRUE(again.decoder);
    std::vector<float> some((length / 2) * c.chans);
    ASSERT_EQ(DecoderRead(again.decoder.get(), some.data(), length / 2, 4), length / 2);
    ExpectSeeksExact(again.decoder.get(), reference, c.chans, {length / 4, length - 2000, 10, length * 2 / 3}, 2500);
    std::vector<float> rest = ReadToEnd<float>(again.decoder.get(), c.chans);
    EXPECT_EQ(rest.size(), (length - length * 2 / 3 - 2500) * c.chans);
    ExpectSeeksExact(again.decoder.get(), reference, c.chans, {length - 5, length / 5}, 10);
}

TEST_P(FormatTest, RejectsSeeksPastTheEnd)
{
    const Case& c = GetParam();
    Opened o = OpenName(FileFor(c).path);
    ASSERT_TRUE(o.decoder);
    ASSERT_TRUE(DecoderSeek(o.decoder.get(), 1234));
    EXPECT_FALSE(DecoderSeek(o.decoder.get(), o.format.frames + 1));
    EXPECT_FALSE(DecoderSeek(o.decoder.get(), UINT64_MAX));
    EXPECT_EQ(DecoderTell(o.decoder.get()), 1234u);
}

// Digital silence decodes to the same zeros whatever state a seek left the
// decoder in, so it cannot show that a seek went right: seeks that land in
// a long silence must still deliver exactly what follows it.
TEST_P(FormatTest, SeeksThroughDigitalSilenceStayExact)
{
    const Case& c = GetParam();
    TempDir dir;
    std::string path = dir.File(std::string("silence") + InfoOf(c.format).extension);
    std::vector<float> signal = TestSignal(c.frames, c.chans);
    uint64_t from = c.frames / 4, to = c.frames / 2;
    std::fill(signal.begin() + from * c.chans, signal.begin() + to * c.chans, 0.0f);
    ASSERT_TRUE(WriteTestFile(path, c.format, c.rate, c.chans, signal));

    Opened ref = OpenName(path);
    ASSERT_TRUE(ref.decoder);
    std::vector<float> reference = ReadToEnd<float>(ref.decoder.get(), c.chans, 4096);
    Opened o = OpenName(path);
    ASSERT_TRUE(o.decoder);
    ReadToEnd<float>(o.decoder.get(), c.chans, 4096); // so that it knows the whole file
    std::vector<uint64_t> targets;
    for (uint64_t back = 500; back <= 12500; back += 1000) targets.push_back(to - back);
    ExpectSeeksExact(o.decoder.get(), reference, c.chans, targets, 15000);
}

constexpr uint64_t kFrames = 150000;

INSTANTIATE_TEST_SUITE_P(Decoder, FormatTest,
                         testing::Values(Case{TestFormat::Wav16, 44100, 2, kFrames},
                                         Case{TestFormat::Wav24, 44100, 2, kFrames},
                                         Case{TestFormat::WavFloat, 44100, 2, kFrames},
                                         Case{TestFormat::Wav8, 22050, 1, kFrames},
                                         Case{TestFormat::Aiff16, 44100, 2, kFrames},
                                         Case{TestFormat::Flac16, 44100, 2, kFrames},
                                         Case{TestFormat::Flac24, 96000, 3, kFrames},
                                         Case{TestFormat::Vorbis, 44100, 2, kFrames},
                                         Case{TestFormat::Vorbis, 22050, 1, kFrames},
                                         Case{TestFormat::Opus, 48000, 2, kFrames},
                                         Case{TestFormat::Opus, 16000, 1, kFrames},
                                         Case{TestFormat::Mp3, 44100, 2, kFrames},
                                         // MPEG-2 layer III: libsndfile's seeks here can
                                         // leave a state that never matches again.
                                         Case{TestFormat::Mp3, 22050, 1, kFrames}),
                         CaseName);

}  // namespace
