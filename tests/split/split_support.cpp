/*
 * Gives the split tests their pattern data, read helpers, record lookups and fixture. A pattern
 * file, whose samples follow from frame and channel alone, is decoded once on a separate channel
 * for reference bytes and opened again as the source; tests then compare what splits deliver with
 * slices of that reference, remapped where the split has a map. Allocation failures are driven by
 * one counter shared by the whole process, which SetUp and TearDown both switch off. Handles noted
 * in opened_ are freed by TearDown, but MakeSplit does not note the splits it makes.
 */
#include "split_support.h"

#include <atomic>

#include "test_files.h"

namespace {

// Negative means off. A value n lets n calls pass, fails the next and ends at -1: with 2, the
// calls see 2, 1 and 0, and the third one fails.
std::atomic<int> gAllocationsBeforeFailure{-1};

bool AllocationFails()
{
    int left = gAllocationsBeforeFailure.load();
    while (left >= 0) {
        // A failed exchange reloads left, so concurrent calls each use up a count of their own.
        if (gAllocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 0;
    }
    return false;
}

const TempDir& TestDirectory()
{
    static const TempDir dir;
    return dir;
}

}  // namespace

// The library's references to its allocation helpers land here.
extern "C" void* __real__Z11AllocZeroedm(size_t size);
extern "C" void* __real__Z14DuplicateBlockPKvm(const void* bytes, size_t size);
// The linker's wrap option sends calls of the mangled name here and keeps the library's function
// reachable under __real_; the names must match the mangled signatures exactly.
extern "C" void* __wrap__Z11AllocZeroedm(size_t size)
{
    return AllocationFails() ? nullptr : __real__Z11AllocZeroedm(size);
}
extern "C" void* __wrap__Z14DuplicateBlockPKvm(const void* bytes, size_t size)
{
    return AllocationFails() ? nullptr : __real__Z14DuplicateBlockPKvm(bytes, size);
}

void FailAllocationAfter(int calls) { gAllocationsBeforeFailure = calls; }

int16_t PatternSample(uint64_t frame, uint32_t channel)
{
    return static_cast<int16_t>(static_cast<uint16_t>(frame * 3 + channel * 4099 + 17));
}

std::string WritePatternFile(uint32_t rate, uint32_t chans, uint64_t frames)
{
    static std::atomic<int> serial{0};
    std::string path = TestDirectory().File("pattern" + std::to_string(serial++) + ".wav");
    std::vector<float> samples(frames * chans);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < chans; ++c) samples[f * chans + c] = PatternSample(f, c) / 32768.0f;
    WriteTestFile(path, TestFormat::Wav16, rate, chans, samples);
    return path;
}

// The end and any other error both arrive as UINT32_MAX and give empty data; ended tells them from
// a read that merely got nothing.
Bytes ReadSome(uint32_t handle, uint32_t bytes, bool* ended)
{
    Bytes data(bytes);
    uint32_t got = ORVA_ChannelGetData(handle, data.data(), bytes);
    if (ended) *ended = got == UINT32_MAX;
    data.resize(got == UINT32_MAX ? 0 : got);
    return data;
}

Bytes ReadToEnd(uint32_t handle, uint32_t chunk)
{
    Bytes all;
    // Only 100 empty reads in a row count as a stall; any data starts the count again.
    for (int idle = 0; idle < 100;) {
        bool ended = false;
        Bytes part = ReadSome(handle, chunk, &ended);
        if (ended) return all;
        idle = part.empty() ? idle + 1 : 0;
        all.insert(all.end(), part.begin(), part.end());
    }
    ADD_FAILURE() << "channel " << handle << " stopped delivering without ending";
    return all;
}

Bytes MapChannels(const Bytes& data, uint32_t sampleBytes, uint32_t chans, const std::vector<int32_t>& map)
{
    Bytes out;
    size_t frameBytes = size_t(sampleBytes) * chans;
    for (size_t at = 0; at + frameBytes <= data.size(); at += frameBytes)
        for (int32_t c : map)
            out.insert(out.end(), data.begin() + at + c * sampleBytes, data.begin() + at + (c + 1) * sampleBytes);
    return out;
}

Bytes Slice(const Bytes& data, size_t from, size_t count)
{
    from = std::min(from, data.size());
    count = std::min(count, data.size() - from);
    return Bytes(data.begin() + from, data.begin() + from + count);
}

// The pointer is used after the registry is left, so the source must stay alive while the caller
// reads through it.
SplitSource* SourceRecord(uint32_t source)
{
    EnterRegistry();
    SplitSource* record = FindSplitSource(source);
    LeaveRegistry();
    return record;
}

SplitStream* SplitRecord(uint32_t split)
{
    SplitStream* found = nullptr;
    EnterRegistry();
    for (uint32_t i = 0; i < gLib.splitSourceCount && !found; ++i) {
        SplitSource* source = gLib.splitSources[i];
        for (uint32_t k = 0; source && k < source->splitCount; ++k)
            if (source->splits[k]->handle == split) found = source->splits[k];
    }
    LeaveRegistry();
    return found;
}

// gHost points at a private copy, so a test can swap single services; nested overrides must end in
// the reverse order of their creation.
ServiceOverride::ServiceOverride() : table(*gHost), original(gHost) { gHost = &table; }
ServiceOverride::~ServiceOverride() { gHost = original; }

void SplitTest::SetUp()
{
    FailAllocationAfter(-1);
    SetRingMs(2000);
}

void SplitTest::TearDown()
{
    FailAllocationAfter(-1);
    // Last opened goes first, so a mixer is freed before a source that was opened ahead of it.
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) ORVA_StreamFree(*it);
    SetRingMs(2000);
}

uint32_t SplitTest::OpenSource(const std::string& path, uint32_t flags)
{
    uint32_t handle = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING | flags);
    EXPECT_NE(handle, 0u) << "error " << ORVA_ErrorGetCode();
    if (handle) opened_.push_back(handle);
    return handle;
}

uint32_t SplitTest::MakeSplit(uint32_t source, uint32_t flags, const std::vector<int32_t>& map)
{
    std::vector<int32_t> terminated = map;
    terminated.push_back(-1);
    uint32_t split = ORVA_Split_StreamCreate(source, flags, map.empty() ? nullptr : terminated.data());
    EXPECT_NE(split, 0u) << "error " << ORVA_ErrorGetCode();
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    return split;
}

Bytes SplitTest::Reference(const std::string& path, uint32_t flags)
{
    uint32_t handle = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, HOST_FLAG_DECODING | flags);
    EXPECT_NE(handle, 0u);
    Bytes all = ReadToEnd(handle, 65536);
    ORVA_StreamFree(handle);
    return all;
}

void SplitTest::SetRingMs(uint32_t ms) { ORVA_SetConfig(CFG_SPLIT_RING_LENGTH, ms); }

void SplitTest::OpenPatternSource(uint64_t frames)
{
    path_ = WritePatternFile(44100, 2, frames);
    reference_ = Reference(path_);
    source_ = OpenSource(path_);
}
