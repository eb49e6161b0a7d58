/* hostinfo: decodes a sound file with liborva and prints its format, its
   length and the peak level of each channel.
   Usage: hostinfo [file]   (default: /usr/share/sounds/alsa/Front_Center.wav) */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "orva.h"

static const char* TypeName(uint32_t ctype)
{
    switch (ctype) {
    case HOST_CHANTYPE_WAV: return "WAV";
    case HOST_CHANTYPE_AIFF: return "AIFF";
    case HOST_CHANTYPE_FLAC: return "FLAC";
    case HOST_CHANTYPE_OGG: return "Ogg Vorbis";
    case HOST_CHANTYPE_OPUS: return "Opus";
    case HOST_CHANTYPE_MP3: return "MP3";
    default: return "other";
    }
}

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "/usr/share/sounds/alsa/Front_Center.wav";
    /* With float output the peaks can be read directly against a full scale of 1.0, whatever the
       source's bit depth. */
    uint32_t h = ORVA_StreamCreateFile(HOST_FILE_NAME, path, 0, 0, HOST_FLAG_DECODING | HOST_FLAG_FLOAT);
    if (!h) {
        fprintf(stderr, "hostinfo: cannot decode %s (error %d)\n", path, (int)ORVA_ErrorGetCode());
        return 1;
    }
    ORVA_CHANNELINFO info;
    ORVA_ChannelGetInfo(h, &info);
    uint64_t frames = ORVA_ChannelGetLength(h, HOST_POS_FRAMES);
    double seconds = ORVA_ChannelBytes2Seconds(h, ORVA_ChannelGetLength(h, HOST_POS_BYTES));
    printf("file:     %s\n", path);
    printf("format:   %s, %u Hz, %u channel%s, %u-bit source data\n", TypeName(info.ctype), info.freq, info.chans,
           info.chans == 1 ? "" : "s", info.origres);
    printf("length:   %llu frames, %.3f s\n", (unsigned long long)frames, seconds);

    /* calloc starts each peak at 0, the value a silent channel keeps. */
    float* peaks = calloc(info.chans, sizeof *peaks);
    float buffer[4096];
    uint32_t got;
    /* An error comes back as 0xFFFFFFFF, which is greater than 0 as an unsigned number, so it
       needs its own test. Without it the inner loop would run far past the buffer. */
    while ((got = ORVA_ChannelGetData(h, buffer, sizeof buffer)) != 0xFFFFFFFFu && got > 0) {
        uint32_t samples = got / sizeof(float);
        for (uint32_t i = 0; i < samples; ++i) {
            float a = fabsf(buffer[i]);
            /* Samples are interleaved, so in stereo the even ones belong to channel 0 and the odd
               ones to channel 1. This holds only if each read starts on a frame boundary. */
            if (a > peaks[i % info.chans]) peaks[i % info.chans] = a;
        }
    }
    /* A peak of 0.5 prints as -6.0 dBFS. A silent channel is given minus infinity explicitly, so
       log10 is not called with 0. */
    for (uint32_t c = 0; c < info.chans; ++c)
        printf("peak %u:   %.4f (%.1f dBFS)\n", c, peaks[c], peaks[c] > 0 ? 20.0 * log10(peaks[c]) : -INFINITY);
    free(peaks);
    ORVA_StreamFree(h);
    return 0;
}
