// The plain accumulate kernels: the reference every faster variant matches
// bit for bit.
#include <cmath>

#include "dsp/kernels.h"
#include "dsp/kernels_common.h"

namespace {

// One channel of one resampled output frame: the filter row's dot product
// with the input frames under it, coefficients interpolated tap by tap.
float FilterChannel(const MixerSource* source, const float* input, FramePhase phase, uint32_t channel)
{
    // The row holds a coefficient and its delta for each tap, so pair moves on by two floats while
    // in moves on by one frame.
    const float* pair = FilterRow(source, phase.row);
    const uint32_t chans = source->chans;
    // Widened before multiplying so the sample index can't wrap at 32 bits. The input must hold
    // filterTaps frames from phase.frame on.
    const float* in = input + size_t(phase.frame) * chans + channel;
    float acc = 0.0f;
    // Taps are summed in ascending order; each step rounds, so another order could change the low
    // bits.
    for (uint32_t k = 0; k < source->filterTaps; ++k, pair += 2, in += chans)
        acc = Fma(InterpolatedCoefficient(pair, phase.frac), *in, acc);
    return acc;
}

}  // namespace

void MixMonoDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    for (uint32_t j = 0; j < count; ++j, input += source->chans, output += stride)
        MixMonoFrame(source, input[0], output);
}

void MixMultiDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    // With stride 6, chanOffset 4 and 4 source channels, n is 2. The offset isn't added here, so
    // output must already point at the source's first channel.
    const uint32_t n = WrittenChannels(source, stride);
    for (uint32_t j = 0; j < count; ++j, input += source->chans, output += stride)
        MixChannelsFrame(source, n, input, output);
}

void MixMatrixDirect(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    const uint32_t chans = source->chans;
    MixMatrixFrames(source, output, stride, count, [&](uint32_t j) { return input + size_t(j) * chans; });
}

void MixMonoResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    // Only this local copy advances; unlike the gains, it isn't stored back. A position of 3 << 48
    // reads from frame 1 with row 64 and frac 0.
    uint64_t position = ExactPosition(source);
    const uint64_t step = ExactStep(source);
    for (uint32_t j = 0; j < count; ++j, position += step, output += stride)
        MixMonoFrame(source, FilterChannel(source, input, PhaseAt(position), 0), output);
}

void MixMultiResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    float* gains = source->gains;
    const float* steps = source->gainSteps;
    const uint32_t n = WrittenChannels(source, stride);
    uint64_t position = ExactPosition(source);
    const uint64_t step = ExactStep(source);
    for (uint32_t j = 0; j < count; ++j, position += step, output += stride) {
        const FramePhase phase = PhaseAt(position);
        for (uint32_t c = 0; c < n; ++c) {
            const float acc = FilterChannel(source, input, phase, c);
            // The gain steps before use, so the first frame already has one step applied.
            gains[c] += steps[c];
            output[c] = Fma(acc, gains[c], output[c]);
        }
    }
}

void MixMatrixResample(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count)
{
    float filtered[32] = {};
    uint64_t position = ExactPosition(source);
    const uint64_t step = ExactStep(source);
    // The callback ignores its index and advances position itself, so it must run exactly once per
    // frame, in order, as MixMatrixFrames does.
    MixMatrixFrames(source, output, stride, count, [&](uint32_t) {
        const FramePhase phase = PhaseAt(position);
        position += step;
        // The bound of 32 keeps both the array index and the mask shift in range. A mask of 5
        // filters channels 0 and 2; the others stay zero.
        for (uint32_t c = 0; c < source->chans && c < 32; ++c)
            if (source->matrixInputs & (1u << c)) filtered[c] = FilterChannel(source, input, phase, c);
        return static_cast<const float*>(filtered);
    });
}
