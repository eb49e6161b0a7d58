// orvamix play IN...: plays a mix on an output device with a live display.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "commands.h"
#include "mixdown.h"
#include "orvamix.h"
#include "progress.h"
#include "terminal.h"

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
    bool events = false;
};

constexpr double kMoveSeconds = 5.0;
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr float kMeterSeconds = 0.05f;  // each meter reading covers this much of what is heard
constexpr int kMeterWidth = 24;
constexpr double kMeterFloorDb = -60.0;

// Where the listener is, in seconds of the mix: the mixer's output heard
// so far plus the moves made with the arrow keys.
class Timeline {
public:
    // Set before any sync can call Now.
    void SetMixer(uint32_t mixer) { mixer_ = mixer; }
    double Now() const {
        uint64_t bytes = ORVA_ChannelGetPosition(mixer_, HOST_POS_BYTES);
        double heard = bytes == UINT64_MAX ? 0.0 : ORVA_ChannelBytes2Seconds(mixer_, bytes);
        return heard + shift_.load();
    }
    void Shift(double seconds) { shift_.store(shift_.load() + seconds); }

private:
    uint32_t mixer_ = 0;
    std::atomic<double> shift_{0.0};  // read by sync callbacks in the device's thread
};

// Each source's sync events as they are heard, collected in the device's
// thread and printed by the main loop.
class EventLog {
public:
    explicit EventLog(const Timeline& timeline) : timeline_(timeline) {}
    // Sets the syncs on a source attached to the mixer. Throws a Failure.
    // Its start is the position it is first read from.
    void Watch(const MixSource& source, uint64_t firstByte) {
        const uint32_t types[] = {HOST_SYNC_POS, HOST_SYNC_END, HOST_SYNC_STALLED, MSYNC_ENV_NODE, MSYNC_ENV_END};
        for (uint32_t type : types) {
            targets_.push_back({this, source.name, type});
            uint64_t param = type == HOST_SYNC_POS ? firstByte : 0;
            if (!ORVA_Mixer_ChannelSetSync(source.channel.get(), type, param, &EventLog::Heard, &targets_.back()))
                throw Failure(source.name + ": cannot follow its events: " + LastHostError());
        }
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    // A sync's user value: the callback learns from it what was heard.
    struct Target {
        EventLog* log;
        std::string name;
        uint32_t type;
    };

    static std::string EnvelopeName(uint32_t type) {
        switch (type) {
        case ENV_RATE: return "speed";
        case ENV_VOLUME: return "volume";
        case ENV_PANNING: return "pan";
        default: return "envelope " + std::to_string(type);
        }
    }

    static std::string Describe(uint32_t type, uint32_t data) {
        switch (type) {
        case HOST_SYNC_POS: return "start";
        case HOST_SYNC_END: return "end";
        case HOST_SYNC_STALLED: return data ? "resumed" : "stalled";
        case MSYNC_ENV_NODE: return EnvelopeName(data & 0xFFFF) + " envelope node " + std::to_string(data >> 16);
        case MSYNC_ENV_END: return EnvelopeName(data) + " envelope end";
        default: return "event " + std::to_string(type);
        }
    }

    static void Heard(uint32_t, uint32_t, uint32_t data, void* user) {
        const Target* target = static_cast<const Target*>(user);
        EventLog* log = target->log;
        double now = log->timeline_.Now();
        std::lock_guard<std::mutex> lock(log->mutex_);
        char time[32];
        std::snprintf(time, sizeof time, "%9.3f s", now);
        log->lines_.push_back(std::string(time) + "  " + target->name + ": " + Describe(target->type, data));
    }

    const Timeline& timeline_;
    std::deque<Target> targets_;  // stable addresses: each is a callback's user value
    std::mutex mutex_;            // guards lines_
    std::vector<std::string> lines_;
};

// The live display: a few lines on standard error, drawn over each time.
class Display {
public:
    explicit Display(bool enabled) : enabled_(enabled) {}
    ~Display() { Clear(); }
    bool enabled() const { return enabled_; }
    void Draw(const std::vector<std::string>& lines) {
        if (!enabled_) return;
        std::string text = "\r";
        if (drawn_ > 1) text += "\033[" + std::to_string(drawn_ - 1) + "A";
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i] + "\033[K";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = static_cast<int>(lines.size());
    }
    void Clear() {
        if (!drawn_) return;
        std::string text = "\r";
        if (drawn_ > 1) text += "\033[" + std::to_string(drawn_ - 1) + "A";
        std::fputs((text + "\033[J").c_str(), stderr);
        std::fflush(stderr);
        drawn_ = 0;
    }

private:
    bool enabled_;
    int drawn_ = 0;
};

