#include "dsp/gains.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "frame/frame.h"
#include "timeline/envelope.h"

namespace {

bool IsPositiveZero(float x) { return std::bit_cast<uint32_t>(x) == 0; }

// Ramp length in output frames: 5 ms (10 frames below 2200 Hz), none for a
// restart without fade-in, unlimited when following envelopes; never past
// the next node of the volume or pan envelope.
uint32_t RampLength(const MixerStream* mixer, const MixerSource* source, bool ramp)
{
    uint32_t frames;
    if (!ramp)
        frames = UINT32_MAX;
    else if ((source->state & SRCS_RESTART) && (source->flags & SRCF_NO_FADE_IN))
        frames = 0;
    else
        frames = mixer->freq < 2200 ? 10 : mixer->freq / 200;
    for (const Envelope* envelope : {&source->volEnvelope, &source->panEnvelope})
        if (envelope->current) frames = std::min(frames, FramesToNode(*envelope));
    return frames;
}

// Entry i moves to gain over frames frames (at once when frames is 0),
// from silence when fromSilence is set.
void SetGain(MixerSource* source, uint32_t i, float gain, uint32_t frames, bool fromSilence)
{
    if (frames != 0) {
        if (fromSilence) source->gains[i] = 0.0f;
        source->gainSteps[i] = (gain - source->gains[i]) / static_cast<float>(frames);
        GainTargets(source)[i] = gain;
    } else {
        source->gains[i] = gain;
        source->gainSteps[i] = 0.0f;
    }
}

float PanValue(const MixerSource* source, uint32_t frames)
{
    float p = EnvelopeValue(source->panEnvelope, frames) + source->pan;
    p = std::clamp(p, -1.0f, 1.0f);
    if (gLib.panCurve.load(std::memory_order_relaxed)) p = std::signbit(p) ? -LogCurve(-p) : LogCurve(p);
    return p;
}

// Sets every entry's target from the volume and pan and moves the gains
// there over frames frames.
void RampGains(const MixerStream* mixer, MixerSource* source, uint32_t frames, bool fromSilence)
{
    source->rampLeft = frames;
    float v = EnvelopeValue(source->volEnvelope, frames) * source->volume;
    // The curve covers 0 to 1; above that the volume is a plain factor,
    // continuous at 1, so that no volume the host accepts overflows.
    if (gLib.volCurve.load(std::memory_order_relaxed) && !(v > 1.0f)) v = LogCurve(v);
    if (source->matrix) {
        // The matrix does the routing: one overall gain and no pan.
        SetGain(source, 0, v, frames, fromSilence);
        return;
    }
    const float p = PanValue(source, frames);
    const uint32_t entries = source->chans + source->monoToPair;
    // Two entries in a mixer of several channels: pan is a balance.
    const bool balance = entries == 2 && mixer->chans > 1;
    for (uint32_t i = 0; i < entries; ++i) {
        float gain = v;
        if (balance) {
            bool left = (i & 1) == 0;
            if (p > 0.0f && left) gain = v * (1.0f - p);
            if (p <= 0.0f && !left) gain = std::fma(p, v, v);
        }
        SetGain(source, i, gain, frames, fromSilence);
    }
}

}  // namespace

uint32_t GainEntries(const MixerSource* source) { return source->matrix ? 1 : std::max<uint32_t>(2, source->chans); }

float LogCurve(float x)
{
    if (IsPositiveZero(x)) return 0.0f;
    float exponent = (x - 1.0f) * 5.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

void UpdateGains(const MixerStream* mixer, MixerSource* source, bool ramp)
{
    const uint32_t frames = RampLength(mixer, source, ramp);
    // A restarting source ramps up from silence.
    RampGains(mixer, source, frames, (source->state & SRCS_RESTART) != 0);
    // A jump lands on the envelopes' values where they stand. Where they
    // slope, the gains follow them from there at once, as they do whenever
    // a ramp has ended, rather than holding until the first block's end.
    if (frames == 0 && (EnvelopeSlopes(source->volEnvelope) || EnvelopeSlopes(source->panEnvelope)))
        RampGains(mixer, source, RampLength(mixer, source, false), false);
}

void ResetGains(MixerSource* source)
{
    const uint32_t entries = GainEntries(source);
    for (uint32_t i = 0; i < entries; ++i) source->gains[i] = 0.0f;
    source->volume = 0.0f;
}

void EndGainRamp(MixerSource* source)
{
    const uint32_t entries = GainEntries(source);
    const float* targets = GainTargets(source);
    for (uint32_t i = 0; i < entries; ++i) {
        source->gainSteps[i] = 0.0f;
        source->gains[i] = targets[i];
    }
}
