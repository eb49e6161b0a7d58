// orvamix play IN...: plays a mix on an output device with a live display.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "commands.h"
#include "mixdown.h"
#include "progress.h"

namespace tool {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

// An initialised output device, freed when the session ends: declared before
// the channels that play on it, so that they go first.
class DeviceSession {
public:
    // device -1 = the default output. A Failure says why there is none.
    DeviceSession(int32_t device, uint32_t rate) {
        if (ORVA_Init(device, rate, 0)) return;
        std::string which = device == HOST_DEVICE_DEFAULT ? "no default output device"
                                                          : "cannot open output device " + std::to_string(device);
        throw Failure(which + ": " + LastHostError());
    }
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    ~DeviceSession() { ORVA_Free(); }
};

struct PlayOptions {
    InputOptions inputs;
    int32_t device = HOST_DEVICE_DEFAULT;
    uint32_t rate = 0;
    uint32_t chans = 0;
    bool quiet = false;
};

// One line: position, duration and the peak levels of the mix now heard.
void ShowStatus(const Mix& mix, double expectedSeconds) {
    uint64_t bytes = ORVA_ChannelGetPosition(mix.handle(), HOST_POS_BYTES);
    double position = bytes == UINT64_MAX ? 0.0 : ORVA_ChannelBytes2Seconds(mix.handle(), bytes);
    uint32_t level = ORVA_ChannelGetLevel(mix.handle());
    if (level == UINT32_MAX) level = 0;
    double left = (level & 0xFFFF) / 32768.0, right = (level >> 16) / 32768.0;
    std::fprintf(stderr, "\r%s / %s   peak L %-11s R %-11s", FormatClock(position).c_str(),
                 FormatClock(expectedSeconds).c_str(), FormatDb(left).c_str(), FormatDb(right).c_str());
    std::fflush(stderr);
}

int RunPlay(const PlayOptions& options) {
    std::vector<InputEntry> entries = options.inputs.Collect();
    // The inputs are checked before the device: a missing file is named as
    // such on a machine without sound too.
    std::vector<MixSource> sources;
    for (const InputEntry& entry : entries) sources.push_back(OpenMixSource(entry));
    uint32_t rate = options.rate ? options.rate : DefaultRate(sources);
    uint32_t chans = options.chans ? options.chans : DefaultChannels(sources);
    for (const MixSource& source : sources) CheckSettings(source);
    ChooseVolumeCurve(sources);
    DeviceSession device(options.device, 48000);
    Mix mix(rate, chans, false);
    for (MixSource& source : sources) mix.Attach(source);

    if (!ORVA_ChannelPlay(mix.handle(), 0)) throw Failure("cannot play: " + LastHostError());
    bool display = !options.quiet && Progress::Interactive();
    auto started = std::chrono::steady_clock::now();
    while (ORVA_ChannelIsActive(mix.handle()) != HOST_STATE_STOPPED && !gInterrupted) {
        if (display) ShowStatus(mix, ExpectedSeconds(sources));
        std::this_thread::sleep_for(kPoll);
    }
    if (gInterrupted) ORVA_ChannelStop(mix.handle());
    if (display) std::fprintf(stderr, "\r\033[K");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!options.quiet) std::printf("%s after %.1f s\n", gInterrupted ? "stopped" : "played", seconds);
    return gInterrupted ? InterruptedStatus() : 0;
}

}  // namespace

Command AddPlayCommand(CLI::App& program) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* app = program.add_subcommand("play", "Play a mix of audio files on an output device");
    app->footer(
        "Form: orvamix play IN [per-input options] [IN [per-input options]...] [--device N]\n\n"
        "Ctrl-C stops playback.\n\nExample: orvamix play music.flac voice.wav --at 1 --gain -3");
    options->inputs.Add(app);
    app->add_option("--device", options->device, "Output device number (default: the system's default output)")
        ->check(NumberIn(0, 1000))->type_name("N")->group("Output options");
    AddMixShapeOptions(app, options->rate, options->chans);
    app->add_flag("-q,--quiet", options->quiet, "No live display and no summary")->group("Output options");
    return {app, [options] { return RunPlay(*options); }};
}

}  // namespace tool
