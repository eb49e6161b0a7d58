/*
 * Collects what libsndfile can tell about an input besides its samples: format, tags, speaker map
 * and how many frames a truncated file lacks. A named file is opened by its path, while standard
 * input is served from its memory image through the Image callbacks, which share one read
 * position. No audio is decoded, and an input libsndfile cannot open yields default facts instead
 * of an error.
 */
#include "input_facts.h"

#include <sndfile.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tool.h"

namespace tool {
namespace {

// A memory image as libsndfile's virtual file.
struct Image {
    // Not owned, and left null when the input is a named file.
    const std::vector<unsigned char>* bytes;
    sf_count_t pos = 0;
};

sf_count_t ImageLength(void* user) { return static_cast<sf_count_t>(static_cast<Image*>(user)->bytes->size()); }

sf_count_t ImageSeek(sf_count_t offset, int whence, void* user) {
    auto* image = static_cast<Image*>(user);
    sf_count_t from = whence == SEEK_CUR ? image->pos : whence == SEEK_END ? ImageLength(user) : 0;
    // A seek before the start fails and leaves the position as it was. One past the end is
    // accepted, and ImageRead then returns 0.
    if (from + offset < 0) return -1;
    image->pos = from + offset;
    return image->pos;
}

sf_count_t ImageRead(void* ptr, sf_count_t count, void* user) {
    auto* image = static_cast<Image*>(user);
    sf_count_t size = ImageLength(user);
    if (count <= 0 || image->pos >= size) return 0;
    sf_count_t n = std::min(count, size - image->pos);
    std::memcpy(ptr, image->bytes->data() + image->pos, static_cast<size_t>(n));
    image->pos += n;
    return n;
}

// Only fills the table's write slot, as the image is opened for reading.
sf_count_t ImageWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t ImageTell(void* user) { return static_cast<Image*>(user)->pos; }

// libsndfile shortens the data of a truncated file to what is there and
// logs the size the header declared: "data : 57600 (should be 29878)" (WAV,
// RF64), "SSND : ..." (AIFF). The difference in bytes, or 0.
uint64_t DeclaredBytesMissing(SNDFILE* file) {
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long declared = 0, present = 0;
        if (std::sscanf(line.c_str(), " data : %llu (should be %llu)", &declared, &present) == 2 ||
            std::sscanf(line.c_str(), " SSND : %llu (should be %llu)", &declared, &present) == 2) {
            // For the WAV line above this is 57600 - 29878 = 27722 bytes.
            if (declared > present) return declared - present;
        }
    }
    return 0;
}

uint32_t BytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    // Formats without a fixed sample size give 0, which makes ReadInputFacts skip the missing
    // frame count.
    default: return 0;
    }
}

}  // namespace

InputFacts ReadInputFacts(const std::string& path) {
    InputFacts facts;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    SF_VIRTUAL_IO io = {ImageLength, ImageSeek, ImageRead, ImageWrite, ImageTell};
    Image image{nullptr};
    if (IsStandardStream(path)) {
        image.bytes = &StandardInputImage();
        file = sf_open_virtual(&io, SFM_READ, &info, &image);
    } else {
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file) return facts;
    facts.format = info.format;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        const char* text = sf_get_string(file, id);
        // Keeps only non-empty strings whose id survives the trip through the tool's own tag name
        // and back.
        if (text && *text && TagId(TagName(id)) == id) facts.tags.emplace_back(id, text);
    }
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (info.channels > 0 &&
        sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        facts.channelMap = map;
    uint32_t frameBytes = BytesPerSample(info.format) * static_cast<uint32_t>(info.channels);
    // Whole frames only: 27722 missing bytes of 16-bit stereo, at 4 bytes a frame, count as 6930.
    if (frameBytes) facts.framesMissing = DeclaredBytesMissing(file) / frameBytes;
    sf_close(file);
    return facts;
}

}  // namespace tool
