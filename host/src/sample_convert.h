// Sample conversions between 32-bit float (full scale +-1.0) and the host's
// integer formats: 16-bit signed and 8-bit unsigned (128 = silence).
// Float to integer rounds to nearest (ties to even) and clips; NaN becomes
// silence. Integer to float is exact: x / 32768 and (x - 128) / 128.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

inline int16_t FloatToS16(float f)
{
    float v = f * 32768.0f;
    if (v != v) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::nearbyint(v));
}

inline uint8_t FloatToU8(float f)
{
    float v = f * 128.0f;
    if (v != v) return 128;
    if (v >= 127.0f) return 255;
    if (v <= -128.0f) return 0;
    return static_cast<uint8_t>(static_cast<int>(std::nearbyint(v)) + 128);
}

// dst receives samples samples of bytesPerSample bytes (1, 2 or 4; 4 copies).
// dst may be the same buffer as src (in-place narrowing): it runs forwards,
// and byte-wise accesses keep the aliasing buffers apart from type-based
// assumptions.
inline void ConvertFromFloat(const float* src, void* dst, uint64_t samples, uint32_t bytesPerSample)
{
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    auto* out = static_cast<unsigned char*>(dst);
    if (bytesPerSample == 4) {
        if (samples != 0 && static_cast<const void*>(src) != dst) std::memmove(dst, src, samples * 4);
        return;
    }
    for (uint64_t i = 0; i < samples; ++i) {
        float f;
        std::memcpy(&f, in + 4 * i, 4);
        if (bytesPerSample == 2) {
            int16_t s = FloatToS16(f);
            std::memcpy(out + 2 * i, &s, 2);
        } else {
            out[i] = FloatToU8(f);
        }
    }
}

// dst may be the same buffer as src (in-place widening): it runs backwards.
inline void ConvertToFloat(float* dst, const void* src, uint64_t samples, uint32_t bytesPerSample)
{
    if (bytesPerSample == 4) {
        if (samples != 0 && static_cast<const void*>(dst) != src) std::memmove(dst, src, samples * 4);
    } else if (bytesPerSample == 2) {
        // Byte-wise reads: the buffers may alias under different types.
        const auto* in = static_cast<const unsigned char*>(src);
        for (uint64_t i = samples; i-- > 0;) {
            int16_t x;
            std::memcpy(&x, in + 2 * i, 2);
            dst[i] = static_cast<float>(x) * (1.0f / 32768.0f);
        }
    } else {
        const auto* in = static_cast<const unsigned char*>(src);
        for (uint64_t i = samples; i-- > 0;) dst[i] = static_cast<float>(static_cast<int>(in[i]) - 128) * (1.0f / 128.0f);
    }
}
