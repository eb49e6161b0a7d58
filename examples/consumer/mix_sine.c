/* mix_sine: mixes a 1 kHz sine at 32 kHz into a 48 kHz stereo mixer that the
   program reads itself, and prints the peak it gets. Exits with 1 when the
   mix is silent or the libraries refuse. */
#include <math.h>
#include <stdio.h>

#include "orvamix.h"

enum { kSourceRate = 32000, kMixerRate = 48000 };

static uint32_t Sine(uint32_t handle, void* buffer, uint32_t length, void* user)
{
    uint64_t* frame = (uint64_t*)user;
    float* out = (float*)buffer;
    (void)handle;
    for (uint32_t i = 0; i < length / sizeof(float); i++, (*frame)++)
        out[i] = 0.5f * (float)sin(2.0 * 3.14159265358979 * 1000.0 * (double)*frame / kSourceRate);
    return length;
}

int main(void)
{
    uint64_t frame = 0;
    uint32_t version = ORVA_Mixer_GetVersion();
    printf("liborvamix %u.%u.%u beside liborva %u.%u.%u\n", version >> 24, (version >> 16) & 255, (version >> 8) & 255,
           ORVA_GetVersion() >> 24, (ORVA_GetVersion() >> 16) & 255, (ORVA_GetVersion() >> 8) & 255);
    uint32_t mixer = ORVA_Mixer_StreamCreate(kMixerRate, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    uint32_t source = ORVA_StreamCreate(kSourceRate, 1, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, Sine, &frame);
    if (!mixer || !source || !ORVA_Mixer_StreamAddChannel(mixer, source, SRCF_FREE_ON_EXIT)) {
        fprintf(stderr, "mix_sine: refused (error %d)\n", (int)ORVA_ErrorGetCode());
        return 1;
    }
    float block[2 * 4800];
    float peak = 0.0f;
    for (int i = 0; i < 10; i++) {
        uint32_t got = ORVA_ChannelGetData(mixer, block, sizeof block);
        if (got == (uint32_t)-1) break;
        for (uint32_t s = 0; s < got / sizeof(float); s++) peak = fmaxf(peak, fabsf(block[s]));
    }
    ORVA_StreamFree(mixer);
    printf("peak %.3f\n", peak);
    return peak > 0.3f && peak < 0.7f ? 0 : 1;
}
