// Per-input options: each applies to the input it follows (before the first
// input it applies to every input). CLI11 parses and checks the values; the
// order it saw them in ties each value to its input.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tool {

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
    bool fadeIn = false;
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

    CLI::App* command_ = nullptr;
    CLI::Option* inputs_ = nullptr;
    std::vector<std::string> paths_;
    std::vector<double> at_, length_, gain_, pan_, speed_;
    std::vector<int> quality_, pair_;
    std::vector<PerInput> perInput_;
};

// The group the per-input options are listed under in --help.
extern const char* const kPerInputGroup;

// Checks for numeric options, with messages that say what is wrong.
CLI::Validator NumberIn(double low, double high);
CLI::Validator PositiveNumber();

// --rate and --channels of a mix (0 = the default of its inputs).
void AddMixShapeOptions(CLI::App* command, uint32_t& rate, uint32_t& chans);

}  // namespace tool
