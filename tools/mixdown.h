// A mix: a float mixer stream with its sources attached as the per-input
// settings ask, rendered into a file (a decoding mixer) or played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input_options.h"
#include "output_file.h"
#include "tool.h"

namespace tool {

struct MixSource {
    std::string name;       // the file name, or the demo voice's name
    Channel channel;        // a decoding channel
    ORVA_CHANNELINFO info{};
    uint64_t frames = 0;    // the source's own length in its frames
    InputSettings settings;
};

// Opens a file as a mix source.
MixSource OpenMixSource(const InputEntry& entry);

class Mix {
public:
    // decoding true: the mix is read (rendered); false: it is played.
    Mix(uint32_t rate, uint32_t chans, bool decoding);
    // Applies the source's settings and attaches it. Throws a Failure naming it.
    void Attach(MixSource& source);

    uint32_t handle() const { return mixer_.get(); }
    uint32_t rate() const { return rate_; }
    uint32_t chans() const { return chans_; }
    // When the last source ends, in seconds of output.
    double ExpectedSeconds() const { return expectedSeconds_; }

private:
    Channel mixer_;
    uint32_t rate_;
    uint32_t chans_;
    double expectedSeconds_ = 0.0;
};

// The defaults of a mix of these sources: the first one's rate and the widest
// one's channel count, at most 8.
uint32_t DefaultRate(const std::vector<MixSource>& sources);
uint32_t DefaultChannels(const std::vector<MixSource>& sources);

struct RenderReport {
    double seconds = 0.0;      // of output
    double wallSeconds = 0.0;  // the render took
};

// Reads the decoding mix to its end into out (not committed). progress: show
// a bar on standard error when the render takes longer than about a second.
RenderReport RenderToFile(const Mix& mix, OutputFile& out, bool progress);

}  // namespace tool
