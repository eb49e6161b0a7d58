// The accumulate kernels: what reaches the mix, and every variant against
// the plain kernels bit for bit.
#include "dsp_fixture.h"

namespace {

TEST(Kernels, MonoSourcesFeedOneChannelOrAPair)
{
    for (uint32_t pair : {0u, 1u}) {
        SCOPED_TRACE(pair);
        TestSource t(1, 8, 2, 48000);
        t.source.monoToPair = pair;
        t.gainBlock = {0.5f, 0.25f, 0.0f, 0.0f, 0.5f, 0.25f};
        const float in[3] = {1.0f, 2.0f, 4.0f};
        std::vector<float> out(6, -0.0f);
        t.source.directKernel(&t.source, in, out.data(), 2, 3);
        for (uint32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(out[2 * j], 0.5f * in[j]);
            EXPECT_EQ(Bits(out[2 * j + 1]), Bits(pair ? 0.25f * in[j] : -0.0f));
        }
    }
}

TEST(Kernels, MultiChannelSourcesDropChannelsBeyondTheMixer)
{
    const struct {
        uint32_t chans, stride, offset, written;
    } cases[] = {{2, 1, 0, 1}, {6, 2, 0, 2}, {2, 6, 4, 2}, {4, 6, 4, 2}, {3, 2, 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chans << " into " << c.stride << " at " << c.offset);
        for (bool resample : {false, true}) {
            TestSource t(c.chans, 4, c.stride, 48000);
            t.source.chanOffset = c.offset;
            if (resample) t.SetRate(44100);
            std::vector<float> in(8 * c.chans, 1.0f);
            std::vector<float> out(c.stride, -0.0f);
            const uint32_t room = c.offset < c.stride ? c.stride - c.offset : 0;
            (resample ? t.source.resampleKernel : t.source.directKernel)(&t.source, in.data(), out.data(), c.stride, 1);
            for (uint32_t ch = 0; ch < c.stride; ++ch) {
                const bool written = ch < c.written && ch < std::max(room, 1u);
                EXPECT_EQ(Bits(out[ch]) != Bits(-0.0f), written) << ch;
                if (written) {
                    EXPECT_NEAR(out[ch], 1.0f, 1e-6f) << ch;
                }
            }
        }
    }
}

TEST(Kernels, MatrixRowsAddTheirCellsAndEmptyRowsStayUntouched)
{
    TestSource t(3, 8, 4, 48000);
    // Row 0: 0.5 * in1 + 0.25 * in3; row 1 empty; row 2 all levels 0; row 3: in2.
    t.SetMatrix({{{1, 0.5f}, {3, 0.25f}}, {}, {{2, 0.0f}}, {{2, 1.0f}}});
    t.gainBlock[0] = 2.0f;
    const float in[6] = {1, 2, 4, 8, 16, 32};
    std::vector<float> out(8, -0.0f);
    t.source.directKernel(&t.source, in, out.data(), 4, 2);
    for (uint32_t j = 0; j < 2; ++j) {
        const float* f = in + 3 * j;
        EXPECT_EQ(out[4 * j], (0.5f * f[0] + 0.25f * f[2]) * 2.0f);
        EXPECT_EQ(Bits(out[4 * j + 1]), Bits(-0.0f));  // not touched
        EXPECT_EQ(Bits(out[4 * j + 2]), Bits(0.0f));   // 0 added
        EXPECT_EQ(out[4 * j + 3], f[1] * 2.0f);
    }
}

// A ramp moves each gain by its step on every frame, before the frame uses
// it, however the frames are split into calls.
TEST(Kernels, GainRampsStepBeforeUseAcrossCalls)
{
    auto run = [](std::vector<uint32_t> calls) {
        TestSource t(2, 8, 2, 48000);
        t.gainBlock = {0.0f, 1.0f, 0.001f, -0.002f, 0.1f, 0.8f};
        std::vector<float> in(200, 1.0f), out(200, 0.0f);
        uint32_t done = 0;
        for (uint32_t n : calls) {
            t.source.directKernel(&t.source, in.data() + 2 * done, out.data() + 2 * done, 2, n);
            done += n;
        }
        out.push_back(t.gainBlock[0]);
        out.push_back(t.gainBlock[1]);
        return out;
    };
    const std::vector<float> whole = run({100});
    EXPECT_EQ(whole[0], 0.001f);  // the first frame already uses the stepped gain
    EXPECT_EQ(whole[1], 1.0f - 0.002f);
    EXPECT_EQ(std::memcmp(run({1, 50, 49}).data(), whole.data(), whole.size() * 4), 0);
}

TEST(Kernels, DirectModeIsTheInputTimesTheGainWithoutDelay)
{
    TestSource t(2, 64, 2, 44100);
    t.SetRate(44100);
    t.gainBlock[0] = 0.5f, t.gainBlock[1] = 0.75f;
    MemoryReader r;
    r.chans = 2;
    r.data = Sine(1000, 440, 44100, 2);
    const std::vector<float> out = PlayToEnd(t, r, 256);
    ASSERT_EQ(out.size(), r.data.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], r.data[i] * (i % 2 ? 0.75f : 0.5f)) << i;
}

// Rows that sum to 1 keep a constant signal's level, up- and downsampling.
TEST(Kernels, ResamplingKeepsAConstantSignalsLevel)
{
    for (uint32_t taps : {4u, 8u, 16u, 32u, 64u, 128u, 256u})
        for (float rate : {44100.0f, 52000.0f}) {
            SCOPED_TRACE(testing::Message() << taps << " taps at " << rate);
            TestSource t(1, taps, 1, 48000);
            t.source.sourceRate = uint32_t(rate);
            ReleaseFilterBank(t.source.filterTable);
            t.source.filterTaps = 0;
            t.SetTaps(taps);
            t.SetRate(rate);
            MemoryReader r;
            r.data = std::vector<float>(4000, 0.5f);
            const std::vector<float> out = PlayToEnd(t, r, 1024);
            for (size_t i = taps; i + taps < out.size(); ++i) ASSERT_NEAR(out[i], 0.5f, 3e-6f) << i;
        }
}

// A 1 kHz sine resampled from 44100 to 48000 Hz, against the sine at the
// output rate (fitted for gain and phase). The floors are the measured SNRs
// (50.7, 78.8, 91.3, 107.2, 122.0, 127.5, 126.2 dB) less about 1 dB: a broken
// table, a wrong row or a bad interpolation falls far below them. 256 taps
// gain nothing over 128: float rounding of the longer sums sets the floor.
TEST(Kernels, ResampledSineStaysAboveItsFloor)
{
    const struct {
        uint32_t taps;
        double floor;
    } cases[] = {{4, 49.7}, {8, 77.8}, {16, 90.3}, {32, 106.2}, {64, 121.0}, {128, 126.5}, {256, 125.2}};
    for (const auto& c : cases) {
        TestSource t(2, c.taps, 2, 48000);
        t.SetRate(44100);
        MemoryReader r;
        r.chans = 2;
        r.data = Sine(44100, 1000, 44100, 2);
        const std::vector<float> out = PlayToEnd(t, r, 1024);
        EXPECT_GT(SineSnr(out, 2, 1000, 48000, c.taps), c.floor) << c.taps << " taps";
    }
}

}  // namespace
