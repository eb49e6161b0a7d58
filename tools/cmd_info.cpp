// orvamix info FILE...: format, rate, channels, length and peak level.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "input_facts.h"
#include "level_plot.h"
#include "mixdown.h"
#include "tool.h"

namespace tool {
namespace {

// Prints the facts of each file and, on request, draws their levels into one picture. RunInfo
// calls PrintInfo file by file, reports a Failure and goes on; the files that passed are then
// opened a second time by PlotSource, because measuring the peak has read the first channel to its
// end. All of them are opened before the first is drawn, as the plot needs one time span for its
// tracks. PlotFile then plays each through a mixer of its own to move its tap along.
const char* ContainerName(uint32_t ctype) {
    switch (ctype) {
    case HOST_CHANTYPE_WAV: return "WAV";
    case HOST_CHANTYPE_AIFF: return "AIFF";
    case HOST_CHANTYPE_FLAC: return "FLAC";
    case HOST_CHANTYPE_OGG: return "Ogg Vorbis";
    case HOST_CHANTYPE_OPUS: return "Ogg Opus";
    case HOST_CHANTYPE_MP3: return "MP3";
    default: return "audio file";
    }
}

// The largest sample magnitude of the whole file.
double MeasurePeak(uint32_t channel, const std::string& path) {
    std::vector<float> block(16384);
    double peak = 0.0;
    for (;;) {
        // Sizes are in bytes, got included, and the samples of all channels are taken together.
        // UINT32_MAX means an error, of which HOST_ERR_ENDED is just the normal end. The peak is
        // not capped, so float data may give more than 1.0.
        uint32_t got = ORVA_ChannelGetData(channel, block.data(), static_cast<uint32_t>(block.size() * sizeof(float)));
        if (got == UINT32_MAX) {
            if (ORVA_ErrorGetCode() == HOST_ERR_ENDED) return peak;
            throw Failure(path + ": cannot decode: " + LastHostError());
        }
        if (got == 0) return peak;
        for (size_t i = 0; i < got / sizeof(float); ++i) peak = std::max(peak, std::fabs(double{block[i]}));
    }
}

void PrintInfo(const std::string& path) {
    std::string name = InputName(path);
    Channel channel = OpenInputFile(path);
    ORVA_CHANNELINFO info = ChannelInfo(channel.get(), name);
    uint64_t frames = ORVA_ChannelGetLength(channel.get(), HOST_POS_FRAMES);
    if (frames == UINT64_MAX) throw Failure(name + ": no length: " + LastHostError());
    // Done before the first line is printed, so a file that cannot be decoded leaves no
    // half-written entry on the output.
    double peak = MeasurePeak(channel.get(), name);

    std::string format = ContainerName(info.ctype);
    if (info.origres) format += ", " + std::to_string(info.origres) + "-bit";
    std::printf("%s\n", name.c_str());
    std::printf("  format    %s\n", format.c_str());
    std::printf("  rate      %u Hz\n", info.freq);
    std::printf("  channels  %u\n", info.chans);
    std::printf("  length    %.3f s (%llu frames)\n", info.freq ? double(frames) / info.freq : 0.0,
                static_cast<unsigned long long>(frames));
    std::printf("  peak      %.6f (%s)\n", peak, FormatDb(peak).c_str());
    uint64_t missing = ReadInputFacts(path).framesMissing;
    if (missing > 0)
        std::printf("  missing   %llu frames (the header declares more than the file holds)\n",
                    static_cast<unsigned long long>(missing));
    // Keeps the output in step with the error messages of later files, which go to stderr, when
    // both end up in one place.
    std::fflush(stdout);
}

// Adds a track of the file's level over time to plot: the file is mixed
// alone, at its own rate and width, and its level read from its tap.
void PlotFile(MixSource& source, LevelPlot& plot) {
    Mix mix(source.info.freq, source.info.chans, true, true);
    mix.Attach(source);
    TapWatch taps(plot);
    taps.Watch(source.channel.get(), source.info.chans, mix.handle(), 0.0, plot.AddTrack(source.name));
    std::vector<float> block(size_t{4096} * source.info.chans);
    // empty counts the reads in a row that gave nothing: 1000 are let pass, the next one throws,
    // and a read with data starts the count anew. Without the limit, a mixer that never reports
    // its end would keep the loop going forever.
    for (int empty = 0;;) {
        CheckInterrupted(source.name);
        uint32_t got = ORVA_ChannelGetData(mix.handle(), block.data(), static_cast<uint32_t>(block.size() * 4));
        if (got == UINT32_MAX) {
            if (ORVA_ErrorGetCode() == HOST_ERR_ENDED) break;
            throw Failure(source.name + ": cannot decode: " + LastHostError());
        }
        if (got == 0 && ++empty > 1000) throw Failure(source.name + ": cannot decode: no more data");
        if (got) empty = 0;
        // The samples in block are thrown away: the read is there to advance the mixer, and the
        // tap is looked at after each one.
        taps.Look();
    }
}

// The file as a source of a plain mix (its shortfall, if any, was shown).
MixSource PlotSource(const std::string& path) {
    MixSource source;
    source.path = path;
    source.name = InputName(path);
    source.channel = OpenInputFile(path);
    source.info = ChannelInfo(source.channel.get(), source.name);
    source.frames = ORVA_ChannelGetLength(source.channel.get(), HOST_POS_FRAMES);
    // 0 stands for an unknown length, so the error value must not pass for a huge frame count.
    if (source.frames == UINT64_MAX) source.frames = 0;
    return source;
}

struct InfoOptions {
    std::vector<std::string> files;
    std::string plot;
};

int RunInfo(const InfoOptions& options) {
    // Every file is shown; a bad one is reported and the status says so.
    int status = 0;
    std::vector<std::string> shown;
    for (const std::string& path : options.files) {
        try {
            PrintInfo(path);
            shown.push_back(path);
        } catch (const Failure& failure) {
            std::fprintf(stderr, "orvamix: %s\n", failure.what());
            status = kFailureStatus;
        }
    }
    if (options.plot.empty() || shown.empty()) return status;
    SetPlotTapLength();
    std::vector<MixSource> sources;
    // A Failure from here on is not caught per file as above: it leaves RunInfo before the picture
    // is written.
    for (const std::string& path : shown) sources.push_back(PlotSource(path));
    double seconds = ExpectedSeconds(sources);
    LevelPlot plot(seconds);
    for (MixSource& source : sources) PlotFile(source, plot);
    plot.Write(options.plot, seconds);
    return status;
}

}  // namespace

Command AddInfoCommand(CLI::App& program) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* app = program.add_subcommand("info", "Show the format, rate, channels, length and peak level of files");
    app->add_option("files", options->files, "Audio files")->required()->type_name("FILE");
    app->add_option("--plot", options->plot,
                    "Also draw each file's level over time (peak and RMS) into an SVG file")
        ->type_name("SVG");
    app->footer("Example: orvamix info song.flac --plot song.svg");
    return {app, [options] { return RunInfo(*options); }};
}

}  // namespace tool
