// One source's turn in the mixing cycle: everything that follows the passage
// of output time for the source happens here, in this order. Runs with the
// mixer's lock held; callbacks fired inside may call the library again.
#include "mixer/turn.h"

#include <algorithm>
#include <bit>

#include "dsp/gains.h"
#include "dsp/matrix.h"
#include "dsp/resampler.h"
#include "frame/frame.h"
#include "mixer/mixer.h"
#include "mixer/source.h"
#include "taps/tap.h"
#include "timeline/envelope.h"
#include "timeline/events.h"
#include "timeline/history.h"

namespace {

// Blocks never run longer, whatever else allows.
constexpr uint32_t kMaxBlockFrames = 65536;

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool IsPositiveZero(float x) { return std::bit_cast<uint32_t>(x) == 0; }

bool IsStopped(const MixerSource* source) { return ORVA_ChannelIsActive(source->handle) == HOST_STATE_STOPPED; }

// Reads through the host, copying what arrives into the source's tap
// before it is converted to float in place.
uint32_t FetchIntoTap(void*, MixerSource* source, float* address, uint32_t frames)
{
    const uint32_t bytes = ORVA_ChannelGetData(source->handle, address, frames * source->frameBytes);
    if (static_cast<int32_t>(bytes) > 0 && source->tap.buffer) TapWrite(&source->tap, address, bytes);
    return ConvertFetched(source, address, static_cast<int32_t>(bytes));
}

bool StoppedReader(void*, MixerSource* source) { return IsStopped(source); }

const SourceReader kTurnReader = {FetchIntoTap, StoppedReader, nullptr};

// A segment slopes when its end value differs from its start value.
bool Slopes(const Envelope& envelope)
{
    if (!envelope.current) return false;
    const float start = envelope.current == envelope.nodes ? envelope.startValue : (envelope.current - 1)->value;
    return !SameBits(envelope.current->value, start);
}

uint32_t FramesToNode(const Envelope& envelope)
{
    return static_cast<uint32_t>(envelope.current->pos - envelope.position);
}

bool IsFinished(const MixerSource* source)
{
    return (source->state & SRCS_LENGTH_DONE) || (source->lookahead == 0 && IsStopped(source));
}

// A finished source leaves once its last output has been heard and none of
// its events is still due; one that may come back to life stays.
MixerSource* FinishedTurn(MixerStream* mixer, MixerSource* source)
{
    // A removal left over from a lead source's empty turn is carried out
    // here too: the source would otherwise never have another full turn.
    if (source->state & SRCS_REMOVE_PENDING) return DetachSource(source, false);
    if (!(source->state & SRCS_LENGTH_DONE) && !(source->flags & SRCF_FREE_ON_EXIT)) return source->next;
    if (source->marksNewest && source->marksNewest->outPos > MixerOutputPosition(mixer)) return source->next;
    if (HasQueuedEvents(mixer, source->handle)) return source->next;
    return DetachSource(source, false);
}

// The block's length: never past a ramp's end, a fade's end or an envelope
// node, nor so far that the read position overflows.
uint32_t BlockLength(MixerStream* mixer, MixerSource* source, uint32_t remaining)
{
    uint32_t frames = remaining;
    if (source->rampLeft) frames = std::min(frames, source->rampLeft);
    if (source->matrixFadeLeft) frames = std::min(frames, source->matrixFadeLeft);
    if (!source->rampLeft)
        for (const Envelope* envelope : {&source->volEnvelope, &source->panEnvelope})
            if (envelope->current) frames = std::min(frames, FramesToNode(*envelope));
    if (source->freqEnvelope.current) {
        // A sloping rate envelope is followed in steps of 20 ms.
        if (Slopes(source->freqEnvelope)) {
            UpdateStep(mixer, source);
            frames = std::min(frames, mixer->freq <= 5049 ? 100u : mixer->freq / 50);
        }
        frames = std::min(frames, FramesToNode(source->freqEnvelope));
    }
    frames = std::min(frames, PositionBlockBound(source));
    return std::min(frames, kMaxBlockFrames);
}

// After a block of count frames: ramps and fades that end, envelopes that move on.
void AfterBlock(MixerStream* mixer, MixerSource* source, uint32_t count)
{
    if (source->rampLeft) {
        source->rampLeft -= std::min(source->rampLeft, count);
        if (!source->rampLeft) EndGainRamp(source);
    }
    if (source->matrixFadeLeft) AdvanceMatrixFade(mixer, source, count);
    for (Envelope* envelope : {&source->freqEnvelope, &source->volEnvelope, &source->panEnvelope})
        if (envelope->current) EnvelopeAdvance(*envelope, count);
    if (!source->rampLeft && (Slopes(source->volEnvelope) || Slopes(source->panEnvelope)))
        UpdateGains(mixer, source, false);
}

struct BlockLoop {
    uint32_t remaining;
    bool ended;
};

// Reads, mixes and advances the source block by block over up to frames
// output frames starting at out (null: nothing is written).
BlockLoop MixBlocks(MixCycle& cycle, MixerSource* source, float* out, uint32_t frames)
{
    MixerStream* mixer = cycle.mixer;
    BlockLoop loop{frames, false};
    while (loop.remaining > 0) {
        const uint32_t length = BlockLength(mixer, source, loop.remaining);
        // A block of no frames would make no progress.
        if (length == 0) break;
        // The frames a direct block reads and adds start at the filter centre.
        const size_t centre = size_t(source->filterTaps >= 2 ? source->filterTaps / 2 - 1 : 0) * source->chans;
        float* scratch = BlockScratch(cycle, BlockScratchFloats(source, BlockNeed(source, length)), centre, out);
        if (!scratch) break;
        const BlockPlan plan = MixBlock(source, scratch, length, kTurnReader, out, mixer->chans);
        if (plan.endLoop) break;
        loop.ended |= plan.ended;
        if (plan.mix) {
            if (out) out += size_t(plan.count) * mixer->chans;
            AfterBlock(mixer, source, plan.count);
            loop.remaining -= plan.count;
        }
        // A nested mixer or split stream delivers what it has in one read.
        if (plan.shortRead && (source->state & SRCS_NESTED)) break;
        if (loop.ended || (source->state & SRCS_REMOVE_PENDING)) break;
    }
    return loop;
}

bool ReadAttributes(MixerSource* source, float& freq, float& volume, float& pan)
{
    return ORVA_ChannelGetAttribute(source->handle, HOST_ATTR_RATE, &freq) &&
           ORVA_ChannelGetAttribute(source->handle, HOST_ATTR_VOLUME, &volume) &&
           ORVA_ChannelGetAttribute(source->handle, HOST_ATTR_PANNING, &pan);
}

// The scratch floats the source's blocks need in a cycle of `frames` frames,
// with its step as the rate attribute now gives it and the longest filter.
size_t TurnScratchFloats(MixerStream* mixer, const MixerSource* source, uint32_t frames)
{
    float freq;
    if ((source->flags & SRCF_PAUSED) || !ORVA_ChannelGetAttribute(source->handle, HOST_ATTR_RATE, &freq)) return 0;
    MixerSource probe = *source;
    probe.tap.buffer = nullptr;  // the probe's step is not the tap's business
    probe.filterTaps = 256;
    ApplyFrequencyAttribute(mixer, &probe, freq);
    EnsureStep(mixer, &probe);
    const uint32_t block = std::min({frames, kMaxBlockFrames, PositionBlockBound(&probe)});
    // Later blocks start from what the earlier ones left over: at most a
    // step and a frame more.
    const uint32_t slack = probe.step / 131072 + 2;
    return BlockScratchFloats(&probe, BlockNeed(&probe, block) + slack);
}

}  // namespace

