// A mix: float mixer streams with the sources attached as the per-input
// settings ask, rendered into a file (a decoding mixer) or played.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input_facts.h"
#include "input_options.h"
#include "output_file.h"
#include "read_ahead.h"
#include "tool.h"

namespace tool {

struct MixSource {
    std::string path;       // the file name ("-": standard input), or the demo voice's name
    std::string name;       // for messages
    Channel channel;        // a decoding channel
    ORVA_CHANNELINFO info{};
    uint64_t frames = 0;    // the source's own length in its frames
    InputSettings settings;
    InputFacts facts;
};

// Opens a file as a mix source. Warns when the file holds less than its
// header declares.
MixSource OpenMixSource(const InputEntry& entry);

// Checks the settings that depend on the source: a pan needs a mono or
// stereo source. Throws a UsageError naming the source.
void CheckSettings(const MixSource& source);
// How a source wider than its destination is mixed, for the summary: "6
// channels folded down to 2"; empty when it fits.
std::string ChannelNote(const MixSource& source, uint32_t outChans);

// Turns the volume curve on when an input asks for log fades. The curve is
// one for the whole process, so fades of both shapes in one mix are a
// UsageError.
void ChooseVolumeCurve(const std::vector<MixSource>& sources);

// Frames of a mixer at rate Hz that the source plays for: its length limit,
// else its frames (those after --from) at its playing rate and speed
// automation; 0 when its length is not known.
uint64_t PlayFrames(const MixSource& source, uint32_t rate);

// The defaults of a mix of these sources: the first one's rate and the widest
// one's channel count, at most 8.
uint32_t DefaultRate(const std::vector<MixSource>& sources);
uint32_t DefaultChannels(const std::vector<MixSource>& sources);
// When the last source ends, in seconds of output.
double ExpectedSeconds(const std::vector<MixSource>& sources);

// A mixer that the sources are attached to one by one, each resampled on
// its own: what play uses.
class Mix {
public:
    // decoding true: the mix is read (rendered); false: it is played.
    // tap: the sources are attached with taps, for their levels.
    Mix(uint32_t rate, uint32_t chans, bool decoding, bool tap = false);
    // Applies the source's settings and attaches it. Throws a Failure naming it.
    void Attach(MixSource& source);

    uint32_t handle() const { return mixer_.get(); }
    uint32_t rate() const { return rate_; }
    uint32_t chans() const { return chans_; }

private:
    Channel mixer_;
    uint32_t rate_;
    uint32_t chans_;
    bool tap_;
};

struct RenderOptions {
    unsigned jobs = 1;          // threads that read ahead; 1: none
    bool resampleEach = false;  // resample every source on its own, not once per rate
    bool tap = false;           // attach the sources with taps, for their levels
};

// Where a source of a render is mixed: the channel attached (its stand-in)
// and the mixer it is attached to, whose output frame 0 is heard offset
// seconds into the mix.
struct AttachedSource {
    uint32_t channel;
    uint32_t mixer;
    double offset;
};

// A rendered mix. Sources at the output's rate are mixed into it directly.
// Sources of another rate at speed 1 are mixed at their own rate, one
// sub-mixer per rate (and quality), and each sub-mixer is resampled once:
// a sub-mixer is attached where its first source starts, and its sources
// start within it at whole frames of their rate, exactly where they start
// in the output, so sources whose start times would fall between two frames
// of their rate get a sub-mixer of their own. A source alone in its group,
// and a source at another speed, is resampled on its own, in a mixer of the
// output's rate, as the plain path does. Every file is decoded, and every
// resampling mixer (with its sub-mixer) read, ahead in worker threads.
class RenderGraph {
public:
    RenderGraph(std::vector<MixSource>& sources, uint32_t rate, uint32_t chans, const RenderOptions& options);
    ~RenderGraph();

    uint32_t handle() const { return mixer_.get(); }
    uint32_t rate() const { return rate_; }
    uint32_t chans() const { return chans_; }
    double ExpectedSeconds() const { return expectedSeconds_; }
    // One per source, in order.
    const std::vector<AttachedSource>& attached() const { return attached_; }
    // Starts the workers; throws a read's failure.
    void Start();
    void CheckFailures() const { readAhead_.CheckFailures(); }

private:
    Channel NewMixer(uint32_t rate) const;
    // A mixer of the output's rate that resamples channel, started at
    // startFrames of output; returns its read-ahead stand-in.
    uint32_t Resampled(uint32_t channel, const std::string& what, uint32_t fromRate, int quality, uint64_t startFrames);

    ReadAhead readAhead_;  // first in, last out: its stand-ins outlive the mixers they feed
    std::vector<Channel> mixers_;
    Channel mixer_;
    uint32_t rate_;
    uint32_t chans_;
    unsigned workers_ = 0;
    double expectedSeconds_ = 0.0;
    std::vector<AttachedSource> attached_;
};

struct RenderReport {
    double seconds = 0.0;      // of output
    double wallSeconds = 0.0;  // the render took
};

// Sees each block of a render after it is written: frames of interleaved floats.
using BlockWatcher = std::function<void(const float* block, uint32_t frames)>;

// Reads a decoding mixer to its end into out (not committed). progress: show
// a bar on standard error when the render takes longer than about a second.
RenderReport RenderToFile(uint32_t mixer, uint32_t rate, uint32_t chans, double expectedSeconds, OutputFile& out,
                          bool progress, const BlockWatcher& watch = {});
// Reads a decoding mixer to its end; returns the largest sample magnitude.
double MeasurePeak(uint32_t mixer, uint32_t rate, uint32_t chans, double expectedSeconds, bool progress);

}  // namespace tool
