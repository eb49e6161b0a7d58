// Helpers for the split stream tests: pattern files, reading channels,
// reaching the library's records, and injecting failures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "orvamix.h"
#include "split/split.h"

using Bytes = std::vector<uint8_t>;

// The next `calls` allocations through AllocZeroed/DuplicateBlock succeed,
// the one after fails (once); -1 = none fails. Counted from the call.
void FailAllocationAfter(int calls);

// A sample that names its frame and channel: every frame of a pattern file
// is different from its neighbours and its channels differ from each other.
int16_t PatternSample(uint64_t frame, uint32_t channel);
// Writes a 16-bit WAV pattern file into the test directory; returns its path.
std::string WritePatternFile(uint32_t rate, uint32_t chans, uint64_t frames);

// Reads up to bytes from a decoding channel in one call; fewer when it has
// less; ended is set when the channel reports its end (-1).
Bytes ReadSome(uint32_t handle, uint32_t bytes, bool* ended = nullptr);
// Reads until the channel ends, chunk bytes at a time (stops, failing the
// test, if it keeps delivering nothing).
Bytes ReadToEnd(uint32_t handle, uint32_t chunk);
// Frames of data (sampleBytes wide, chans per frame) with the channels of map.
Bytes MapChannels(const Bytes& data, uint32_t sampleBytes, uint32_t chans, const std::vector<int32_t>& map);
Bytes Slice(const Bytes& data, size_t from, size_t count);

// The library's records behind a handle (null when there are none).
SplitSource* SourceRecord(uint32_t source);
SplitStream* SplitRecord(uint32_t split);

// Replaces some of the host's services while it lives; the copy starts as
// the host's own table.
class ServiceOverride {
public:
    ServiceOverride();
    ~ServiceOverride();
    HostServices table;
    const HostServices* original;
};

// Every test starts with the host ready for decoding and the default ring
// length, and frees the channels it opened.
class SplitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A decoding file stream of path, freed at the end of the test.
    uint32_t OpenSource(const std::string& path, uint32_t flags = 0);
    // A split, checked to succeed.
    uint32_t MakeSplit(uint32_t source, uint32_t flags = HOST_FLAG_DECODING, const std::vector<int32_t>& map = {});
    // The whole decoded data of path as a fresh decoding stream gives it.
    Bytes Reference(const std::string& path, uint32_t flags = 0);
    void SetRingMs(uint32_t ms);
    // A stereo 44.1 kHz pattern file of frames frames (path_), its decoded
    // data (reference_) and a decoding stream of it (source_).
    void OpenPatternSource(uint64_t frames);
    std::vector<uint32_t> opened_;
    std::string path_;
    Bytes reference_;
    uint32_t source_ = 0;
};
