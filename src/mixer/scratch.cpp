// The cycle's scratch: one buffer that every source's blocks share, grown as
// blocks need and kept by the mixer from cycle to cycle.
#include <cstdint>
#include <cstdlib>

#include "mixer/cycle.h"

bool GrowScratch(MixCycle& cycle, size_t floats)
{
    if (floats <= cycle.scratchFloats) return true;
    // Room to spare: a resampled block's need varies by a frame or so from
    // cycle to cycle, and the scratch outlives the cycle.
    floats += floats / 8;
    auto* grown = static_cast<float*>(std::realloc(cycle.scratch, floats * sizeof(float)));
    if (!grown) return false;
    cycle.scratch = grown;
    cycle.scratchFloats = floats;
    return true;
}

float* BlockScratch(MixCycle& cycle, size_t floats, size_t at, const float* partner)
{
    constexpr size_t kPage = 4096;
    if (!GrowScratch(cycle, floats + kPage / sizeof(float))) return nullptr;
    if (!partner) return cycle.scratch;
    const uintptr_t gap = (reinterpret_cast<uintptr_t>(partner) - reinterpret_cast<uintptr_t>(cycle.scratch + at)) % kPage;
    return cycle.scratch + gap / sizeof(float);
}
