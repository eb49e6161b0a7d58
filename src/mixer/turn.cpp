// One source's turn in the mixing cycle: everything that follows the passage
// of output time for the source happens here, in this order. Runs with the
// mixer's lock held; callbacks fired inside may call the library again.
#include "mixer/turn.h"

#include <algorithm>
#include <bit>

#include "dsp/gains.h"
#include "dsp/kernels.h"
#include "dsp/matrix.h"
#include "dsp/resampler.h"
#include "frame/frame.h"
#include "mixer/mixer.h"
#include "mixer/source.h"
#include "taps/tap.h"
#include "timeline/envelope.h"
#include "timeline/events.h"
#include "timeline/history.h"
#include "timeline/syncs.h"

namespace {

// Blocks never run longer, whatever else allows.
constexpr uint32_t kMaxBlockFrames = 65536;

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
bool IsPositiveZero(float x) { return std::bit_cast<uint32_t>(x) == 0; }

bool IsStopped(const MixerSource* source)
{
    const uint32_t state = source->hostPin ? gHost->svcPinnedIsActive(source->hostPin) : ORVA_ChannelIsActive(source->handle);
    return state == HOST_STATE_STOPPED;
}

// Reads through the host, counting what arrives and copying it into the
// source's tap before it is converted to float in place.
uint32_t FetchIntoTap(void*, MixerSource* source, float* address, uint32_t frames)
{
    // Syncs met in this read place their events by the request's size.
    const uint32_t length = frames * source->frameBytes;
    source->fetchBytes = length;
    const uint32_t bytes = source->hostPin ? gHost->svcPinnedGetData(source->hostPin, address, length)
                                           : ORVA_ChannelGetData(source->handle, address, length);
    if (static_cast<int32_t>(bytes) > 0) {
        source->readBytes += bytes;
        if (source->tap.buffer) TapWrite(&source->tap, address, bytes);
    }
    return ConvertFetched(source, address, static_cast<int32_t>(bytes));
}

bool StoppedReader(void*, MixerSource* source) { return IsStopped(source); }

const SourceReader kTurnReader = {FetchIntoTap, StoppedReader, nullptr};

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
        if (EnvelopeSlopes(source->freqEnvelope)) {
            UpdateStep(mixer, source);
            frames = std::min(frames, mixer->freq <= 5049 ? 100u : mixer->freq / 50);
        }
        frames = std::min(frames, FramesToNode(source->freqEnvelope));
    }
    frames = std::min(frames, PositionBlockBound(source));
    return std::min(frames, kMaxBlockFrames);
}

uint64_t OutputFrameBytes(const MixerStream* mixer) { return uint64_t(mixer->chans) * mixer->bytesPerSample; }

// After a block of count frames: ramps and fades that end, envelopes that
// move on (all three first, then their events, so that a callback's new
// envelope is not advanced by a block it never saw), and the next gain ramp.
void AfterBlock(MixerStream* mixer, MixerSource* source, uint32_t count)
{
    if (source->rampLeft) {
        source->rampLeft -= std::min(source->rampLeft, count);
        if (!source->rampLeft) EndGainRamp(source);
    }
    if (source->matrixFadeLeft) AdvanceMatrixFade(mixer, source, count);
    source->blockOutFrames += count;
    const struct {
        Envelope* envelope;
        uint32_t type;
    } envelopes[] = {{&source->freqEnvelope, ENV_RATE}, {&source->volEnvelope, ENV_VOLUME}, {&source->panEnvelope, ENV_PANNING}};
    EnvelopeEvent events[3] = {};
    for (int i = 0; i < 3; ++i) {
        Envelope& envelope = *envelopes[i].envelope;
        if (!envelope.current || EnvelopeAdvance(envelope, count) == 0) continue;
        events[i] = TakeEnvelopeEvent(envelope, envelopes[i].type);
        // Past a rate node the step must follow the new segment (or the
        // last value) at once, also where nothing slopes any more.
        if (i == 0) UpdateStep(mixer, source);
    }
    if (source->syncSlots) {
        const uint64_t outPos = gHost->svcGetRawPosition(mixer->handle, 0) + source->blockOutFrames * OutputFrameBytes(mixer);
        for (const EnvelopeEvent& event : events)
            if (event.type) FireEnvelopeEvent(mixer, source, event, outPos);
    }
    if (!source->rampLeft && (EnvelopeSlopes(source->volEnvelope) || EnvelopeSlopes(source->panEnvelope)))
        UpdateGains(mixer, source, false);
}

// Whole input frames by which a block moved the read position back: what
// the block's origin moved on in the source's data.
uint64_t FramesMovedOn(const MixerSource* source, uint64_t before, const BlockPlan& plan)
{
    using Wide = unsigned __int128;
    const Wide advanced = Wide(before) + (plan.mix ? Wide(plan.count) * ExactStep(source) : 0);
    return uint64_t((advanced - ExactPosition(source)) >> 49);
}

// The source byte position of the block's origin: its data position less
// what the resampler holds ahead.
uint64_t OriginPosition(const MixerSource* source)
{
    const uint64_t produced = source->hostPin ? gHost->svcPinnedGetRawPosition(source->hostPin, 0)
                                              : gHost->svcGetRawPosition(source->handle, 0);
    return produced - uint64_t(source->frameBytes) * source->lookahead;
}

