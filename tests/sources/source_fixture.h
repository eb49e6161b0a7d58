// Helpers for tests of source channels: the manual device, decoding test
// channels that deliver a constant per channel, and the records behind them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <vector>

#include "frame/frame.h"
#include "frame/records.h"
#include "frame/registry.h"
#include "mixer/source.h"
#include "mixer_test.h"

// A decoding float channel whose channel c delivers levels[c] for ever.
struct ConstantChannel {
    std::vector<float> levels;
    uint32_t handle = 0;
};

inline uint32_t ConstantProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    const auto* c = static_cast<const ConstantChannel*>(user);
    auto* out = static_cast<float*>(buffer);
    const size_t chans = c->levels.size();
    const size_t samples = length / sizeof(float) / chans * chans;
    for (size_t i = 0; i < samples; i++) out[i] = c->levels[i % chans];
    return static_cast<uint32_t>(samples * sizeof(float));
}

// The handles of a mixer's sources, in list order.
inline std::vector<uint32_t> SourceOrder(uint32_t mixer)
{
    std::vector<uint32_t> order;
    MixerStream* record = MixerRecord(mixer);
    EnterStreamLock(record->lock);
    for (MixerSource* s = record->sources; s; s = s->next) order.push_back(s->handle);
    LeaveStreamLock(record->lock);
    return order;
}

// Every test runs on a manual device: nothing plays unless a test renders.
class SourceTest : public ManualDeviceTest {
protected:
    void TearDown() override
    {
        ManualDeviceTest::TearDown();
        for (auto& channel : channels_) ORVA_StreamFree(channel->handle);
    }

    // A mixer freed when the test ends.
    uint32_t Mixer(uint32_t chans, uint32_t flags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT, uint32_t freq = 44100)
    {
        return CreateMixer(freq, chans, flags);
    }

    // A decoding channel delivering the given constants, freed when the test
    // ends (freeing it twice is harmless).
    uint32_t Channel(std::vector<float> levels, uint32_t freq = 44100, uint32_t flags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT)
    {
        auto channel = std::make_unique<ConstantChannel>();
        channel->levels = std::move(levels);
        channel->handle = ORVA_StreamCreate(freq, static_cast<uint32_t>(channel->levels.size()), flags, ConstantProc,
                                            channel.get());
        EXPECT_NE(0u, channel->handle) << "error " << ORVA_ErrorGetCode();
        channels_.push_back(std::move(channel));
        return channels_.back()->handle;
    }

    // A channel of n channels, channel c delivering (c + 1) / 64.
    uint32_t Numbered(uint32_t n, uint32_t freq = 44100)
    {
        std::vector<float> levels(n);
        for (uint32_t c = 0; c < n; c++) levels[c] = float(c + 1) / 64.0f;
        return Channel(levels, freq);
    }

    std::vector<std::unique_ptr<ConstantChannel>> channels_;
};

// Helpers of the concurrency tests: a stereo channel (0.125, -0.125) that
// never ends and owns nothing, so any thread may free it at any time.
inline const ConstantChannel kSharedConstant{{0.125f, -0.125f}};

inline uint32_t NewSharedConstantChannel()
{
    return ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, ConstantProc,
                             const_cast<ConstantChannel*>(&kSharedConstant));
}

// Counts a call that failed with an error other than its documented ones,
// or succeeded without HOST_ERR_OK.
inline void ExpectOkOr(bool ok, std::initializer_list<int32_t> errors, std::atomic<int>& unexpected)
{
    const int32_t error = ORVA_ErrorGetCode();
    if (ok ? error == HOST_ERR_OK : std::find(errors.begin(), errors.end(), error) != errors.end()) return;
    unexpected++;
}
