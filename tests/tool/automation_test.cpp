// orvamix mix: fades, seeks, automation, sequences and the output stage,
// checked sample by sample against the mixer's gain arithmetic: a ramp adds
// its step (the distance to its target over its frames, in single
// precision) to the gain before each frame, and takes the target exactly
// when it ends.
#include <cmath>
#include <filesystem>

#include "tool_harness.h"

namespace tooltest {
namespace {

// The frame counts expected below are times multiplied by this rate: 0.01 s is 441 frames, 0.02 s
// is 882, and the mixer's 5 ms start ramp is 220.5, of which 220 whole frames count. A change here
// would also mean recomputing the literal counts in the tests.
constexpr int kRate = 44100;

// Samples are 16-bit values, so 16384 reads back as 16384 / 32768 = 0.5 exactly. A constant input
// makes each output sample the gain times a known number, which is what lets the tests compare
// gains.
std::vector<int32_t> Constant(size_t frames, int32_t value) { return std::vector<int32_t>(frames, value); }

// A stretch of a gain's course: a ramp to target over frames, or a hold.
struct Stretch {
    uint32_t frames;
    // Read for a ramp only; Hold fills in 0 and Gains ignores it.
    float target;
    bool ramp;
};
Stretch Ramp(uint32_t frames, float target) { return {frames, target, true}; }
// A hold keeps whatever gain the previous stretch left, or the start gain if it comes first.
Stretch Hold(uint32_t frames) { return {frames, 0.0f, false}; }

// The gain of every frame along the stretches, from gain.
std::vector<float> Gains(const std::vector<Stretch>& stretches, float gain = 0.0f) {
    std::vector<float> gains;
    for (const Stretch& s : stretches) {
        // The step is computed once per stretch in single precision and then accumulated, so its
        // rounding error builds up along the ramp just as in the mixer. Computing each frame's
        // gain directly from its index would differ in the last bits and fail the exact
        // comparison.
        float step = s.ramp ? (s.target - gain) / static_cast<float>(s.frames) : 0.0f;
        for (uint32_t i = 0; i < s.frames; ++i) {
            // The step is added before the frame is recorded, so a ramp's first frame has already
            // moved. From 0 to 1 over 4 frames gives 0.25, 0.5, 0.75, 1, not 0, 0.25, 0.5, 0.75.
            gain += step;
            gains.push_back(gain);
        }
        // The summed gain may miss the target by a few rounding errors. The last ramp frame keeps
        // that sum, and only the next stretch starts from the exact target.
        if (s.ramp) gain = s.target;
    }
    return gains;
}

// The value of an envelope's line `ahead` frames into a segment of `length`
// frames rising from 0 to 1, as the mixer computes it.
float LineValue(uint32_t ahead, uint32_t length) {
    // The order of operations is part of the expected value, since each one rounds in single
    // precision. LineValue(220, 882) is about 0.2494, the gain a 20 ms fade-in has reached when
    // the 5 ms start ramp ends.
    return static_cast<float>(ahead) * 1.0f / static_cast<float>(length) + 0.0f;
}

// Compares samples with what they must be; reports the first few misses.
void ExpectSamples(const Audio& out, int ch, size_t first, const std::vector<float>& want) {
    // A fatal assertion leaves only this helper, not the calling test; here it keeps the loop from
    // reading past the end of a short output.
    ASSERT_GE(out.frames(), first + want.size());
    size_t misses = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // The comparison is exact, without a tolerance. The counter goes up only on a mismatch,
        // and after five reports further misses are just counted for the check below.
        if (out.at(first + i, ch) != want[i] && ++misses <= 5)
            ADD_FAILURE() << "frame " << first + i << " channel " << ch << ": " << out.at(first + i, ch) << " for "
                          << want[i];
    }
    EXPECT_EQ(misses, 0u);
}

// The tests scale by 0.5, a power of two, so the product is exact and a mismatch points to the
// gain's course rather than to this multiplication.
std::vector<float> Times(float x, const std::vector<float>& gains) {
    std::vector<float> out;
    for (float g : gains) out.push_back(x * g);
    return out;
}

// One fade setting with the gain course it must produce. The stretches have to add up to the
// output's frames, or its tail would go unchecked.
struct FadeCase {
    const char* name;
    std::vector<std::string> options;
    size_t frames;                    // of the output
    std::vector<Stretch> stretches;   // the gain's course from 0 (a start from silence) or from 1
    float startGain;
};
// GoogleTest finds this overload through the type's namespace and prints the case's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const FadeCase& c, std::ostream* os) { *os << c.name; }

class FadeTest : public ToolTest, public ::testing::WithParamInterface<FadeCase> {};

// A constant input of 0.5 faded: the mixer's 5 ms start ramp from silence
// runs on the fade-in's line (to its value 220 frames in), the rest of the
// segment is one ramp to full; a fade-out holds, then ramps to exactly 0 at
// the input's end (or its --length).
TEST_P(FadeTest, FadesOfAConstantInputFollowTheEnvelopeExactly) {
    const FadeCase& c = GetParam();
    WritePcm(Path("dc.wav"), kRate, 1, Constant(2000, 16384));
    // Args joins the groups into one command line; the case's options come right after dc.wav
    // because they belong to that input.
    RunResult run = Run(Args({{"mix", "dc.wav"}, c.options, {"-o", "out.wav", "--format", "f32"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), c.frames);
    ExpectSamples(out, 0, 0, Times(0.5f, Gains(c.stretches, c.startGain)));
}

// The stretches follow from the times. With a 0.02 s fade-in, 220 + 662 = 882 frames, then 1118
// frames are held. With --length 0.04 the output is 1764 frames: 882 of fade-in, 441 held, 441 of
// fade-out. A 0.002 s fade-in is 88 frames, shorter than the start ramp, so a single ramp covers
// it. Without a fade-in the gain is 1 from the first frame, hence the start gain of 1 in the
// second case.
INSTANTIATE_TEST_SUITE_P(
    Fades, FadeTest,
    ::testing::Values(
        FadeCase{"In", {"--fade-in", "0.02"}, 2000,
                 {Ramp(220, LineValue(220, 882)), Ramp(662, 1.0f), Hold(2000 - 882)}, 0.0f},
        FadeCase{"Out", {"--fade-out", "0.02"}, 2000, {Hold(2000 - 882), Ramp(882, 0.0f)}, 1.0f},
        FadeCase{"InAndOutWithinTheLength", {"--fade-in", "0.02", "--fade-out", "0.01", "--length", "0.04"}, 1764,
                 {Ramp(220, LineValue(220, 882)), Ramp(662, 1.0f), Hold(441), Ramp(441, 0.0f)}, 0.0f},
        FadeCase{"ShortFadeInInsideTheStartRamp", {"--fade-in", "0.002"}, 2000,
                 {Ramp(88, 1.0f), Hold(2000 - 88)}, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, ALogFadeMovesInDecibels) {
    WritePcm(Path("dc.wav"), kRate, 1, Constant(4410, 16384));
    RunResult run = Run({"mix", "dc.wav", "--fade-in", "0.1", "--fade-shape", "log", "-o", "out.wav", "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 4410u);
    // 100 dB over the fade: -50 dB half-way, -20 dB at 80 %, full at the end.
    EXPECT_NEAR(20.0 * std::log10(out.at(2204, 0) / 0.5), -50.0, 0.2);
    // The gain moves before each frame, so frame n carries the value n + 1 frames into the fade:
    // 3528 / 4410 is 80 %. Dividing by 0.5 takes out the input's level. One frame is worth about
    // 0.023 dB, so the tolerance spans some nine frames.
    EXPECT_NEAR(20.0 * std::log10(out.at(3527, 0) / 0.5), -20.0, 0.2);
    EXPECT_NEAR(out.at(4409, 0), 0.5f, 1e-4);
}

struct FromCase {
    const char* name;
    const char* file;
    int rate;
    const char* from;
    size_t frame;  // where the output starts in the input
};
void PrintTo(const FromCase& c, std::ostream* os) { *os << c.name; }

class FromTest : public ToolTest, public ::testing::WithParamInterface<FromCase> {};

TEST_P(FromTest, FromLandsOnTheExactFrame) {
    const FromCase& c = GetParam();
    std::vector<int32_t> counting(30000);
    // Each sample holds its own index minus 15000, so no two are equal and a start that is off by
    // a single frame shows up. The values stay within 16 bits.
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<int32_t>(i) - 15000;
    WritePcm(Path(c.file), c.rate, 1, counting);
    RunResult run = Run({"mix", c.file, "--from", c.from, "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), counting.size() - c.frame);
    // The start, the middle and the last frame are checked, so a correct start with a later slip
    // would fail too. The 16-bit sample sits in the upper half of each 32-bit integer.
    for (size_t n : {size_t{0}, size_t{1}, out.frames() / 2, out.frames() - 1})
        EXPECT_EQ(out.ints[n] >> 16, counting[c.frame + n]) << "output frame " << n;
}

// The frame is the time multiplied by the file's own rate, for example 0.25 * 48000 = 12000. The
// last case falls between two frames: 0.00031 * 8000 = 2.48 must land on frame 2.
INSTANTIATE_TEST_SUITE_P(
    Files, FromTest,
    ::testing::Values(FromCase{"Wav", "in.wav", 44100, "0.01", 441}, FromCase{"Flac", "in.flac", 44100, "0.5", 22050},
                      FromCase{"Aiff48k", "in.aiff", 48000, "0.25", 12000},
                      FromCase{"BetweenFramesRounds", "in.wav", 8000, "0.00031", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, ACrossfadeSumsBothRampsAcrossTheJoin) {
    WritePcm(Path("a.wav"), kRate, 1, Constant(2000, 16384));  // 0.5
    WritePcm(Path("b.wav"), kRate, 1, Constant(2000, 8192));   // 0.25
    RunResult run = Run({"mix", "--sequence", "--crossfade", "0.01", "a.wav", "b.wav", "-o", "out.wav", "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    // The second input starts one crossfade before the first one ends: 2000 - 441 = 1559, and the
    // output is 1559 + 2000 = 3559 frames long.
    const size_t join = 2000 - 441;
    ASSERT_EQ(out.frames(), join + 2000);
    std::vector<float> a = Times(0.5f, Gains({Hold(join), Ramp(441, 0.0f)}, 1.0f));
    // The incoming side begins from silence, so its fade is split at the end of the start ramp,
    // 220 + 221 = 441 frames, while the outgoing side is one plain ramp.
    std::vector<float> b = Gains({Ramp(220, LineValue(220, 441)), Ramp(221, 1.0f), Hold(2000 - 441)});
    std::vector<float> want(out.frames());
    for (size_t n = 0; n < want.size(); ++n) {
        // The mixer adds the inputs in order: the second onto the first.
        float first = n < a.size() ? a[n] : 0.0f;
        // Before the join only the first input sounds; after it, b is indexed from its own start.
        // Once the first input has ended, its share is 0. fma multiplies and adds with a single
        // rounding.
        want[n] = n >= join ? std::fma(0.25f, b[n - join], first) : first;
    }
    ExpectSamples(out, 0, 0, want);
}

TEST_F(ToolTest, ASequenceJoinsInputsAtTheirExactEnds) {
    WritePcm(Path("a.wav"), kRate, 1, Constant(1000, 1000));
    WritePcm(Path("b.wav"), 22050, 1, Constant(500, 2000));  // 1000 frames at the output's rate
    WritePcm(Path("c.wav"), kRate, 1, Constant(700, 3000));
    RunResult run = Run({"mix", "--sequence", "a.wav", "b.wav", "c.wav", "--length", "0.01", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    // --length follows c.wav and cuts only that input, to 441 of its 700 frames; the first two
    // inputs keep their full 1000 frames each.
    ASSERT_EQ(out.frames(), 1000u + 1000u + 441u);
    // The last frame of the first input still has its full value: without --crossfade nothing is
    // faded or overlapped at the join.
    EXPECT_EQ(out.ints[999] >> 16, 1000);
    EXPECT_EQ(out.ints[1500] >> 16, 2000) << "the resampled input in the middle";
    EXPECT_EQ(out.ints[2000] >> 16, 3000) << "the third starts where the second's frames end";
    EXPECT_EQ(out.ints[2440] >> 16, 3000);
}

struct NormalizeCase {
    const char* name;
    std::vector<std::string> options;
    double level;  // dBFS the peak must reach
    const char* format;
};
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }

class NormalizeTest : public ToolTest, public ::testing::WithParamInterface<NormalizeCase> {};

TEST_P(NormalizeTest, TheSecondPassBringsThePeakToTheLevel) {
    const NormalizeCase& c = GetParam();
    WritePcm(Path("tone.wav"), kRate, 2, Sine16(kRate, 2, kRate / 4, 441.0, 0.2));
    WritePcm(Path("low.wav"), 22050, 1, Sine16(22050, 1, 22050 / 4, 300.0, 0.1));
    RunResult run = Run(Args({{"mix", "tone.wav", "low.wav", "--fade-in", "0.05", "-o", "out.wav", "--format", c.format},
                              c.options}));
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    double peak = 0.0;
    // The peak is taken over the samples of both channels, as the level applies to the file as a
    // whole.
    for (float x : out.floats) peak = std::max(peak, std::fabs(double{x}));
    EXPECT_NEAR(20.0 * std::log10(peak), c.level, 0.01);
    EXPECT_NE(run.out.find("gain +"), std::string::npos) << "the summary says the gain: " << run.out;
}

// The cases cover the option without a value, which means -1 dBFS, with the value as a separate
// argument, and with an equals sign. In the 16-bit case one quantization step near the peak is
// about 0.0003 dB, well inside the tolerance of 0.01 dB.
INSTANTIATE_TEST_SUITE_P(Levels, NormalizeTest,
                         ::testing::Values(NormalizeCase{"Default", {"--normalize"}, -1.0, "f32"},
                                           NormalizeCase{"Minus3Float", {"--normalize", "-3"}, -3.0, "f32"},
                                           NormalizeCase{"Minus0_5Integer", {"--normalize=-0.5"}, -0.5, "s16"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, OutputGainAndLengthActOnTheWholeMix) {
    WritePcm(Path("a.wav"), kRate, 1, Constant(2000, 8000));
    WritePcm(Path("b.wav"), kRate, 1, Constant(2000, 4000));
    RunResult run = Run({"mix", "a.wav", "b.wav", "--at", "0.01", "-o", "out.wav", "--out-gain", "-6.0206",
                         "--out-length", "0.05", "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    // The second input runs from frame 441 to 2441, and --out-length cuts the mix at 0.05 * 44100
    // = 2205. The three frames checked below hear the first input alone, both, and the second
    // alone.
    ASSERT_EQ(out.frames(), 2205u);
    // The gain is computed in double and then narrowed to float. The input sums are exact in
    // single precision, so only the multiplication rounds and the results can be compared for
    // equality.
    float gain = static_cast<float>(std::pow(10.0, -6.0206 / 20.0));
    EXPECT_EQ(out.at(0, 0), 8000.0f / 32768.0f * gain);
    EXPECT_EQ(out.at(1000, 0), (8000.0f + 4000.0f) / 32768.0f * gain);
    EXPECT_EQ(out.at(2204, 0), 4000.0f / 32768.0f * gain);
}

TEST_F(ToolTest, VolumeAndPanPointsLandAtTheirFrames) {
    WritePcm(Path("dc.wav"), kRate, 1, Constant(2000, 16384));
    RunResult run = Run({"mix", "dc.wav", "--volume", "0.01=1,0.02=0.25", "--pan-env", "0.01=0,0.02=1", "--channels",
                         "2", "-o", "out.wav", "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 2000u);
    // Held up to the first point (frame 441), one ramp to the second (frame
    // 882), held after it; the pan moves the left side to silence meanwhile.
    std::vector<float> right = Times(0.5f, Gains({Hold(441), Ramp(441, 0.25f), Hold(2000 - 882)}, 1.0f));
    // Panning to the right leaves the right side's gain alone, so this channel shows the volume
    // envelope by itself and can be checked exactly.
    ExpectSamples(out, 1, 0, right);
    for (size_t n : {size_t{0}, size_t{440}}) EXPECT_EQ(out.at(n, 0), 0.5f) << n;
    for (size_t n : {size_t{882}, size_t{1999}}) EXPECT_EQ(out.at(n, 0), 0.0f) << n;
    // During the ramp the left side is shaped by volume and pan together, so only a strict fall
    // from frame to frame is required. The loop starts at 442 so that both frames compared lie
    // inside the ramp.
    for (size_t n = 442; n < 882; ++n) EXPECT_LT(out.at(n, 0), out.at(n - 1, 0)) << n;
}

TEST_F(ToolTest, LoopedVolumePointsRepeat) {
    WritePcm(Path("dc.wav"), kRate, 1, Constant(4000, 16384));
    RunResult run = Run({"mix", "dc.wav", "--volume", "0=1,0.01=0,0.02=1", "--loop-env", "-o", "out.wav", "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    ASSERT_EQ(out.frames(), 4000u);
    for (size_t period = 0; period < 4; ++period) {
        SCOPED_TRACE(period);
        // One round is 882 frames, and as the gain moves before each frame, the low point falls on
        // frame 440 and the full value on 881. A frame's step is 0.5 / 441, about 0.0011, so the
        // tolerance is tighter than a shift by one frame.
        EXPECT_NEAR(out.at(period * 882 + 440, 0), 0.0f, 1e-3) << "silent at each repetition's 10 ms";
        EXPECT_NEAR(out.at(period * 882 + 881, 0), 0.5f, 1e-3) << "full at its end";
    }
}

struct SpeedCase {
    const char* name;
    std::vector<std::string> options;
    double seconds;  // the 1 s input's length in the output
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedEnvelopeTest : public ToolTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedEnvelopeTest, SpeedPointsSetHowFastTheInputPlays) {
    const SpeedCase& c = GetParam();
    WritePcm(Path("tone.wav"), kRate, 1, Sine16(kRate, 1, kRate, 500.0, 0.5));
    RunResult run = Run(Args({{"mix", "tone.wav"}, c.options, {"-o", "out.wav"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = ReadAudio(Path("out.wav"));
    // The tolerance is narrow enough to tell the stepped rise from a smooth one, which would use
    // 0.15 s of input and end at 0.575 s instead of 0.58 s.
    EXPECT_NEAR(static_cast<double>(out.frames()) / kRate, c.seconds, 0.002);
    size_t frames = out.frames();
    // Doubling the speed turns the 500 Hz tone into 1000 Hz. The window from 80 to 95 % of the
    // output lies after the rise has ended at 0.2 s; in the shortest output it starts at 0.4 s.
    EXPECT_NEAR(MeasureFrequency(out, 0, frames * 8 / 10, frames * 95 / 100), 1000.0, 2.0) << "double speed at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Points, SpeedEnvelopeTest,
    ::testing::Values(SpeedCase{"Constant", {"--speed-env", "0=2"}, 0.5},
                      // 0.1 s at 1; the rise to 2 in 20 ms steps at 1, 1.2, ... 1.8
                      // (0.14 s of input); the remaining 0.76 s at 2.
                      SpeedCase{"Rising", {"--speed-env", "0.1=1,0.2=2"}, 0.58},
                      SpeedCase{"RisingWithAFadeOut", {"--speed-env", "0.1=1,0.2=2", "--fade-out", "0.1"}, 0.58}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolTest, EnvelopedMixesAreTheSameWhateverTheThreads) {
    WritePcm(Path("a.wav"), 48000, 2, Sine16(48000, 2, 24000, 440.0, 0.3));
    WritePcm(Path("b.wav"), 32000, 1, Sine16(32000, 1, 16000, 660.0, 0.3));
    WritePcm(Path("c.wav"), 32000, 1, Sine16(32000, 1, 16000, 770.0, 0.3));
    // Options act on the input they follow, so each of the three has its own envelope, and all
    // inputs are resampled to 44100 Hz. That gives the threads different kinds of work whose
    // results must still add up identically.
    std::vector<std::string> mix = {"mix", "a.wav", "--fade-out", "0.2", "b.wav", "--at", "0.1", "--volume",
                                    "0.1=1,0.2=0.3", "c.wav", "--at", "0.1", "--speed-env", "0=1,0.3=1.5",
                                    "--rate", "44100", "--format", "f32", "--out-gain", "-1"};
    ASSERT_EQ(Run(Args({mix, {"-j", "1", "-o", "one.wav"}})).status, 0);
    ASSERT_EQ(Run(Args({mix, {"-j", "6", "-o", "six.wav"}})).status, 0);
    Audio one = ReadAudio(Path("one.wav")), six = ReadAudio(Path("six.wav"));
    // Guards against two empty or cut-off outputs comparing equal; b.wav alone ends at 0.6 s,
    // about 26460 frames.
    ASSERT_GT(one.frames(), 20000u);
    EXPECT_TRUE(one.floats == six.floats);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // after "mix"; a.wav holds 0.1 s
    const char* message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class AutomationUsageTest : public ToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(AutomationUsageTest, ContradictionsAndBadValuesAreUsageErrors) {
    const UsageCase& c = GetParam();
    WritePcm(Path("a.wav"), kRate, 1, Constant(kRate / 10, 100));
    RunResult run = Run(Args({{"mix"}, c.args, {"-o", "out.wav"}}));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A usage error must leave no output file behind, including the errors that show up only once
    // the input's length is known.
    EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
}

// Each message is matched as a part of the error text. The limits follow from a.wav lasting 0.1 s:
// a crossfade or a --from of 0.2 s is too long for it. In the last case the shape is given for the
// second input only, so the first keeps its linear fade and the two conflict.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutomationUsageTest,
    ::testing::Values(
        UsageCase{"CrossfadeWithoutSequence", {"a.wav", "--crossfade", "1"}, "--crossfade works with --sequence"},
        UsageCase{"NormalizeAndOutGain", {"a.wav", "--normalize", "--out-gain", "3"}, "contradict"},
        UsageCase{"AtInASequence", {"--sequence", "a.wav", "a.wav", "--at", "1"}, "--sequence places the inputs"},
        UsageCase{"CrossfadeLongerThanAnInput", {"--sequence", "--crossfade", "0.2", "a.wav", "a.wav"},
                  "the input plays only 0.1 s"},
        UsageCase{"TimesOutOfOrder", {"a.wav", "--volume", "1=0.5,0.5=1"}, "the times must increase"},
        UsageCase{"NotAPoint", {"a.wav", "--pan-env", "0.5"}, "is not TIME=VALUE"},
        UsageCase{"SpeedOutOfRange", {"a.wav", "--speed-env", "0=50"}, "is not in 0.05 .. 20"},
        UsageCase{"FromBeyondTheEnd", {"a.wav", "--from", "0.2"}, "a.wav: --from 0.2 s: the input is only 0.1 s long"},
        UsageCase{"BothFadeShapes", {"a.wav", "--fade-in", "0.01", "a.wav", "--fade-in", "0.01", "--fade-shape", "log"},
                  "linear fades in a mix with log fades"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
