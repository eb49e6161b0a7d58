// orvamix demo: renders a built-in piece made of synthesized sources at
// different rates and channel counts, with start delays, pans, a speed
// change and a fold-down, through the same decoding mixer as `mix`.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "commands.h"
#include "mixdown.h"

namespace tool {
namespace {

// Turns a table of four computed voices into one stereo file. RunDemo makes a Synth for each table
// entry and SynthSource wraps it in a decoding stream; reading the mix then makes the library call
// SynthProc, which runs the voice's generator frame by frame and moves the Synth's position on.
// The streams hold bare pointers to the Synths, so a Synth must stay at its address until its
// stream is gone. The output is committed after the render has succeeded, and the summary comes
// last.
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr uint32_t kDemoRate = 48000;
constexpr uint32_t kDemoChannels = 2;

// One synthesized voice: a sample for (time in seconds, channel, frame).
using Generator = float (*)(double t, uint32_t ch, uint64_t frame);

struct Voice {
    const char* name;
    uint32_t rate;
    uint32_t chans;
    double seconds;  // of the voice's own data
    Generator generate;
    InputSettings settings;
};

// Attack and release ramps so that no voice starts or stops with a click.
double Fade(double t, double length, double ramp) {
    // The nearer end decides: with length 7 and ramp 0.5, t = 0.25 gives 0.5, t = 3 gives 1 and t
    // = 6.9 gives 0.2. A time past the length goes negative and is clamped to silence.
    return std::clamp(std::min(t, length - t) / ramp, 0.0, 1.0);
}

float Drone(double t, uint32_t, uint64_t) {
    // Swings between 0.5 and 1.0. The tone below stays within 1.75, so 0.55 * 1.75 = 0.96 keeps
    // the voice under full scale even before its gain.
    double tremolo = 0.75 + 0.25 * std::sin(kTwoPi * 0.3 * t);
    double tone = std::sin(kTwoPi * 110.0 * t) + 0.5 * std::sin(kTwoPi * 165.0 * t) +
                  0.25 * std::sin(kTwoPi * 220.0 * t);
    return static_cast<float>(0.55 * tremolo * tone * Fade(t, 7.0, 0.5));
}

float Chords(double t, uint32_t ch, uint64_t) {
    static constexpr double kChords[4][3] = {
        {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
    constexpr double kChordSeconds = 1.375;
    // Four chords of 1.375 s fill the voice's 5.5 s. At t = 3.0 the quotient 2.18 gives chord 2
    // with local = 0.25; the cap at 3 keeps the index inside the table from 5.5 s on.
    int index = std::min(3, static_cast<int>(t / kChordSeconds));
    double local = t - index * kChordSeconds;
    double envelope = std::min(1.0, local / 0.05) * std::exp(-1.2 * local);
    double detune = ch == 0 ? 1.0 : 1.002;  // a little width between the two sides
    double sum = 0.0;
    for (double f : kChords[index]) sum += std::sin(kTwoPi * f * detune * local);
    return static_cast<float>(0.3 * envelope * sum * Fade(t, 5.5, 0.02));
}

float Bells(double t, uint32_t, uint64_t) {
    static constexpr double kNotes[] = {523.25, 587.33, 659.25, 783.99, 880.00, 783.99, 659.25, 587.33,
                                        523.25, 440.00};
    constexpr double kStep = 0.5;
    int index = std::min(9, static_cast<int>(t / kStep));
    double local = t - index * kStep;
    double f = kNotes[index];
    // The upper partials are not whole multiples of the note, which gives the metallic ring, and
    // they die away faster. The highest, 5.4 * 880 = 4752 Hz, stays far below half of the voice's
    // 32000 Hz rate.
    double ring = std::sin(kTwoPi * f * local) * std::exp(-3.0 * local) +
                  0.5 * std::sin(kTwoPi * 2.76 * f * local) * std::exp(-6.0 * local) +
                  0.25 * std::sin(kTwoPi * 5.4 * f * local) * std::exp(-10.0 * local);
    return static_cast<float>(0.5 * ring * std::min(1.0, local / 0.002));
}

// A click of decaying noise that walks round the four channels.
float Ticks(double t, uint32_t ch, uint64_t frame) {
    constexpr double kStep = 0.25;
    int index = static_cast<int>(t / kStep);
    if (static_cast<uint32_t>(index % 4) != ch) return 0.0f;
    double local = t - index * kStep;
    // The noise is hashed from the frame number alone, so no state is carried between calls and
    // each render gives the same samples. The + 1 keeps frame 0 from starting at 0, which the
    // steps below would leave at 0.
    uint64_t x = (frame + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    double noise = static_cast<double>(x & 0xFFFF) / 32768.0 - 1.0;
    return static_cast<float>(0.6 * noise * std::exp(-40.0 * local));
}

InputSettings Settings(double at, double gainDb, double pan, double speed, bool foldDown) {
    InputSettings s;
    s.at = at;
    s.gainDb = gainDb;
    s.pan = pan;
    s.speed = speed;
    s.foldDown = foldDown;
    return s;
}

// With the speed counted in, the voices end at 7.0, 6.0, 5.5 (1.5 + 5.0 / 1.25) and 6.5 s, so the
// drone sets the length. The seconds here must agree with the lengths written into the generators,
// or their ramps and note tables no longer fit the voice.
const Voice kVoices[] = {
    {"drone", 22050, 1, 7.0, Drone, Settings(0.0, -12.0, -0.5, 1.0, false)},
    {"chords", 44100, 2, 5.5, Chords, Settings(0.5, -14.0, 0.0, 1.0, false)},
    {"bells", 32000, 1, 5.0, Bells, Settings(1.5, -9.0, 0.6, 1.25, false)},
    {"ticks", 48000, 4, 4.0, Ticks, Settings(2.5, -10.0, 0.0, 1.0, true)},
};

// The state of one voice's stream: the stream procedure fills the mixer's
// requests from it until the voice's length is used up.
struct Synth {
    const Voice* voice;
    uint64_t frames;
    uint64_t position = 0;
};

uint32_t SynthProc(uint32_t, void* buffer, uint32_t length, void* user) {
    auto* synth = static_cast<Synth*>(user);
    const Voice& voice = *synth->voice;
    // length is in bytes; only whole frames are made, at most those left. position never passes
    // frames, so the unsigned subtraction cannot wrap.
    uint64_t frames = std::min<uint64_t>(length / (voice.chans * sizeof(float)), synth->frames - synth->position);
    auto* out = static_cast<float*>(buffer);
    for (uint64_t i = 0; i < frames; ++i) {
        uint64_t frame = synth->position + i;
        // Time comes from the frame index, not from a running sum, so rounding errors do not build
        // up and the block size does not change the sound.
        double t = static_cast<double>(frame) / voice.rate;
        for (uint32_t ch = 0; ch < voice.chans; ++ch) *out++ = voice.generate(t, ch, frame);
    }
    synth->position += frames;
    auto bytes = static_cast<uint32_t>(frames * voice.chans * sizeof(float));
    // The end flag goes out together with the last samples; a later call would give zero bytes,
    // flagged again.
    return synth->position == synth->frames ? bytes | HOST_PROC_ENDED : bytes;
}

MixSource SynthSource(Synth& synth) {
    const Voice& voice = *synth.voice;
    MixSource source;
    source.name = voice.name;
    source.channel = Channel(
        ORVA_StreamCreate(voice.rate, voice.chans, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, SynthProc, &synth));
    if (!source.channel.get()) throw Failure(std::string("demo voice ") + voice.name + ": " + LastHostError());
    source.info = ChannelInfo(source.channel.get(), voice.name);
    source.frames = synth.frames;
    source.settings = voice.settings;
    return source;
}

void PrintVoices() {
    std::printf("%-8s %9s %3s %8s %8s %8s %6s %6s\n", "source", "rate", "ch", "start", "length", "gain", "pan",
                "speed");
    for (const Voice& v : kVoices) {
        const InputSettings& s = v.settings;
        std::printf("%-8s %6u Hz %3u %6.2f s %6.2f s %+5.1f dB %+6.2f %6.2f%s\n", v.name, v.rate, v.chans, s.at,
                    v.seconds / s.speed, s.gainDb, s.pan, s.speed, s.foldDown ? "  folded down" : "");
    }
}

}  // namespace

int RunDemo(const std::string& path, bool quiet) {
    // Declared before sources and so destroyed after them, as the streams point to these. The
    // unique_ptr keeps every Synth in place while the vector grows.
    std::vector<std::unique_ptr<Synth>> synths;
    std::vector<MixSource> sources;
    for (const Voice& voice : kVoices) {
        synths.push_back(std::make_unique<Synth>(Synth{&voice, static_cast<uint64_t>(voice.seconds * voice.rate)}));
        sources.push_back(SynthSource(*synths.back()));
    }
    OutputSpec shape;
    shape.path = path;
    shape.rate = kDemoRate;
    shape.chans = kDemoChannels;
    shape.expectedFrames = static_cast<uint64_t>(ExpectedSeconds(sources) * kDemoRate);
    OutputFile out(shape);
    Mix mix(kDemoRate, kDemoChannels, true);
    for (MixSource& source : sources) mix.Attach(source);
    RenderReport report = RenderToFile(mix.handle(), kDemoRate, kDemoChannels, ExpectedSeconds(sources), out, !quiet);
    out.Commit();
    std::string levels = ReportLevels(out);
    if (!quiet) {
        PrintVoices();
        std::printf("%s: %.3f s, %u Hz, %s, %s; %s\n", out.name().c_str(), report.seconds, kDemoRate,
                    ChannelCount(kDemoChannels).c_str(), out.Describe().c_str(), levels.c_str());
        std::printf("rendered in %.3f s (%.0fx real time)\n", report.wallSeconds,
                    report.wallSeconds > 0.0 ? report.seconds / report.wallSeconds : 0.0);
    }
    return 0;
}

Command AddDemoCommand(CLI::App& program) {
    struct Options {
        std::string output = "demo.wav";
        bool quiet = false;
    };
    // Shared with the returned function: the parser writes into these fields after AddDemoCommand
    // has returned, and RunDemo gets them later still.
    auto options = std::make_shared<Options>();
    CLI::App* app = program.add_subcommand(
        "demo", "Render the built-in demo: synthesized sources at different rates and channel counts");
    app->footer("This is what orvamix does when run without arguments.\n\nExample: orvamix demo -o /tmp/demo.flac");
    app->add_option("-o,--output", options->output, "Output file (default demo.wav)")->type_name("OUT");
    app->add_flag("-q,--quiet", options->quiet, "No progress bar and no summary");
    return {app, [options] { return RunDemo(options->output, options->quiet); }};
}

}  // namespace tool
