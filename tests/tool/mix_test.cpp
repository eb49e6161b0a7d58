// orvamix mix: results checked against what the test computes from its own
// input files.
#include <sndfile.h>

#include <cmath>
#include <filesystem>

#include "tool_harness.h"

namespace tooltest {
namespace {

// Divides evenly by 2, 4, 5, 10 and 20, so the lengths and start times built from those fractions
// are whole frames.
constexpr int kRate = 44100;

// Samples are interleaved, so the vector holds frames times chans values.
std::vector<int32_t> Constant(size_t frames, int chans, int32_t value) {
    return std::vector<int32_t>(frames * chans, value);
}

// One output type and sample format in which the sum must survive bit for bit.
struct SumCase {
    const char* output;
    const char* format;  // "" = the default
    // 16 for both s16 and s24, because samples are read back as 32-bit values whatever the file's
    // width: a sum of 1 is read as 65536.
    int shift;           // the 16-bit sum sits this far up in a 32-bit sample
};
void PrintTo(const SumCase& c, std::ostream* os) { *os << c.output; }

class ExactSumTest : public ToolTest, public ::testing::WithParamInterface<SumCase> {};

// Equal rates, 0 dB, centre: the mix is the sample sum, a mono input feeding
// both sides, a delayed one starting exactly at its frame.
TEST_P(ExactSumTest, EqualRateInputsMixToTheExactSampleSum) {
    const SumCase& c = GetParam();
    // The three amplitudes add up to 0.9, so the sum cannot reach full scale and no clipping
    // disturbs the comparison.
    std::vector<int32_t> a = Sine16(kRate, 2, kRate, 440.0, 0.4);
    // Mono, so its sample count is also its frame count; a and d need their sizes halved.
    std::vector<int32_t> b = Sine16(kRate, 1, kRate / 2, 660.0, 0.3);
    std::vector<int32_t> d = Sine16(kRate, 2, kRate / 10, 1234.5, 0.2);
    WritePcm(Path("a.wav"), kRate, 2, a);
    WritePcm(Path("b.flac"), kRate, 1, b);
    WritePcm(Path("d.wav"), kRate, 2, d);
    // bStart is 11025 frames, or 0.25 s, and dStart is 44100 - 2205 = 41895 frames, or 0.95 s.
    // They must agree with the --at values below.
    const size_t bStart = kRate / 4, dStart = kRate - kRate / 20;  // d runs past the end of a

    // An option after an input belongs to that input: 0.25 delays b.flac, 0.95 delays d.wav, and
    // a.wav starts at 0.
    std::vector<std::string> args = {"mix", "a.wav", "b.flac", "--at", "0.25", "d.wav", "--at", "0.95",
                                     "-o", c.output};
    // An empty format leaves the option out, so that case tests the default as well.
    if (*c.format) args.insert(args.end(), {"--format", c.format});
    RunResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing on standard error when it is no terminal and nothing clips";

    Audio out = ReadAudio(Path(c.output));
    ASSERT_EQ(out.rate, kRate);
    ASSERT_EQ(out.chans, 2);
    // The last input to end sets the length: 41895 + 4410 = 46305 frames, 2205 more than a.wav
    // has.
    size_t frames = dStart + d.size() / 2;
    ASSERT_EQ(out.frames(), frames);
    size_t mismatches = 0;
    for (size_t n = 0; n < frames; ++n) {
        for (int ch = 0; ch < 2; ++ch) {
            int32_t want = 0;
            if (n < a.size() / 2) want += a[n * 2 + ch];
            // One mono sample goes to both channels. The start is tested first because the
            // unsigned difference would wrap for earlier frames.
            if (n >= bStart && n - bStart < b.size()) want += b[n - bStart];
            // No upper bound is needed, since the loop itself ends where d ends.
            if (n >= dStart) want += d[(n - dStart) * 2 + ch];
            // The 64-bit factor keeps the scaling from overflowing. The counter goes up on every
            // mismatch, but only the first five are printed.
            if (out.ints[n * 2 + ch] != want * (int64_t{1} << c.shift) && ++mismatches <= 5)
                ADD_FAILURE() << "frame " << n << " channel " << ch << ": " << out.ints[n * 2 + ch] << " for "
                              << want * (int64_t{1} << c.shift);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// substr(4) drops "sum.", so the first case is named wav_default; output names must keep a stem of
// three letters and a dot.
INSTANTIATE_TEST_SUITE_P(Formats, ExactSumTest,
                         ::testing::Values(SumCase{"sum.wav", "", 16}, SumCase{"sum.flac", "s24", 16},
                                           SumCase{"sum.aiff", "s16", 16}),
                         [](const auto& info) { return std::string(info.param.output).substr(4) + "_" +
                                                       (*info.param.format ? info.param.format : "default"); });

TEST_F(ToolTest, FloatOutputKeepsTheSumBeyondFullScaleAndSaysSo) {
    // Mixed with itself this gives 52000, about 1.59 times full scale, which only a float file can
    // hold.
    WritePcm(Path("loud.wav"), kRate, 1, Constant(1000, 1, 26000));
    RunResult run = Run({"mix", "loud.wav", "loud.wav", "-o", "hot.wav", "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("above full scale"), std::string::npos) << run.err;
    Audio out = ReadAudio(Path("hot.wav"));
    ASSERT_EQ(out.frames(), 1000u);
    // Dividing by a power of two leaves 52000 / 32768 exact in a float, so the comparison needs no
    // tolerance.
    EXPECT_EQ(out.floats[500], 2.0f * 26000.0f / 32768.0f);
}

TEST_F(ToolTest, ClippingInIntegerOutputIsCountedAndReported) {
    // 600 frames sum beyond full scale, 400 do not.
    std::vector<int32_t> loud = Constant(1000, 2, 20000);
    // Index 1200 is the left sample of frame 600, because each stereo frame takes two places.
    for (size_t i = 1200; i < loud.size(); ++i) loud[i] = 1000;
    WritePcm(Path("loud.wav"), kRate, 2, loud);
    RunResult run = Run({"mix", "loud.wav", "loud.wav", "-o", "clip.wav", "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "--quiet prints no summary";
    // Samples are counted, not frames: 600 loud frames in two channels make 1200.
    EXPECT_NE(run.err.find("1200 samples clipped"), std::string::npos) << run.err;
    // 20000 + 20000 is 40000, and 40000 / 32768 is about 1.22, or +1.73 dB.
    EXPECT_NE(run.err.find("+1.73 dBFS"), std::string::npos) << "the peak before clipping: " << run.err;
    Audio out = ReadAudio(Path("clip.wav"));
    ASSERT_EQ(out.frames(), 1000u);
    // The sum of 40000 is held at the largest 16-bit value instead of wrapping to a negative one.
    EXPECT_EQ(out.ints[0], 32767 << 16);
    // The last sample of the quiet part, 1000 + 1000, is untouched by the clipping before it.
    EXPECT_EQ(out.ints[1999], 2000 << 16);
}

// Options for one stereo input and the linear factor each side must come out with.
struct LevelCase {
    const char* name;
    std::vector<std::string> options;
    double left, right;  // gains on a stereo input
    // 0 demands the exact sample; 1 leaves room for rounding when the factor comes from decibels.
    double tolerance;    // in 16-bit steps
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LevelTest : public ToolTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, GainAndPanSetTheLevelOfEachSide) {
    const LevelCase& c = GetParam();
    // With a constant input a single frame shows the gain directly, without measuring a wave.
    WritePcm(Path("dc.wav"), kRate, 2, Constant(kRate / 10, 2, 16000));
    RunResult run = Run(Args({{"mix", "dc.wav"}, c.options, {"-o", "out.wav"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), size_t{kRate / 10});
    size_t mid = out.frames() / 2;
    // Output values are on a scale where 1.0 is full, so 32768 brings them back to 16-bit steps:
    // at pan -0.5 the right side must read 8000.
    EXPECT_NEAR(out.at(mid, 0) * 32768.0, 16000.0 * c.left, c.tolerance);
    EXPECT_NEAR(out.at(mid, 1) * 32768.0, 16000.0 * c.right, c.tolerance);
}

// Pan only turns down the far side: at 0.25 the left falls to 0.75 and the right stays at 1. A
// gain of 2 dB is the factor 1.2589, which takes 16000 to about 20143, still below clipping.
// -6.0206 dB is half.
INSTANTIATE_TEST_SUITE_P(
    Settings, LevelTest,
    ::testing::Values(LevelCase{"PanRight", {"--pan", "1"}, 0.0, 1.0, 0.0},
                      LevelCase{"PanHalfLeft", {"--pan", "-0.5"}, 1.0, 0.5, 0.0},
                      LevelCase{"MinusSixDb", {"--gain", "-6.0206"}, 0.5, 0.5, 1.0},
                      LevelCase{"PlusTwoDbAndPan", {"--gain", "2", "--pan", "0.25"}, 0.75 * 1.2589254, 1.2589254,
                                1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, OptionsBeforeTheFirstInputApplyToEveryInput) {
    WritePcm(Path("dc.wav"), kRate, 2, Constant(1000, 2, 8000));
    // The leading --pan 1 is the default for both inputs; the later --pan 0 follows the second
    // dc.wav and replaces it for that one alone.
    RunResult run = Run({"mix", "--pan", "1", "dc.wav", "dc.wav", "--pan", "0", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 1000u);
    // The first input is fully right and adds nothing here, so the left holds 8000 from the
    // centred one, while the right adds up to 16000.
    EXPECT_EQ(out.ints[500 * 2], 8000 << 16) << "left: only the second input";
    EXPECT_EQ(out.ints[500 * 2 + 1], 16000 << 16) << "right: both";
}

// A set of inputs with their start and length limits, and the frame count the mix must have.
struct TimingCase {
    const char* name;
    std::vector<std::string> args;  // after "mix"; a.wav is 0.5 s, b.wav 0.2 s
    size_t frames;                  // of the output
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class TimingTest : public ToolTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingTest, TheMixEndsWhenTheLastInputEnds) {
    WritePcm(Path("a.wav"), kRate, 1, Constant(kRate / 2, 1, 1000));
    WritePcm(Path("b.wav"), kRate, 1, Constant(kRate / 5, 1, 2000));
    // The output option is added here, so a case lists only inputs and their options.
    RunResult run = Run(Args({{"mix"}, GetParam().args, {"-o", "out.wav"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    EXPECT_EQ(out.frames(), GetParam().frames);
}

// LateShortOne ends at 0.4 + 0.2 = 0.6 s, or 26460 frames, after a.wav has stopped at 0.5 s.
// --length limits the input before it, not the mix: in the last case a.wav stops at 0.1 s, but
// b.wav runs from 0.05 s for 0.15 s and ends the mix at 8820 frames.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TimingTest,
    ::testing::Values(TimingCase{"Longest", {"a.wav", "b.wav"}, kRate / 2},
                      TimingCase{"LateShortOne", {"a.wav", "b.wav", "--at", "0.4"}, kRate * 4 / 10 + kRate / 5},
                      TimingCase{"LengthLimit", {"a.wav", "--length", "0.1"}, kRate / 10},
                      TimingCase{"LimitedAndDelayed", {"a.wav", "--length", "0.1", "b.wav", "--at", "0.05",
                                                       "--length", "0.15"},
                                 kRate / 20 + kRate * 15 / 100}),
    [](const auto& info) { return std::string(info.param.name); });

// The same input is rendered with and without the option, so the plain file shows that no fade is
// applied unasked.
TEST_F(ToolTest, FadeInRampsTheStartOnlyWhenAsked) {
    WritePcm(Path("dc.wav"), kRate, 1, Constant(kRate / 10, 1, 10000));
    ASSERT_EQ(Run({"mix", "dc.wav", "--fade-in", "0.005", "-o", "faded.wav"}).status, 0);
    ASSERT_EQ(Run({"mix", "dc.wav", "-o", "plain.wav"}).status, 0);
    Audio faded = ReadAudio(Path("faded.wav")), plain = ReadAudio(Path("plain.wav"));
    ASSERT_EQ(faded.frames(), size_t{kRate / 10});
    ASSERT_EQ(plain.frames(), size_t{kRate / 10});
    EXPECT_EQ(plain.ints[0], 10000 << 16);
    // A shift of 14 instead of 16 makes the bound a quarter of the full level.
    EXPECT_LT(std::abs(faded.ints[0]), 10000 << 14) << "starts near silence";
    // 5 ms are 220.5 frames, and integer division gives 220. The full level is therefore checked
    // at frame 221, just past the fractional end.
    size_t fadeFrames = kRate / 200;
    EXPECT_LT(faded.ints[fadeFrames / 2], faded.ints[fadeFrames - 1]);
    EXPECT_EQ(faded.ints[fadeFrames + 1], 10000 << 16) << "at full level after 5 ms";
}

TEST_F(ToolTest, OutputTakesTheFirstRateAndTheWidestInputByDefault) {
    // Both inputs last 0.1 s, 2205 frames here and 4410 at the double rate, so the expected length
    // is the same for either.
    WritePcm(Path("mono.wav"), 22050, 1, Sine16(22050, 1, 2205, 500.0, 0.5));
    WritePcm(Path("quad.wav"), 44100, 4, Sine16(44100, 4, 4410, 300.0, 0.2));
    RunResult run = Run({"mix", "mono.wav", "quad.wav", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    EXPECT_EQ(out.rate, 22050);
    EXPECT_EQ(out.chans, 4);
    // quad.wav is resampled to half its rate, and the 32 frames leave room for the extra tail this
    // may add.
    EXPECT_NEAR(static_cast<double>(out.frames()), 2205.0, 32.0);
}

TEST_F(ToolTest, SpeakerPairRoutesAMonoInputToThatPair) {
    WritePcm(Path("mono.wav"), kRate, 1, Constant(1000, 1, 12000));
    // --channels makes room for the pair, since the output has to be wide enough to hold it.
    RunResult run = Run({"mix", "mono.wav", "--pair", "2", "--channels", "4", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.chans, 4);
    ASSERT_EQ(out.frames(), 1000u);
    // Pair 2 covers channels 2 and 3, counted from 0. Both get the mono input at full level, and
    // the other two must be exactly silent.
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out.ints[500 * 4 + ch], ch >= 2 ? 12000 << 16 : 0) << "channel " << ch;
}

// A way of fitting two channels into one, with the resulting level and the words the summary uses
// for it.
struct NarrowCase {
    const char* name;
    std::vector<std::string> options;
    int32_t level;     // of the mono output; the input is 8000 left, 4000 right
    const char* note;  // what the summary says about the input
};
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class NarrowTest : public ToolTest, public ::testing::WithParamInterface<NarrowCase> {};

// No channel is lost without a word: a wider input is folded down unless
// --drop-channels asks to keep only what fits, and the summary says which.
TEST_P(NarrowTest, AStereoInputIntoAMonoOutputIsFoldedDownUnlessAskedToDrop) {
    const NarrowCase& c = GetParam();
    std::vector<int32_t> stereo = Constant(1000, 2, 8000);
    // Odd indexes are the right channel. Different levels on the two sides tell folding from
    // dropping.
    for (size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 4000;
    WritePcm(Path("stereo.wav"), kRate, 2, stereo);
    // The case's options stand right after stereo.wav, so they apply to that input.
    RunResult run = Run(Args({{"mix", "stereo.wav"}, c.options, {"--channels", "1", "-o", "mono.wav"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("stereo.wav: ") + c.note), std::string::npos) << run.out;
    Audio out = ReadAudio(Path("mono.wav"));
    ASSERT_EQ(out.chans, 1);
    ASSERT_EQ(out.frames(), 1000u);
    // The first and last frames are both checked, so the level must hold from one end to the
    // other.
    EXPECT_EQ(out.ints[0], c.level << 16);
    EXPECT_EQ(out.ints[999], c.level << 16);
}

// Folding down averages the sides, (8000 + 4000) / 2 = 6000, while dropping keeps the left one at
// 8000. The default must match --fold-down in both level and wording.
INSTANTIATE_TEST_SUITE_P(
    Choices, NarrowTest,
    ::testing::Values(NarrowCase{"ByDefault", {}, 6000, "2 channels folded down to 1"},
                      NarrowCase{"Asked", {"--fold-down"}, 6000, "2 channels folded down to 1"},
                      NarrowCase{"Dropped", {"--drop-channels"}, 8000, "2 channels, only the first 1 kept"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, ATruncatedInputIsMixedAsFarAsItGoesWithAWarning) {
    WritePcm(Path("cut.wav"), kRate, 1, Constant(1000, 1, 3000));
    // 400 bytes are 200 frames of 16-bit mono. The header still announces 1000 frames, so 800 are
    // left to read.
    std::filesystem::resize_file(Path("cut.wav"), std::filesystem::file_size(Path("cut.wav")) - 400);
    // Shorter than what remains of cut.wav, so the cut file alone decides the length of the
    // output.
    WritePcm(Path("whole.wav"), kRate, 1, Constant(500, 1, 100));
    RunResult run = Run({"mix", "whole.wav", "cut.wav", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("cut.wav: 200 frames missing"), std::string::npos) << run.err;
    // The warning must not spread to the intact input.
    EXPECT_EQ(run.err.find("whole.wav"), std::string::npos) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 800u);
    EXPECT_EQ(out.ints[0], 3100 << 16);
    // Frame 799 is the last one present in cut.wav and lies past the 500 frames of whole.wav, so
    // only 3000 remains.
    EXPECT_EQ(out.ints[799], 3000 << 16);
    // info must count the missing frames the same way and still succeed.
    RunResult info = Run({"info", "cut.wav"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("missing   200 frames"), std::string::npos) << info.out;
}

// A change of rate, speed or both, with the length and pitch it must give.
struct ResampleCase {
    const char* name;
    int inRate;
    std::vector<std::string> options;
    int outRate;
    // The input lasts one second, so this is 1 divided by the speed; the output rate does not
    // matter.
    double seconds;  // expected output length
    // 1000 Hz times the speed, again whatever the output rate.
    double freq;     // expected tone
};
void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

class ResampleTest : public ToolTest, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(ResampleTest, DurationAndPitchFollowTheRatesAndTheSpeed) {
    const ResampleCase& c = GetParam();
    WritePcm(Path("tone.wav"), c.inRate, 1, Sine16(c.inRate, 1, c.inRate, 1000.0, 0.5));
    RunResult run = Run(Args({{"mix", "tone.wav"}, c.options, {"-o", "out.wav"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.rate, c.outRate);
    // 2 ms of tolerance, about 96 frames at 48000 Hz, allows for a short tail from the resampler.
    EXPECT_NEAR(static_cast<double>(out.frames()) / out.rate, c.seconds, 0.002);
    size_t frames = out.frames();
    // The first and last tenths are left out, so the edges of the tone do not disturb the
    // measurement.
    EXPECT_NEAR(MeasureFrequency(out, 0, frames / 10, frames * 9 / 10), c.freq, 0.5);
    double peak = 0.0;
    for (size_t n = frames / 10; n < frames * 9 / 10; ++n) peak = std::max(peak, std::fabs(double{out.at(n, 0)}));
    // The input's amplitude is 0.5, so a resampler that changed the gain by more than 0.01 at this
    // pitch would fail.
    EXPECT_NEAR(peak, 0.5, 0.01) << "the tone keeps its level";
}

// Up and Down change only the rate, so time and pitch stay. Speed 1.5 shortens the second to 2/3 s
// and raises the tone to 1500 Hz; speed 0.8 stretches it to 1.25 s and lowers the tone to 800 Hz,
// even with a new rate on top.
INSTANTIATE_TEST_SUITE_P(
    Rates, ResampleTest,
    ::testing::Values(ResampleCase{"Up", 22050, {"--rate", "48000"}, 48000, 1.0, 1000.0},
                      ResampleCase{"Down", 48000, {"--rate", "44100", "--quality", "6"}, 44100, 1.0, 1000.0},
                      ResampleCase{"Faster", 44100, {"--speed", "1.5"}, 44100, 2.0 / 3.0, 1500.0},
                      ResampleCase{"SlowerAndUp", 32000, {"--speed", "0.8", "--rate", "48000"}, 48000, 1.25, 800.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
