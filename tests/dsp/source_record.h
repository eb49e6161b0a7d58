// A source record laid out in memory as attach lays it out, with the mixer
// it belongs to, for driving the kernels and the block protocol without a
// host (the dsp tests and the benchmarks use it).
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/kernels.h"
#include "dsp/resampler.h"
#include "frame/records.h"

struct SourceRecord {
    MixerStream mixer{};
    MixerSource source{};
    MPCriticalRegionID regions[2]{};
    std::vector<float> gainBlock;  // gains, steps, targets; gains 1, steps 0
    std::vector<float> history;    // 256 frames

    // A source of `chans` channels playing at its native rate (the mixer's
    // when 0), with a bank of `taps` taps for it and the variant's kernels.
    SourceRecord(uint32_t chans, uint32_t taps, uint32_t mixerChans, uint32_t mixerRate, const KernelVariant& variant,
                 uint32_t sourceRate = 0);
    ~SourceRecord();
    SourceRecord(const SourceRecord&) = delete;
    SourceRecord& operator=(const SourceRecord&) = delete;

    // Another filter length (a bank for the source's native rate); false
    // when memory runs out.
    bool SetTaps(uint32_t taps);
    // The source's frequency attribute, and the step from it.
    void SetRate(float hz);
    void UseKernels(const KernelVariant& variant);
};
