// Per-input options: each applies to the input it follows (before the first
// input it applies to every input). CLI11 parses and checks the values; the
// order it saw them in ties each value to its input.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tool {

// An automation point: a value at a time, in seconds of output from the
// input's start.
struct EnvPoint {
    double time = 0.0;
    double value = 0.0;
};
using EnvPoints = std::vector<EnvPoint>;

struct InputSettings {
    double at = 0.0;      // start time in the output, seconds
    double length = 0.0;  // length limit in the output, seconds; 0 = none
    double gainDb = 0.0;
    double pan = 0.0;     // -1 left .. +1 right
    double speed = 1.0;   // factor on the input's sample rate
    int quality = 4;      // resampling quality 0..6
    int pair = 0;         // speaker pair 1..15; 0 = none
    bool foldDown = false;      // asked for explicitly (it is the default)
    bool dropChannels = false;  // keep only the channels that fit the destination
    double from = 0.0;     // seconds into the input where reading starts
    double fadeIn = 0.0;   // seconds; 0 = none
    double fadeOut = 0.0;  // seconds, ending where the input stops; 0 = none
    bool fadeLog = false;  // fades (and volume points) through the volume curve
    EnvPoints volumeEnv;   // --volume: factors on the gain
    EnvPoints panEnv;      // --pan-env: added to --pan
    EnvPoints speedEnv;    // --speed-env: factors on --speed
    bool loopEnv = false;  // the automation repeats after its last point
};

struct InputEntry {
    std::string path;
    InputSettings settings;
};

class InputOptions {
public:
    // Adds the positional inputs and the per-input options to a command.
    void Add(CLI::App* command);
    // The inputs in order, each with its settings.
    std::vector<InputEntry> Collect() const;

private:
    // One per-input option: how its value at index goes into the settings.
    struct PerInput {
        CLI::Option* option;
        std::function<void(InputSettings&, size_t index)> apply;
    };
    // Adds an option taking a value for each input it follows.
    template <typename T>
    CLI::Option* AddValue(const char* name, std::vector<T>& values, const char* help, T InputSettings::*field);
    // Adds a flag that sets field of the input it follows.
    CLI::Option* AddFlag(const char* name, const char* help, bool InputSettings::*field);
    // Adds an option taking a list of automation points T=V,T=V,... for
    // each input it follows.
    CLI::Option* AddPoints(const char* name, std::vector<std::string>& texts, const char* help,
                           EnvPoints InputSettings::*field);

    CLI::App* command_ = nullptr;
    CLI::Option* inputs_ = nullptr;
    std::vector<std::string> paths_;
    std::vector<double> at_, length_, gain_, pan_, speed_, from_, fadeIn_, fadeOut_;
    std::vector<std::string> fadeShape_, volumePoints_, panPoints_, speedPoints_;
    std::vector<int> quality_, pair_;
    std::vector<PerInput> perInput_;
};

// The group the per-input options are listed under in --help.
extern const char* const kPerInputGroup;

// Checks for numeric options, with messages that say what is wrong.
CLI::Validator NumberIn(double low, double high);
CLI::Validator PositiveNumber();

// Parses "T=V,T=V,...": times at or above 0, in increasing order, values
// within low .. high. Throws a UsageError naming option.
EnvPoints ParsePoints(const std::string& text, const char* option, double low, double high);

// --rate and --channels of a mix (0 = the default of its inputs).
void AddMixShapeOptions(CLI::App* command, uint32_t& rate, uint32_t& chans);

}  // namespace tool
