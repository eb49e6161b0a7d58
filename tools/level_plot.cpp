/*
 * Gathers peak, RMS and volume over time for several tracks and draws them below each other in one
 * SVG file. LevelPlot sorts samples into windows of equal length per track, and Write turns the
 * windows into shapes at the end. TapWatch supplies the data: Look compares each source's position
 * with that of the previous call, and Take fetches the new bytes from the source's tap and works
 * out when in the output they were heard. The tap length must be set before the taps are created,
 * and Look must be called often enough that a tap still holds what was mixed since the last call.
 */
#include "level_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "automation.h"
#include "orvamix.h"
#include "tool.h"

namespace tool {
namespace {

// The picture's layout, in SVG user units.
constexpr double kLeft = 70.0;     // room for the dB labels
constexpr double kWidth = 900.0;   // of a track's plot area
constexpr double kRight = 20.0;
constexpr double kTop = 20.0;
constexpr double kTitle = 22.0;    // a track's name above its plot
constexpr double kHeight = 110.0;  // of a track's plot area
constexpr double kAxis = 45.0;     // the time axis' labels and caption
constexpr double kFloorDb = -60.0; // the plot's bottom; 0 dBFS is its top
constexpr uint32_t kPlotTapMs = 10000;

// Windows short enough to show a 5 ms fade on a short mix, at most about
// 2000 across a long one.
double WindowFor(double seconds) { return std::clamp(seconds / 2000.0, 0.005, 1.0); }

// Works byte by byte, so the bytes of UTF-8 characters pass through unchanged. The cast to
// unsigned matters for them: where char is signed they are negative and would otherwise count as
// control characters.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Control characters are not allowed in XML 1.0 text.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += '?';
            else out += c;
        }
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Maps a linear level to a height in the plot: 0.5 is about -6.02 dB, a tenth of the way to the
// floor, so about 11 units below top. Level 0 has no logarithm and is put on the floor; levels
// above 1 stay at the top edge.
double LevelY(double level, double top) {
    double db = level > 0.0 ? 20.0 * std::log10(level) : kFloorDb;
    db = std::clamp(db, kFloorDb, 0.0);
    return top + db / kFloorDb * kHeight;
}

// A tick step of 1, 2 or 5 times a power of ten giving at most about ten ticks.
double TickStep(double seconds) {
    // The lower limit keeps log10 away from 0. For 37 seconds rough is 3.7 and power 1, so the
    // step becomes 5 and the ticks run from 0 to 35.
    double rough = std::max(seconds, 1e-3) / 10.0;
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough) return factor * power;
    }
    return 10.0 * power;
}

std::string TickLabel(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(seconds * 1000.0) / 1000.0);
    return text;
}

}  // namespace

// The length is fixed here for good, since a window's index stands for its time. 60 seconds give
// windows of 0.03 s; 5 seconds would give 0.0025 s and are raised to 0.005 s.
LevelPlot::LevelPlot(double seconds) : window_(WindowFor(seconds)) {}

size_t LevelPlot::AddTrack(const std::string& name) {
    tracks_.push_back({name, {}, {}});
    return tracks_.size() - 1;
}

// Grows the track as needed; windows skipped on the way stay at zero and are drawn as silence. The
// reference holds only until the next call, which may move the vector. With windows of 0.03 s,
// time 1.0 falls in window 33.
LevelPlot::Window& LevelPlot::WindowAt(Track& track, double time) {
    size_t index = static_cast<size_t>(std::max(0.0, time) / window_);
    if (index >= track.windows.size()) track.windows.resize(index + 1);
    return track.windows[index];
}

