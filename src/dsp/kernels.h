// The six accumulate kernels that add a source's float frames into the mix,
// and the table of their instruction-set variants.
//
// Every variant produces the same bits as the plain kernels: lanes carry
// channels or output frames, and each lane repeats the plain code's
// operations in the plain code's order (every x += a * b one fused
// multiply-add, no dot product split or reordered).
#pragma once

#include <cstdint>

#include "frame/records.h"

// Plain reference kernels.
void MixMonoDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);
void MixMonoResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);
void MixMultiDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);
void MixMultiResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);
void MixMatrixDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);
void MixMatrixResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);

// The kernels of one variant, by source layout.
struct KernelSet {
    MixKernel monoDirect;
    MixKernel monoResample;
    MixKernel multiDirect;
    MixKernel multiResample;
    MixKernel matrixDirect;
    MixKernel matrixResample;
};

// CPU features a variant needs (bits of DetectCpuFeatures).
enum : uint32_t {
    CPU_AVX2_FMA = 0x1,
};

struct KernelVariant {
    uint32_t cpuFeatures;  // all of these must be present
    const KernelSet* kernels;
    const char* name;
};

// Best first; the last row is the plain kernels and needs nothing.
extern const KernelVariant kKernelVariants[];
extern const uint32_t kKernelVariantCount;

uint32_t DetectCpuFeatures();
// The first row of the table whose features are all in `features`.
const KernelVariant& SelectKernelVariant(uint32_t features);
// The variant for this machine, chosen once.
const KernelVariant& CurrentKernelVariant();

struct KernelPair {
    MixKernel direct;
    MixKernel resample;
};

// The pair for the source's layout (matrix when source->matrix is set, else
// mono or multi by chans), from the given variant or this machine's.
KernelPair KernelsForLayout(const MixerSource* source, const KernelVariant& variant);
KernelPair KernelsForLayout(const MixerSource* source);

// A resampled source's exact position and step: 17 + 32 fraction bits.
inline uint64_t ExactPosition(const MixerSource* source)
{
    return (uint64_t(source->readPos) << 32) | source->readFraction;
}
inline uint64_t ExactStep(const MixerSource* source) { return (uint64_t(source->step) << 32) | source->stepFraction; }
