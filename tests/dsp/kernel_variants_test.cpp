// Every kernel variant this machine runs, against the plain kernels, bit for
// bit: random data, positions, steps (common rate ratios among them), gains,
// ramps and matrices, every filter length, 1 to 11 channels, awkward counts
// and misaligned buffers; inputs with inf, NaN and signed zeros, and inputs
// so small that sums round to -0.
#include <limits>

#include "dsp_fixture.h"

namespace {

enum Layout { kMono, kMulti, kMatrix };

struct Case {
    Layout layout;
    uint32_t taps, chans, stride, count;
    bool resample;
    uint32_t seed;
};

std::string Describe(const Case& c)
{
    static const char* names[] = {"mono", "multi", "matrix"};
    return testing::PrintToString(names[c.layout]) + " taps " + std::to_string(c.taps) + " chans " +
           std::to_string(c.chans) + " stride " + std::to_string(c.stride) + " count " + std::to_string(c.count) +
           (c.resample ? " resample" : " direct") + " seed " + std::to_string(c.seed);
}

// One kernel call's inputs and outputs, built from a seed so that both
// variants see the same of everything. Buffers are exactly as long as the
// plain kernel reads and writes, one float off alignment.
struct KernelCall {
    TestSource t;
    std::vector<float> input, output;
    uint32_t count;
    bool resample;

    KernelCall(const Case& c) : t(c.chans, c.taps, c.stride, 48000), count(c.count), resample(c.resample)
    {
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        auto chance = [&](int percent) { return int(rng() % 100) < percent; };
        if (c.layout == kMatrix) {
            std::vector<std::vector<std::pair<uint32_t, float>>> rows(c.stride);
            for (auto& row : rows) {
                const uint32_t cells = rng() % (c.chans + 1);
                for (uint32_t i = 0; i < cells; ++i) row.push_back({1 + rng() % c.chans, u(rng)});
            }
            t.SetMatrix(rows);
            for (MatrixCell& cell : t.cells)
                if (cell.input && chance(50)) cell.step = u(rng) * 1e-3f;
        } else {
            t.source.chanOffset = c.layout == kMulti && chance(30) ? rng() % c.stride : 0;
            t.source.monoToPair = c.layout == kMono && c.stride >= 2 && chance(60);
        }
        for (float& g : t.gainBlock) g = u(rng);
        const bool ramp = chance(50);
        const size_t g = t.gainBlock.size() / 3;
        for (size_t i = 0; i < g; ++i) t.gainBlock[g + i] = ramp ? u(rng) * 1e-3f : (chance(20) ? -0.0f : 0.0f);
        size_t frames = c.count + 1;
        if (c.resample) {
            // Common ratios (upsampling, downsampling, nearly 1:1) and any.
            static const double kRatios[] = {44100.0 / 48000.0, 48000.0 / 44100.0, 22050.0 / 48000.0, 1.0001, 0.5};
            t.source.readPos = rng() % (3u << 17);
            t.source.readFraction = uint32_t(rng());
            const uint64_t exact = uint64_t(kRatios[rng() % 5] * 0x1p49);
            const bool common = chance(60);
            t.source.step = common ? uint32_t(exact >> 32) : 1 + rng() % (4u << 17);
            t.source.stepFraction = common ? uint32_t(exact) : chance(70) ? uint32_t(rng()) : 0;
            const uint64_t last = ExactPosition(&t.source) + uint64_t(c.count ? c.count - 1 : 0) * ExactStep(&t.source);
            frames = size_t(last >> 49) + c.taps;
        }
        input.resize(1 + frames * c.chans);
        output.resize(1 + size_t(c.count) * c.stride);
        const int kind = int(rng() % 10);
        if (kind < 2) {
            // Products below the smallest float: sums of -0 reach the mix.
            const float tiny = std::numeric_limits<float>::denorm_min();
            for (float& v : input) v = chance(50) ? -tiny : tiny;
            for (float& v : output) v = chance(50) ? -0.0f : 0.0f;
            return;
        }
        const float specials[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f};
        for (float& v : input) v = kind < 4 && chance(3) ? specials[rng() % 5] : u(rng);
        for (float& v : output) v = chance(5) ? -0.0f : u(rng);
    }

    void Mix(const KernelVariant& variant)
    {
        const KernelPair pair = KernelsForLayout(&t.source, variant);
        MixKernel kernel = resample ? pair.resample : pair.direct;
        kernel(&t.source, input.data() + 1, output.data() + 1, t.mixer.chans, count);
    }
};

// Same bits, except that a NaN matches any NaN: which of two NaN operands
// a multiply-add passes on follows the operand order each compiled
// instruction happens to use.
void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        ASSERT_EQ(Bits(a[i]), Bits(b[i])) << what << " differ at " << i << ": " << a[i] << " vs " << b[i];
    }
}

std::vector<float> Levels(const std::vector<MatrixCell>& cells)
{
    std::vector<float> v;
    for (const MatrixCell& c : cells) v.push_back(c.level);
    return v;
}

class KernelVariants : public ::testing::TestWithParam<uint32_t> {};

TEST_P(KernelVariants, MatchThePlainKernelsBitForBit)
{
    const KernelVariant& variant = kKernelVariants[GetParam()];
    if ((variant.cpuFeatures & DetectCpuFeatures()) != variant.cpuFeatures) GTEST_SKIP() << variant.name << " not here";
    std::vector<Case> cases;
    uint32_t seed = 1;
    for (Layout layout : {kMono, kMulti, kMatrix})
        for (bool resample : {false, true})
            for (uint32_t taps : {4u, 8u, 16u, 32u, 64u, 128u, 256u})
                for (uint32_t count : {0u, 1u, 3u, 251u}) {
                    const uint32_t chanCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 11};
                    for (uint32_t chans : chanCounts) {
                        if ((layout == kMono) != (chans == 1)) continue;
                        if (!resample && taps != 8) continue;  // direct kernels do not filter
                        const uint32_t stride = 1 + (seed * 7) % 8;
                        cases.push_back({layout, taps, chans, stride, count, resample, seed++});
                        // A dense mix too: the source's channels fill each output frame.
                        for (uint32_t again = 0; again < 2; ++again)
                            cases.push_back({layout, taps, chans, chans, count, resample, seed++});
                    }
                }
    // Sources wider than 32 channels into a mixer as wide: every channel
    // written, beyond the reach of a 32-bit channel mask.
    for (uint32_t chans : {33u, 40u, 64u})
        for (bool resample : {false, true})
            for (uint32_t taps : {8u, 64u})
                for (uint32_t count : {1u, 251u}) cases.push_back({kMulti, taps, chans, chans, count, resample, seed++});
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c));
        KernelCall plain(c), fast(c);
        plain.Mix(SelectKernelVariant(0));
        fast.Mix(variant);
        ExpectSameBits(plain.output, fast.output, "outputs");
        ExpectSameBits(plain.t.gainBlock, fast.t.gainBlock, "gains");
        ExpectSameBits(Levels(plain.t.cells), Levels(fast.t.cells), "matrix levels");
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KernelVariants, ::testing::Range(0u, kKernelVariantCount),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return std::string(kKernelVariants[info.param].name);
                         });

TEST(KernelVariants, TheChoiceFollowsTheFeaturesGiven)
{
    EXPECT_STREQ(SelectKernelVariant(0).name, "plain");
    EXPECT_STREQ(SelectKernelVariant(0xFFFFFFFFu).name, kKernelVariants[0].name);
    EXPECT_EQ(&CurrentKernelVariant(), &SelectKernelVariant(DetectCpuFeatures()));
}

}  // namespace
