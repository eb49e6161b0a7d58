/*
 * Declares the options that belong to single input files and turns a parsed command line into a
 * list of inputs, each with its own settings. Add registers every option with CLI11 and stores
 * beside it, in perInput_, a function that copies one value into an InputSettings. The parse fills
 * the value vectors, and Collect then walks the order in which CLI11 saw the options to decide
 * which input each value goes to. Add must run before the parse and Collect after it. The stored
 * functions hold references into the object, so it must not be copied or moved in between.
 */
#include "input_options.h"

#include <cmath>
#include <map>
#include <set>
#include <sstream>

#include "tool.h"

namespace tool {

const char* const kPerInputGroup = "Per-input options (after an input: that input; before the first: every input)";

// Both ends are allowed, so NumberIn(0.0, 1e6) accepts 0 and 1e6. As CLI11 expects of a validator,
// an empty string means the text passed and any other string is the error message.
CLI::Validator NumberIn(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            double value = 0.0;
            // The finite test refuses "nan", which would slip through the range test below because
            // both comparisons with NaN are false.
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) return "'" + text + "' is not a number";
            if (value < low || value > high) {
                std::ostringstream range;
                range << "'" << text << "' is not in " << low << " .. " << high;
                return range.str();
            }
            return {};
        },
        "");
}

CLI::Validator PositiveNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value)) return "'" + text + "' is not a number";
            // Zero is refused as well: in length, fadeIn and fadeOut it stands for "none", which
            // is said by leaving the option out.
            if (!(value > 0.0)) return "'" + text + "' is not above 0";
            return {};
        },
        "");
}

// Splits at the commas, then each item at its first '=', so "0=1,2.5=0.5" gives (0, 1) and (2.5,
// 0.5), while "1=2=3" fails on the value "2=3". It runs twice for each option text: as the check
// during the parse and again when Collect applies the value.
EnvPoints ParsePoints(const std::string& text, const char* option, double low, double high) {
    EnvPoints points;
    std::string where = std::string(option) + " " + text + ": ";
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        size_t equals = item.find('=');
        EnvPoint point;
        if (equals == std::string::npos || !CLI::detail::lexical_cast(item.substr(0, equals), point.time) ||
            !CLI::detail::lexical_cast(item.substr(equals + 1), point.value) || !std::isfinite(point.time) ||
            !std::isfinite(point.value))
            throw UsageError(where + "'" + item + "' is not TIME=VALUE");
        if (point.time < 0.0 || point.time > 1e6) throw UsageError(where + "time " + item + " is not in 0 .. 1e+06");
        if (point.value < low || point.value > high) {
            std::ostringstream range;
            range << where << "value " << item << " is not in " << low << " .. " << high;
            throw UsageError(range.str());
        }
        // Equal times are refused too: "0=1,0=2" fails, so neighbouring points always lie a real
        // distance apart in time.
        if (!points.empty() && !(point.time > points.back().time))
            throw UsageError(where + "the times must increase");
        points.push_back(point);
    }
    // Only an empty text gets here, since getline then yields no item; a lone "," yields one empty
    // item, which has already failed above.
    if (points.empty()) throw UsageError(where + "no points");
    return points;
}

// The ranges of the automation values: volume factors up to +20 dB, pan
// offsets (the sum with --pan is kept within -1 .. +1), speed factors.
constexpr double kMaxVolume = 10.0;
constexpr double kMinSpeedFactor = 0.05, kMaxSpeedFactor = 20.0;

// Each occurrence takes exactly one value, so a file name after it is not swallowed as a second
// one, and TakeAll keeps the values of all occurrences in order. "a.wav --gain -3 b.wav --gain -6"
// leaves {-3, -6} in the vector, and Collect finds each by its index.
template <typename T>
CLI::Option* InputOptions::AddValue(const char* name, std::vector<T>& values, const char* help,
                                    T InputSettings::*field) {
    CLI::Option* option = command_->add_option(name, values, help)
                              ->expected(1)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->allow_extra_args(false)
                              ->group(kPerInputGroup);
    // The vector is captured by reference because it is still empty here; the parse fills it
    // later.
    perInput_.push_back({option, [&values, field](InputSettings& s, size_t index) { s.*field = values[index]; }});
    return option;
}

