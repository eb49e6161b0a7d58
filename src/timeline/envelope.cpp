// Envelopes: evaluation, advance, and the public functions on a source's
// three envelopes. Everything runs with the source's mixer lock held.
#include "timeline/envelope.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "frame/registry.h"

namespace {

constexpr uint64_t kFailed = UINT64_MAX;
// Stored in a source's mirrors to make its next turn recompute: a rate the
// host never reports, and a pan outside the host's range.
constexpr float kForceStep = 0.0f;
constexpr float kForceGains = -2.0f;
// Node values at or beyond this could overflow the single-precision
// interpolation (distance times difference), and are refused with NaN and
// the infinities.
constexpr float kValueLimit = 0x1p62f;

bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

Envelope* EnvelopeOfType(MixerSource* source, uint32_t type)
{
    switch (type) {
    case ENV_RATE: return &source->freqEnvelope;
    case ENV_VOLUME: return &source->volEnvelope;
    case ENV_PANNING: return &source->panEnvelope;
    default: return nullptr;
    }
}

uint64_t OutputFrameBytes(const MixerSource* source)
{
    return uint64_t(source->mixer->chans) * source->mixer->bytesPerSample;
}

// The next turn takes the changed envelope into account.
void ForceRecompute(MixerSource* source, uint32_t type)
{
    if (type == ENV_RATE)
        source->freqAttr = kForceStep;
    else
        source->pan = kForceGains;
}

void Restart(Envelope& envelope, uint64_t frames)
{
    envelope.current = envelope.nodes;
    envelope.position = 0;
    EnvelopeAdvance(envelope, frames);
}

bool AcceptableValue(float value) { return std::isfinite(value) && std::fabs(value) < kValueLimit; }

// The library's copy of the application's nodes: positions in output
// frames, never decreasing (an earlier node becomes a jump at the one
// before it); factors never negative. Null when memory is short.
EnvelopeNode* CopyNodes(const EnvelopeNode* nodes, uint32_t count, uint64_t frameBytes, uint32_t type)
{
    auto* copy = static_cast<EnvelopeNode*>(DuplicateBlock(nodes, size_t(count) * sizeof(EnvelopeNode)));
    if (!copy) return nullptr;
    uint64_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        copy[i].pos = std::max(copy[i].pos / frameBytes, previous);
        previous = copy[i].pos;
        if (type != ENV_PANNING && std::signbit(copy[i].value)) copy[i].value = 0.0f;
    }
    return copy;
}

uint32_t Fail(int32_t error)
{
    gHost->svcSetError(error);
    return 0;
}

uint32_t SucceedAndLeave(MixerSource* source)
{
    LeaveSourceWithError(source, HOST_ERR_OK);
    return 1;
}

}  // namespace

float EnvelopeValue(const Envelope& envelope, uint32_t ahead)
{
    if (!envelope.nodes) return envelope.startValue;
    if (!envelope.current) return envelope.nodes[envelope.nodeCount - 1].value;
    const EnvelopeNode& node = *envelope.current;
    if (node.pos - envelope.position <= ahead) return node.value;
    // The segment runs from the previous node, or from 0 at startValue.
    const bool first = envelope.current == envelope.nodes;
    const uint64_t startPos = first ? 0 : envelope.current[-1].pos;
    const float startValue = first ? envelope.startValue : envelope.current[-1].value;
    const float along = float(envelope.position + ahead - startPos);
    return along * (node.value - startValue) / float(node.pos - startPos) + startValue;
}

uint32_t EnvelopeAdvance(Envelope& envelope, uint64_t frames)
{
    uint32_t reached = 0;
    while (envelope.current) {
        const uint64_t distance = envelope.current->pos - envelope.position;
        if (distance > frames) {
            envelope.position += frames;
            return reached;
        }
        envelope.position += distance;
        ++envelope.current;
        if (envelope.current == envelope.nodes + envelope.nodeCount) {
            const bool repeat = (envelope.typeFlags & ENV_REPEAT) != 0 && envelope.current[-1].pos != 0;
            envelope.current = repeat ? envelope.nodes : nullptr;
            if (repeat) envelope.position = 0;
        }
        frames -= distance;
        ++reached;
    }
    return reached;
}

bool EnvelopeSlopes(const Envelope& envelope)
{
    if (!envelope.current) return false;
    const float start = envelope.current == envelope.nodes ? envelope.startValue : envelope.current[-1].value;
    return !SameBits(envelope.current->value, start);
}

uint32_t FramesToNode(const Envelope& envelope)
{
    const uint64_t distance = envelope.current->pos - envelope.position;
    return distance > UINT32_MAX ? UINT32_MAX : uint32_t(distance);
}

uint32_t LastPassedNode(const Envelope& envelope)
{
    if (!envelope.current || envelope.current == envelope.nodes) return envelope.nodeCount - 1;
    return uint32_t(envelope.current - envelope.nodes - 1);
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetEnvelope(uint32_t handle, uint32_t type, const EnvelopeNode* nodes,
                                                              uint32_t count)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) return Fail(HOST_ERR_BAD_HANDLE);
    const uint32_t t = type & 0xFFFF;
    Envelope* envelope = EnvelopeOfType(source, t);
    if (!envelope) return LeaveSourceAndFail(source, HOST_ERR_BAD_TYPE);
    EnvelopeNode* copy = nullptr;
    if (nodes && count) {
        for (uint32_t i = 0; i < count; ++i)
            if (!AcceptableValue(nodes[i].value)) return LeaveSourceAndFail(source, HOST_ERR_BAD_PARAM);
        copy = CopyNodes(nodes, count, OutputFrameBytes(source), t);
        if (!copy) return LeaveSourceAndFail(source, HOST_ERR_NO_MEMORY);
    }
    // The old copy goes only once the new one exists.
    std::free(envelope->nodes);
    envelope->nodes = copy;
    if (copy) {
        envelope->nodeCount = count;
        envelope->typeFlags = type;
    }
    Restart(*envelope, 0);
    ForceRecompute(source, t);
    return SucceedAndLeave(source);
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetEnvelopePos(uint32_t handle, uint32_t type, uint64_t pos)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) return Fail(HOST_ERR_BAD_HANDLE);
    Envelope* envelope = EnvelopeOfType(source, type);
    if (!envelope) return LeaveSourceAndFail(source, HOST_ERR_BAD_TYPE);
    if (envelope->nodeCount == 0) return LeaveSourceAndFail(source, HOST_ERR_UNAVAILABLE);
    uint64_t frames = (pos / source->mixer->chans) / source->mixer->bytesPerSample;
    // Every round of a repeating envelope ends where it started: only the
    // last round needs walking.
    if (envelope->nodes && (envelope->typeFlags & ENV_REPEAT)) {
        const uint64_t loop = envelope->nodes[envelope->nodeCount - 1].pos;
        if (loop > 0) frames %= loop;
    }
    Restart(*envelope, frames);
    ForceRecompute(source, type);
    return SucceedAndLeave(source);
}

extern "C" ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetEnvelopePos(uint32_t handle, uint32_t type, float* value)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) return Fail(HOST_ERR_BAD_HANDLE), kFailed;
    const Envelope* envelope = EnvelopeOfType(source, type);
    if (!envelope) return LeaveSourceAndFail(source, HOST_ERR_BAD_TYPE), kFailed;
    if (envelope->nodeCount == 0) return LeaveSourceAndFail(source, HOST_ERR_UNAVAILABLE), kFailed;
    if (value) *value = EnvelopeValue(*envelope, 0);
    const uint64_t position = envelope->position;
    SucceedAndLeave(source);
    return position;
}
