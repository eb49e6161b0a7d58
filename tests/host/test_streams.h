// Small streams for the host's tests: a counting procedure stream and an
// add-on stream that records every hook call.
#pragma once

#include "orva-addon.h"
#include "orva.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// 16-bit stereo; sample i of the stream (counting both channels) holds
// int16_t(i), so every byte tells where it came from.
struct CountingSource {
    uint32_t totalBytes = 1u << 30; // ends here
    uint32_t answerLimit = ~0u;     // answers at most this many bytes per call
    uint32_t produced = 0;
    std::vector<uint32_t> requests;
    uint32_t handle = 0;
};
uint32_t CountingProc(uint32_t handle, void* buffer, uint32_t length, void* user);
// A decoding counting stream at 44100 Hz.
uint32_t MakeCountingStream(CountingSource* src, uint32_t extraFlags = 0);

// True when another thread cannot enter the region right now.
bool HeldElsewhere(MPCriticalRegionID region);

// An add-on stream whose hooks record their calls, check that the stream's
// region word 0 is held, and answer with configurable values.
struct HookCall {
    std::string hook;
    uint64_t pos;
    uint32_t mode;
    uint64_t rawAtCall; // svcGetRawPosition(handle, 0) when the hook ran
};
struct TestAddon {
    uint32_t handle = 0;
    const HostServices* svc = nullptr;
    MPCriticalRegionID* lock = nullptr; // taken at creation: still valid inside onFree
    CountingSource data;
    std::vector<HookCall> calls;
    bool lockHeldInEveryCall = true;
    bool region1HeldInGetPosition = false;
    uint32_t checkResult = 1;
    uint64_t setPositionResult = 0;
    uint32_t freed = 0;
    float custom = 0.0f; // attribute 0x15000
    std::vector<uint64_t> rawInProc;
    void Note(const char* hook, uint64_t pos = 0, uint32_t mode = 0);
};
uint32_t MakeTestAddon(TestAddon* addon, uint32_t flags = HOST_FLAG_DECODING);
constexpr uint32_t kAddonAttribute = 0x15000;
