// Sample conversions between float (full scale +-1.0) and the channels'
// integer formats: 16-bit signed and 8-bit unsigned (128 = silence). Float to
// integer rounds to nearest (ties to even) and clips; NaN becomes silence.
#pragma once

#include <cstdint>

void FloatToInt(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample);
void IntToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample);
void ToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample); // 4 = copy
