// Volume, pan and gain: the per-channel gains a source's kernels apply, and
// the linear ramps that carry every change of gain. Everything here runs
// with the source's mixer lock held.
#pragma once

#include <cstdint>

#include "frame/records.h"

// Stored in a source's pan to make the next cycle recompute its gains (the
// host never reports it).
inline constexpr float kForceGainUpdate = -2.0f;

// Entries of the source's gain block: 1 for a matrix source, else max(2, chans).
uint32_t GainEntries(const MixerSource* source);
// The targets follow the steps as far as the steps follow the gains.
inline float* GainTargets(MixerSource* source) { return source->gainSteps + (source->gainSteps - source->gains); }

// The logarithmic curve: 10^((x - 1) * 5), 1 dB per 0.01 below 1; exactly +0.0 stays 0.
float LogCurve(float x);

// New gain targets from the volume and pan attributes and envelopes, reached
// over a 5 ms ramp (ramp) or at the next envelope node (!ramp).
void UpdateGains(const MixerStream* mixer, MixerSource* source, bool ramp);
// Silences the source at once (volume 0), so that the next cycle fades it in.
void ResetGains(MixerSource* source);
// The running ramp has reached its end: gains take their targets exactly.
void EndGainRamp(MixerSource* source);
