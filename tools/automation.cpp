#include "automation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tool.h"

namespace tool {
namespace {

// Automation as points in frames, with a point at frame 0 holding the first
// value, so that the mixer holds it up to the first point.
struct FramePoint {
    uint64_t frame;
    double value;
};

std::vector<FramePoint> InFrames(const EnvPoints& points, uint32_t rate) {
    std::vector<FramePoint> frames;
    for (const EnvPoint& point : points) {
        uint64_t frame = static_cast<uint64_t>(std::llround(point.time * rate));
        if (frames.empty() && frame > 0) frames.push_back({0, point.value});
        // Points closer than a frame: the later one stands.
        if (!frames.empty() && frames.back().frame == frame) frames.pop_back();
        frames.push_back({frame, point.value});
    }
    return frames;
}

// The automation's line at frame, held outside its points; with loop the
// points repeat every last point's frame.
double FrameValue(const std::vector<FramePoint>& points, uint64_t frame, bool loop) {
    if (points.empty()) return 1.0;
    uint64_t period = points.back().frame;
    if (loop && period > 0) frame %= period;
    if (frame <= points.front().frame) return points.front().value;
    for (size_t i = 1; i < points.size(); ++i) {
        const FramePoint& a = points[i - 1];
        const FramePoint& b = points[i];
        if (frame <= b.frame)
            return a.value + (b.value - a.value) * static_cast<double>(frame - a.frame) / static_cast<double>(b.frame - a.frame);
    }
    return points.back().value;
}

bool Loops(const std::vector<FramePoint>& points, bool loop) { return loop && points.size() > 1 && points.back().frame > 0; }

std::vector<EnvelopeNode> Nodes(const std::vector<FramePoint>& points, uint64_t frameBytes) {
    std::vector<EnvelopeNode> nodes;
    for (const FramePoint& point : points) nodes.push_back({point.frame * frameBytes, static_cast<float>(point.value), 0});
    return nodes;
}

// The mixer applies the volume curve to the ends of each ramp, and ramps the
// gain in a straight line between them: a segment that moves the curve's
// position by more than a step (a decibel) is cut into steps, so that the
// gain follows the curve.
std::vector<FramePoint> InCurveSteps(const std::vector<FramePoint>& points) {
    constexpr double kStep = 0.01;
    std::vector<FramePoint> stepped;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            const FramePoint& a = points[i - 1];
            const FramePoint& b = points[i];
            uint64_t pieces = static_cast<uint64_t>(std::ceil(std::fabs(b.value - a.value) / kStep));
            pieces = std::min(pieces, b.frame - a.frame);
            for (uint64_t k = 1; k < pieces; ++k) {
                double share = static_cast<double>(k) / static_cast<double>(pieces);
                uint64_t frame = a.frame + static_cast<uint64_t>(std::llround(share * static_cast<double>(b.frame - a.frame)));
                stepped.push_back({frame, a.value + (b.value - a.value) * share});
            }
        }
        stepped.push_back(points[i]);
    }
    return stepped;
}

void SetEnvelope(uint32_t channel, uint32_t type, const std::vector<EnvelopeNode>& nodes, bool loops,
                 const std::string& what, const char* option) {
    if (nodes.empty()) return;
    if (!ORVA_Mixer_ChannelSetEnvelope(channel, type | (loops ? ENV_REPEAT : 0), nodes.data(),
                                       static_cast<uint32_t>(nodes.size())))
        throw Failure(what + ": " + option + ": " + LastHostError());
}

}  // namespace

bool HasEnvelopes(const InputSettings& s) {
    return s.fadeIn > 0.0 || s.fadeOut > 0.0 || !s.volumeEnv.empty() || !s.panEnv.empty() || !s.speedEnv.empty();
}

bool VolumeCurveOn() { return ORVA_GetConfig(HOST_CONFIG_VOL_CURVE) == 1; }

uint64_t PlayedFrames(uint64_t inputFrames, double inputRate, const InputSettings& settings, uint32_t outRate) {
    const double need = static_cast<double>(inputFrames);
    const double perFrame = inputRate / outRate;  // input frames per output frame at factor 1
    if (settings.speedEnv.empty()) return static_cast<uint64_t>(std::llround(need / perFrame));
    // The mixer follows a sloping speed segment in steps of 20 ms (100
    // frames at low rates) from the segment's start, each at the value the
    // line has where the step starts.
    const std::vector<FramePoint> points = InFrames(settings.speedEnv, outRate);
    const uint64_t step = outRate <= 5049 ? 100 : outRate / 50;
    double done = 0.0;  // input frames played
    uint64_t base = 0;  // output frames of the repetitions before this one
    do {
        for (size_t i = 1; i < points.size(); ++i) {
            const FramePoint& a = points[i - 1];
            const FramePoint& b = points[i];
            for (uint64_t at = a.frame; at < b.frame;) {
                uint64_t frames = a.value == b.value ? b.frame - at : std::min(step, b.frame - at);
                double value = a.value + (b.value - a.value) * static_cast<double>(at - a.frame) /
                                             static_cast<double>(b.frame - a.frame);
                double rate = perFrame * value;
                if (done + rate * static_cast<double>(frames) >= need)
                    return base + at + static_cast<uint64_t>(std::llround((need - done) / rate));
                done += rate * static_cast<double>(frames);
                at += frames;
            }
        }
        base += points.back().frame;
    } while (Loops(points, settings.loopEnv));
    base -= points.back().frame;
    double rate = perFrame * points.back().value;
    return base + points.back().frame + static_cast<uint64_t>(std::llround((need - done) / rate));
}

