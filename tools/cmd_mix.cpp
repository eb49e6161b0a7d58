// orvamix mix IN... -o OUT: mixes files through decoding mixers into a file.
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "automation.h"
#include "commands.h"
#include "level_plot.h"
#include "mixdown.h"
#include "output_options.h"

namespace tool {
namespace {

// Mixes the given files into one output file, in one pass or, to normalize, in two. RunMix opens
// the inputs once to choose rate and width, closes them, and lets BuildPass open them afresh for
// each pass, since reading a pass uses its sources up. BuildPass places and checks the sources,
// settles the volume curve, builds the graph and, if a gain or a length limit asks for it, puts an
// output stage behind it. Reading the pass's handle after Start drives the whole chain, and
// failures are checked before the file is committed.
struct MixOptions {
    InputOptions inputs;
    OutputSettings output;
    uint32_t rate = 0;
    uint32_t chans = 0;
    std::string format;
    std::string plot;  // an SVG picture of the levels; empty: none
    unsigned jobs = 0;  // 0: the machine's cores
    bool resampleEach = false;
    bool quiet = false;
    bool sequence = false;
    double crossfade = 0.0;   // seconds
    double outLength = 0.0;   // seconds; 0 = the whole mix
    double outGainDb = 0.0;
    // Kept to ask with count() whether the user gave the option, which the values cannot tell, as
    // they have defaults. The parser owns the objects.
    CLI::Option* outGainOption = nullptr;
    CLI::Option* crossfadeOption = nullptr;
    CLI::Option* normalizeOption = nullptr;
    double normalizeDbfs = kDefaultNormalizeDbfs;

    static constexpr double kDefaultNormalizeDbfs = -1.0;
};

// --sequence: each input starts where the one before it ends, less the
// crossfade, whose fades it and the one before it then get (in place of
// their own at that join). Starts and lengths are whole output frames, so
// the joins are exact.
void PlaceSequence(std::vector<MixSource>& sources, uint32_t rate, double crossfade) {
    // Rounded once to whole frames, and the starts are then summed in integers. At 1000 Hz with a
    // 1 s crossfade and inputs of 10 s and 8 s: overlap is 1000, the first runs from 0 to 10000,
    // the second starts at 9000 (at = 9.0) and ends at 17000.
    uint64_t overlap = static_cast<uint64_t>(std::llround(crossfade * rate));
    uint64_t start = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        MixSource& source = sources[i];
        InputSettings& s = source.settings;
        if (s.at != 0.0) throw UsageError(source.name + ": --at: --sequence places the inputs");
        uint64_t frames = PlayFrames(source, rate);
        if (!frames) throw UsageError(source.name + ": --sequence: the input's length is not known (give --length)");
        // Each input must outlast the overlap. That keeps the starts rising and the subtraction
        // below from wrapping under 0, since start has by then grown by more than overlap. A
        // single input has no join and is not held to this.
        if (sources.size() > 1 && frames <= overlap)
            throw UsageError(source.name + ": --crossfade " + FormatSeconds(crossfade) + ": the input plays only " +
                             FormatSeconds(static_cast<double>(frames) / rate));
        if (i > 0) start -= overlap;
        s.at = static_cast<double>(start) / rate;
        s.length = static_cast<double>(frames) / rate;
        // The outer ends keep their own settings: the first input its fade-in, the last its
        // fade-out. With no overlap, no fade is touched.
        if (overlap && i > 0) s.fadeIn = crossfade;
        if (overlap && i + 1 < sources.size()) s.fadeOut = crossfade;
        start += frames;
    }
}

// The sources, opened and placed (again for each pass of a normalization).
std::vector<MixSource> OpenSources(const MixOptions& options, const std::vector<InputEntry>& entries, uint32_t rate) {
    std::vector<MixSource> sources;
    for (const InputEntry& entry : entries) sources.push_back(OpenMixSource(entry));
    if (options.sequence) PlaceSequence(sources, rate, options.crossfade);
    return sources;
}

// The output mixer of --out-length, --out-gain and --normalize: the mix as
// its one source, at a fixed gain, for at most the length.
Channel OutputStage(uint32_t mix, uint32_t rate, uint32_t chans, double gain, double lengthSeconds) {
    Channel stage(ORVA_Mixer_StreamCreate(rate, chans, HOST_FLAG_FLOAT | MIXF_AUTO_END | HOST_FLAG_DECODING));
    if (!stage.get()) throw Failure("cannot create the output mixer: " + LastHostError());
    // The gain sits on the mix as a source of the stage. VolumeAttribute turns it into the curve's
    // position when the volume curve is on, so the curve has to be chosen before this runs.
    if (!ORVA_ChannelSetAttribute(mix, HOST_ATTR_VOLUME, VolumeAttribute(gain, VolumeCurveOn())))
        throw Failure("--out-gain: " + LastHostError());
    uint64_t frameBytes = uint64_t{chans} * sizeof(float);
    // 0 means no limit, so a tiny positive length must not round down to it: 0.00001 s at 44100 Hz
    // is 0.44 frames, rounds to 0 and is raised to 1.
    uint64_t length = lengthSeconds > 0.0 ? std::max<int64_t>(1, std::llround(lengthSeconds * rate)) : 0;
    // The length is passed in bytes: 10 s at 48000 Hz in stereo are 480000 frames of 8 bytes,
    // 3840000 in all.
    if (!ORVA_Mixer_StreamAddChannelEx(stage.get(), mix, SRCF_NO_FADE_IN, 0, length * frameBytes))
        throw Failure("cannot mix the output: " + LastHostError());
    return stage;
}

// The output's rate: --rate, else the first input's; 48 kHz for Opus,
// which holds only a few rates.
uint32_t ChooseRate(const MixOptions& options, const OutputType& type, const std::vector<MixSource>& sources) {
    // A rate that Opus lacks is refused if the user asked for it, while the inputs' own rate is
    // not consulted at all: 44100 Hz files go out at 48000 unless --rate says otherwise.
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
        // An input of another width is passed over even if it names its speakers; an empty result
        // means that no input fitted.
        if (source.info.chans == chans && !source.facts.channelMap.empty()) return source.facts.channelMap;
    }
    return {};
}

