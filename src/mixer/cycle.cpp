// The mixing cycle's frame: set-up, the walk over the sources, and the end
// of the cycle. The host calls it with the mixer's lock held for the whole
// cycle, so nothing else changes the list or a source meanwhile.
#include "mixer/cycle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dsp/resampler.h"
#include "frame/frame.h"
#include "frame/registry.h"
#include "mixer/source.h"
#include "mixer/turn.h"
#include "timeline/events.h"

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

// A stopped playing mixer: the host dropped its output from its played
// position on, with the callbacks queued for it. Their entries are freed, or
// they would hold their sources for ever.
void DropUnplayedEvents(MixerStream* mixer)
{
    const uint64_t produced = gHost->svcGetRawPosition(mixer->handle, 0);
    if (produced >= mixer->produced) return;
    if (mixer->events) DropEventsFrom(mixer, produced);
    mixer->produced = produced;
}

// Input frames one source may move through in one cycle. At rate ratios
// that would need more (a source far faster than the mixer, or a mixer of
// such mixers), the cycle is cut short, so that one read's work stays
// bounded by what its output needs; the rest comes in later reads.
constexpr uint64_t kCycleInputFrames = uint64_t(1) << 22;

// Output frames of a source not read yet (no step yet) that stay within
// the input bound, from its rate attribute.
uint32_t FirstFramesWithinInput(const MixerStream* mixer, const MixerSource* source, uint32_t frames)
{
    float rate = 0.0f;
    if (!ORVA_ChannelGetAttribute(source->handle, HOST_ATTR_RATE, &rate)) return frames;
    const double ratio = std::min(double(rate) / double(mixer->freq), 16384.0);
    if (!(ratio * frames > double(kCycleInputFrames))) return frames;
    return std::max<uint32_t>(1, static_cast<uint32_t>(double(kCycleInputFrames) / ratio));
}

// Cuts the cycle's frames so that no source that will be read moves through
// more than kCycleInputFrames input frames (at its step as it stands).
void BoundCycleInput(MixCycle& cycle)
{
    for (const MixerSource* source = cycle.mixer->sources; source; source = source->next) {
        if (!MayStillPlay(source) || source->delay >= cycle.frames) continue;
        const uint32_t delay = static_cast<uint32_t>(source->delay);
        const uint32_t share = cycle.frames - delay;
        cycle.frames = delay + (source->step ? FramesWithinInput(source, share, kCycleInputFrames)
                                             : FirstFramesWithinInput(cycle.mixer, source, share));
    }
}

}  // namespace

uint32_t RunMixingCycle(MixerStream* mixer, void* buffer, uint32_t length, TurnProc turn, PrepareProc prepare)
{
    MixCycle cycle{};
    cycle.mixer = mixer;
    cycle.scratch = mixer->cycleScratch;
    cycle.scratchFloats = mixer->cycleScratchFloats;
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
            if (mixBytes > mixer->cycleMixBytes || !mixer->cycleMix) {
                auto* grown = static_cast<float*>(std::realloc(mixer->cycleMix, mixBytes ? mixBytes : 1));
                if (!grown) return 0;
                mixer->cycleMix = grown;
                mixer->cycleMixBytes = mixBytes;
            }
            own = mixer->cycleMix;
            cycle.mix = own;
        }
        std::memset(cycle.mix, 0, mixBytes);
        cycle.frames = static_cast<uint32_t>((mixBytes / 4) / chans);
    }

    // While the list is walked no source is freed behind the walk: a removal
    // from a callback in this thread only marks the source, and its turn,
    // or the sweep below, detaches it.
    ++mixer->walking;
    BoundCycleInput(cycle);
    // A cycle that could not mix every source in full would deliver wrong
    // samples: without its scratch it delivers nothing, like a stalled one.
    if (prepare && !prepare(cycle)) {
        --mixer->walking;
        std::free(cycle.scratch);
        std::free(own);
        return 0;
    }
    for (MixerSource* source = mixer->sources; source && !cycle.stop;) source = turn(cycle, source);
    DetachPendingSources(mixer);
    --mixer->walking;

    mixer->cycleScratch = cycle.scratch;
    mixer->cycleScratchFloats = cycle.scratchFloats;
    const uint32_t flags = mixer->flags;
    if ((flags & MIXF_FILL) && (cycle.active != 0 || !(flags & MIXF_AUTO_END))) cycle.covered = cycle.frames;
    if (cycle.covered > 0) RestartIdleSources(mixer);
    if (own) {
        if (cycle.covered > 0) gHost->svcConvertFromFloat(own, buffer, cycle.covered * chans, bytesPerSample);
    }
    uint32_t result = cycle.covered * bytesPerSample * chans;
    mixer->produced += result;
    if (cycle.active == 0 && (flags & MIXF_AUTO_END)) result |= HOST_PROC_ENDED;
    return result;
}

bool HasSourceToPlay(const MixerStream* mixer)
{
    for (const MixerSource* source = mixer->sources; source; source = source->next)
        if (MayStillPlay(source)) return true;
    return false;
}

uint32_t MixerStreamProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* mixer = static_cast<MixerStream*>(user);
    if (mixer->freePending) return 0;
    ++mixer->cycleDepth;
    if (buffer) DropUnplayedEvents(mixer);
    const uint32_t result = RunMixingCycle(mixer, buffer, length, SourceTurn, ReserveTurnScratch);
    --mixer->cycleDepth;
    if (!mixer->freePending) return result;
    // A callback freed the mixer during the cycle: what it left is released now.
    if (mixer->cycleDepth == 0) FinishFreedMixer(mixer);
    return 0;
}

void FinishFreedMixer(MixerStream* mixer)
{
    DetachAllSources(mixer);
    ReleaseMixer(mixer);
}