void LevelPlot::AddSamples(size_t track, const float* samples, size_t frames, uint32_t chans, double start,
                           double end) {
    // Also keeps the division by frames below from dividing by zero.
    if (frames == 0 || chans == 0) return;
    Track& t = tracks_[track];
    double step = (end - start) / static_cast<double>(frames);
    for (size_t f = 0; f < frames; ++f) {
        // Uses the middle of each frame's time, so a frame that starts exactly on a window border
        // does not depend on rounding to land in the right window.
        Window& w = WindowAt(t, start + (static_cast<double>(f) + 0.5) * step);
        for (uint32_t c = 0; c < chans; ++c) {
            float v = std::fabs(samples[f * chans + c]);
            // One NaN or infinity would stay in the sum of squares and spoil the whole window.
            // Skipped samples still count in w.samples, so they weigh as silence in the RMS.
            if (!std::isfinite(v)) continue;
            w.peak = std::max(w.peak, v);
            w.squares += double{v} * v;
        }
        w.samples += chans;
    }
}

// The points are joined in the order they were added, so the calls for a track must come in order
// of time.
void LevelPlot::AddGain(size_t track, double time, float gain) { tracks_[track].gains.emplace_back(time, gain); }

// Later shapes cover earlier ones, which fixes the order: grid, peak, RMS, clip marks, volume.
// seconds must be above 0, as Write makes sure.
std::string LevelPlot::DrawTrack(const Track& track, double top, double seconds) const {
    auto x = [seconds](double time) { return kLeft + std::clamp(time / seconds, 0.0, 1.0) * kWidth; };
    double bottom = top + kHeight;
    std::ostringstream svg;
    svg << "<g class=\"track\">\n";
    svg << "<text class=\"name\" x=\"" << kLeft << "\" y=\"" << Number(top - 6.0) << "\">" << Escaped(track.name)
        << "</text>\n";
    svg << "<rect class=\"plot\" x=\"" << kLeft << "\" y=\"" << Number(top) << "\" width=\"" << kWidth
        << "\" height=\"" << kHeight << "\"/>\n";
    for (double db = 0.0; db >= kFloorDb; db -= 20.0) {
        double y = top + db / kFloorDb * kHeight;
        svg << "<line class=\"grid\" x1=\"" << kLeft << "\" y1=\"" << Number(y) << "\" x2=\"" << kLeft + kWidth
            << "\" y2=\"" << Number(y) << "\"/>\n";
        svg << "<text class=\"db\" x=\"" << kLeft - 6.0 << "\" y=\"" << Number(y + 4.0) << "\">" << db
            << " dB</text>\n";
    }
    // Peak and RMS as filled steps, one per window, from silence at the bottom.
    size_t count = std::min(track.windows.size(), static_cast<size_t>(std::ceil(seconds / window_)));
    // RMS comes second because it never exceeds the peak; drawn first, it would be hidden.
    for (bool rms : {false, true}) {
        svg << "<polygon class=\"" << (rms ? "rms" : "peak") << "\" points=\"" << Number(x(0.0)) << ','
            << Number(bottom);
        double last = bottom;  // a corner only where the level changes
        for (size_t i = 0; i < count; ++i) {
            const Window& w = track.windows[i];
            // A window without samples counts as silence instead of dividing by zero.
            double level = rms ? (w.samples ? std::sqrt(w.squares / static_cast<double>(w.samples)) : 0.0) : w.peak;
            double y = LevelY(level, top);
            // Compares the rounded texts, so changes too small to show in the file add no corner.
            if (Number(y) == Number(last)) continue;
            // Two corners make a step: along the old level to the window's left edge, then
            // straight to the new level.
            svg << ' ' << Number(x(i * window_)) << ',' << Number(last) << ' ' << Number(x(i * window_)) << ','
                << Number(y);
            last = y;
        }
        svg << ' ' << Number(x(count * window_)) << ',' << Number(last) << ' ' << Number(x(count * window_)) << ','
            << Number(bottom) << "\"/>\n";
    }
    // Windows whose peak went beyond full scale: clipped in a fixed-point file.
    for (size_t i = 0; i < count; ++i) {
        // A peak of exactly 1.0 still fits and gets no mark.
        if (track.windows[i].peak <= 1.0f) continue;
        // The mark is at least one unit wide; with 2000 windows across 900 units, one window would
        // be only 0.45 wide.
        svg << "<rect class=\"clip\" x=\"" << Number(x(i * window_)) << "\" y=\"" << Number(top - 4.0)
            << "\" width=\"" << Number(std::max(1.0, x((i + 1) * window_) - x(i * window_)))
            << "\" height=\"4\"/>\n";
    }
    if (!track.gains.empty()) {
        svg << "<polyline class=\"volume\" points=\"";
        for (size_t i = 0; i < track.gains.size(); ++i) {
            svg << (i ? " " : "") << Number(x(track.gains[i].first)) << ','
                << Number(LevelY(track.gains[i].second, top));
        }
        svg << "\"/>\n";
    }
    svg << "</g>\n";
    return svg.str();
}

