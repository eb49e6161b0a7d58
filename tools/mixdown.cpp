#include "mixdown.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "orvamix.h"
#include "progress.h"

namespace tool {
namespace {

constexpr uint32_t kBlockFrames = 4096;
constexpr uint32_t kMaxOutputChannels = 8;
// Cycles in a row without data before a mix counts as stuck.
constexpr int kMaxEmptyCycles = 1000;

void SetAttribute(const MixSource& source, uint32_t attrib, double value, const char* option) {
    if (!ORVA_ChannelSetAttribute(source.channel.get(), attrib, static_cast<float>(value)))
        throw Failure(source.name + ": " + option + ": " + LastHostError());
}

uint32_t SourceFlags(const InputSettings& settings) {
    uint32_t flags = settings.fadeIn ? 0 : SRCF_NO_FADE_IN;
    if (settings.pair) flags |= SRCF_PAIR(settings.pair);
    if (settings.foldDown) flags |= SRCF_FOLD_DOWN;
    return flags;
}

}  // namespace

MixSource OpenMixSource(const InputEntry& entry) {
    MixSource source;
    source.name = entry.path;
    source.channel = OpenInputFile(entry.path);
    source.info = ChannelInfo(source.channel.get(), entry.path);
    source.frames = ORVA_ChannelGetLength(source.channel.get(), HOST_POS_FRAMES);
    if (source.frames == UINT64_MAX) source.frames = 0;
    source.settings = entry.settings;
    return source;
}

uint32_t DefaultRate(const std::vector<MixSource>& sources) { return sources.front().info.freq; }

uint32_t DefaultChannels(const std::vector<MixSource>& sources) {
    uint32_t chans = 1;
    for (const MixSource& source : sources) chans = std::max(chans, source.info.chans);
    return std::min(chans, kMaxOutputChannels);
}

Mix::Mix(uint32_t rate, uint32_t chans, bool decoding) : rate_(rate), chans_(chans) {
    uint32_t flags = HOST_FLAG_FLOAT | MIXF_AUTO_END | (decoding ? HOST_FLAG_DECODING : 0);
    mixer_ = Channel(ORVA_Mixer_StreamCreate(rate, chans, flags));
    if (!mixer_.get()) throw Failure("cannot create the mixer: " + LastHostError());
}

void Mix::Attach(MixSource& source) {
    const InputSettings& s = source.settings;
    double rate = source.info.freq * s.speed;
    if (rate < 100.0 || rate > 1000000.0)
        throw Failure(source.name + ": --speed: the rate would be " + std::to_string(std::lround(rate)) +
                      " Hz (100 to 1000000)");
    SetAttribute(source, HOST_ATTR_RATE, rate, "--speed");
    SetAttribute(source, HOST_ATTR_VOLUME, std::pow(10.0, s.gainDb / 20.0), "--gain");
    SetAttribute(source, HOST_ATTR_PANNING, s.pan, "--pan");
    SetAttribute(source, HOST_ATTR_RESAMPLE_QUALITY, s.quality, "--quality");

    uint64_t frameBytes = uint64_t{chans_} * sizeof(float);
    uint64_t startFrames = static_cast<uint64_t>(std::llround(s.at * rate_));
    uint64_t lengthFrames = s.length > 0.0 ? std::max<uint64_t>(1, std::llround(s.length * rate_)) : 0;
    if (!ORVA_Mixer_StreamAddChannelEx(mixer_.get(), source.channel.get(), SourceFlags(s), startFrames * frameBytes,
                                       lengthFrames * frameBytes))
        throw Failure(source.name + ": cannot mix: " + LastHostError());

    double playSeconds = source.frames / rate;
    if (s.length > 0.0) playSeconds = std::min(playSeconds, s.length);
    expectedSeconds_ = std::max(expectedSeconds_, s.at + playSeconds);
}

RenderReport RenderToFile(const Mix& mix, OutputFile& out, bool progress) {
    auto started = std::chrono::steady_clock::now();
    Progress bar(progress, mix.ExpectedSeconds());
    uint32_t frameBytes = mix.chans() * sizeof(float);
    std::vector<float> block(size_t{kBlockFrames} * mix.chans());
    int emptyCycles = 0;
    for (;;) {
        if (gInterrupted) throw Failure(out.path() + ": interrupted");
        uint32_t got = ORVA_ChannelGetData(mix.handle(), block.data(), kBlockFrames * frameBytes);
        if (got == UINT32_MAX) {
            if (ORVA_ErrorGetCode() == HOST_ERR_ENDED) break;
            throw Failure("mixing failed: " + LastHostError());
        }
        if (got == 0) {
            if (++emptyCycles > kMaxEmptyCycles) throw Failure("mixing failed: the mixer stopped producing data");
            continue;
        }
        emptyCycles = 0;
        out.Write(block.data(), got / frameBytes);
        bar.Update(static_cast<double>(out.stats().frames) / mix.rate());
    }
    bar.Finish();
    RenderReport report;
    report.seconds = static_cast<double>(out.stats().frames) / mix.rate();
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace tool
