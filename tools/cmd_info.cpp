// orvamix info FILE...: format, rate, channels, length and peak level.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "input_facts.h"
#include "tool.h"

namespace tool {
namespace {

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
    std::fflush(stdout);
}

}  // namespace

Command AddInfoCommand(CLI::App& program) {
    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App* app = program.add_subcommand("info", "Show the format, rate, channels, length and peak level of files");
    app->add_option("files", *files, "Audio files")->required()->type_name("FILE");
    return {app, [files] {
                // Every file is shown; a bad one is reported and the status says so.
                int status = 0;
                for (const std::string& path : *files) {
                    try {
                        PrintInfo(path);
                    } catch (const Failure& failure) {
                        std::fprintf(stderr, "orvamix: %s\n", failure.what());
                        status = 1;
                    }
                }
                return status;
            }};
}

}  // namespace tool