// No variable is bound to the flag. Its place in CLI11's parse order is enough for Collect, so the
// index goes unused.
CLI::Option* InputOptions::AddFlag(const char* name, const char* help, bool InputSettings::*field) {
    CLI::Option* option = command_->add_flag(name)->description(help)->group(kPerInputGroup);
    perInput_.push_back({option, [field](InputSettings& s, size_t) { s.*field = true; }});
    return option;
}

// The raw texts are kept and parsed again on applying, because a CLI11 validator can only report
// on a text, not hand over the points it found.
CLI::Option* InputOptions::AddPoints(const char* name, std::vector<std::string>& texts, const char* help,
                                     EnvPoints InputSettings::*field) {
    CLI::Option* option = command_->add_option(name, texts, help)
                              ->expected(1)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->allow_extra_args(false)
                              ->type_name("T=V,...")
                              ->group(kPerInputGroup);
    // The field decides the allowed range; these limits are those of the volume and stay in force
    // when neither test below matches.
    double low = 0.0, high = kMaxVolume;
    // An offset of 2 is enough to move the balance from one end, -1, to the other, +1.
    if (field == &InputSettings::panEnv) low = -2.0, high = 2.0;
    if (field == &InputSettings::speedEnv) low = kMinSpeedFactor, high = kMaxSpeedFactor;
    std::string optionName = name;
    option->check(CLI::Validator(
        [optionName, low, high](std::string& text) -> std::string {
            // The error is handed back as text so that CLI11 reports it as a parse error; main
            // catches only CLI::ParseError around the parse.
            try {
                ParsePoints(text, optionName.c_str(), low, high);
            } catch (const UsageError& error) {
                return error.what();
            }
            return {};
        },
        ""));
    perInput_.push_back({option, [&texts, field, optionName, low, high](InputSettings& s, size_t index) {
                             s.*field = ParsePoints(texts[index], optionName.c_str(), low, high);
                         }});
    return option;
}

void InputOptions::Add(CLI::App* command) {
    command_ = command;
    // Collect compares against inputs_ to see where one input ends and the next begins.
    inputs_ = command->add_option("inputs", paths_, "Input audio files ('-': standard input)")->required()->type_name("FILE");
    AddValue("--at", at_, "Start time in the output, seconds", &InputSettings::at)
        ->check(NumberIn(0.0, 1e6))->type_name("SECONDS");
    AddValue("--length", length_, "Play at most this long, seconds", &InputSettings::length)
        ->check(PositiveNumber())->type_name("SECONDS");
    AddValue("--gain", gain_, "Gain in dB (at most +20)", &InputSettings::gainDb)
        ->check(NumberIn(-200.0, 20.0))->type_name("DB");
    AddValue("--pan", pan_, "Balance of a mono or stereo input, -1 (left) to +1 (right)", &InputSettings::pan)
        ->check(NumberIn(-1.0, 1.0))->type_name("P");
    AddValue("--speed", speed_, "Playback speed factor (changes the pitch too)", &InputSettings::speed)
        ->check(PositiveNumber())->type_name("FACTOR");
    AddValue("--quality", quality_, "Resampling quality 0 (fastest) to 6; default 4", &InputSettings::quality)
        ->check(NumberIn(0, 6))->type_name("Q");
    // 0 means no pair in InputSettings, so the smallest number that can be typed is 1.
    AddValue("--pair", pair_, "Feed speaker pair N (1 = channels 1-2, 2 = 3-4, ...)", &InputSettings::pair)
        ->check(NumberIn(1, 15))->type_name("N");
    AddFlag("--fold-down", "Fold an input wider than its destination down (the default)", &InputSettings::foldDown);
    AddFlag("--drop-channels", "Keep only the channels of a wider input that fit its destination",
            &InputSettings::dropChannels);
    AddValue("--from", from_, "Start reading the input this far into it, seconds (an exact seek)", &InputSettings::from)
        ->check(NumberIn(0.0, 1e6))->type_name("SECONDS");
    AddValue("--fade-in", fadeIn_, "Fade in over the first S seconds", &InputSettings::fadeIn)
        ->check(PositiveNumber())->type_name("S");
    AddValue("--fade-out", fadeOut_, "Fade out over the last S seconds (ending where the input or its --length ends)",
             &InputSettings::fadeOut)
        ->check(PositiveNumber())->type_name("S");
    // Registered by hand because AddValue needs the vector and the field to have the same type,
    // and here a text has to become the bool fadeLog.
    CLI::Option* shape = command_->add_option("--fade-shape", fadeShape_,
                                              "linear (default): fades move the amplitude in a straight line; log: in "
                                              "decibels, 100 dB over the fade (the volume curve of the whole mix)")
                             ->expected(1)
                             ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                             ->allow_extra_args(false)
                             ->check(CLI::IsMember({"linear", "log"}))
                             ->type_name("SHAPE")
                             ->group(kPerInputGroup);
    perInput_.push_back({shape, [this](InputSettings& s, size_t index) { s.fadeLog = fadeShape_[index] == "log"; }});
    AddPoints("--volume", volumePoints_,
              "Volume automation: factors on the gain (0 to 10) at times T seconds from the input's start, in a "
              "straight line between points, held before the first and after the last",
              &InputSettings::volumeEnv);
    AddPoints("--pan-env", panPoints_, "Pan automation: values added to --pan (-2 to 2; the sum is kept within -1 .. +1)",
              &InputSettings::panEnv);
    AddPoints("--speed-env", speedPoints_, "Speed automation: factors on --speed (0.05 to 20)", &InputSettings::speedEnv);
    AddFlag("--loop-env", "Repeat the input's automation: after its last point it starts again from the first",
            &InputSettings::loopEnv);
}

