// Sample conversions between the channels' integer formats and float: the
// host's services and its own reads share the decoder's conversions.
#include "host.h"
#include "sample_convert.h"

void FloatToInt(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample)
{
    ConvertFromFloat(src, dst, samples, bytesPerSample == 1 ? 1 : 2);
}

void IntToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample)
{
    ConvertToFloat(dst, src, samples, bytesPerSample == 1 ? 1 : 2);
}

void ToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample)
{
    ConvertToFloat(dst, src, samples, bytesPerSample);
}
