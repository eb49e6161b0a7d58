// orvamix mix IN... -o OUT: mixes files through a decoding mixer into a file.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "mixdown.h"

namespace tool {
namespace {

struct MixOptions {
    InputOptions inputs;
    std::string output;
    uint32_t rate = 0;
    uint32_t chans = 0;
    std::string format;
    bool quiet = false;
};

int RunMix(const MixOptions& options) {
    std::vector<InputEntry> entries = options.inputs.Collect();
    std::vector<MixSource> sources;
    for (const InputEntry& entry : entries) sources.push_back(OpenMixSource(entry));

    uint32_t rate = options.rate ? options.rate : DefaultRate(sources);
    uint32_t chans = options.chans ? options.chans : DefaultChannels(sources);
    SampleFormat format = options.format.empty() ? SampleFormat::Default : ParseSampleFormat(options.format);
    OutputFile out(options.output, rate, chans, format);

    Mix mix(rate, chans, true);
    for (MixSource& source : sources) mix.Attach(source);
    RenderReport report = RenderToFile(mix, out, !options.quiet);
    out.Commit();
    std::string levels = ReportLevels(out);
    if (!options.quiet) {
        std::printf("%s: %.3f s, %u Hz, %s, %s; %s\n", out.path().c_str(), report.seconds, rate,
                    ChannelCount(chans).c_str(),
                    out.Describe().c_str(), levels.c_str());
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
        "sample sum. The mix ends when the last input ends. Samples that do not fit an integer output format\n"
        "are clipped and reported.\n\n"
        "Example: orvamix mix drums.wav voice.flac --at 2.5 --gain -6 --pan -0.3 -o song.flac");
    options->inputs.Add(app);
    app->add_option("-o,--output", options->output, "Output file: .wav, .flac, .aiff, .ogg or .opus")
        ->required()->type_name("OUT")->group("Output options");
    AddMixShapeOptions(app, options->rate, options->chans);
    app->add_option("--format", options->format, "Output samples: s16 (default), s24 or f32")
        ->check(CLI::IsMember({"s16", "s24", "f32"}))->type_name("FMT")->group("Output options");
    app->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary")->group("Output options");
    return {app, [options] { return RunMix(*options); }};
}

}  // namespace tool