// A callback repositioned the source during this block's read. The block
// is mixed as it was read; the old stretch ends at the block's end, and the
// rest of the share comes from the new position, through a fresh filter.
void ContinueAfterJump(MixerSource* source)
{
    source->state &= ~SRCS_REPOSITIONED;
    RecordMarkAt(source, source->blockOutFrames, source->blockSrcPos);
    RewindResampler(source);
    RestartResampler(source);
    source->blockSrcPos = OriginPosition(source);
    RecordMarkAt(source, source->blockOutFrames, source->blockSrcPos);
}

// The source leaves its turn. A repositioning asked for by a callback after
// its last block takes effect as it would between cycles.
void EndTurn(MixerSource* source, uint32_t covered)
{
    source->state &= ~SRCS_IN_CYCLE;
    if (!(source->state & SRCS_REPOSITIONED)) return;
    source->state &= ~SRCS_REPOSITIONED;
    RewindResampler(source);
    source->state |= SRCS_RESTART;
    RecordMark(source, covered);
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
    bool jumpedIdle = false;
    source->blockSrcPos = OriginPosition(source);
    while (loop.remaining > 0) {
        const uint32_t length = BlockLength(mixer, source, loop.remaining);
        // A block of no frames would make no progress.
        if (length == 0) break;
        // The frames a direct block reads and adds start at the filter centre.
        const size_t centre = size_t(source->filterTaps >= 2 ? source->filterTaps / 2 - 1 : 0) * source->chans;
        float* scratch = BlockScratch(cycle, BlockScratchFloats(source, BlockNeed(source, length)), centre, out);
        if (!scratch) break;
        const uint64_t before = ExactPosition(source);
        const BlockPlan plan = MixBlock(source, scratch, length, kTurnReader, out, mixer->chans);
        if (mixer->freePending) break;
        if (plan.endLoop) {
            // A callback that moved the source when its data ran out (a loop
            // back at the end) gets one more read, from the new position.
            if (!(source->state & SRCS_REPOSITIONED) || jumpedIdle) break;
            jumpedIdle = true;
            ContinueAfterJump(source);
            continue;
        }
        loop.ended |= plan.ended;
        source->blockSrcPos += FramesMovedOn(source, before, plan) * source->frameBytes;
        if (plan.mix) {
            if (out) out += size_t(plan.count) * mixer->chans;
            AfterBlock(mixer, source, plan.count);
            loop.remaining -= plan.count;
        }
        if (mixer->freePending) break;
        if (source->state & SRCS_REPOSITIONED) {
            ContinueAfterJump(source);
            loop.ended = false;
            if (source->state & SRCS_REMOVE_PENDING) break;
            continue;
        }
        // A nested mixer or split stream delivers what it has in one read.
        if (plan.shortRead && (source->state & SRCS_NESTED)) break;
        if (loop.ended || (source->state & SRCS_REMOVE_PENDING)) break;
    }
    return loop;
}

// The three attributes in one host call, through the pin when there is one.
bool ReadAttributes(MixerSource* source, float& freq, float& volume, float& pan)
{
    static const uint32_t kAttribs[3] = {HOST_ATTR_RATE, HOST_ATTR_VOLUME, HOST_ATTR_PANNING};
    float values[3];
    const uint32_t read = source->hostPin ? gHost->svcPinnedGetAttributes(source->hostPin, kAttribs, values, 3)
                                          : gHost->svcGetAttributes(source->handle, kAttribs, values, 3);
    if (!read) return false;
    freq = values[0], volume = values[1], pan = values[2];
    return true;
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

bool MayStillPlay(const MixerSource* source) { return !IsFinished(source) && !(source->flags & SRCF_PAUSED); }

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
    source->blockOutFrames = delay;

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
    // A mixer freed by a callback is released when its cycle ends; until then
    // nothing more is recorded or delivered.
    if (mixer->freePending) {
        cycle.stop = true;
        source->state &= ~SRCS_IN_CYCLE;
        return source->next;
    }
    if (source->state & SRCS_REMOVE_PENDING) return DetachSource(source, false);

    if (covered > 0) {
        RecordMark(source, covered);
        if (source->state & SRCS_STALLED) {
            source->state &= ~SRCS_STALLED;
            if (source->syncSlots) FireSyncsOfType(mixer, source, HOST_SYNC_STALLED, 0, 1);
        }
    }
    if (loop.remaining > 0 && !loop.ended && !(source->state & SRCS_LENGTH_DONE)) {
        if (!(source->state & SRCS_STALLED)) {
            source->state |= SRCS_STALLED;
            if (source->syncSlots)
                FireSyncsOfType(mixer, source, HOST_SYNC_STALLED, uint32_t(covered * OutputFrameBytes(mixer)), 0);
        }
        if (source->flags & SRCF_LEAD) {
            if (covered == 0) {
                // Nothing is produced: a removal asked for meanwhile waits for the next turn.
                cycle.frames = 0;
                cycle.stop = true;
                EndTurn(source, covered);
                return source->next;
            }
            cycle.frames = covered;
        }
    }
    if (mixer->freePending) cycle.stop = true;
    EndTurn(source, covered);
    if (source->state & SRCS_REMOVE_PENDING) return DetachSource(source, false);
    return source->next;
}
