// What an output file keeps and how it is written: RF64 past the size a
// WAV holds, tags, speaker masks, the extensible header, the Opus rate, and
// dither only where the mix is not exact.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "tool_harness.h"

namespace tooltest {
namespace {

// A default-filled value doubles as the answer for a file that can't be opened. An empty map means
// the file gave no channel map. The format keeps libsndfile's type and subtype bits together, so
// tests mask it with SF_FORMAT_TYPEMASK before comparing.
struct FileMeta {
    int format = 0;
    int rate = 0;
    std::string title, artist, album;
    std::vector<int> map;
};

// Failure to open is recorded without stopping the test: the caller gets rate 0 and empty strings,
// and its own comparisons then fail too.
FileMeta ReadMeta(const std::string& path) {
    FileMeta meta;
    // libsndfile wants the format field zero when it opens a file for reading, so the braces
    // matter.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // No handle exists after a failed open; a null argument asks for the error of that last
        // open.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return meta;
    }
    meta.format = info.format;
    meta.rate = info.samplerate;
    // A tag that is absent comes back as null and becomes "", so tests expect "" for a dropped
    // tag. The string is copied because the handle owns the original and sf_close ends its life.
    auto text = [file](int id) {
        const char* s = sf_get_string(file, id);
        return std::string(s ? s : "");
    };
    meta.title = text(SF_STR_TITLE);
    meta.artist = text(SF_STR_ARTIST);
    meta.album = text(SF_STR_ALBUM);
    std::vector<int> map(static_cast<size_t>(info.channels));
    // The size is in bytes and has to match the channel count, 6 * sizeof(int) for 5.1. The
    // command returns false when the file has no map, which leaves meta.map empty.
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))))
        meta.map = map;
    sf_close(file);
    return meta;
}

// A tagged 5.1 WAV whose mask names its speakers, 0.1 s of a tone.
void WriteTaggedSurround(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 6;
    // The extensible WAV header is the one with a speaker mask; the plain one has no place for it.
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    sf_set_string(file, SF_STR_TITLE, "Take Five");
    sf_set_string(file, SF_STR_ARTIST, "The Band");
    // Positions follow the interleaved channels, so index 3 is the LFE. The split case that maps
    // 0,1,3 relies on this order.
    int map[6] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                  SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map, sizeof map);
    std::vector<int32_t> tone = Sine16(48000, 6, 4800, 200.0, 0.3);
    // Sine16 hands out 32-bit integers on the 16-bit scale, so each is narrowed here without
    // scaling.
    std::vector<short> samples(tone.begin(), tone.end());
    // This call counts single samples, not frames: 4800 frames of 6 channels make 28800.
    sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

const std::vector<int> kSurroundMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                       SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};

// An empty title, artist or album is a real expectation, that the output has no such tag; only an
// empty map switches its check off.
struct KeepCase {
    const char* name;
    std::vector<std::string> args;  // "in.wav" is the tagged 5.1 file
    const char* output;
    std::string title, artist, album;
    std::vector<int> map;           // empty: not checked
};
// GoogleTest finds this by overload and prints the case's name in failure messages instead of the
// struct's raw bytes.
void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

