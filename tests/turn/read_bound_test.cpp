// One read's work is bounded by what its output needs: at rate ratios that
// would need more input than a cycle may move through, the read comes back
// short and later reads go on, with nothing lost; nesting such mixers
// multiplies nothing.
#include "turn_fixture.h"

namespace {

constexpr uint64_t kCycleInput = uint64_t(1) << 22;  // input frames a source may move through in one cycle
constexpr uint32_t kRate = 100;                        // the slowest mixer the host makes
constexpr float kFastest = 1000000.0f;                 // the fastest rate a source may be given

float Half(uint64_t, uint32_t) { return 0.5f; }

class ReadBound : public MixingTest {};

TEST_F(ReadBound, AFarFasterSourceIsReadInBoundedCycles)
{
    const uint32_t mixer = Mixer(2, 0, kRate);
    TestChannel& channel = Channel(2, Half, kRate);
    ASSERT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RATE, kFastest));
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(mixer, channel.handle, SRCF_NO_FADE_IN));
    std::vector<float> out;
    uint64_t produced = 0;
    for (int read = 0; read < 5; ++read) {
        SCOPED_TRACE(read);
        const uint64_t before = channel.position;
        const uint32_t got = Read(mixer, 2, 4096, out);
        ASSERT_NE(got, 0xFFFFFFFFu);
        EXPECT_GT(got, 0u);
        EXPECT_LT(got, 4096u * 8);
        // The source's data this read pulled: one cycle's bound and the
        // filter's look-ahead.
        EXPECT_LE(channel.position - before, kCycleInput + 256);
        // A constant in, the same constant out (the rows add up to 1), but
        // for the first frame, centred on the first input frame after silence.
        for (uint32_t i = produced ? 0 : 2; i < got / 4; ++i) ASSERT_NEAR(out[i], 0.5f, 1e-5f) << i;
        produced += got / 8;
    }
    // Together the reads cover the source's time at its rate.
    EXPECT_NEAR(double(channel.position), double(produced) * kFastest / kRate, kFastest / kRate + 256);
}

TEST_F(ReadBound, NestedFastMixersDoNotMultiplyTheWork)
{
    const uint32_t outer = Mixer(2, 0, kRate);
    const uint32_t inner = Mixer(2, 0, kRate);
    TestChannel& channel = Channel(2, Half, kRate);
    ASSERT_TRUE(ORVA_ChannelSetAttribute(channel.handle, HOST_ATTR_RATE, kFastest));
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(inner, channel.handle, SRCF_NO_FADE_IN));
    ASSERT_TRUE(ORVA_ChannelSetAttribute(inner, HOST_ATTR_RATE, kFastest));
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(outer, inner, SRCF_NO_FADE_IN));
    std::vector<float> out;
    uint32_t frames = 0;
    for (int read = 0; read < 50; ++read) {
        SCOPED_TRACE(read);
        const uint64_t before = channel.position;
        const uint32_t got = Read(outer, 2, 4096, out);
        ASSERT_NE(got, 0xFFFFFFFFu);
        EXPECT_LE(channel.position - before, kCycleInput + 256);
        for (uint32_t i = frames ? 0 : 2; i < got / 4; ++i) ASSERT_NEAR(out[i], 0.5f, 1e-5f) << i;
        frames += got / 8;
    }
    // Later reads go on where the earlier ones stopped.
    EXPECT_GE(frames, 2u);
}

}  // namespace
