// orvamix split: every output holds exactly the input channels its map names.
#include <sndfile.h>

#include "tool_harness.h"

namespace tooltest {
namespace {

// One input format to split; subtype 0 makes WritePcm choose 16-bit PCM. The shift must agree with
// the width: libsndfile left-aligns PCM in 32-bit ints, so 16-bit samples sit 16 bits up and
// 24-bit ones 8.
struct SplitCase {
    const char* name;
    int subtype;  // of the input; the outputs keep its sample format
    int shift;    // how far up a sample sits in the 32-bit values read back
};
// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitCommandTest : public ToolTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCommandTest, OutputsHoldTheMappedInputChannels) {
    const SplitCase& c = GetParam();
    const int rate = 44100, chans = 3;
    const size_t frames = rate;  // longer than one shared-buffer block
    std::vector<int32_t> in = Sine16(rate, chans, frames, 220.0, 0.6);
    if (c.shift == 8) {
        // The largest sample, about 0.6 * 32767 = 19660, becomes 19660 * 256 + 77 = 5033037, still
        // below the 24-bit limit of 8388607. A split that went through 16 bits would lose the 77
        // and fail the comparison.
        for (int32_t& v : in) v = v * 256 + 77;  // use the low byte too
    }
    WritePcm(Path("in.wav"), rate, chans, in, c.subtype);

    // Each --map belongs to the -o before it. The four outputs cover a reordered pair, no map at
    // all (every channel in order), a single channel in another container, and one channel used
    // twice.
    RunResult run = Run({"split", "in.wav", "-o", "swap.wav", "--map", "2,0", "-o", "all.wav", "-o", "one.flac",
                         "--map", "1", "-o", "twice.wav", "--map", "0,0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::pair<std::string, std::vector<int>>> outputs = {
        {"swap.wav", {2, 0}}, {"all.wav", {0, 1, 2}}, {"one.flac", {1}}, {"twice.wav", {0, 0}}};
    for (const auto& [name, map] : outputs) {
        SCOPED_TRACE(name);
        Audio out = ReadAudio(Path(name));
        ASSERT_EQ(out.rate, rate);
        ASSERT_EQ(out.chans, static_cast<int>(map.size()));
        // The shape is asserted before the samples are read, because the loops below index
        // out.ints without a bounds check.
        ASSERT_EQ(out.frames(), frames);
        size_t mismatches = 0;
        for (size_t n = 0; n < frames; ++n) {
            for (size_t k = 0; k < map.size(); ++k) {
                // Both sides are interleaved, but with different strides: for swap.wav, output
                // channel 0 of frame n is in[n * 3 + 2]. A 16-bit sample of 100 is expected as 100
                // * 65536 = 6553600.
                int64_t want = int64_t{in[n * chans + map[k]]} << c.shift;
                // The increment runs only on a difference, so every mismatch is counted while just
                // the first five are printed; a wrong channel would otherwise flood the log with
                // tens of thousands of lines.
                if (out.ints[n * map.size() + k] != want && ++mismatches <= 5)
                    ADD_FAILURE() << "frame " << n << " channel " << k << ": " << out.ints[n * map.size() + k];
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
    EXPECT_NE(run.out.find("swap.wav"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Inputs, SplitCommandTest,
                         ::testing::Values(SplitCase{"Pcm16", 0, 16}, SplitCase{"Pcm24", SF_FORMAT_PCM_24, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// One conversion. A non-empty note must appear somewhere in standard error, while an empty one
// requires standard error to be empty, so an unexpected warning fails the case too.
struct FormatCase {
    const char* name;
    int subtype;          // of the input
    const char* output;
    int outSubtype;       // what the output holds
    const char* note;     // what the tool says it chose; "" = nothing
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SplitFormatTest : public ToolTest, public ::testing::WithParamInterface<FormatCase> {};

// Every output keeps the input's sample format (and so its samples) where
// its type holds it, and says what it chose where not.
TEST_P(SplitFormatTest, OutputsKeepTheInputsSampleFormat) {
    const FormatCase& c = GetParam();
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | c.subtype;
    SNDFILE* file = sf_open(Path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // A ramp over the whole range, in steps that float samples hold exactly.
    std::vector<int> ramp(4000);
    // The low 16 bits of each value are zero, which leaves at most 16 significant bits, well
    // within a float's 24. For i = 1 the product is 65533 * 65536, which becomes -196608 as an
    // int.
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int>((i * 1048573u) % 65536u * 65536u) & ~0xFF;
    if (c.subtype == SF_FORMAT_FLOAT) {
        std::vector<float> floats(ramp.begin(), ramp.end());
        // Dividing by 2^31, a power of two, changes only the exponent, so this loses nothing.
        for (float& v : floats) v /= 2147483648.0f;
        sf_write_float(file, floats.data(), static_cast<sf_count_t>(floats.size()));
    } else {
        sf_write_int(file, ramp.data(), static_cast<sf_count_t>(ramp.size()));
    }
    sf_close(file);
    // The reference is what the file holds, not the ramp: writing to 8-bit, u-law or A-law has
    // already rounded the samples.
    Audio in = ReadAudio(Path("in.wav"));

    RunResult run = Run({"split", "in.wav", "-o", c.output});
    ASSERT_EQ(run.status, 0) << run.err;
    if (*c.note) {
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    Audio out = ReadAudio(Path(c.output));
    // The mask drops the container bits, which differ between WAV, AIFF and FLAC.
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, c.outSubtype);
    ASSERT_EQ(out.ints.size(), in.ints.size());
    // The FLAC cases change the sample format, so they are checked for format, length and note
    // only.
    if (c.outSubtype == c.subtype) {
        EXPECT_EQ(out.ints, in.ints);
    }
}

// The generator's names become part of the test names, so they must be unique and free of spaces
// and punctuation. Expanded u-law values fit in 16 bits, hence s16 for that FLAC case.
INSTANTIATE_TEST_SUITE_P(
    Formats, SplitFormatTest,
    ::testing::Values(FormatCase{"U8", SF_FORMAT_PCM_U8, "out.wav", SF_FORMAT_PCM_U8, ""},
                      FormatCase{"Ulaw", SF_FORMAT_ULAW, "out.wav", SF_FORMAT_ULAW, ""},
                      FormatCase{"Alaw", SF_FORMAT_ALAW, "out.wav", SF_FORMAT_ALAW, ""},
                      FormatCase{"S32", SF_FORMAT_PCM_32, "out.wav", SF_FORMAT_PCM_32, ""},
                      FormatCase{"F32", SF_FORMAT_FLOAT, "out.wav", SF_FORMAT_FLOAT, ""},
                      FormatCase{"F32IntoAiff", SF_FORMAT_FLOAT, "out.aiff", SF_FORMAT_FLOAT, ""},
                      FormatCase{"F32IntoFlac", SF_FORMAT_FLOAT, "out.flac", SF_FORMAT_PCM_24,
                                 "out.flac: FLAC cannot hold f32 samples; written as s24"},
                      FormatCase{"UlawIntoFlac", SF_FORMAT_ULAW, "out.flac", SF_FORMAT_PCM_16,
                                 "out.flac: FLAC cannot hold ulaw samples; written as s16"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
