// A picture of a mix: the level over time of each input and of the mix
// (peak and RMS per short window) with the inputs' volume automation drawn
// over it, gathered while the mix is read and written as an SVG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

class LevelPlot {
public:
    // seconds: how long the mix is expected to be; it sets the window length.
    explicit LevelPlot(double seconds);

    // A new track (drawn in the order added); returns its number.
    size_t AddTrack(const std::string& name);
    // frames of interleaved float samples of chans channels, heard evenly
    // from start to end seconds of the output.
    void AddSamples(size_t track, const float* samples, size_t frames, uint32_t chans, double start, double end);
    // The track's volume (the automation's value times its gain) at a time.
    void AddGain(size_t track, double time, float gain);
    // Writes the picture of the first seconds of output. Throws a Failure.
    void Write(const std::string& path, double seconds) const;

    double window() const { return window_; }

private:
    struct Window {
        float peak = 0.0f;
        double squares = 0.0;
        uint64_t samples = 0;
    };
    struct Track {
        std::string name;
        std::vector<Window> windows;
        std::vector<std::pair<double, float>> gains;  // time, volume factor
    };
    Window& WindowAt(Track& track, double time);
    std::string DrawTrack(const Track& track, double top, double seconds) const;

    double window_;
    std::vector<Track> tracks_;
};

// Follows tapped mixer sources while their mix is read, feeding a plot:
// what each source's tap holds of the data mixed since the last look, and
// its volume automation.
class TapWatch {
public:
    explicit TapWatch(LevelPlot& plot) : plot_(plot) {}
    // source: a channel attached to mixer with a tap, of chans float
    // channels; mixer's output frame 0 is heard offset seconds into the mix.
    void Watch(uint32_t source, uint32_t chans, uint32_t mixer, double offset, size_t track);
    // Takes what the sources have mixed since the last call.
    void Look();

private:
    struct Watched {
        uint32_t source;
        uint32_t chans;
        uint32_t mixer;
        double offset;
        size_t track;
        uint64_t position = 0;  // source bytes mixed at the last look
        double time = 0.0;      // output seconds mixed at the last look
        double dataEnd = 0.0;   // where the data taken at the last look ends, seconds
        bool flowing = false;   // the source mixed data before the last look
    };
    // Takes bytes of data the source mixed up to time.
    void Take(Watched& w, uint64_t bytes, double time);
    LevelPlot& plot_;
    std::vector<Watched> watched_;
    std::vector<float> data_;
};

// Makes the taps created from now on long enough for a TapWatch: what a
// source mixes between two looks (a mixer read ahead by several blocks)
// must still be in its tap. Throws a Failure.
void SetPlotTapLength();

}  // namespace tool