void LevelPlot::Write(const std::string& path, double seconds) const {
    // At least one window long, so the divisions by seconds here and in DrawTrack are never by
    // zero.
    seconds = std::max(seconds, window_);
    double trackSpan = kTitle + kHeight;
    double height = kTop + trackSpan * static_cast<double>(tracks_.size()) + kAxis;
    double width = kLeft + kWidth + kRight;
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << Number(height)
        << "\" viewBox=\"0 0 " << width << ' ' << Number(height) << "\">\n"
        << "<style>\n"
        << "text { font-family: sans-serif; font-size: 12px; fill: #222; }\n"
        << ".db { text-anchor: end; font-size: 10px; fill: #666; }\n"
        << ".tick { text-anchor: middle; font-size: 10px; fill: #666; }\n"
        << ".caption { text-anchor: middle; }\n"
        << ".plot { fill: #fafafa; stroke: #999; }\n"
        << ".grid { stroke: #ddd; }\n"
        << ".peak { fill: #9ec5e8; stroke: none; }\n"
        << ".rms { fill: #2f6fa8; stroke: none; }\n"
        << ".clip { fill: #d62728; }\n"
        << ".volume { fill: none; stroke: #e67e00; stroke-width: 1.5; }\n"
        << ".axis { stroke: #999; }\n"
        << "</style>\n"
        << "<rect x=\"0\" y=\"0\" width=\"" << width << "\" height=\"" << Number(height) << "\" fill=\"white\"/>\n";
    // The top passed on is that of the plot area, below the track's name: 42 for the first track,
    // 174 for the second.
    for (size_t i = 0; i < tracks_.size(); ++i) svg << DrawTrack(tracks_[i], kTop + kTitle + trackSpan * i, seconds);

    double axisY = kTop + trackSpan * static_cast<double>(tracks_.size());
    double step = TickStep(seconds);
    // The small allowance keeps the last tick when rounding puts it just past the end: for 0.3
    // seconds the step is 0.05, and 6 * 0.05 comes out slightly above 0.3.
    for (int i = 0; i * step <= seconds * (1.0 + 1e-9); ++i) {
        double x = kLeft + i * step / seconds * kWidth;
        svg << "<line class=\"axis\" x1=\"" << Number(x) << "\" y1=\"" << Number(axisY - 4.0) << "\" x2=\""
            << Number(x) << "\" y2=\"" << Number(axisY + 4.0) << "\"/>\n";
        svg << "<text class=\"tick\" x=\"" << Number(x) << "\" y=\"" << Number(axisY + 16.0) << "\">"
            << TickLabel(i * step) << "</text>\n";
    }
    svg << "<text class=\"caption\" x=\"" << kLeft + kWidth / 2.0 << "\" y=\"" << Number(axisY + 34.0)
        << "\">time (s)</text>\n";
    svg << "</svg>\n";

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << svg.str();
    // Closing first flushes the buffer, so a write that fails only then is still seen by the test
    // below.
    file.close();
    if (!file) throw Failure(path + ": cannot write the plot");
}

