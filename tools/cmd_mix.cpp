// orvamix mix IN... -o OUT: mixes files through decoding mixers into a file.
#include <cstdio>
#include <memory>
#include <thread>

#include "commands.h"
#include "mixdown.h"
#include "output_options.h"

namespace tool {
namespace {

struct MixOptions {
    InputOptions inputs;
    OutputSettings output;
    uint32_t rate = 0;
    uint32_t chans = 0;
    std::string format;
    unsigned jobs = 0;  // 0: the machine's cores
    bool resampleEach = false;
    bool quiet = false;
};

// The output's rate: --rate, else the first input's; 48 kHz for Opus,
// which holds only a few rates.
uint32_t ChooseRate(const MixOptions& options, const OutputType& type, const std::vector<MixSource>& sources) {
    if (type.opus) {
        if (!options.rate) return 48000;
        if (!OpusRate(options.rate))
            throw UsageError("--rate " + std::to_string(options.rate) +
                             ": Ogg Opus holds 8000, 12000, 16000, 24000 or 48000 Hz");
        return options.rate;
    }
    return options.rate ? options.rate : DefaultRate(sources);
}

// The speakers of the output: those of the first input of its width that
// names them.
std::vector<int> ChooseChannelMap(const std::vector<MixSource>& sources, uint32_t chans) {
    for (const MixSource& source : sources) {
        if (source.info.chans == chans && !source.facts.channelMap.empty()) return source.facts.channelMap;
    }
    return {};
}

int RunMix(const MixOptions& options) {
    std::vector<InputEntry> entries = options.inputs.Collect();
    OutputType type = ResolveOutputType(options.output.path, options.output.type);
    std::vector<Tag> tags = ParseTags(options.output.tags);
    std::vector<MixSource> sources;
    for (const InputEntry& entry : entries) sources.push_back(OpenMixSource(entry));

    uint32_t rate = ChooseRate(options, type, sources);
    uint32_t chans = options.chans ? options.chans : DefaultChannels(sources);
    for (const MixSource& source : sources) CheckSettings(source);

    RenderOptions render;
    render.jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    render.resampleEach = options.resampleEach;
    RenderGraph graph(sources, rate, chans, render);

    OutputSpec spec = OutputSpecFor(options.output, rate, chans);
    spec.format = options.format.empty() ? SampleFormat::Default : ParseSampleFormat(options.format);
    spec.tags = MergeTags(sources.front().facts.tags, tags);
    spec.channelMap = ChooseChannelMap(sources, chans);
    spec.expectedFrames = static_cast<uint64_t>(graph.ExpectedSeconds() * rate) + rate;
    OutputFile out(spec);

    graph.Start();
    RenderReport report = RenderToFile(graph.handle(), rate, chans, graph.ExpectedSeconds(), out, !options.quiet);
    graph.CheckFailures();
    out.Commit();
    std::string levels = ReportLevels(out);
    if (!options.quiet) {
        // The summary goes where it cannot mix with the audio.
        FILE* summary = out.toStandardOutput() ? stderr : stdout;
        std::fprintf(summary, "%s: %.3f s, %u Hz, %s, %s; %s\n", out.name().c_str(), report.seconds, rate,
                     ChannelCount(chans).c_str(), out.Describe().c_str(), levels.c_str());
        for (const MixSource& source : sources) {
            std::string note = ChannelNote(source, chans);
            if (!note.empty()) std::fprintf(summary, "  %s: %s\n", source.name.c_str(), note.c_str());
        }
    }
    return 0;
}

}  // namespace

Command AddMixCommand(CLI::App& program) {
    auto options = std::make_shared<MixOptions>();
    CLI::App* app = program.add_subcommand("mix", "Mix audio files into one file");
    app->footer(
        "Form: orvamix mix IN [per-input options] [IN [per-input options]...] -o OUT [output options]\n\n"
        "Each input starts at its first sample without a fade-in, so equal-rate inputs at 0 dB mix to the exact\n"
        "sample sum (and are not dithered). Inputs of another rate are mixed at their own rate and resampled\n"
        "once per rate. An input wider than its destination is folded down unless --drop-channels is given.\n"
        "The mix ends when the last input ends. Samples that do not fit an integer output format are clipped\n"
        "and reported. '-' as IN reads standard input; '-o -' writes standard output (type from --type, else\n"
        "WAV), and the summary then goes to standard error.\n\n"
        "Example: orvamix mix drums.wav voice.flac --at 2.5 --gain -6 --pan -0.3 -o song.flac");
    options->inputs.Add(app);
    AddOutputOptions(app, options->output);
    AddMixShapeOptions(app, options->rate, options->chans);
    app->add_option("--format", options->format, "Output samples: s16 (default), s24 or f32")
        ->check(CLI::IsMember({"s16", "s24", "f32"}))->type_name("FMT")->group("Output options");
    app->add_option("-j,--jobs", options->jobs, "Threads that decode and resample ahead (default: the machine's cores)")
        ->check(NumberIn(1, 256))->type_name("N")->group("Output options");
    app->add_flag("--resample-each", options->resampleEach,
                  "Resample every input on its own, not once per rate (slower; differs by rounding and by the filter's "
                  "ringing at the edges of inputs that share a sub-mixer)")
        ->group("Output options");
    app->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary")->group("Output options");
    return {app, [options] { return RunMix(*options); }};
}

}  // namespace tool
