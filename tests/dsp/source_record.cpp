/*
 * Builds a mixer and one source by hand and links them through raw pointers into the object's own
 * members, so gainBlock and history must not be resized afterwards. The constructor fills the
 * plain fields first, because SetTaps takes the filter cutoff from both rates and SetRate computes
 * the step from mixer and source together. UseKernels comes last and chooses from the filled
 * source.
 */
#include "source_record.h"

#include <algorithm>

SourceRecord::SourceRecord(uint32_t chans, uint32_t taps, uint32_t mixerChans, uint32_t mixerRate,
                           const KernelVariant& variant, uint32_t sourceRate)
{
    MPCreateCriticalRegion(&regions[0]);
    MPCreateCriticalRegion(&regions[1]);
    mixer.lock = regions;
    mixer.chans = mixerChans;
    mixer.freq = mixerRate;
    source.mixer = &mixer;
    source.chans = chans;
    source.frameBytes = chans * 4;
    source.hostFlags = HOST_FLAG_FLOAT;
    source.sourceRate = sourceRate ? sourceRate : mixerRate;
    source.volume = 1.0f;
    source.freqEnvelope.startValue = 1.0f;
    // Mono still gets room for two gains: with chans 1, g is 2 and the block reads 1 1 0 0 1 1.
    const uint32_t g = chans < 2 ? 2 : chans;
    gainBlock.assign(3 * g, 1.0f);
    std::fill(gainBlock.begin() + g, gainBlock.begin() + 2 * g, 0.0f);
    source.gains = gainBlock.data();
    source.gainSteps = gainBlock.data() + g;
    history.assign(256 * size_t(chans), 0.0f);
    source.filterHistory = history.data();
    SetTaps(taps);
    SetRate(float(source.sourceRate));
    UseKernels(variant);
}

SourceRecord::~SourceRecord()
{
    ReleaseFilterBank(source.filterTable);
    MPDeleteCriticalRegion(regions[0]);
    MPDeleteCriticalRegion(regions[1]);
}

bool SourceRecord::SetTaps(uint32_t taps)
{
    if (taps == source.filterTaps) return true;
    float* rows = AcquireFilterBank(taps, FilterCutoff(mixer.freq, source.sourceRate, taps));
    if (!rows) return false;
    InstallFilterBank(&source, rows, taps);
    return true;
}

void SourceRecord::SetRate(float hz)
{
    source.freqAttr = hz;
    UpdateStep(&mixer, &source);
}

void SourceRecord::UseKernels(const KernelVariant& variant)
{
    const KernelPair pair = KernelsForLayout(&source, variant);
    source.directKernel = pair.direct;
    source.resampleKernel = pair.resample;
}
