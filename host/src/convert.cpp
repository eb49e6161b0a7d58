// Sample conversions between the channels' integer formats and float.
#include "host.h"

#include <cmath>
#include <cstring>

namespace {

// Round to nearest (ties to even) after scaling, clipped to [lo, hi]; NaN
// becomes the midpoint.
inline int32_t ScaleClip(float f, float scale, int32_t lo, int32_t hi)
{
    if (std::isnan(f)) return 0;
    float v = std::nearbyint(f * scale);
    if (v <= float(lo)) return lo;
    if (v >= float(hi)) return hi;
    return int32_t(v);
}

} // namespace

// Walks up from the first sample, so dst may start where src does.
void FloatToInt(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample)
{
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    for (uint32_t i = 0; i < samples; ++i) {
        float f;
        std::memcpy(&f, in + size_t(i) * 4, 4);
        if (bytesPerSample == 1) {
            out[i] = uint8_t(ScaleClip(f, 128.0f, -128, 127) + 128);
        } else {
            int16_t s = int16_t(ScaleClip(f, 32768.0f, -32768, 32767));
            std::memcpy(out + size_t(i) * 2, &s, 2);
        }
    }
}

// Walks from the last sample down, so dst may start where src does: every
// float lands at or above the integer sample it is made of. Byte copies keep
// the overlapping accesses free of type-based aliasing assumptions.
void IntToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample)
{
    const auto* in = static_cast<const unsigned char*>(src);
    auto* out = reinterpret_cast<unsigned char*>(dst);
    for (uint32_t i = samples; i-- > 0;) {
        float f;
        if (bytesPerSample == 1) {
            f = float(int32_t(in[i]) - 128) / 128.0f;
        } else {
            int16_t s;
            std::memcpy(&s, in + size_t(i) * 2, 2);
            f = float(s) / 32768.0f;
        }
        std::memcpy(out + size_t(i) * 4, &f, 4);
    }
}

void ToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample)
{
    if (bytesPerSample == 4) {
        if (dst != src) std::memmove(dst, src, size_t(samples) * 4);
        return;
    }
    IntToFloat(dst, src, samples, bytesPerSample);
}
