// What an input file says about itself beyond its samples: its sample
// format, its tags, the speakers of its channels, and the length its header
// declares when the file holds less. Read through libsndfile's header
// parsing; the samples themselves are decoded by the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace tool {

struct InputFacts {
    int format = 0;                 // libsndfile's format word; 0 when it cannot read the file
    std::vector<Tag> tags;
    std::vector<int> channelMap;    // SF_CHANNEL_MAP_ per channel; empty when the file names none
    uint64_t framesMissing = 0;     // frames the header declares beyond the end of the data
};

// "-" reads standard input's image. Never throws: what cannot be read is
// left empty.
InputFacts ReadInputFacts(const std::string& path);

}  // namespace tool
