// An input's fades and automation as the library's envelopes: the tool only
// places nodes; the mixer follows them (straight gain ramps from node to
// node for volume and pan, a re-evaluated rate for speed). Node positions
// count frames of the mixer the input is mixed in, from where the input
// starts in it (an envelope does not move while its source waits out its
// start delay).
#pragma once

#include <cstdint>
#include <vector>

#include "input_options.h"
#include "orvamix.h"

namespace tool {

// Whether the settings ask for any envelope (fades or automation).
bool HasEnvelopes(const InputSettings& settings);

// Output frames (of a mixer at outRate) in which inputFrames frames of an
// input at inputRate (its rate times --speed) are played, following its
// speed automation's straight lines.
uint64_t PlayedFrames(uint64_t inputFrames, double inputRate, const InputSettings& settings, uint32_t outRate);

// Whether the volume curve is on (for every mix in the process).
bool VolumeCurveOn();

// The volume attribute of a gain factor: the factor itself, or with the
// volume curve on, the curve's position of that gain.
float VolumeAttribute(double gain, bool volumeCurve);
// The gain factor of a volume value (the attribute times the envelope):
// what VolumeAttribute inverts.
double VolumeGain(double value, bool volumeCurve);

struct EnvelopeSet {
    std::vector<EnvelopeNode> volume, pan, rate;  // empty: none
    bool volumeLoops = false, panLoops = false, rateLoops = false;
    float volumeAttribute = 1.0f;  // the source's volume attribute that goes with them
    bool startsSilent = false;     // the volume envelope starts at 0: the mixer's start ramp follows it
};

// The envelopes of an input played for playFrames frames (0: not known) in
// a mixer of rate Hz and chans channels. Throws a UsageError when a fade-out
// needs a length that is not known.
EnvelopeSet BuildEnvelopes(const InputSettings& settings, double gain, uint64_t playFrames, uint32_t rate,
                           uint32_t chans, bool volumeCurve);

// Sets the envelopes on a source attached to a mixer. Throws a Failure
// naming what.
void SetEnvelopes(uint32_t channel, const EnvelopeSet& set, const std::string& what);

}  // namespace tool