// One pass over the mix: the sources, their graph and the output stage.
struct MixPass {
    // The order of the members matters: stage reads graph and graph reads sources, so they have to
    // go in reverse, the reader before what it reads.
    std::vector<MixSource> sources;
    std::unique_ptr<RenderGraph> graph;
    Channel stage;
    uint32_t handle = 0;  // what to read

    MixPass() = default;
    // The destructor below would keep the compiler from supplying a move constructor, and
    // BuildPass returns passes by value. Moving leaves the vector's elements and the graph at
    // their addresses, so links between them stay good.
    MixPass(MixPass&&) = default;
    ~MixPass() {
        stage.reset();
        graph.reset();  // before the sources it reads
    }
};

MixPass BuildPass(const MixOptions& options, const std::vector<InputEntry>& entries, uint32_t rate, uint32_t chans,
                  double gain) {
    MixPass pass;
    pass.sources = OpenSources(options, entries, rate);
    // Comes after the placement, so that the starts, lengths and fades set by --sequence are
    // checked too.
    for (const MixSource& source : pass.sources) CheckSettings(source);
    // Must come before the graph and the output stage: the setting holds for the whole process,
    // and OutputStage reads it back through VolumeCurveOn.
    ChooseVolumeCurve(pass.sources);
    RenderOptions render;
    // hardware_concurrency may return 0 when the count is unknown; the floor of 1 covers that.
    render.jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    // A plot reads each mixer's clock and its sources' positions between
    // reads: no worker may move them meanwhile.
    if (!options.plot.empty()) render.jobs = 1;
    render.resampleEach = options.resampleEach;
    render.tap = !options.plot.empty();
    pass.graph = std::make_unique<RenderGraph>(pass.sources, rate, chans, render);
    pass.handle = pass.graph->handle();
    // The default of 0 dB gives exactly 1.0, so a plain mix is read straight from the graph
    // without passing through another mixer.
    if (gain != 1.0 || options.outLength > 0.0) {
        pass.stage = OutputStage(pass.handle, rate, chans, gain, options.outLength);
        pass.handle = pass.stage.get();
    }
    return pass;
}

double ExpectedOutputSeconds(const MixOptions& options, const RenderGraph& graph) {
    double seconds = graph.ExpectedSeconds();
    return options.outLength > 0.0 ? std::min(seconds, options.outLength) : seconds;
}

void CheckMixOptions(const MixOptions& options) {
    if (options.crossfadeOption->count() && !options.sequence) throw UsageError("--crossfade works with --sequence");
    if (options.normalizeOption->count() && options.outGainOption->count())
        throw UsageError("--normalize and --out-gain contradict each other (--normalize chooses the gain)");
}