// A bar and a figure for a level of 0 .. 1 (and above: clipping).
std::string Meter(double level) {
    double db = level > 0.0 ? 20.0 * std::log10(level) : -INFINITY;
    int filled = std::isfinite(db) ? static_cast<int>(std::lround((db - kMeterFloorDb) / -kMeterFloorDb * kMeterWidth)) : 0;
    filled = std::clamp(filled, 0, kMeterWidth);
    char figure[32];
    if (std::isfinite(db) && db > -100.0) std::snprintf(figure, sizeof figure, "%6.1f dB", db);
    else std::snprintf(figure, sizeof figure, "  -inf dB");
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kMeterWidth - filled), '.') +
           "] " + figure + (level > 1.0 ? " CLIP" : "");
}

// The display's lines: the position and state, the mix's level, and each
// input's level read through its tap at the point being heard.
std::vector<std::string> StatusLines(const Mix& mix, const std::vector<MixSource>& sources, double position,
                                     double expected, bool paused, bool keys) {
    std::vector<std::string> lines;
    lines.push_back(FormatClock(position) + " / " + FormatClock(expected) + (paused ? "  paused" : "  playing") +
                    (keys ? "   (space: pause, left/right: 5 s, q: quit)" : ""));
    uint32_t level = ORVA_ChannelGetLevel(mix.handle());
    if (level == UINT32_MAX) level = 0;
    size_t width = 3;
    for (const MixSource& source : sources) width = std::max(width, source.name.size());
    width = std::min<size_t>(width, 24);
    auto label = [width](const std::string& name) {
        std::string text = name.size() > width ? name.substr(0, width - 1) + "~" : name;
        return text + std::string(width - text.size() + 2, ' ');
    };
    lines.push_back(label("mix") + "L " + Meter((level & 0xFFFF) / 32768.0) + "  R " + Meter((level >> 16) / 32768.0));
    for (const MixSource& source : sources) {
        float peak = 0.0f;
        if (!ORVA_Mixer_ChannelGetLevelEx(source.channel.get(), &peak, kMeterSeconds, HOST_LEVEL_ONE)) peak = 0.0f;
        lines.push_back(label(source.name) + "  " + Meter(peak));
    }
    return lines;
}

// Moves every input by seconds from where the listener is, through its
// source channel's repositioning in the mixer. An input that has not
// started is left to start when its time comes; one moved before its start
// plays from its start.
// firstFrames: where each source was first read from.
void Move(const std::vector<MixSource>& sources, const std::vector<uint64_t>& firstFrames, Timeline& timeline,
          double seconds) {
    double now = timeline.Now();
    double target = std::max(0.0, now + seconds);
    for (size_t i = 0; i < sources.size(); ++i) {
        const MixSource& source = sources[i];
        const InputSettings& s = source.settings;
        if (now < s.at && target < s.at) continue;
        double into = std::max(0.0, target - s.at);
        double rate = source.info.freq * s.speed;
        uint64_t frame = std::min<uint64_t>(firstFrames[i] + static_cast<uint64_t>(into * rate), source.frames);
        ORVA_Mixer_ChannelSetPosition(source.channel.get(), frame, HOST_POS_FRAMES);
    }
    timeline.Shift(target - now);
}

