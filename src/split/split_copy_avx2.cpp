// The channel-map copy of split streams on AVX2 machines: one byte shuffle
// moves as many whole frames as fit in 16 bytes on both sides.
#include <immintrin.h>

#include "split/split_copy.h"

namespace split_avx2 {

size_t CopyPickedFrames(const uint8_t* in, uint8_t* out, size_t frames, const uint8_t* pick, uint32_t inFrame,
                        uint32_t outFrame)
{
    const uint32_t k = 16 / inFrame < 16 / outFrame ? 16 / inFrame : 16 / outFrame;  // frames per shuffle
    if (k == 0) return 0;
    alignas(16) uint8_t control[16];
    for (uint32_t j = 0; j < 16; ++j)
        control[j] = j < k * outFrame ? uint8_t((j / outFrame) * inFrame + pick[j % outFrame]) : 0x80;
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(control));
    // Each shuffle reads and writes 16 bytes though it moves k frames: it runs
    // while both sides have 16 bytes left.
    const size_t last = (16 + inFrame - 1) / inFrame > (16 + outFrame - 1) / outFrame ? (16 + inFrame - 1) / inFrame
                                                                                      : (16 + outFrame - 1) / outFrame;
    size_t done = 0;
    for (; done + (last > k ? last : k) <= frames; done += k, in += k * inFrame, out += k * outFrame) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, shuffle));
    }
    return done;
}

}  // namespace split_avx2
