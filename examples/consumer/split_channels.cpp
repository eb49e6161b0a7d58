// split_channels: reads one stereo source through two split streams, one per
// channel, and checks that each gets its own channel. Exits with 1 when not.
#include <cstdio>
#include <vector>

#include "orvamix.h"

namespace {

// Left channel +0.25, right channel -0.25, for ever.
uint32_t Constant(uint32_t, void* buffer, uint32_t length, void*)
{
    auto* out = static_cast<float*>(buffer);
    for (uint32_t i = 0; i < length / sizeof(float); i++) out[i] = i % 2 ? -0.25f : 0.25f;
    return length;
}

bool ReadsOnly(uint32_t split, float expected)
{
    std::vector<float> block(1024);
    uint32_t got = ORVA_ChannelGetData(split, block.data(), uint32_t(block.size() * sizeof(float)));
    if (got == 0 || got == uint32_t(-1)) return false;
    for (uint32_t i = 0; i < got / sizeof(float); i++)
        if (block[i] != expected) return false;
    return true;
}

}  // namespace

int main()
{
    uint32_t source = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, Constant, nullptr);
    const int32_t leftMap[] = {0, -1};
    const int32_t rightMap[] = {1, -1};
    uint32_t left = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, leftMap);
    uint32_t right = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, rightMap);
    if (!source || !left || !right) {
        std::fprintf(stderr, "split_channels: refused (error %d)\n", int(ORVA_ErrorGetCode()));
        return 1;
    }
    bool ok = ReadsOnly(left, 0.25f) && ReadsOnly(right, -0.25f) && ORVA_Split_StreamGetSplits(source, nullptr, 0) == 2;
    ORVA_StreamFree(source);  // frees its splits too
    std::printf("%s\n", ok ? "each split has its channel" : "the splits got the wrong data");
    return ok ? 0 : 1;
}