int RunMix(const MixOptions& options) {
    CheckMixOptions(options);
    if (!options.plot.empty()) SetPlotTapLength();
    std::vector<InputEntry> entries = options.inputs.Collect();
    OutputType type = ResolveOutputType(options.output.path, options.output.type);
    std::vector<Tag> tags = ParseTags(options.output.tags);
    std::vector<MixSource> firstOpened;
    for (const InputEntry& entry : entries) firstOpened.push_back(OpenMixSource(entry));
    uint32_t rate = ChooseRate(options, type, firstOpened);
    uint32_t chans = options.chans ? options.chans : DefaultChannels(firstOpened);
    firstOpened.clear();

    // --normalize: a first pass finds the peak, the second renders at the
    // gain that brings it to the level.
    double gain = std::pow(10.0, options.outGainDb / 20.0);
    bool normalize = options.normalizeOption->count() > 0;
    double peak = 0.0;
    if (normalize) {
        // Measured at gain 1.0 but with --out-length in force, so a peak beyond the cut does not
        // count. The pass ends with this block, which closes its files before the second pass
        // opens them.
        MixPass first = BuildPass(options, entries, rate, chans, 1.0);
        first.graph->Start();
        peak = MeasurePeak(first.handle, rate, chans, ExpectedOutputSeconds(options, *first.graph), !options.quiet);
        // Looks for failures before the peak is used, since a mix that lost a source could give a
        // wrong one.
        first.graph->CheckFailures();
        // A peak of 0.5 and a target of -1 dBFS give 0.891 / 0.5 = 1.78, or +5.02 dB. A silent mix
        // keeps gain 1.0 instead of dividing by 0, and a nearly silent one stops at 1e6 (+120 dB),
        // short of the target.
        gain = peak > 0.0 ? std::pow(10.0, options.normalizeDbfs / 20.0) / peak : 1.0;
        if (peak > 0.0 && gain > 1e6) gain = 1e6;
    }
    MixPass pass = BuildPass(options, entries, rate, chans, gain);
    std::vector<MixSource>& sources = pass.sources;
    RenderGraph& graph = *pass.graph;

    OutputSpec shape = OutputSpecFor(options.output, rate, chans);
    shape.format = options.format.empty() ? SampleFormat::Default : ParseSampleFormat(options.format);
    shape.tags = MergeTags(sources.front().facts.tags, tags);
    shape.channelMap = ChooseChannelMap(sources, chans);
    double expectedSeconds = ExpectedOutputSeconds(options, graph);
    shape.expectedFrames = static_cast<uint64_t>(expectedSeconds * rate) + rate;
    OutputFile out(shape);

    LevelPlot plot(expectedSeconds);
    TapWatch taps(plot);
    BlockWatcher watch;
    uint64_t written = 0;  // frames the watcher has seen
    if (!options.plot.empty()) {
        // Relies on the graph listing its attached sources in the order of sources: entry i of
        // both has to be the same input.
        for (size_t i = 0; i < sources.size(); ++i) {
            const AttachedSource& a = graph.attached()[i];
            taps.Watch(a.channel, sources[i].info.chans, a.mixer, a.offset, plot.AddTrack(sources[i].name));
        }
        size_t mixTrack = plot.AddTrack("mix");
        // Holds references to locals of RunMix, so it must not outlive them; mixTrack is copied
        // because it is gone once this block closes. With 48000 frames written, a block of 4800 at
        // 48000 Hz lands at 1.0 to 1.1 s, so written may grow only after AddSamples.
        watch = [&, mixTrack](const float* block, uint32_t frames) {
            taps.Look();
            plot.AddSamples(mixTrack, block, frames, chans, double(written) / rate, double(written + frames) / rate);
            written += frames;
        };
    }

    graph.Start();
    RenderReport report = RenderToFile(pass.handle, rate, chans, expectedSeconds, out, !options.quiet, watch);
    // The order guards the file: a failure in the graph or in writing the plot throws before
    // Commit, and the output stays uncommitted.
    graph.CheckFailures();
    if (!options.plot.empty()) plot.Write(options.plot, report.seconds);
    out.Commit();
    std::string levels = ReportLevels(out);
    if (!options.quiet) {
        // The summary goes where it cannot mix with the audio.
        FILE* summary = out.toStandardOutput() ? stderr : stdout;
        std::fprintf(summary, "%s: %.3f s, %u Hz, %s, %s; %s\n", out.name().c_str(), report.seconds, rate,
                     ChannelCount(chans).c_str(), out.Describe().c_str(), levels.c_str());
        if (normalize && peak > 0.0) {
            std::fprintf(summary, "  normalized to %.2f dBFS: gain %+.2f dB (peak %s before)\n", options.normalizeDbfs,
                         20.0 * std::log10(gain), FormatDb(peak).c_str());
        } else if (normalize) {
            std::fprintf(summary, "  not normalized: the mix is silent\n");
        }
        for (const MixSource& source : sources) {
            std::string note = ChannelNote(source, chans);
            if (!note.empty()) std::fprintf(summary, "  %s: %s\n", source.name.c_str(), note.c_str());
        }
    }
    return 0;
}

}  // namespace

