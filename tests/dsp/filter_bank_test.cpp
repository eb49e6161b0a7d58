// Filter lengths, cutoffs, coefficient rows and the shared bank list.
#include <cmath>

#include "dsp_fixture.h"

namespace {

// Runs a test on a bank list of its own, so that banks other tests left
// behind do not take part in sharing decisions.
class BankList : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnterBankList();
        saved_ = gLib.banks;
        gLib.banks = nullptr;
        LeaveBankList();
    }
    void TearDown() override
    {
        EnterBankList();
        for (FilterBank* b = gLib.banks; b;) {
            FilterBank* next = b->next;
            std::free(b);
            b = next;
        }
        gLib.banks = saved_;
        LeaveBankList();
    }
    static FilterBank* BankOf(const float* rows)
    {
        for (FilterBank* b = gLib.banks; b; b = b->next)
            if (b->rows == rows) return b;
        return nullptr;
    }
    static int BankCount()
    {
        int n = 0;
        for (FilterBank* b = gLib.banks; b; b = b->next) ++n;
        return n;
    }

private:
    FilterBank* saved_ = nullptr;
};

TEST(FilterLength, FollowsTheQualityAttribute)
{
    const struct {
        bool read;
        float quality;
        uint32_t taps;
    } cases[] = {{true, 0, 4},   {true, 1, 8},   {true, 2, 16},    {true, 3, 32},  {true, 4, 64},
                 {true, 5, 128}, {true, 6, 256}, {true, 7.9f, 256}, {true, -3, 4}, {true, 2.99f, 16},
                 {true, NAN, 4}, {true, 1e30f, 256}, {false, 5, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(FilterTapsForQuality(c.read, c.quality), c.taps);
    }
}

TEST(FilterCutoff, FollowsTheRateRatioAndLength)
{
    EXPECT_EQ(FilterCutoff(48000, 44100, 8), 0.9f);
    EXPECT_EQ(FilterCutoff(48000, 44100, 64), 0.9375f);
    EXPECT_EQ(FilterCutoff(48000, 44100, 256), 0.984375f);
    EXPECT_EQ(FilterCutoff(22050, 48000, 64), 0.4134375f);
    // 4 taps at r = 1: -1 + 1 = 0 lies below 0.9r.
    EXPECT_EQ(FilterCutoff(44100, 44100, 4), float(0.9));
}

class FilterRows : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FilterRows, AreNormalisedMirroredAndInterpolateTowardsTheNextRow)
{
    const uint32_t taps = GetParam();
    std::vector<float> rows(128 * 2 * taps);
    ComputeFilterRows(rows.data(), taps, FilterCutoff(48000, 44100, taps));
    auto coef = [&](uint32_t r, uint32_t k) { return rows[(r * taps + k) * 2]; };
    auto delta = [&](uint32_t r, uint32_t k) { return rows[(r * taps + k) * 2 + 1]; };
    for (uint32_t r = 0; r < 128; ++r) {
        SCOPED_TRACE(r);
        double sum = 0;
        for (uint32_t k = 0; k < taps; ++k) sum += coef(r, k);
        EXPECT_NEAR(sum, 1.0, taps * 1e-7);  // each quotient rounded once
        for (uint32_t k = 0; k < taps; ++k) {
            const float next = r < 127 ? coef(r + 1, k) : coef(0, taps - 1 - k);
            ASSERT_EQ(Bits(delta(r, k)), Bits(next - coef(r, k))) << "tap " << k;
            if (r > 64) {
                ASSERT_EQ(Bits(coef(r, k)), Bits(coef(128 - r, taps - 1 - k))) << "tap " << k;
            }
        }
    }
    // Row 0 centres on tap taps/2 - 1 and its last tap is (nearly) 0; row 64
    // lies halfway between two frames.
    for (uint32_t j = 1; j < taps / 2; ++j) EXPECT_NEAR(coef(0, taps / 2 - 1 - j), coef(0, taps / 2 - 1 + j), 1e-7);
    EXPECT_NEAR(coef(0, taps - 1), 0.0f, 1e-7);
    for (uint32_t k = 0; k < taps / 2; ++k) EXPECT_NEAR(coef(64, k), coef(64, taps - 1 - k), 1e-7);
    // The peak sits at the centre.
    for (uint32_t k = 0; k < taps; ++k)
        if (k != taps / 2 - 1) {
            EXPECT_LT(coef(0, k), coef(0, taps / 2 - 1));
        }
}

INSTANTIATE_TEST_SUITE_P(AllLengths, FilterRows, ::testing::Values(4, 8, 16, 32, 64, 128, 256));

