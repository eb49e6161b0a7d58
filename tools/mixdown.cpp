#include "mixdown.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <tuple>

#include "automation.h"
#include "orvamix.h"
#include "progress.h"

namespace tool {
namespace {

constexpr uint32_t kBlockFrames = 4096;
constexpr uint32_t kMaxOutputChannels = 8;
// Cycles in a row without data before a mix counts as stuck.
constexpr int kMaxEmptyCycles = 1000;

// The option is only named in the error message, so that a refused value points the user at the
// switch it came from.
void SetAttribute(uint32_t channel, const std::string& what, uint32_t attrib, double value, const char* option) {
    if (!ORVA_ChannelSetAttribute(channel, attrib, static_cast<float>(value)))
        throw Failure(what + ": " + option + ": " + LastHostError());
}

// The channels a source feeds: its speaker pair, or every output channel.
uint32_t DestinationChannels(const InputSettings& settings, uint32_t outChans) {
    return settings.pair ? 2 : outChans;
}

// The mixer's own fade-in (5 ms from silence at the start) only where the
// volume envelope starts at silence too: there it is part of the fade.
uint32_t SourceFlags(const InputSettings& settings, const EnvelopeSet& envelopes) {
    // Without the fade-in flag a source that starts at full level keeps its first samples
    // untouched.
    uint32_t flags = envelopes.startsSilent ? 0 : SRCF_NO_FADE_IN;
    if (settings.pair) flags |= SRCF_PAIR(settings.pair);
    if (!settings.dropChannels) flags |= SRCF_FOLD_DOWN;
    return flags;
}

// The rate in Hz at which the source's own frames are consumed: a 44100 Hz file at speed 1.5 plays
// at 66150 Hz.
double EffectiveRate(const MixSource& source) { return source.info.freq * source.settings.speed; }

// Where a source goes in a mixer of mixerRate Hz: startFrames and
// lengthFrames of that mixer's frames (length 0: to its end); rate is the
// source's playing rate.
struct Placement {
    uint64_t startFrames = 0;
    uint64_t lengthFrames = 0;
    double rate = 0.0;
};

// 0 means no limit to the mixer, so a limit that rounds to nothing must become 1 frame: 0.00001 s
// at 44100 Hz is 0.441 frames, which rounds to 0 and would otherwise play the whole source.
uint64_t LengthFrames(const InputSettings& settings, uint32_t rate) {
    return settings.length > 0.0 ? std::max<uint64_t>(1, std::llround(settings.length * rate)) : 0;
}


// Applies the source's settings to channel (the source or its stand-in) and
// attaches it to mixer.
void AttachPlaced(uint32_t mixer, uint32_t mixerChans, uint32_t channel, const MixSource& source,
                  const Placement& placed, uint32_t extraFlags) {
    const InputSettings& s = source.settings;
    // Both ends of the range are accepted. An 8000 Hz input at speed 0.01 would play at 80 Hz and
    // is refused here, with the option named, before anything is set on the channel.
    if (placed.rate < 100.0 || placed.rate > 1000000.0)
        throw Failure(source.name + ": --speed: the rate would be " + std::to_string(std::lround(placed.rate)) +
                      " Hz (100 to 1000000)");
    // Envelopes and lengths count frames of the mixer attached to, which for a shared sub-mixer is
    // the sources' rate and not the output's.
    uint32_t mixerRate = ChannelInfo(mixer, "the mixer").freq;
    uint64_t playFrames = placed.lengthFrames ? placed.lengthFrames : PlayFrames(source, mixerRate);
    // The gain reaches the envelopes as a linear factor: -20 dB gives 0.1.
    EnvelopeSet envelopes =
        BuildEnvelopes(s, std::pow(10.0, s.gainDb / 20.0), playFrames, mixerRate, mixerChans, VolumeCurveOn());
    // A fade-out ends the input: where its speed automation makes the end
    // fall between the straight line and the mixer's steps, no tail is left.
    uint64_t lengthFrames = placed.lengthFrames ? placed.lengthFrames : s.fadeOut > 0.0 ? playFrames : 0;
    SetAttribute(channel, source.name, HOST_ATTR_RATE, placed.rate, "--speed");
    SetAttribute(channel, source.name, HOST_ATTR_VOLUME, envelopes.volumeAttribute, "--gain");
    SetAttribute(channel, source.name, HOST_ATTR_PANNING, s.pan, "--pan");
    SetAttribute(channel, source.name, HOST_ATTR_RESAMPLE_QUALITY, s.quality, "--quality");
    // The mixer takes start and length as bytes of its own float output, so the frame size follows
    // the mixer's channel count, not the source's: 8 bytes for stereo.
    uint64_t frameBytes = uint64_t{mixerChans} * sizeof(float);
    if (!ORVA_Mixer_StreamAddChannelEx(mixer, channel, SourceFlags(s, envelopes) | extraFlags,
                                       placed.startFrames * frameBytes, lengthFrames * frameBytes))
        throw Failure(source.name + ": cannot mix: " + LastHostError());
    SetEnvelopes(channel, envelopes, source.name);
}

// Attaches a mixer's stand-in to another of the same format as it is.
void AttachWhole(uint32_t mixer, uint32_t channel, const std::string& what) {
    if (!ORVA_Mixer_StreamAddChannelEx(mixer, channel, SRCF_NO_FADE_IN, 0, 0))
        throw Failure(what + ": cannot mix: " + LastHostError());
}

// --from: the source channel is read from that frame on, and its frames
// are those that remain.
void SeekSource(MixSource& source) {
    // The position is in frames of the file, so speed plays no part: --from 2 on a 44100 Hz input
    // starts at frame 88200.
    uint64_t frame = static_cast<uint64_t>(std::llround(source.settings.from * source.info.freq));
    // At least one frame must remain. A source of unknown length (frames 0) passes this check, and
    // the seek itself decides.
    if (source.frames && frame >= source.frames)
        throw UsageError(source.name + ": --from " + FormatSeconds(source.settings.from) + ": the input is only " +
                         FormatSeconds(static_cast<double>(source.frames) / source.info.freq) + " long");
    if (!ORVA_ChannelSetPosition(source.channel.get(), frame, HOST_POS_FRAMES))
        throw Failure(source.name + ": --from: " + LastHostError());
    if (source.frames) source.frames -= frame;
}

}  // namespace

MixSource OpenMixSource(const InputEntry& entry) {
    MixSource source;
    source.path = entry.path;
    source.name = InputName(entry.path);
    source.channel = OpenInputFile(entry.path);
    source.info = ChannelInfo(source.channel.get(), source.name);
    source.frames = ORVA_ChannelGetLength(source.channel.get(), HOST_POS_FRAMES);
    // UINT64_MAX is the failed length query. It is stored as 0, which the rest of this code reads
    // as "length unknown".
    if (source.frames == UINT64_MAX) source.frames = 0;
    source.settings = entry.settings;
    // Seeking changes source.frames to what remains, so it has to come after the length has been
    // read.
    if (entry.settings.from > 0.0) SeekSource(source);
    source.facts = ReadInputFacts(entry.path);
    if (source.facts.framesMissing > 0) {
        std::fprintf(stderr, "orvamix: warning: %s: %llu frames missing: the file ends before the length its header "
                             "declares; mixed as far as it goes\n",
                     source.name.c_str(), static_cast<unsigned long long>(source.facts.framesMissing));
    }
    return source;
}

void CheckSettings(const MixSource& source) {
    const InputSettings& s = source.settings;
    if ((s.pan != 0.0 || !s.panEnv.empty()) && source.info.chans > 2)
        throw UsageError(source.name + ": --pan and --pan-env work on mono and stereo inputs, not on " +
                         ChannelCount(source.info.chans) + " (use --pair to place it)");
}

std::string ChannelNote(const MixSource& source, uint32_t outChans) {
    uint32_t dest = DestinationChannels(source.settings, outChans);
    // A source no wider than its destination needs no note. With --pair the destination is 2
    // channels, so a 6-channel input is noted even in an 8-channel mix.
    if (source.info.chans <= dest) return {};
    if (source.settings.dropChannels)
        return ChannelCount(source.info.chans) + ", only the first " + std::to_string(dest) + " kept (--drop-channels)";
    return ChannelCount(source.info.chans) + " folded down to " + std::to_string(dest);
}

uint64_t PlayFrames(const MixSource& source, uint32_t rate) {
    // A length limit decides alone, so the answer is known even when the source's length is not.
    if (uint64_t limit = LengthFrames(source.settings, rate)) return limit;
    if (!source.frames) return 0;
    // At least 1, because 0 is reserved for an unknown length.
    return std::max<uint64_t>(1, PlayedFrames(source.frames, EffectiveRate(source), source.settings, rate));
}

void ChooseVolumeCurve(const std::vector<MixSource>& sources) {
    // The first source of each kind is kept so that the error can name both. A source with linear
    // shape but no fade counts as neither and never conflicts.
    const MixSource* logFade = nullptr;
    const MixSource* linearFade = nullptr;
    for (const MixSource& source : sources) {
        const InputSettings& s = source.settings;
        if (s.fadeLog && !logFade) logFade = &source;
        if (!s.fadeLog && (s.fadeIn > 0.0 || s.fadeOut > 0.0) && !linearFade) linearFade = &source;
    }
    if (logFade && linearFade)
        throw UsageError(linearFade->name + ": linear fades in a mix with log fades (" + logFade->name +
                         "): the volume curve is the whole mix's; give --fade-shape before the first input");
    // Written in both cases, so a curve left on by an earlier mix in the process is turned off
    // again.
    ORVA_SetConfig(HOST_CONFIG_VOL_CURVE, logFade ? 1 : 0);
}

// Needs at least one source: front() of an empty vector is undefined.
uint32_t DefaultRate(const std::vector<MixSource>& sources) { return sources.front().info.freq; }

uint32_t DefaultChannels(const std::vector<MixSource>& sources) {
    uint32_t chans = 1;
    for (const MixSource& source : sources) chans = std::max(chans, source.info.chans);
    return std::min(chans, kMaxOutputChannels);
}

double ExpectedSeconds(const std::vector<MixSource>& sources) {
    double seconds = 0.0;
    // In microsecond frames: close enough for a progress bar and a header.
    constexpr uint32_t kRate = 1000000;
    for (const MixSource& source : sources) {
        double play = static_cast<double>(PlayedFrames(source.frames, EffectiveRate(source), source.settings, kRate)) / kRate;
        // A limit longer than the source adds nothing here: an input that plays 30 s with a length
        // of 60 s, starting at 10 s, ends at 40 s.
        if (source.settings.length > 0.0) play = std::min(play, source.settings.length);
        seconds = std::max(seconds, source.settings.at + play);
    }
    return seconds;
}

Mix::Mix(uint32_t rate, uint32_t chans, bool decoding, bool tap) : rate_(rate), chans_(chans), tap_(tap) {
    uint32_t flags = HOST_FLAG_FLOAT | MIXF_AUTO_END | (decoding ? HOST_FLAG_DECODING : 0);
    mixer_ = Channel(ORVA_Mixer_StreamCreate(rate, chans, flags));
    if (!mixer_.get()) throw Failure("cannot create the mixer: " + LastHostError());
}

void Mix::Attach(MixSource& source) {
    const InputSettings& s = source.settings;
    // One mixer at the output's rate takes the source directly, so start and length are both
    // counted in output frames.
    Placement placed{static_cast<uint64_t>(std::llround(s.at * rate_)), LengthFrames(s, rate_), EffectiveRate(source)};
    AttachPlaced(mixer_.get(), chans_, source.channel.get(), source, placed, tap_ ? SRCF_TAP : 0);
}

RenderGraph::RenderGraph(std::vector<MixSource>& sources, uint32_t rate, uint32_t chans, const RenderOptions& options)
    : rate_(rate), chans_(chans) {
    uint32_t tap = options.tap ? SRCF_TAP : 0;
    mixer_ = NewMixer(rate);
    // Qualified because the member function of the same name would hide the free one.
    expectedSeconds_ = tool::ExpectedSeconds(sources);

    // Sources of one rate and quality whose starts are whole frames apart
    // at that rate share a sub-mixer; it starts where the first of them does.
    using GroupKey = std::tuple<uint32_t, int, uint64_t>;  // rate, quality, start modulo the frame grid
    // Filled in over three passes: the first finds the earliest start and the member count, the
    // second dissolves groups of one, and the third makes the sub-mixer when it meets the first
    // member.
    struct Group {
        uint64_t firstStart = UINT64_MAX;  // output frames
        uint32_t subMixer = 0;             // once made
        size_t members = 0;
    };
    std::map<GroupKey, Group> groups;
    std::vector<GroupKey> keys(sources.size());
    std::vector<bool> grouped(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const MixSource& source = sources[i];
        uint32_t freq = source.info.freq;
        // A source with envelopes is resampled on its own (or mixed directly
        // at the output's rate): its node positions count output frames.
        if (options.resampleEach || source.settings.speed != 1.0 || freq == rate || HasEnvelopes(source.settings))
            continue;
        // For 44100 Hz into 48000 Hz the common divisor is 300, so the grid is 160 output frames,
        // in which exactly 147 source frames pass.
        uint64_t grid = rate / std::gcd(rate, freq);  // output frames between frames of both rates
        uint64_t start = static_cast<uint64_t>(std::llround(source.settings.at * rate));
        // Starts with equal remainders lie whole grid steps apart. On a grid of 160, starts 24000
        // and 48000 both leave 0 and can share a sub-mixer, while 24100 leaves 100 and cannot.
        keys[i] = {freq, source.settings.quality, start % grid};
        grouped[i] = true;
        Group& group = groups[keys[i]];
        group.firstStart = std::min(group.firstStart, start);
        ++group.members;
    }
    // A sub-mixer of one source would only copy it: that source is
    // resampled on its own.
    for (size_t i = 0; i < sources.size(); ++i) {
        // Cleared in a pass of its own, because the member counts are final only once all sources
        // have been seen.
        if (grouped[i] && groups[keys[i]].members == 1) grouped[i] = false;
    }

    for (size_t i = 0; i < sources.size(); ++i) {
        MixSource& source = sources[i];
        const InputSettings& s = source.settings;
        uint32_t standIn = readAhead_.Add(source.channel.get(), source.name);
        uint64_t start = static_cast<uint64_t>(std::llround(s.at * rate));
        // The effective rate is compared, so a 24000 Hz source at speed 2 also goes straight into
        // a 48000 Hz mix.
        if (EffectiveRate(source) == rate) {
            AttachPlaced(mixer_.get(), chans, standIn, source, {start, LengthFrames(s, rate), double(rate)}, tap);
            attached_.push_back({standIn, mixer_.get(), 0.0});
        } else if (!grouped[i]) {
            // The source gets its start and length inside its own output-rate mixer, which
            // therefore begins at output frame 0 and is attached whole, with offset 0.
            mixers_.push_back(NewMixer(rate));
            AttachPlaced(mixers_.back().get(), chans, standIn, source, {start, LengthFrames(s, rate), EffectiveRate(source)},
                         tap);
            attached_.push_back({standIn, mixers_.back().get(), 0.0});
            uint32_t lane = readAhead_.Add(mixers_.back().get(), source.name + " (resampled)");
            AttachWhole(mixer_.get(), lane, source.name);
        } else {
            uint32_t freq = source.info.freq;
            Group& group = groups[keys[i]];
            // The first member in input order makes the sub-mixer, even when another one starts
            // earlier. That works because firstStart already holds the group's minimum.
            if (!group.subMixer) {
                mixers_.push_back(NewMixer(freq));
                // The handle is taken before Resampled, which appends another mixer, so back()
                // would then be a different one.
                group.subMixer = mixers_.back().get();
                std::string what = "the " + std::to_string(freq) + " Hz sub-mix";
                uint32_t lane = Resampled(group.subMixer, what, freq, s.quality, group.firstStart);
                AttachWhole(mixer_.get(), lane, what);
            }
            // Whole output grid steps from the sub-mixer's start are whole
            // frames of the source's rate.
            uint64_t grid = rate / std::gcd(rate, freq);
            // The division is exact, since group members share their remainder. With 44100 Hz into
            // 48000 Hz, a start of 48000 in a group that begins at 24000 gives 24000 / 160 * 147 =
            // 22050 frames, half a second at the source's rate.
            uint64_t offset = (start - group.firstStart) / grid * (freq / std::gcd(rate, freq));
            AttachPlaced(group.subMixer, chans, standIn, source, {offset, LengthFrames(s, freq), double(freq)}, tap);
            // Frame 0 of a sub-mixer is heard where the group starts: firstStart 96000 at 48000 Hz
            // is an offset of 2 seconds.
            attached_.push_back({standIn, group.subMixer, double(group.firstStart) / rate});
        }
    }
    size_t feeds = sources.size() + mixers_.size();
    // Capped by the number of sources and mixers, since threads beyond that would find nothing to
    // read. With one job the count is 0.
    workers_ = options.jobs > 1 ? static_cast<unsigned>(std::min<size_t>(options.jobs, feeds)) : 0;
}

// The members are destroyed after this body, the mixers before readAhead_. The workers have to
// stop first, or they could still be reading a mixer while it is freed.
RenderGraph::~RenderGraph() { readAhead_.Stop(); }

// Sub-mixers have the output's channel count, so pairs and fold-downs are settled where a source
// is attached and later stages pass the channels on as they are.
Channel RenderGraph::NewMixer(uint32_t rate) const {
    Channel mixer(ORVA_Mixer_StreamCreate(rate, chans_, HOST_FLAG_FLOAT | MIXF_AUTO_END | HOST_FLAG_DECODING));
    if (!mixer.get()) throw Failure("cannot create a mixer: " + LastHostError());
    return mixer;
}

uint32_t RenderGraph::Resampled(uint32_t channel, const std::string& what, uint32_t fromRate, int quality,
                                uint64_t startFrames) {
    // This mixer runs at the output's rate and the sub-mixer is its input, so the rate conversion
    // happens once for the whole group.
    mixers_.push_back(NewMixer(rate_));
    uint32_t mixer = mixers_.back().get();
    SetAttribute(channel, what, HOST_ATTR_RATE, fromRate, "--rate");
    SetAttribute(channel, what, HOST_ATTR_RESAMPLE_QUALITY, quality, "--quality");
    uint64_t frameBytes = uint64_t{chans_} * sizeof(float);
    if (!ORVA_Mixer_StreamAddChannelEx(mixer, channel, SRCF_NO_FADE_IN, startFrames * frameBytes, 0))
        throw Failure(what + ": cannot mix: " + LastHostError());
    return readAhead_.Add(mixer, what + " (resampled)");
}

void RenderGraph::Start() { readAhead_.Start(workers_); }

namespace {

// Reads a decoding mixer to its end, handing every block to sink.
RenderReport Render(uint32_t mixer, uint32_t rate, uint32_t chans, double expectedSeconds, const std::string& what,
                    bool progress, const std::function<void(const float*, uint32_t)>& sink) {
    auto started = std::chrono::steady_clock::now();
    Progress bar(progress, expectedSeconds);
    uint32_t frameBytes = chans * sizeof(float);
    std::vector<float> block(size_t{kBlockFrames} * chans);
    uint64_t frames = 0;
    int emptyCycles = 0;
    for (;;) {
        CheckInterrupted(what);
        uint32_t got = ORVA_ChannelGetData(mixer, block.data(), kBlockFrames * frameBytes);
        // UINT32_MAX covers both the normal end and real errors, and only the error code tells
        // them apart.
        if (got == UINT32_MAX) {
            if (ORVA_ErrorGetCode() == HOST_ERR_ENDED) break;
            throw Failure("mixing failed: " + LastHostError());
        }
        if (got == 0) {
            // The count starts again with any block that holds data. The 1001st empty read in a
            // row fails instead of looping forever.
            if (++emptyCycles > kMaxEmptyCycles) throw Failure("mixing failed: the mixer stopped producing data");
            continue;
        }
        emptyCycles = 0;
        sink(block.data(), got / frameBytes);
        frames += got / frameBytes;
        bar.Update(static_cast<double>(frames) / rate);
    }
    // Checked once more after the loop, so an interrupt during the last block does not pass for a
    // complete render.
    CheckInterrupted(what);
    bar.Finish();
    RenderReport report;
    // Counted from the frames delivered, not from the estimate, so inputs with wrong or unknown
    // lengths still give the true duration.
    report.seconds = static_cast<double>(frames) / rate;
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

}  // namespace

RenderReport RenderToFile(uint32_t mixer, uint32_t rate, uint32_t chans, double expectedSeconds, OutputFile& out,
                          bool progress, const BlockWatcher& watch) {
    return Render(mixer, rate, chans, expectedSeconds, out.name(), progress,
                  [&out, &watch](const float* samples, uint32_t frames) {
                      // Written first: if Write throws, the watcher never sees the block.
                      // Capturing by reference works because Render calls the sink before it
                      // returns.
                      out.Write(samples, frames);
                      if (watch) watch(samples, frames);
                  });
}

double MeasurePeak(uint32_t mixer, uint32_t rate, uint32_t chans, double expectedSeconds, bool progress) {
    float peak = 0.0f;
    Render(mixer, rate, chans, expectedSeconds, "the mix", progress, [&peak, chans](const float* samples, uint32_t frames) {
        // Interleaved samples are scanned across all channels. This uses up the mixer, which
        // stands at its end afterwards.
        for (size_t i = 0; i < size_t{frames} * chans; ++i) peak = std::max(peak, std::fabs(samples[i]));
    });
    return peak;
}

}  // namespace tool
