/*
 * Declares the command-line options that shape an output file and turns the strings they collect
 * into the structures the file writer takes. CLI11 fills an OutputSettings while it parses,
 * through references kept from AddOutputOptions, so the settings must outlive the parse.
 * Afterwards ParseTags checks the --tag texts, MergeTags lays them over tags copied from an input,
 * and OutputSpecFor carries over the path, type and dither mode.
 */
#include "output_options.h"

#include <algorithm>

#include "tool.h"

namespace tool {

void AddOutputOptions(CLI::App* command, OutputSettings& settings, bool withPath) {
    const char* group = "Output options";
    if (withPath) {
        command->add_option("-o,--output", settings.path, "Output file: .wav, .flac, .aiff, .ogg or .opus ('-': standard output)")
            ->required()->type_name("OUT")->group(group);
    }
    command->add_option("--type", settings.type, "Output type for '-o -' or a name without a known extension")
        ->check(CLI::IsMember({"wav", "flac", "aiff", "ogg", "opus"}))->type_name("TYPE")->group(group);
    // One value per --tag, so a word after it is not swallowed as another tag; TakeAll gathers the
    // repeated options in order.
    command->add_option("--tag", settings.tags, "Set a tag (" + TagNames() + "); NAME= drops a copied one")
        ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)->allow_extra_args(false)
        ->type_name("NAME=VALUE")->group(group);
    command->add_option("--dither", settings.dither,
                        "auto (default): TPDF dither on integer output only for samples that are not exact at its "
                        "depth; on; off")
        ->check(CLI::IsMember({"auto", "on", "off"}))->type_name("MODE")->group(group);
}

std::vector<Tag> ParseTags(const std::vector<std::string>& texts) {
    std::vector<Tag> tags;
    for (const std::string& text : texts) {
        // The first '=' splits, so "TITLE=a=b" gives the value "a=b", and "TITLE=" gives an empty
        // one, which MergeTags takes as a removal.
        size_t equals = text.find('=');
        if (equals == std::string::npos) throw UsageError("--tag " + text + ": NAME=VALUE expected");
        std::string name = text.substr(0, equals);
        int id = TagId(name);
        if (!id) throw UsageError("--tag " + text + ": '" + name + "' is not one of " + TagNames());
        // Compared by id, the form in which MergeTags matches them too.
        if (std::any_of(tags.begin(), tags.end(), [id](const Tag& tag) { return tag.first == id; }))
            throw UsageError("--tag " + std::string(TagName(id)) + " given twice");
        tags.emplace_back(id, text.substr(equals + 1));
    }
    return tags;
}

std::vector<Tag> MergeTags(const std::vector<Tag>& copied, const std::vector<Tag>& given) {
    std::vector<Tag> tags;
    for (const Tag& tag : copied) {
        // An empty given value still blocks the copied tag here and is itself skipped below:
        // copied TITLE and ARTIST with "TITLE=" given leave just ARTIST.
        if (std::none_of(given.begin(), given.end(), [&](const Tag& g) { return g.first == tag.first; }))
            tags.push_back(tag);
    }
    for (const Tag& tag : given) {
        if (!tag.second.empty()) tags.push_back(tag);
    }
    return tags;
}

OutputSpec OutputSpecFor(const OutputSettings& settings, uint32_t rate, uint32_t chans) {
    OutputSpec shape;
    shape.path = settings.path;
    shape.type = settings.type;
    shape.rate = rate;
    shape.chans = chans;
    // Tags, sample format, channel map and expected length keep their defaults here.
    shape.dither = ParseDither(settings.dither);
    return shape;
}

}  // namespace tool