TEST_F(BankList, CloseCutoffsShareABankAndDistantOnesDoNot)
{
    float* a = AcquireFilterBank(8, 0.9f);
    float* b = AcquireFilterBank(8, 0.88f);  // 0.88 / 0.9 = 0.978 > 0.95
    float* c = AcquireFilterBank(8, 0.8f);   // 0.889
    float* d = AcquireFilterBank(16, 0.9f);  // another length
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    EXPECT_EQ(BankOf(a)->refCount, 2u);
    EXPECT_EQ(BankOf(a)->cutoff, 0.9f);
    EXPECT_EQ(BankCount(), 3);  // before the threshold cases below
    // Thresholds: 0.9 for 4 taps, 0.975 for 16, 0.9875 from 32 taps on.
    const struct {
        uint32_t taps;
        float first, close, far;
    } thresholds[] = {{4, 0.5f, 0.46f, 0.44f}, {16, 0.5f, 0.49f, 0.48f}, {64, 0.95f, 0.94f, 0.93f}};
    for (const auto& c : thresholds) {
        SCOPED_TRACE(c.taps);
        float* first = AcquireFilterBank(c.taps, c.first);
        EXPECT_EQ(AcquireFilterBank(c.taps, c.close), first);
        EXPECT_NE(AcquireFilterBank(c.taps, c.far), first);
    }
}

TEST_F(BankList, AnUnusedBankIsRecomputedInPlaceForANewCutoff)
{
    float* a = AcquireFilterBank(32, 0.9f);
    float* b = AcquireFilterBank(32, 0.5f);
    ReleaseFilterBank(a);
    EXPECT_EQ(BankOf(a)->refCount, 0u);
    ReleaseFilterBank(a);  // never below 0
    ReleaseFilterBank(nullptr);
    EXPECT_EQ(BankOf(a)->refCount, 0u);
    float* c = AcquireFilterBank(32, 0.7f);
    EXPECT_EQ(c, a);
    EXPECT_EQ(BankOf(c)->cutoff, 0.7f);
    EXPECT_EQ(BankOf(c)->refCount, 1u);
    std::vector<float> fresh(128 * 2 * 32);
    ComputeFilterRows(fresh.data(), 32, 0.7f);
    EXPECT_EQ(std::memcmp(fresh.data(), c, fresh.size() * sizeof(float)), 0);
    EXPECT_NE(b, c);
    EXPECT_EQ(BankCount(), 2);
}

TEST_F(BankList, QualityChangesReCentreAPlayingSourcesHistory)
{
    TestSource t(2, 8);
    for (uint32_t i = 0; i < 8 * 2; ++i) t.history[i] = float(i + 1);
    t.source.lookahead = 5;
    // 8 -> 64 taps: the old history moves 28 frames later behind silence.
    InstallFilterBank(&t.source, AcquireFilterBank(64, 0.9375f), 64);
    EXPECT_EQ(t.source.filterTaps, 64u);
    EXPECT_EQ(t.source.phaseShift, 7u);
    EXPECT_EQ(t.source.lookahead, 5u);
    for (uint32_t i = 0; i < 28 * 2; ++i) EXPECT_EQ(t.history[i], 0.0f);
    for (uint32_t i = 0; i < 8 * 2; ++i) EXPECT_EQ(t.history[28 * 2 + i], float(i + 1));
    // 64 -> 8 taps with 5 frames of look-ahead: the centre stays on its
    // frame (old frame 31 becomes frame 3), the 5 frames from it are kept.
    for (uint32_t i = 0; i < 64 * 2; ++i) t.history[i] = float(i);
    InstallFilterBank(&t.source, AcquireFilterBank(8, 0.9f), 8);
    EXPECT_EQ(t.source.lookahead, 5u);
    EXPECT_EQ(t.source.phaseShift, 4u);
    for (uint32_t i = 0; i < 8 * 2; ++i) EXPECT_EQ(t.history[i], float(28 * 2 + i));
    // The bank given up is no longer referenced.
    EXPECT_EQ(BankOf(AcquireFilterBank(64, 0.9375f))->refCount, 1u);
}

TEST_F(BankList, AnUnreadableQualityGivesEightTaps)
{
    TestSource t(1, 64);
    t.source.handle = 0;  // no such channel
    ASSERT_TRUE(SetupResampler(&t.source));
    EXPECT_EQ(t.source.filterTaps, 8u);
    EXPECT_EQ(t.source.phaseShift, 4u);
    EXPECT_EQ(BankOf(t.source.filterTable)->taps, 8u);
    float* rows = t.source.filterTable;
    ASSERT_TRUE(SetupResampler(&t.source));  // same length: nothing changes
    EXPECT_EQ(t.source.filterTable, rows);
    EXPECT_EQ(BankOf(rows)->refCount, 1u);
}

}  // namespace