class KeepTest : public ToolTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(KeepTest, TagsAndSpeakersOfTheFirstInputSurvive) {
    const KeepCase& c = GetParam();
    WriteTaggedSurround(Path("in.wav"));
    WritePcm(Path("other.wav"), 48000, 2, Sine16(48000, 2, 4800, 300.0, 0.1));
    RunResult run = Run(c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    FileMeta meta = ReadMeta(Path(c.output));
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.artist, c.artist);
    EXPECT_EQ(meta.album, c.album);
    // The container is checked along with the map, since the mask needs the extensible header. The
    // FLAC case leaves its map empty and skips both.
    if (!c.map.empty()) {
        EXPECT_EQ(meta.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
        EXPECT_EQ(meta.map, c.map);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeepTest,
    ::testing::Values(
        KeepCase{"MixCopiesTagsAndMask", {"mix", "in.wav", "other.wav", "-o", "out.wav"}, "out.wav", "Take Five",
                 "The Band", "", kSurroundMap},
        KeepCase{"TagOptionSetsAndDrops", {"mix", "in.wav", "--tag", "ALBUM=Live", "--tag", "artist=", "-o", "out.wav"},
                 "out.wav", "Take Five", "", "Live", kSurroundMap},
        KeepCase{"OnlyTheFirstInputsTags", {"mix", "other.wav", "in.wav", "-o", "out.wav"}, "out.wav", "", "", "",
                 kSurroundMap},
        KeepCase{"FlacKeepsTags", {"mix", "in.wav", "-o", "out.flac"}, "out.flac", "Take Five", "The Band", "", {}},
        KeepCase{"SplitKeepsTagsAndMappedSpeakers", {"split", "in.wav", "-o", "out.wav", "--map", "0,1,3"}, "out.wav",
                 "Take Five", "The Band", "", {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_LFE}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each env entry is a NAME=VALUE string for the tool's run, and major is the container type
// expected once the subtype bits are masked off.
struct HeaderCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> env;
    int major;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderTest : public ToolTest, public ::testing::WithParamInterface<HeaderCase> {};

// 2000 stereo frames of s16: 8000 bytes of data, or 16000 in f32.
TEST_P(HeaderTest, TheWavHeaderFitsTheData) {
    const HeaderCase& c = GetParam();
    std::vector<int32_t> in = Sine16(44100, 2, 2000, 440.0, 0.5);
    WritePcm(Path("in.wav"), 44100, 2, in);
    RunSpec setup;
    setup.env = c.env;
    RunResult run = Run(Args({{"mix", "in.wav", "-o", "out.wav"}, c.options}), setup);
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, c.major);
    // This has to be fatal, as the loop below indexes out.floats by the input's 4000 samples.
    ASSERT_EQ(out.frames(), 2000u);
    // Exact equality is fair: dividing a 16-bit value by 32768, a power of two, loses nothing in a
    // float, and neither the rate nor the gain changes. It holds for s16 and f32 output alike, and
    // RF64 must carry the same samples.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out.floats[i], in[i] / 32768.0f) << i;
}

// The environment variable lowers the size limit so that no huge file is needed. At 7000 the 8000
// bytes of s16 are over it. At 15000 only the 16000 bytes of f32 are, which shows that the size is
// reckoned in the output's format, not the input's.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HeaderTest,
    ::testing::Values(HeaderCase{"SmallStaysWav", {}, {}, SF_FORMAT_WAV},
                      HeaderCase{"UnderTheLimitStaysWav", {}, {"ORVAMIX_TEST_WAV_LIMIT=2000000"}, SF_FORMAT_WAV},
                      HeaderCase{"PastTheLimitIsRf64", {}, {"ORVAMIX_TEST_WAV_LIMIT=7000"}, SF_FORMAT_RF64},
                      HeaderCase{"FloatPastTheLimitIsRf64", {"--format", "f32"}, {"ORVAMIX_TEST_WAV_LIMIT=15000"},
                                 SF_FORMAT_RF64},
                      HeaderCase{"FloatIsExtensible", {"--format", "f32"}, {}, SF_FORMAT_WAVEX}),
    [](const auto& info) { return std::string(info.param.name); });

// 44100 Hz is not a rate Opus supports, so the first run must resample to 48000; 16000 is one, and
// must be kept as asked.
TEST_F(ToolTest, OpusOutputIs48kHzUnlessAnotherOpusRateIsAsked) {
    WritePcm(Path("in.wav"), 44100, 1, Sine16(44100, 1, 4410, 440.0, 0.5));
    ASSERT_EQ(Run({"mix", "in.wav", "-o", "out.opus"}).status, 0);
    EXPECT_EQ(ReadMeta(Path("out.opus")).rate, 48000);
    ASSERT_EQ(Run({"mix", "in.wav", "--rate", "16000", "-o", "low.opus"}).status, 0);
    EXPECT_EQ(ReadMeta(Path("low.opus")).rate, 16000);
}

// Levels are in 16-bit steps. A gain of -3 dB turns 1000 into 707.95, which rounds to 708.
struct DitherCase {
    const char* name;
    std::vector<std::string> options;  // after "mix", with a.wav and b.wav, each DC 1000 and 0.1 s
    bool dithered;
    int32_t level;                     // the undithered output sample (-3 dB: 707.9)
};
void PrintTo(const DitherCase& c, std::ostream* os) { *os << c.name; }

class DitherTest : public ToolTest, public ::testing::WithParamInterface<DitherCase> {};

// Constant input makes dither visible: without noise each output sample is the same number, so any
// spread of values comes from dithering.
TEST_P(DitherTest, IntegerOutputIsDitheredOnlyWhereTheMixIsNotExact) {
    const DitherCase& c = GetParam();
    WritePcm(Path("a.wav"), 44100, 1, std::vector<int32_t>(4410, 1000));
    WritePcm(Path("b.wav"), 44100, 1, std::vector<int32_t>(4410, 1000));
    RunResult run = Run(Args({{"mix"}, c.options, {"-o", "out.wav"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    // What the tool reports must agree with what the samples show, so both are checked against the
    // same flag.
    EXPECT_EQ(run.out.find("dithered") != std::string::npos, c.dithered) << run.out;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 4410u);
    std::set<int32_t> values;
    double sum = 0.0;
    for (int32_t v : out.ints) {
        // The 16-bit sample sits in the upper half of the 32-bit integer; the shift brings it back
        // to the scale of level.
        values.insert(v >> 16);
        sum += v >> 16;
    }
    // TPDF noise reaches one step each way, so 707.95 lands on 707, 708 or 709. The mean of 4410
    // samples strays by only about 0.01, so the tolerance of 0.1 covers that and the 0.05 between
    // 707.95 and 708.
    if (c.dithered) {
        EXPECT_GE(values.size(), 3u) << "TPDF noise spreads over neighbouring steps";
        EXPECT_LE(*values.rbegin() - *values.begin(), 3) << "by at most one step or so each way";
        EXPECT_NEAR(sum / out.ints.size(), c.level, 0.1) << "TPDF dither adds no offset";
    } else {
        EXPECT_EQ(values, std::set<int32_t>{c.level});
    }
}

// 1000 + 1000 is a whole number and needs no rounding. -6.0206 dB is a factor of 0.5 to within
// about 5e-9, so the tool must take 500 as exact too, whereas -3 dB leaves a fraction. The last
// two cases override the choice in each direction.
INSTANTIATE_TEST_SUITE_P(
    Rules, DitherTest,
    ::testing::Values(DitherCase{"ExactSumIsNotDithered", {"a.wav", "b.wav"}, false, 2000},
                      DitherCase{"GainIsDithered", {"a.wav", "--gain", "-3"}, true, 708},
                      DitherCase{"ExactGainIsNotDithered", {"a.wav", "--gain", "-6.0206"}, false, 500},
                      DitherCase{"OffKeepsPlainRounding", {"a.wav", "--gain", "-3", "--dither", "off"}, false, 708},
                      DitherCase{"OnDithersEvenAnExactSum", {"a.wav", "b.wav", "--dither", "on"}, true, 2000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, FloatOutputIsNeverDithered) {
    WritePcm(Path("a.wav"), 44100, 1, std::vector<int32_t>(4410, 1000));
    RunResult run = Run({"mix", "a.wav", "--gain", "-3", "--dither", "on", "--format", "f32", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 4410u);
    // Comparing with the first sample tests only that the level is constant, which is enough to
    // rule out noise and needs no rounding of 707.95.
    EXPECT_TRUE(std::all_of(out.floats.begin(), out.floats.end(), [&](float v) { return v == out.floats[0]; }));
}

}  // namespace
}  // namespace tooltest