int RunPlay(const PlayOptions& options) {
    std::vector<InputEntry> entries = options.inputs.Collect();
    // The inputs are checked before the device: a missing file is named as
    // such on a machine without sound too.
    std::vector<MixSource> sources;
    bool stdinInput = false;
    for (const InputEntry& entry : entries) {
        sources.push_back(OpenMixSource(entry));
        stdinInput = stdinInput || IsStandardStream(entry.path);
    }
    uint32_t rate = options.rate ? options.rate : DefaultRate(sources);
    uint32_t chans = options.chans ? options.chans : DefaultChannels(sources);
    for (const MixSource& source : sources) CheckSettings(source);
    ChooseVolumeCurve(sources);
    DeviceSession device(options.device, 48000);
    Display display(!options.quiet && Progress::Interactive());
    // Before the mixer, which goes first, with the syncs that point at them.
    Timeline timeline;
    EventLog events(timeline);
    Mix mix(rate, chans, false, display.enabled());
    timeline.SetMixer(mix.handle());
    std::vector<uint64_t> firstFrames;
    for (MixSource& source : sources) {
        mix.Attach(source);
        uint64_t first = ORVA_ChannelGetPosition(source.channel.get(), HOST_POS_FRAMES);
        firstFrames.push_back(first == UINT64_MAX ? 0 : first);
        uint64_t firstByte = ORVA_ChannelGetPosition(source.channel.get(), HOST_POS_BYTES);
        if (options.events) events.Watch(source, firstByte == UINT64_MAX ? 0 : firstByte);
    }
    // Keys come from standard input when it is a terminal and not an input.
    KeyReader keys(!stdinInput);

    if (!ORVA_ChannelPlay(mix.handle(), 0)) throw Failure("cannot play: " + LastHostError());
    double expected = ExpectedSeconds(sources);
    bool quit = false;
    auto started = std::chrono::steady_clock::now();
    auto lastDraw = started - kRedraw;
    auto printEvents = [&] {
        std::vector<std::string> lines = events.Take();
        if (lines.empty()) return;
        display.Clear();
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    for (;;) {
        uint32_t state = ORVA_ChannelIsActive(mix.handle());
        if (state == HOST_STATE_STOPPED || gInterrupted || quit) break;
        switch (keys.Next(static_cast<int>(kPoll.count()))) {
        case Key::Pause:
            if (state == HOST_STATE_PAUSED) ORVA_ChannelPlay(mix.handle(), 0);
            else ORVA_ChannelPause(mix.handle());
            lastDraw = started - kRedraw;
            break;
        case Key::Back: Move(sources, firstFrames, timeline, -kMoveSeconds); break;
        case Key::Forward: Move(sources, firstFrames, timeline, kMoveSeconds); break;
        case Key::Quit: quit = true; break;
        case Key::None: break;
        }
        printEvents();
        auto now = std::chrono::steady_clock::now();
        if (display.enabled() && now - lastDraw >= kRedraw) {
            lastDraw = now;
            bool paused = ORVA_ChannelIsActive(mix.handle()) == HOST_STATE_PAUSED;
            display.Draw(StatusLines(mix, sources, timeline.Now(), expected, paused, keys.active()));
        }
    }
    if (gInterrupted || quit) ORVA_ChannelStop(mix.handle());
    printEvents();
    display.Clear();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const char* how = gInterrupted ? "stopped" : quit ? "quit" : "played";
    if (!options.quiet) std::printf("%s after %.1f s\n", how, seconds);
    return gInterrupted ? InterruptedStatus() : 0;
}

}  // namespace

Command AddPlayCommand(CLI::App& program) {
    auto options = std::make_shared<PlayOptions>();
    CLI::App* app = program.add_subcommand("play", "Play a mix of audio files on an output device");
    app->footer(
        "Form: orvamix play IN [per-input options] [IN [per-input options]...] [--device N]\n\n"
        "While it plays on a terminal, each input's level is shown beside the mix's and the position. Keys\n"
        "(when standard input is a terminal, not an input '-'): space pauses and resumes, the left and\n"
        "right arrows move back and forward by 5 s, q quits. Ctrl-C stops playback.\n\nExample: orvamix play music.flac voice.wav --at 1 --gain -3");
    options->inputs.Add(app);
    app->add_option("--device", options->device, "Output device number (default: the system's default output)")
        ->check(NumberIn(0, 1000))->type_name("N")->group("Output options");
    AddMixShapeOptions(app, options->rate, options->chans);
    app->add_flag("-q,--quiet", options->quiet, "No live display and no summary")->group("Output options");
    app->add_flag("--events", options->events,
                  "Print each input's events as they are heard, with the time: start, end, stalled and resumed, "
                  "envelope nodes and ends")
        ->group("Output options");
    return {app, [options] { return RunPlay(*options); }};
}

}  // namespace tool
