// Pieces every kernel variant shares. Everything here has internal linkage,
// so each instruction-set file compiles its own copy with its own flags and
// nothing built for one instruction set reaches another's code.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/resampler.h"
#include "frame/records.h"

namespace {

// One fused multiply-add, rounded once. A builtin rather than std::fma so
// that no out-of-line copy built for one instruction set serves another.
inline float Fma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

// delta * 1/1024: the step from one filter row towards the next per unit of
// the position's last 10 bits.
constexpr float kDeltaScale = 0x1p-10f;

// Where one output frame of a resampled source reads: the first input frame
// under the filter, the filter row and the 10 bits between rows.
struct FramePhase {
    uint32_t frame;
    uint32_t row;
    float frac;
};

inline FramePhase PhaseAt(uint64_t position)
{
    return {uint32_t(position >> 49), uint32_t(position >> 42) & 127u, float(uint32_t(position >> 32) & 1023u)};
}

inline const float* FilterRow(const MixerSource* source, uint32_t row)
{
    return source->filterTable + (size_t(row) << source->phaseShift);
}

// The same row in the bank's lane rows (coefficients and scaled deltas in
// runs of kLaneRun taps), which follow the 128 rows.
inline const float* LaneRow(const MixerSource* source, uint32_t row)
{
    return source->filterTable + ((size_t(128) + row) << source->phaseShift);
}

// One tap's coefficient between its row and the next: the delta's product
// with 1/1024 is rounded, the rest is one fused multiply-add.
inline float InterpolatedCoefficient(const float* pair, float frac)
{
    return Fma(pair[1] * kDeltaScale, frac, pair[0]);
}

// Channels a non-matrix multi-channel source writes: those that fit in the
// mixer from its first channel on, never fewer than one.
inline uint32_t WrittenChannels(const MixerSource* source, uint32_t stride)
{
    uint32_t room = stride > source->chanOffset ? stride - source->chanOffset : 1;
    uint32_t n = source->chans < room ? source->chans : room;
    return n ? n : 1;
}

// One frame of a mono source: its gain steps, then the sample goes into
// the first channel, and with monoToPair with the second gain into the next.
inline void MixMonoFrame(MixerSource* source, float sample, float* out)
{
    float* gains = source->gains;
    const float* steps = source->gainSteps;
    gains[0] += steps[0];
    out[0] = Fma(gains[0], sample, out[0]);
    if (source->monoToPair) {
        gains[1] += steps[1];
        out[1] = Fma(gains[1], sample, out[1]);
    }
}

// One frame of the first n channels: each gain steps, then frame[c] goes
// into out[c] with it.
inline void MixChannelsFrame(MixerSource* source, uint32_t n, const float* frame, float* out)
{
    float* gains = source->gains;
    const float* steps = source->gainSteps;
    for (uint32_t c = 0; c < n; ++c) {
        gains[c] += steps[c];
        out[c] = Fma(gains[c], frame[c], out[c]);
    }
}

// One output frame through the matrix: each non-empty row's cells are
// stepped and summed in order, and the sum goes in with the overall gain;
// an empty row leaves its mixer channel untouched.
inline void MixMatrixFrame(MatrixCell* cells, const float* in, float* out, uint32_t stride, float gain)
{
    MatrixCell* cell = cells;
    for (uint32_t ch = 0; ch < stride; ++ch) {
        if (cell->input == 0) {
            ++cell;
            continue;
        }
        float acc = 0.0f;
        for (; cell->input != 0; ++cell) {
            cell->level += cell->step;
            acc = Fma(in[cell->input - 1], cell->level, acc);
        }
        ++cell;
        out[ch] = Fma(acc, gain, out[ch]);
    }
}

// The matrix kernels' frame loop: the overall gain steps once per frame;
// inputOf(j) gives output frame j's source samples.
template <typename InputOf>
inline void MixMatrixFrames(MixerSource* source, float* output, uint32_t stride, uint32_t count, InputOf inputOf)
{
    float gain = source->gains[0];
    const float step = source->gainSteps[0];
    for (uint32_t j = 0; j < count; ++j, output += stride) {
        gain += step;
        MixMatrixFrame(source->matrix, inputOf(j), output, stride, gain);
    }
    source->gains[0] = gain;
}

}  // namespace