// These belong to the whole mix, so they are not entered in perInput_ and Collect passes over
// them.
void AddMixShapeOptions(CLI::App* command, uint32_t& rate, uint32_t& chans) {
    command->add_option("--rate", rate, "Output sample rate (default: the first input's; 48000 for Opus)")
        ->check(NumberIn(1000, 768000))->type_name("HZ")->group("Output options");
    command->add_option("--channels", chans, "Output channels, 1 to 8 (default: the widest input's)")
        ->check(NumberIn(1, 8))->type_name("N")->group("Output options");
}

// With "--gain -3 a.wav --pan 1 b.wav --gain -6", the first gain goes into defaults, a.wav gets
// gain -3 and pan 1, and b.wav starts from the defaults again and ends with gain -6 and pan 0.
std::vector<InputEntry> InputOptions::Collect() const {
    std::vector<InputEntry> inputs;
    InputSettings defaults;
    // Counts the occurrences met so far of each option, which is the index of its next value; a
    // missing entry starts at 0.
    std::map<const CLI::Option*, size_t> used;
    std::set<const CLI::Option*> given;  // options given for the current input (or before the first)
    size_t stdinInputs = 0;
    for (const CLI::Option* option : command_->parse_order()) {
        if (option == inputs_) {
            const std::string& path = paths_[used[option]++];
            if (IsStandardStream(path) && ++stdinInputs > 1) throw UsageError("'-' (standard input) given twice");
            // The defaults are complete by now: once inputs holds an entry, later options go to
            // the newest input.
            inputs.push_back({path, defaults});
            // Lets the next input take the same options again, and lets an input override a value
            // given before the first one.
            given.clear();
            continue;
        }
        for (const PerInput& entry : perInput_) {
            if (entry.option != option) continue;
            size_t index = used[option]++;
            std::string name = option->get_name(false, true);
            // insert reports false when the option is already in the set, as in "a.wav --gain 1
            // --gain 2".
            if (!given.insert(option).second) {
                throw UsageError(inputs.empty() ? name + " given twice before the first input"
                                                : InputName(inputs.back().path) + ": " + name + " given twice");
            }
            entry.apply(inputs.empty() ? defaults : inputs.back().settings, index);
        }
    }
    // Checked at the end because the two flags may come in either order, and one may come from the
    // defaults: "--fold-down a.wav --drop-channels" is refused too.
    for (const InputEntry& entry : inputs) {
        if (entry.settings.foldDown && entry.settings.dropChannels)
            throw UsageError(InputName(entry.path) + ": --fold-down and --drop-channels contradict each other");
    }
    return inputs;
}

}  // namespace tool
