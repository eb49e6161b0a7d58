// The mixing cycle's frame: set-up, the walk over the sources, and the end
// of the cycle. The host calls it with the mixer's lock held for the whole
// cycle, so nothing else changes the list or a source meanwhile.
#include "mixer/cycle.h"

#include <cstdlib>
#include <cstring>

#include "dsp/resampler.h"
#include "frame/frame.h"
#include "mixer/source.h"
#include "mixer/turn.h"

namespace {

// A source that covered nothing in a cycle that produced output restarts
// its resampler when it next delivers; whatever input it held is dropped.
void RestartIdleSources(MixerStream* mixer)
{
    for (MixerSource* source = mixer->sources; source; source = source->next) {
        if (source->cycleFrames != 0) continue;
        RewindResampler(source);
        source->state |= SRCS_RESTART;
    }
}

}  // namespace

uint32_t RunMixingCycle(MixerStream* mixer, void* buffer, uint32_t length, TurnProc turn, PrepareProc prepare)
{
    MixCycle cycle{};
    cycle.mixer = mixer;
    const uint32_t chans = mixer->chans;
    const uint32_t bytesPerSample = mixer->bytesPerSample;
    float* own = nullptr;
    if (!buffer) {
        cycle.frames = (length / bytesPerSample) / chans;
    } else {
        size_t mixBytes = length;
        if (bytesPerSample == 4) {
            cycle.mix = static_cast<float*>(buffer);
        } else {
            mixBytes = size_t(length) * 4 / bytesPerSample;
            own = static_cast<float*>(std::malloc(mixBytes ? mixBytes : 1));
            if (!own) return 0;
            cycle.mix = own;
        }
        std::memset(cycle.mix, 0, mixBytes);
        cycle.frames = static_cast<uint32_t>((mixBytes / 4) / chans);
    }

    // A cycle that could not mix every source in full would deliver wrong
    // samples: without its scratch it delivers nothing, like a stalled one.
    if (prepare && !prepare(cycle)) {
        std::free(cycle.scratch);
        std::free(own);
        return 0;
    }
    // While the list is walked no source is freed behind the walk: a removal
    // from a callback in this thread only marks the source, and its turn,
    // or the sweep below, detaches it.
    ++mixer->walking;
    for (MixerSource* source = mixer->sources; source && !cycle.stop;) source = turn(cycle, source);
    DetachPendingSources(mixer);
    --mixer->walking;

    std::free(cycle.scratch);
    const uint32_t flags = mixer->flags;
    if ((flags & MIXF_FILL) && (cycle.active != 0 || !(flags & MIXF_AUTO_END))) cycle.covered = cycle.frames;
    if (cycle.covered > 0) RestartIdleSources(mixer);
    if (own) {
        if (cycle.covered > 0) gHost->svcConvertFromFloat(own, buffer, cycle.covered * chans, bytesPerSample);
        std::free(own);
    }
    uint32_t result = cycle.covered * bytesPerSample * chans;
    mixer->produced += result;
    if (cycle.active == 0 && (flags & MIXF_AUTO_END)) result |= HOST_PROC_ENDED;
    return result;
}

uint32_t MixerStreamProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    return RunMixingCycle(static_cast<MixerStream*>(user), buffer, length, SourceTurn, ReserveTurnScratch);
}
