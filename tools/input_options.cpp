#include "input_options.h"

#include <cmath>
#include <map>
#include <sstream>

namespace tool {
namespace {

template <typename T>
CLI::Option* AddRepeated(CLI::App* command, const char* name, std::vector<T>& values, const char* help) {
    return command->add_option(name, values, help)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->group("Per-input options (after an input: that input; before the first: every input)");
}

}  // namespace

CLI::Validator NumberIn(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            double value = 0.0;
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
            if (!(value > 0.0)) return "'" + text + "' is not above 0";
            return {};
        },
        "");
}

void InputOptions::Add(CLI::App* command) {
    command_ = command;
    inputs_ = command->add_option("inputs", paths_, "Input audio files")->required()->type_name("FILE");
    atOpt_ = AddRepeated(command, "--at", at_, "Start time in the output, seconds")
                 ->check(NumberIn(0.0, 1e6))->type_name("SECONDS");
    lengthOpt_ = AddRepeated(command, "--length", length_, "Play at most this long, seconds")
                     ->check(PositiveNumber())->type_name("SECONDS");
    gainOpt_ = AddRepeated(command, "--gain", gain_, "Gain in dB (at most +20)")
                   ->check(NumberIn(-200.0, 20.0))->type_name("DB");
    panOpt_ = AddRepeated(command, "--pan", pan_, "Balance, -1 (left) to +1 (right)")
                  ->check(NumberIn(-1.0, 1.0))->type_name("P");
    speedOpt_ = AddRepeated(command, "--speed", speed_, "Playback speed factor (changes the pitch too)")
                    ->check(PositiveNumber())->type_name("FACTOR");
    qualityOpt_ = AddRepeated(command, "--quality", quality_, "Resampling quality 0 (fastest) to 6; default 4")
                      ->check(NumberIn(0, 6))->type_name("Q");
    pairOpt_ = AddRepeated(command, "--pair", pair_, "Feed speaker pair N (1 = channels 1-2, 2 = 3-4, ...)")
                   ->check(NumberIn(1, 15))->type_name("N");
    const char* group = atOpt_->get_group().c_str();
    foldOpt_ = command->add_flag("--fold-down")->description("Fold an input wider than its destination down")->group(group);
    fadeOpt_ = command->add_flag("--fade-in")->description("Fade in over 5 ms instead of starting at the first sample")
                   ->group(group);
}

void AddMixShapeOptions(CLI::App* command, uint32_t& rate, uint32_t& chans) {
    command->add_option("--rate", rate, "Output sample rate (default: the first input's)")
        ->check(NumberIn(1000, 768000))->type_name("HZ")->group("Output options");
    command->add_option("--channels", chans, "Output channels, 1 to 8 (default: the widest input's)")
        ->check(NumberIn(1, 8))->type_name("N")->group("Output options");
}

std::vector<InputEntry> InputOptions::Collect() const {
    std::vector<InputEntry> inputs;
    InputSettings defaults;
    std::map<const CLI::Option*, size_t> used;
    for (const CLI::Option* option : command_->parse_order()) {
        if (option == inputs_) {
            inputs.push_back({paths_[used[option]++], defaults});
            continue;
        }
        InputSettings& target = inputs.empty() ? defaults : inputs.back().settings;
        size_t index = used[option]++;
        if (option == atOpt_) target.at = at_[index];
        else if (option == lengthOpt_) target.length = length_[index];
        else if (option == gainOpt_) target.gainDb = gain_[index];
        else if (option == panOpt_) target.pan = pan_[index];
        else if (option == speedOpt_) target.speed = speed_[index];
        else if (option == qualityOpt_) target.quality = quality_[index];
        else if (option == pairOpt_) target.pair = pair_[index];
        else if (option == foldOpt_) target.foldDown = true;
        else if (option == fadeOpt_) target.fadeIn = true;
    }
    return inputs;
}

}  // namespace tool
