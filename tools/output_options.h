// The options that shape an output file, shared by mix and split: -o, --type,
// --tag and --dither.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "output_file.h"

namespace tool {

struct OutputSettings {
    std::string path;               // -o
    std::string type;               // --type
    std::vector<std::string> tags;  // --tag NAME=VALUE, in order
    std::string dither = "auto";    // --dither
};

// Adds --type, --tag and --dither, and -o OUT unless withPath is false (a
// command with several outputs adds its own).
void AddOutputOptions(CLI::App* command, OutputSettings& settings, bool withPath = true);
// The --tag options as tags; a UsageError for an unknown name, a missing '='
// or a name given twice.
std::vector<Tag> ParseTags(const std::vector<std::string>& texts);
// The first input's tags with those of --tag in their place (an empty value
// drops the tag).
std::vector<Tag> MergeTags(const std::vector<Tag>& copied, const std::vector<Tag>& given);
// The shape of an output file from the settings; the rest is the caller's.
OutputSpec OutputSpecFor(const OutputSettings& settings, uint32_t rate, uint32_t chans);

}  // namespace tool