void SetPlotTapLength() {
    if (!ORVA_SetConfig(CFG_TAP_LENGTH, kPlotTapMs)) throw Failure("cannot set the tap length: " + LastHostError());
}

// The position starts at 0, so the first Look takes in everything the source has mixed up to then.
void TapWatch::Watch(uint32_t source, uint32_t chans, uint32_t mixer, double offset, size_t track) {
    watched_.push_back({source, chans, mixer, offset, track});
}

void TapWatch::Look() {
    for (Watched& w : watched_) {
        uint64_t produced = ORVA_ChannelGetPosition(w.mixer, HOST_POS_BYTES);
        uint64_t position = ORVA_Mixer_ChannelGetPosition(w.source, HOST_POS_BYTES);
        // Skipping leaves the stored state alone, so the next Look that succeeds covers the whole
        // stretch since the last good one.
        if (produced == UINT64_MAX || position == UINT64_MAX) continue;
        double time = w.offset + ORVA_ChannelBytes2Seconds(w.mixer, produced);
        // A position that went backwards counts as not mixed, which also keeps the unsigned
        // difference below from wrapping around; the new position then becomes the base for the
        // next look.
        bool mixed = position > w.position && time > w.time;
        // Take must run before the fields are updated: it needs the time and the flowing state of
        // the previous look.
        if (mixed) Take(w, position - w.position, time);
        w.flowing = mixed;
        w.position = position;
        w.time = time;
    }
}

void TapWatch::Take(Watched& w, uint64_t bytes, double time) {
    uint64_t frameBytes = uint64_t{w.chans} * sizeof(float);
    // A tap holds only its length of the newest data.
    uint32_t held = ORVA_Mixer_ChannelGetData(w.source, nullptr, HOST_DATA_AVAILABLE);
    if (held == UINT32_MAX) held = 0;
    // Cut down to whole frames: with stereo float frames of 8 bytes, 1004 bytes held give 1000
    // wanted.
    uint64_t wanted = std::min<uint64_t>(bytes, held) / frameBytes * frameBytes;
    data_.resize(wanted / sizeof(float));
    uint32_t got = ORVA_Mixer_ChannelGetData(w.source, data_.data(), static_cast<uint32_t>(wanted));
    float rate = 0.0f;
    if (wanted > 0 && got != UINT32_MAX && got > 0 && ORVA_ChannelGetAttribute(w.source, HOST_ATTR_RATE, &rate) && rate > 0.0f) {
        // The data lasts frames / rate of output. It follows on from the
        // previous look's data while the source flows; a source that has
        // just started (or resumed) has played it up to now.
        size_t frames = got / frameBytes;
        double length = static_cast<double>(frames) / rate;
        // 4410 frames at 44100 Hz last 0.1 s. For a source just started and a look at 1.0 s they
        // are placed from 0.9 to 1.0; for a flowing one they start where the last data ended.
        double begin = w.flowing ? w.dataEnd : time - length;
        // Keeps the data inside the stretch since the last look. Look calls Take only when time is
        // above w.time, so the bounds are in order.
        begin = std::clamp(begin, w.time, time);
        double end = std::min(begin + length, time);
        plot_.AddSamples(w.track, data_.data(), frames, w.chans, begin, end);
        w.dataEnd = end;
    }
    // Recorded even when the tap gave no data, but only if both queries succeed.
    float envelope = 0.0f, volume = 1.0f;
    if (ORVA_Mixer_ChannelGetEnvelopePos(w.source, ENV_VOLUME, &envelope) != UINT64_MAX &&
        ORVA_ChannelGetAttribute(w.source, HOST_ATTR_VOLUME, &volume))
        plot_.AddGain(w.track, time, static_cast<float>(VolumeGain(double{envelope} * volume, VolumeCurveOn())));
}

}  // namespace tool