float VolumeAttribute(double gain, bool volumeCurve) {
    if (!volumeCurve || gain >= 1.0) return static_cast<float>(gain);
    if (!(gain > 0.0)) return 0.0f;
    // The curve maps x to 10^((x - 1) * 5): 1 is 0 dB, every 0.01 below it
    // one dB less, 0 silence.
    return static_cast<float>(std::max(0.0, 1.0 + std::log10(gain) / 5.0));
}

double VolumeGain(double value, bool volumeCurve) {
    if (!volumeCurve || value > 1.0) return value;
    return value > 0.0 ? std::pow(10.0, (value - 1.0) * 5.0) : 0.0;
}

EnvelopeSet BuildEnvelopes(const InputSettings& s, double gain, uint64_t playFrames, uint32_t rate, uint32_t chans,
                           bool volumeCurve) {
    EnvelopeSet set;
    const uint64_t frameBytes = uint64_t{chans} * sizeof(float);
    set.volumeAttribute = VolumeAttribute(gain, volumeCurve);

    std::vector<FramePoint> volume = InFrames(s.volumeEnv, rate);
    bool fades = s.fadeIn > 0.0 || s.fadeOut > 0.0;
    if (fades || !volume.empty()) {
        uint64_t fadeIn = static_cast<uint64_t>(std::llround(s.fadeIn * rate));
        uint64_t fadeOut = static_cast<uint64_t>(std::llround(s.fadeOut * rate));
        if (fadeOut && !playFrames) throw UsageError("--fade-out: the input's length is not known (give --length)");
        uint64_t end = playFrames ? playFrames : UINT64_MAX;
        fadeIn = std::min(fadeIn, end);
        fadeOut = std::min(fadeOut, end);
        // Fades and looping automation share the volume envelope: a loop
        // is written out over the whole input instead of repeating.
        bool unroll = fades && Loops(volume, s.loopEnv);
        std::vector<uint64_t> marks = {0};
        if (fadeIn) marks.push_back(fadeIn);
        if (fadeOut) {
            marks.push_back(end - fadeOut);
            marks.push_back(end);
        }
        if (unroll) {
            for (uint64_t base = 0; base < end; base += volume.back().frame)
                for (const FramePoint& point : volume) marks.push_back(std::min(end, base + point.frame));
        } else {
            for (const FramePoint& point : volume) marks.push_back(std::min(end, point.frame));
        }
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
        // With the volume curve on, the gain goes into the nodes (the curve
        // takes the product of attribute and envelope).
        if (volumeCurve) set.volumeAttribute = 1.0f;
        std::vector<FramePoint> nodes;
        for (uint64_t frame : marks) {
            double fade = 1.0;
            if (fadeIn && frame < fadeIn) fade *= static_cast<double>(frame) / static_cast<double>(fadeIn);
            if (fadeOut && frame > end - fadeOut) fade *= static_cast<double>(end - frame) / static_cast<double>(fadeOut);
            double base = FrameValue(volume, frame, s.loopEnv);
            nodes.push_back({frame, fade * (volumeCurve ? VolumeAttribute(gain * base, true) : base)});
        }
        set.volume = Nodes(volumeCurve ? InCurveSteps(nodes) : nodes, frameBytes);
        set.volumeLoops = !unroll && Loops(volume, s.loopEnv);
        set.startsSilent = nodes.front().value == 0.0;
    }
    std::vector<FramePoint> pan = InFrames(s.panEnv, rate);
    set.pan = Nodes(pan, frameBytes);
    set.panLoops = Loops(pan, s.loopEnv);
    std::vector<FramePoint> speed = InFrames(s.speedEnv, rate);
    set.rate = Nodes(speed, frameBytes);
    set.rateLoops = Loops(speed, s.loopEnv);
    return set;
}

void SetEnvelopes(uint32_t channel, const EnvelopeSet& set, const std::string& what) {
    SetEnvelope(channel, ENV_VOLUME, set.volume, set.volumeLoops, what, "--volume");
    SetEnvelope(channel, ENV_PANNING, set.pan, set.panLoops, what, "--pan-env");
    SetEnvelope(channel, ENV_RATE, set.rate, set.rateLoops, what, "--speed-env");
}

}  // namespace tool
