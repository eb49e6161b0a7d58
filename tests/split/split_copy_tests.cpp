// The vector channel-map copy against a plain pick of the same bytes: every
// width of 1 to 8 channels in and out, 8-, 16- and 32-bit samples, random
// maps, frame counts around the shuffle's reach; it copies a prefix and
// never writes past the output's end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "split/split_copy.h"

namespace {

TEST(SplitCopy, VectorCopyMatchesAPlainPickAndStaysInTheOutput)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(5);
    for (uint32_t sample : {1u, 2u, 4u})
        for (uint32_t inChans = 1; inChans <= 8; ++inChans)
            for (uint32_t outChans = 1; outChans <= 8; ++outChans) {
                const uint32_t inFrame = sample * inChans, outFrame = sample * outChans;
                if (inFrame > 16 || outFrame > 16) continue;
                std::vector<uint8_t> pick(outFrame);
                for (uint32_t c = 0; c < outChans; ++c) {
                    const uint32_t from = rng() % inChans;
                    for (uint32_t b = 0; b < sample; ++b) pick[c * sample + b] = uint8_t(from * sample + b);
                }
                for (size_t frames : {size_t(0), size_t(1), size_t(5), size_t(16), size_t(17), size_t(43)}) {
                    SCOPED_TRACE(std::to_string(sample) + "-byte samples, " + std::to_string(inChans) + " -> " +
                                 std::to_string(outChans) + " channels, " + std::to_string(frames) + " frames");
                    std::vector<uint8_t> in(frames * inFrame), out(frames * outFrame + 32, 0xAB);
                    for (uint8_t& v : in) v = uint8_t(rng());
                    const size_t done =
                        split_avx2::CopyPickedFrames(in.data(), out.data(), frames, pick.data(), inFrame, outFrame);
                    ASSERT_LE(done, frames);
                    for (size_t f = 0; f < done; ++f)
                        for (uint32_t j = 0; j < outFrame; ++j)
                            ASSERT_EQ(out[f * outFrame + j], in[f * inFrame + pick[j]]) << "frame " << f;
                    for (size_t i = frames * outFrame; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << "wrote at " << i;
                }
            }
}

}  // namespace