bool ReserveTurnScratch(MixCycle& cycle)
{
    size_t most = 0;
    for (const MixerSource* source = cycle.mixer->sources; source; source = source->next)
        most = std::max(most, TurnScratchFloats(cycle.mixer, source, cycle.frames));
    return most == 0 || BlockScratch(cycle, most, 0, nullptr) != nullptr;
}

MixerSource* SourceTurn(MixCycle& cycle, MixerSource* source)
{
    MixerStream* mixer = cycle.mixer;
    // Removed from a callback earlier in this walk.
    if (source->state & SRCS_REMOVE_PENDING) return DetachSource(source, false);
    if (IsFinished(source)) return FinishedTurn(mixer, source);
    source->cycleFrames = 0;
    ++cycle.active;

    if (source->flags & SRCF_PAUSED) {
        if (source->state & SRCS_REMOVE_PENDING) {
            --cycle.active;
            return DetachSource(source, false);
        }
        if (!(source->flags & SRCF_NO_FADE_IN) && !IsPositiveZero(source->volume)) ResetGains(source);
        // A paused lead source holds the whole mixer.
        if (source->flags & SRCF_LEAD) {
            cycle.frames = 0;
            cycle.stop = true;
        }
        return source->next;
    }

    const uint32_t frames = cycle.frames;
    if (source->delay >= frames) {
        source->delay -= frames;
        cycle.covered = std::max(cycle.covered, frames);
        return source->next;
    }
    const uint32_t delay = static_cast<uint32_t>(source->delay);
    float* out = cycle.mix ? cycle.mix + source->chanOffset + size_t(delay) * mixer->chans : nullptr;
    uint32_t share = frames - delay;

    source->state |= SRCS_IN_CYCLE;
    if (source->lengthLeft && source->lengthLeft < share) share = static_cast<uint32_t>(source->lengthLeft);

    float freq, volume, pan;
    if (!ReadAttributes(source, freq, volume, pan)) {
        // The channel is gone.
        --cycle.active;
        return DetachSource(source, false);
    }
    ApplyFrequencyAttribute(mixer, source, freq);
    EnsureStep(mixer, source);
    if (!SameBits(volume, source->volume) || !SameBits(pan, source->pan)) {
        source->volume = volume;
        source->pan = pan;
        UpdateGains(mixer, source, true);
    }
    if (source->state & SRCS_RESTART) {
        source->state &= ~SRCS_RESTART;
        RestartResampler(source);
    }
    RecordMark(source, delay);

    const BlockLoop loop = MixBlocks(cycle, source, out, share);

    if (loop.ended || (source->state & SRCS_REMOVE_PENDING)) --cycle.active;
    const uint32_t mixed = share - loop.remaining;
    if (source->lengthLeft) {
        source->lengthLeft -= mixed;
        if (!source->lengthLeft) source->state |= SRCS_LENGTH_DONE;
    }
    const uint32_t covered = mixed + delay;
    source->delay = 0;
    source->cycleFrames = covered;
    cycle.covered = std::max(cycle.covered, covered);
    if (source->state & SRCS_REMOVE_PENDING) return DetachSource(source, false);

    if (covered > 0) {
        RecordMark(source, covered);
        source->state &= ~SRCS_STALLED;
    }
    if (loop.remaining > 0 && !loop.ended && !(source->state & SRCS_LENGTH_DONE)) {
        source->state |= SRCS_STALLED;
        if (source->flags & SRCF_LEAD) {
            if (covered == 0) {
                // Nothing is produced: a removal asked for meanwhile waits for the next turn.
                cycle.frames = 0;
                source->state &= ~SRCS_IN_CYCLE;
                cycle.stop = true;
                return source->next;
            }
            cycle.frames = covered;
        }
    }
    source->state &= ~SRCS_IN_CYCLE;
    if (source->state & SRCS_REMOVE_PENDING) return DetachSource(source, false);
    return source->next;
}
