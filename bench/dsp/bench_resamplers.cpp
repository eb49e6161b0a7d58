// The resampler against its peers, in one run, settings interleaved: each
// round converts the same 10 s stereo float signal once with every setting
// and the best round counts. For every setting: output frames per second
// (one core), the SNR of a resampled 1 kHz sine against the sine at the
// output rate (fitted for gain and phase, so that delay does not count), the
// response at 18 and 20 kHz, and for 48000 -> 44100 the alias a 23 kHz tone
// leaves at 21.1 kHz. Prints one table, then the goal: against every peer
// setting, our fastest filter length of at least its SNR is faster.
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>
#include <zita-resampler/resampler.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_source.h"

namespace {

using Signal = std::vector<float>;  // interleaved stereo
using Convert = std::function<Signal(const Signal&, uint32_t from, uint32_t to)>;

// One line of the table. convert takes a whole signal and returns the whole output, so any setup
// inside it is part of the measured time. ours separates the candidates for the goal from the
// peers they are compared with.
struct Setting {
    std::string name;
    bool ours;
    Convert convert;
};

// Puts the same sine of amplitude 0.5 in both channels. The phase is computed from the frame index
// in double precision rather than summed up step by step, so no rounding error builds up over a
// long tone.
Signal Tone(double hz, uint32_t rate, double seconds)
{
    const size_t frames = size_t(rate * seconds);
    Signal s(frames * 2);
    for (size_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

// Gain (relative to 0.5) and SNR in dB of channel 0 against the sine of hz
// at rate fitted by least squares; a tenth of the signal at each end is
// left out (filter run-in and run-out).
struct Fit {
    // gainDb is 0 for a fitted amplitude of 0.5 and about -6 for 0.25.
    double gainDb, snrDb;
};
// Models the output as a * sin + b * cos. Any gain and phase shift of the tone can be written that
// way, so a delayed output still fits fully. The first pass collects the sums for the fit, the
// second splits the power into the fitted tone and the rest.
Fit FitSine(const Signal& out, double hz, uint32_t rate)
{
    // For 480000 frames, 48000 are left out at each end and frames 48000 to 431999 are used. The
    // loops test i + skip < frames, which avoids an unsigned subtraction.
    const size_t frames = out.size() / 2, skip = frames / 10;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = skip; i + skip < frames; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate, s = std::sin(w), c = std::cos(w), y = out[2 * i];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    // Cramer's rule for the two normal equations a * ss + b * sc = ys and a * sc + b * cc = yc.
    const double det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double signal = 0, noise = 0;
    for (size_t i = skip; i + skip < frames; ++i) {
        const double w = 2 * M_PI * hz * double(i) / rate, fit = a * std::sin(w) + b * std::cos(w);
        // Whatever the fitted sine does not explain counts as noise: distortion, images and
        // rounding alike.
        signal += fit * fit, noise += (out[2 * i] - fit) * (out[2 * i] - fit);
    }
    // The gain is a ratio of amplitudes, hence the factor 20; the SNR is a ratio of summed
    // squares, hence 10.
    return {20 * std::log10(std::sqrt(a * a + b * b) / 0.5), 10 * std::log10(signal / noise)};
}

// Builds a new source record for each call, so no filter history carries over from one conversion
// to the next.
Signal Ours(uint32_t taps, const Signal& in, uint32_t from, uint32_t to)
{
    SourceRecord s(2, taps, 2, to, CurrentKernelVariant(), from);
    return ResampleThroughBlocks(s, in, 1024);
}

Signal Soxr(unsigned long recipe, const Signal& in, uint32_t from, uint32_t to)
{
    const soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    soxr_t r = soxr_create(from, to, 2, &error, &io, &q, nullptr);
    // Room for the expected output plus 64 spare frames: 441000 frames from 44100 to 48000 Hz give
    // 480000 + 64. The vector is cut to the real length at the end.
    Signal out(size_t(double(in.size() / 2) * to / from + 64) * 2);
    size_t done = 0, made = 0, flushed = 0;
    soxr_process(r, in.data(), in.size() / 2, &done, out.data(), out.size() / 2, &made);
    // A null input tells soxr that the signal has ended, and it then hands out the frames its
    // filter still holds. They go right behind the first made frames; without this call the tail
    // would be missing.
    soxr_process(r, nullptr, 0, nullptr, out.data() + made * 2, out.size() / 2 - made, &flushed);
    soxr_delete(r);
    out.resize((made + flushed) * 2);
    return out;
}

Signal Libsamplerate(int type, const Signal& in, uint32_t from, uint32_t to)
{
    Signal out(size_t(double(in.size() / 2) * to / from + 64) * 2);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = long(in.size() / 2);
    d.data_out = out.data();
    d.output_frames = long(out.size() / 2);
    // libsamplerate wants output rate over input rate, about 1.088 for 44100 to 48000.
    d.src_ratio = double(to) / from;
    src_simple(&d, type, 2);
    out.resize(size_t(d.output_frames_gen) * 2);
    return out;
}

Signal Speex(int quality, const Signal& in, uint32_t from, uint32_t to)
{
    int error = 0;
    SpeexResamplerState* r = speex_resampler_init(2, from, to, quality, &error);
    // Drops the zeros that the filter delay would put in front of the output; it has to come
    // before the first process call.
    speex_resampler_skip_zeros(r);
    Signal out(size_t(double(in.size() / 2) * to / from + 64) * 2);
    // Lengths are in frames per channel. The call overwrites both: inLen with the frames consumed,
    // outLen with the frames written, which then sets the size of the result.
    spx_uint32_t inLen = spx_uint32_t(in.size() / 2), outLen = spx_uint32_t(out.size() / 2);
    speex_resampler_process_interleaved_float(r, in.data(), &inLen, out.data(), &outLen);
    speex_resampler_destroy(r);
    out.resize(size_t(outLen) * 2);
    return out;
}

// Runs process() twice on one resampler: first over silence with the output thrown away, then over
// the real signal. The counts and pointers are members that process() advances, so they must all
// be set again between the two runs.
Signal Zita(unsigned hlen, const Signal& in, uint32_t from, uint32_t to)
{
    Resampler r;
    r.setup(from, to, 2, hlen);
    r.inp_count = r.inpsize() / 2 - 1;  // prime with silence: output starts on the first input frame
    r.inp_data = nullptr;
    // Set far larger than needed, so that the priming run stops because its input is used up. The
    // null output pointer discards what it makes.
    r.out_count = 1u << 20;
    r.out_data = nullptr;
    r.process();
    Signal out(size_t(double(in.size() / 2) * to / from + 64) * 2);
    r.inp_count = unsigned(in.size() / 2);
    r.inp_data = const_cast<float*>(in.data());
    r.out_count = unsigned(out.size() / 2);
    r.out_data = out.data();
    r.process();
    // process() counts out_count down as it writes, so what is left is the unused room.
    out.resize(out.size() - size_t(r.out_count) * 2);
    return out;
}

// The order here is the order of the printed lines, and Table matches its rows to the settings by
// index. The lambdas capture their parameter by value because they outlive the loop that makes
// them.
std::vector<Setting> Settings()
{
    std::vector<Setting> s;
    for (uint32_t taps : {4, 8, 16, 32, 64, 128, 256})
        s.push_back({"orvamix " + std::to_string(taps) + " taps", true,
                     [taps](const Signal& in, uint32_t f, uint32_t t) { return Ours(taps, in, f, t); }});
    const std::pair<const char*, unsigned long> soxr[] = {
        {"QQ", SOXR_QQ}, {"LQ", SOXR_LQ}, {"MQ", SOXR_MQ}, {"HQ", SOXR_HQ}, {"VHQ", SOXR_VHQ}};
    for (auto [name, recipe] : soxr)
        s.push_back({std::string("libsoxr ") + name, false,
                     [recipe](const Signal& in, uint32_t f, uint32_t t) { return Soxr(recipe, in, f, t); }});
    const std::pair<const char*, int> lsr[] = {{"sinc best", SRC_SINC_BEST_QUALITY},
                                               {"sinc medium", SRC_SINC_MEDIUM_QUALITY},
                                               {"sinc fastest", SRC_SINC_FASTEST},
                                               {"linear", SRC_LINEAR}};
    for (auto [name, type] : lsr)
        s.push_back({std::string("libsamplerate ") + name, false,
                     [type](const Signal& in, uint32_t f, uint32_t t) { return Libsamplerate(type, in, f, t); }});
    for (int q = 0; q <= 10; ++q)
        s.push_back({"libspeexdsp " + std::to_string(q), false,
                     [q](const Signal& in, uint32_t f, uint32_t t) { return Speex(q, in, f, t); }});
    for (unsigned h : {16u, 32u, 48u, 64u, 96u})
        s.push_back({"zita-resampler " + std::to_string(h), false,
                     [h](const Signal& in, uint32_t f, uint32_t t) { return Zita(h, in, f, t); }});
    return s;
}

struct Row {
    // An alias of NAN means not measured and is printed as a dash.
    double framesPerSecond = 0, snr = 0, at18 = 0, at20 = 0, alias = NAN;
};

void Table(uint32_t from, uint32_t to, int rounds)
{
    const std::vector<Setting> settings = Settings();
    std::vector<Row> rows(settings.size());
    const Signal signal = Tone(1000, from, 10.0);
    // Settings form the inner loop, so a slow change in the machine's speed touches all of them
    // alike instead of the one running at that moment. The best round is kept because disturbances
    // mostly make a run slower.
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < settings.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const Signal out = settings[i].convert(signal, from, to);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rows[i].framesPerSecond = std::max(rows[i].framesPerSecond, double(out.size() / 2) / seconds);
            // Each round converts the same signal, so the SNR is taken once, and outside the timed
            // stretch.
            if (round == 0) rows[i].snr = FitSine(out, 1000, to).snrDb;
        }
    // The responses use separate tones of one second and are not timed.
    for (size_t i = 0; i < settings.size(); ++i) {
        rows[i].at18 = FitSine(settings[i].convert(Tone(18000, from, 1.0), from, to), 18000, to).gainDb;
        rows[i].at20 = FitSine(settings[i].convert(Tone(20000, from, 1.0), from, to), 20000, to).gainDb;
        // True for 44100, where 23 kHz lies above half the output rate and folds to 21100 Hz. At
        // 48000 the tone is below half the rate and leaves no such alias.
        if (to < 2 * 23000)  // a 23 kHz tone folds to to - 23000 Hz
            rows[i].alias = FitSine(settings[i].convert(Tone(23000, from, 1.0), from, to), double(to) - 23000, to).gainDb;
    }
    std::printf("\n%u -> %u Hz, stereo float, %d interleaved rounds (best), kernels: %s\n", from, to, rounds,
                CurrentKernelVariant().name);
    std::printf("%-26s %10s %8s %8s %8s %9s   %s\n", "setting", "Mframes/s", "SNR dB", "18k dB", "20k dB",
                "alias dB", "goal: our fastest length with at least this SNR is faster");
    for (size_t i = 0; i < settings.size(); ++i) {
        const Row& r = rows[i];
        std::string goal;
        if (!settings[i].ours) {
            // The index settings.size() stands for none found. Of our lengths that reach the
            // peer's SNR the fastest wins: against a peer at 100 dB, lengths with 90, 110 and 130
            // dB leave the last two, and the quicker of those is compared.
            size_t best = settings.size();
            for (size_t j = 0; j < settings.size(); ++j)
                if (settings[j].ours && rows[j].snr >= r.snr &&
                    (best == settings.size() || rows[j].framesPerSecond > rows[best].framesPerSecond))
                    best = j;
            if (best == settings.size())
                goal = "not met: no length reaches this SNR";
            else {
                char text[96];
                std::snprintf(text, sizeof text, "%s: %s at %.1f M/s",
                              rows[best].framesPerSecond > r.framesPerSecond ? "met" : "not met",
                              settings[best].name.c_str(), rows[best].framesPerSecond / 1e6);
                goal = text;
            }
        }
        char alias[16] = "-";
        if (!std::isnan(r.alias)) std::snprintf(alias, sizeof alias, "%.1f", r.alias);
        std::printf("%-26s %10.1f %8.1f %8.2f %8.2f %9s   %s\n", settings[i].name.c_str(), r.framesPerSecond / 1e6,
                    r.snr, r.at18, r.at20, alias, goal.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // More rounds give each setting more chances at an undisturbed run.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    Table(44100, 48000, rounds);
    Table(48000, 44100, rounds);
    return 0;
}