Command AddMixCommand(CLI::App& program) {
    // The parser fills these fields after AddMixCommand has returned; the copy of the pointer in
    // the returned function keeps them alive until the run.
    auto options = std::make_shared<MixOptions>();
    CLI::App* app = program.add_subcommand("mix", "Mix audio files into one file");
    app->footer(
        "Form: orvamix mix IN [per-input options] [IN [per-input options]...] -o OUT [output options]\n"
        "Form: orvamix mix --sequence [--crossfade S] IN [per-input options] [IN [per-input options]...] -o OUT\n\n"
        "Each input starts at its first sample without a fade-in, so equal-rate inputs at 0 dB mix to the exact\n"
        "sample sum (and are not dithered). Inputs of another rate are mixed at their own rate and resampled\n"
        "once per rate (inputs with fades or automation each on their own). An input wider than its destination\n"
        "is folded down unless --drop-channels is given. Fades and automation are the mixer's envelopes; their\n"
        "times count seconds of output from the input's start (its --at), and --fade-out ends where the input\n"
        "(or its --length) ends. --volume points are factors on --gain, --pan-env points are added to --pan.\n"
        "The mix ends when the last input ends. Samples that do not fit an integer output format are clipped\n"
        "and reported. '-' as IN reads standard input; '-o -' writes standard output (type from --type, else\n"
        "WAV), and the summary then goes to standard error.\n\n"
        "Example: orvamix mix drums.wav voice.flac --at 2.5 --gain -6 --pan -0.3 -o song.flac\n"
        "Example: orvamix mix --sequence --crossfade 3 one.flac two.flac --from 1.5 three.ogg -o set.flac --normalize\n"
        "Example: orvamix mix music.wav --volume 4=1,5=0.3,20=0.3,21=1 voice.wav --at 4.5 --fade-out 2 -o duck.wav");
    options->inputs.Add(app);
    AddOutputOptions(app, options->output);
    AddMixShapeOptions(app, options->rate, options->chans);
    app->add_option("--format", options->format, "Output samples: s16 (default), s24 or f32")
        ->check(CLI::IsMember({"s16", "s24", "f32"}))->type_name("FMT")->group("Output options");
    app->add_option("--plot", options->plot,
                    "Also draw each input's and the mix's level over time (peak and RMS) with the inputs' volume "
                    "automation into an SVG file (rendered without read-ahead threads: -j is ignored)")
        ->type_name("SVG")->group("Output options");
    // The check starts at 1, so a 0 in jobs can only mean that the option was not given.
    app->add_option("-j,--jobs", options->jobs, "Threads that decode and resample ahead (default: the machine's cores)")
        ->check(NumberIn(1, 256))->type_name("N")->group("Output options");
    app->add_flag("--resample-each", options->resampleEach,
                  "Resample every input on its own, not once per rate (slower; differs by rounding and by the filter's "
                  "ringing at the edges of inputs that share a sub-mixer)")
        ->group("Output options");
    app->add_flag("--sequence", options->sequence,
                  "Play the inputs one after another (each starts where the one before it ends), sample-exact")
        ->group("Output options");
    options->crossfadeOption =
        app->add_option("--crossfade", options->crossfade,
                        "With --sequence: each input starts S seconds before the one before it ends, the two fading "
                        "across each other (linear, or log with --fade-shape log)")
            ->check(PositiveNumber())->type_name("S")->group("Output options");
    app->add_option("--out-length", options->outLength, "The whole mix at most this long, seconds")
        ->check(PositiveNumber())->type_name("SECONDS")->group("Output options");
    options->outGainOption = app->add_option("--out-gain", options->outGainDb, "Gain of the whole mix in dB (at most +40)")
                                 ->check(NumberIn(-200.0, 40.0))->type_name("DB")->group("Output options");
    // The value may be left out (zero or one expected), so RunMix goes by the option's count and
    // not by normalizeDbfs, which is -1 both when the option is bare and when it is absent.
    options->normalizeOption =
        app->add_option("--normalize", options->normalizeDbfs,
                        "Render twice: the second time at the gain that brings the mix's peak to DBFS (default -1); "
                        "the summary says the gain")
            ->expected(0, 1)->default_str("-1")->check(NumberIn(-200.0, 0.0))->type_name("DBFS")
            ->group("Output options");
    app->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary")->group("Output options");
    return {app, [options] { return RunMix(*options); }};
}

}  // namespace tool
