// orvamix split IN -o OUT [--map LIST] [-o OUT2 [--map LIST]]...: fans one
// decoder out to several files through split streams, reading it once.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "commands.h"
#include "orvamix.h"
#include "input_facts.h"
#include "output_file.h"
#include "output_options.h"
#include "progress.h"
#include "tool.h"

namespace tool {
namespace {

constexpr uint32_t kBlockFrames = 4096;

struct SplitOptions {
    CLI::App* app = nullptr;
    std::string input;
    std::vector<std::string> outputs;
    std::vector<std::string> maps;
    CLI::Option* outputOpt = nullptr;
    CLI::Option* mapOpt = nullptr;
    std::string format;
    OutputSettings output;  // --type, --tag, --dither
    bool quiet = false;
};

struct Target {
    std::string path;
    std::vector<int32_t> map;  // empty: every channel in order
};

// The outputs in order, each with the --map that follows it.
std::vector<Target> CollectTargets(const SplitOptions& options) {
    std::vector<Target> targets;
    // The counters walk the values of -o and --map separately, while parse_order tells how the two
    // were interleaved. For -o a --map 1 -o b the order is output, map, output, so a gets maps[0]
    // and b keeps an empty map.
    size_t outputs = 0, maps = 0;
    for (const CLI::Option* option : options.app->parse_order()) {
        if (option == options.outputOpt) {
            targets.push_back({options.outputs[outputs++], {}});
        } else if (option == options.mapOpt) {
            const std::string& text = options.maps[maps++];
            if (targets.empty()) throw UsageError("--map " + text + ": must follow an -o OUT");
            if (!targets.back().map.empty()) throw UsageError(OutputName(targets.back().path) + ": --map given twice");
            std::stringstream list(text);
            std::string item;
            while (std::getline(list, item, ',')) {
                // Text that is no number and a number too large for int both end with used at 0
                // and value at -1, and so reach the one error below. Comparing used with the
                // item's length refuses trailing characters: '1x' parses as 1, but with used 1
                // against a length of 2.
                size_t used = 0;
                int value = -1;
                try {
                    value = std::stoi(item, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != item.size() || value < 0)
                    throw UsageError("--map " + text + ": '" + item + "' is not a channel number");
                targets.back().map.push_back(value);
            }
            // Reached when LIST is an empty string, for which getline yields no item; an empty
            // item between commas is refused above.
            if (targets.back().map.empty()) throw UsageError("--map: empty channel list");
        }
    }
    return targets;
}

// The sample format the input's data is in; s16 for a lossy input, whose
// decoder has no format of its own.
SampleFormat InputSampleFormat(const InputFacts& facts) {
    SampleFormat format = SampleFormatOf(facts.format);
    return format == SampleFormat::Default ? SampleFormat::S16 : format;
}

// The speakers of an output: the input's, in the map's order, when the
// input names them and the map names none twice.
std::vector<int> OutputChannelMap(const InputFacts& facts, const std::vector<int32_t>& map) {
    if (facts.channelMap.empty()) return {};
    if (map.empty()) return facts.channelMap;
    // With input speakers {left, right}, the map 1,0 gives {right, left}, while 0,0 would name
    // left twice and gives an empty list.
    std::vector<int> speakers;
    for (int32_t ch : map) {
        // The index is not checked here: RunSplit refuses channels the input lacks before it
        // calls, and adds the closing -1 to the map only afterwards.
        int speaker = facts.channelMap[static_cast<size_t>(ch)];
        if (std::find(speakers.begin(), speakers.end(), speaker) != speakers.end()) return {};
        speakers.push_back(speaker);
    }
    return speakers;
}

// One output and the split stream that feeds it. Branches stand in the order of the targets, so
// that the summary can pair the two by index.
struct Branch {
    Channel split;
    std::unique_ptr<OutputFile> out;
    uint32_t chans;
    bool ended = false;
};

// Builds every branch first, then pulls blocks from all of them in turn until each has ended, and
// commits and reports last. source is declared before branches, so the split streams are released
// before the channel they read from.
int RunSplit(const SplitOptions& options) {
    std::vector<Target> targets = CollectTargets(options);
    std::vector<Tag> tags = ParseTags(options.output.tags);
    if (std::count_if(targets.begin(), targets.end(), [](const Target& t) { return IsStandardStream(t.path); }) > 1)
        throw UsageError("-o -: standard output given twice");
    std::string inputName = InputName(options.input);
    Channel source = OpenInputFile(options.input);
    ORVA_CHANNELINFO info = ChannelInfo(source.get(), inputName);
    uint64_t frames = ORVA_ChannelGetLength(source.get(), HOST_POS_FRAMES);
    InputFacts facts = ReadInputFacts(options.input);
    SampleFormat inputFormat = InputSampleFormat(facts);
    if (facts.framesMissing > 0)
        std::fprintf(stderr, "orvamix: warning: %s: %llu frames missing: the file ends before the length its header "
                             "declares; split as far as it goes\n",
                     inputName.c_str(), static_cast<unsigned long long>(facts.framesMissing));

    std::vector<Branch> branches;
    for (Target& target : targets) {
        for (int32_t ch : target.map) {
            if (static_cast<uint32_t>(ch) >= info.chans)
                throw UsageError(OutputName(target.path) + ": --map: channel " + std::to_string(ch) + " is not in " +
                                 inputName + " (" + std::to_string(info.chans) + " channels, numbered from 0)");
        }
        Branch branch;
        // Counted before the -1 is appended below, which would otherwise pass for a channel.
        branch.chans = target.map.empty() ? info.chans : static_cast<uint32_t>(target.map.size());
        OutputSpec shape = OutputSpecFor({target.path, options.output.type, {}, options.output.dither}, info.freq,
                                        branch.chans);
        OutputType type = ResolveOutputType(target.path, options.output.type);
        if (options.format.empty()) {
            shape.format = FitFormat(type, inputFormat, info.freq, branch.chans);
            if (!type.lossySubtype && shape.format != inputFormat) {
                std::fprintf(stderr, "orvamix: note: %s: %s cannot hold %s samples; written as %s\n",
                             OutputName(target.path).c_str(), type.name, SampleFormatName(inputFormat),
                             SampleFormatName(shape.format));
            }
        } else {
            shape.format = ParseSampleFormat(options.format);
        }
        shape.tags = MergeTags(facts.tags, tags);
        shape.channelMap = OutputChannelMap(facts, target.map);
        // UINT64_MAX is the length call's failure value; it becomes 0 here so that it is not taken
        // for a real count.
        shape.expectedFrames = frames == UINT64_MAX ? 0 : frames;
        branch.out = std::make_unique<OutputFile>(shape);
        // A -1 ends the list for the split stream. It goes on last because the range check, the
        // channel count and OutputChannelMap all need the bare list. An empty list stays empty, so
        // that the null pointer below selects every channel.
        if (!target.map.empty()) target.map.push_back(-1);
        branch.split = Channel(
            ORVA_Split_StreamCreate(source.get(), HOST_FLAG_DECODING, target.map.empty() ? nullptr : target.map.data()));
        if (!branch.split.get())
            throw Failure(branch.out->name() + ": cannot split " + inputName + ": " + LastHostError());
        branches.push_back(std::move(branch));
    }

    // Every split asks for the same frames in turn: the first to find the
    // shared buffer empty reads the input, the others copy what it read.
    Progress bar(!options.quiet, info.freq ? double(frames) / info.freq : 0.0);
    std::vector<float> block;
    size_t open = branches.size();
    int emptyRounds = 0;
    while (open > 0) {
        CheckInterrupted(inputName);
        bool any = false;
        for (Branch& branch : branches) {
            if (branch.ended) continue;
            uint32_t frameBytes = branch.chans * sizeof(float);
            // The buffer is shared, so it is sized again for each branch: a stereo output needs
            // 4096 * 2 floats, or 32768 bytes, and a mono one half of that. Both hold the same
            // 4096 frames, which keeps the outputs in step.
            block.resize(size_t{kBlockFrames} * branch.chans);
            uint32_t got = ORVA_ChannelGetData(branch.split.get(), block.data(), kBlockFrames * frameBytes);
            // The end of the data arrives as an error too. Only HOST_ERR_ENDED closes the branch;
            // another code abandons the whole split before an output is committed.
            if (got == UINT32_MAX) {
                if (ORVA_ErrorGetCode() != HOST_ERR_ENDED)
                    throw Failure(branch.out->name() + ": reading " + inputName + " failed: " + LastHostError());
                branch.ended = true;
                --open;
                continue;
            }
            // Zero bytes without an error is not the end: the branch stays open and is asked again
            // in the next round.
            any = any || got > 0;
            branch.out->Write(block.data(), got / frameBytes);
        }
        // Counts rounds in a row that deliver nothing while a branch is still open, and gives up
        // on the 1001st instead of looping forever. Data for a single branch resets the count.
        if (!any && open > 0 && ++emptyRounds > 1000) throw Failure(inputName + ": the split streams stalled");
        if (any) emptyRounds = 0;
        bar.Update(double(branches.front().out->stats().frames) / info.freq);
    }
    bar.Finish();
    // Commits wait until every branch has been read to its end, so a read failure leaves none of
    // the outputs committed.
    for (Branch& branch : branches) branch.out->Commit();
    bool toStandardOutput = std::any_of(branches.begin(), branches.end(),
                                        [](const Branch& b) { return b.out->toStandardOutput(); });
    // When audio goes to standard output, the summary has to move to standard error to stay out of
    // it.
    FILE* summary = toStandardOutput ? stderr : stdout;
    for (size_t i = 0; i < branches.size(); ++i) {
        const OutputFile& out = *branches[i].out;
        std::string levels = ReportLevels(out);
        if (!options.quiet) {
            std::string channels;
            for (int32_t ch : targets[i].map) {
                // Skips the closing -1 that was added for the split stream.
                if (ch >= 0) channels += (channels.empty() ? "" : ",") + std::to_string(ch);
            }
            std::fprintf(summary, "%s: %.3f s, %s%s, %s; %s\n", out.name().c_str(),
                         double(out.stats().frames) / info.freq, ChannelCount(out.chans()).c_str(),
                         channels.empty() ? "" : (" (" + channels + ")").c_str(), out.Describe().c_str(),
                         levels.c_str());
        }
    }
    return 0;
}

}  // namespace

Command AddSplitCommand(CLI::App& program) {
    // CLI11 fills the options by reference when it parses, after this function has returned. The
    // shared pointer in the returned function keeps them alive until then and for the run.
    auto options = std::make_shared<SplitOptions>();
    CLI::App* app = program.add_subcommand("split", "Fan one input out to several files, each with its own channels");
    options->app = app;
    app->footer(
        "Form: orvamix split IN -o OUT [--map LIST] [-o OUT2 [--map LIST]]...\n\n"
        "The input is decoded once; every output reads it through its own split stream. --map lists the\n"
        "input channels (numbered from 0) that make the output before it, in order; without it an output\n"
        "gets every channel. Each output keeps the input's sample format where its type holds it (else the\n"
        "tool says what it chose), and its tags and speakers. '-' as IN reads standard input; one -o - may\n"
        "write standard output (type from --type, else WAV).\n\n"
        "Example: orvamix split stereo.wav -o left.wav --map 0 -o right.wav --map 1 -o swapped.wav --map 1,0");
    app->add_option("input", options->input, "Input audio file ('-': standard input)")->required()->type_name("IN");
    // One value per occurrence, with every occurrence kept, lets CollectTargets match parse_order
    // entries to values one by one. Refusing extra arguments also stops -o from taking a following
    // IN as a second output.
    options->outputOpt = app->add_option("-o,--output", options->outputs, "An output file")
                             ->required()->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                             ->allow_extra_args(false)->type_name("OUT");
    options->mapOpt = app->add_option("--map", options->maps, "Channels of the output before it, e.g. 1,0")
                          ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                          ->allow_extra_args(false)->type_name("LIST");
    app->add_option("--format", options->format, "Output samples: s16, s24 or f32 (default: as the input)")
        ->check(CLI::IsMember({"s16", "s24", "f32"}))->type_name("FMT");
    AddOutputOptions(app, options->output, false);
    app->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary");
    return {app, [options] { return RunSplit(*options); }};
}

}  // namespace tool
