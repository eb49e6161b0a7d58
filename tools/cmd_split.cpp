// orvamix split IN -o OUT [--map LIST] [-o OUT2 [--map LIST]]...: fans one
// decoder out to several files through split streams, reading it once.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "commands.h"
#include "orvamix.h"
#include "output_file.h"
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
    bool quiet = false;
};

struct Target {
    std::string path;
    std::vector<int32_t> map;  // empty: every channel in order
};

// The outputs in order, each with the --map that follows it.
std::vector<Target> CollectTargets(const SplitOptions& options) {
    std::vector<Target> targets;
    size_t outputs = 0, maps = 0;
    for (const CLI::Option* option : options.app->parse_order()) {
        if (option == options.outputOpt) {
            targets.push_back({options.outputs[outputs++], {}});
        } else if (option == options.mapOpt) {
            const std::string& text = options.maps[maps++];
            if (targets.empty()) throw Failure("--map " + text + ": must follow an -o OUT");
            if (!targets.back().map.empty()) throw Failure(targets.back().path + ": more than one --map");
            std::stringstream list(text);
            std::string item;
            while (std::getline(list, item, ',')) {
                size_t used = 0;
                int value = -1;
                try {
                    value = std::stoi(item, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != item.size() || value < 0)
                    throw Failure("--map " + text + ": '" + item + "' is not a channel number");
                targets.back().map.push_back(value);
            }
            if (targets.back().map.empty()) throw Failure("--map: empty channel list");
        }
    }
    return targets;
}

SampleFormat InputSampleFormat(const ORVA_CHANNELINFO& info) {
    if (info.ctype == HOST_CHANTYPE_WAV || info.ctype == HOST_CHANTYPE_AIFF || info.ctype == HOST_CHANTYPE_FLAC) {
        if (info.origres == 24) return SampleFormat::S24;
        if (info.origres == 32) return SampleFormat::F32;
    }
    return SampleFormat::S16;
}

struct Branch {
    Channel split;
    std::unique_ptr<OutputFile> out;
    uint32_t chans;
    bool ended = false;
};

int RunSplit(const SplitOptions& options) {
    std::vector<Target> targets = CollectTargets(options);
    Channel source = OpenInputFile(options.input);
    ORVA_CHANNELINFO info = ChannelInfo(source.get(), options.input);
    uint64_t frames = ORVA_ChannelGetLength(source.get(), HOST_POS_FRAMES);
    SampleFormat format = options.format.empty() ? InputSampleFormat(info) : ParseSampleFormat(options.format);

    std::vector<Branch> branches;
    for (Target& target : targets) {
        for (int32_t ch : target.map) {
            if (static_cast<uint32_t>(ch) >= info.chans)
                throw Failure(target.path + ": --map: channel " + std::to_string(ch) + " is not in " + options.input +
                              " (" + std::to_string(info.chans) + " channels, numbered from 0)");
        }
        Branch branch;
        branch.chans = target.map.empty() ? info.chans : static_cast<uint32_t>(target.map.size());
        SampleFormat wanted = options.format.empty() ? FitFormat(target.path, InputSampleFormat(info)) : format;
        branch.out = std::make_unique<OutputFile>(target.path, info.freq, branch.chans, wanted);
        if (!target.map.empty()) target.map.push_back(-1);
        branch.split = Channel(
            ORVA_Split_StreamCreate(source.get(), HOST_FLAG_DECODING, target.map.empty() ? nullptr : target.map.data()));
        if (!branch.split.get()) throw Failure(target.path + ": cannot split " + options.input + ": " + LastHostError());
        branches.push_back(std::move(branch));
    }

    // Every split asks for the same frames in turn: the first to find the
    // shared buffer empty reads the input, the others copy what it read.
    Progress bar(!options.quiet, info.freq ? double(frames) / info.freq : 0.0);
    std::vector<float> block;
    size_t open = branches.size();
    int emptyRounds = 0;
    while (open > 0) {
        if (gInterrupted) throw Failure(options.input + ": interrupted");
        bool any = false;
        for (Branch& branch : branches) {
            if (branch.ended) continue;
            uint32_t frameBytes = branch.chans * sizeof(float);
            block.resize(size_t{kBlockFrames} * branch.chans);
            uint32_t got = ORVA_ChannelGetData(branch.split.get(), block.data(), kBlockFrames * frameBytes);
            if (got == UINT32_MAX) {
                if (ORVA_ErrorGetCode() != HOST_ERR_ENDED)
                    throw Failure(branch.out->path() + ": reading " + options.input + " failed: " + LastHostError());
                branch.ended = true;
                --open;
                continue;
            }
            any = any || got > 0;
            branch.out->Write(block.data(), got / frameBytes);
        }
        if (!any && open > 0 && ++emptyRounds > 1000) throw Failure(options.input + ": the split streams stalled");
        if (any) emptyRounds = 0;
        bar.Update(double(branches.front().out->stats().frames) / info.freq);
    }
    bar.Finish();
    for (Branch& branch : branches) branch.out->Commit();
    for (size_t i = 0; i < branches.size(); ++i) {
        const OutputFile& out = *branches[i].out;
        std::string levels = ReportLevels(out);
        if (!options.quiet) {
            std::string channels;
            for (int32_t ch : targets[i].map) {
                if (ch >= 0) channels += (channels.empty() ? "" : ",") + std::to_string(ch);
            }
            std::printf("%s: %.3f s, %s%s, %s; %s\n", out.path().c_str(),
                        double(out.stats().frames) / info.freq, ChannelCount(out.chans()).c_str(),
                        channels.empty() ? "" : (" (" + channels + ")").c_str(), out.Describe().c_str(),
                        levels.c_str());
        }
    }
    return 0;
}

}  // namespace

Command AddSplitCommand(CLI::App& program) {
    auto options = std::make_shared<SplitOptions>();
    CLI::App* app = program.add_subcommand("split", "Fan one input out to several files, each with its own channels");
    options->app = app;
    app->footer(
        "Form: orvamix split IN -o OUT [--map LIST] [-o OUT2 [--map LIST]]...\n\n"
        "The input is decoded once; every output reads it through its own split stream. --map lists the\n"
        "input channels (numbered from 0) that make the output before it, in order; without it an output\n"
        "gets every channel.\n\n"
        "Example: orvamix split stereo.wav -o left.wav --map 0 -o right.wav --map 1 -o swapped.wav --map 1,0");
    app->add_option("input", options->input, "Input audio file")->required()->type_name("IN");
    options->outputOpt = app->add_option("-o,--output", options->outputs, "An output file")
                             ->required()->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                             ->allow_extra_args(false)->type_name("OUT");
    options->mapOpt = app->add_option("--map", options->maps, "Channels of the output before it, e.g. 1,0")
                          ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                          ->allow_extra_args(false)->type_name("LIST");
    app->add_option("--format", options->format, "Output samples: s16, s24 or f32 (default: as the input)")
        ->check(CLI::IsMember({"s16", "s24", "f32"}))->type_name("FMT");
    app->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary");
    return {app, [options] { return RunSplit(*options); }};
}

}  // namespace tool
