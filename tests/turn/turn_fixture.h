// Helpers for tests of mixers that mix: decoding test channels whose every
// frame is known, and decoding mixers read cycle by cycle.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "frame/frame.h"
#include "frame/records.h"
#include "mixer_test.h"

// A decoding float channel: frame n, channel c holds value(n, c). It ends
// after `frames` frames (0: never) and delivers at most `perRead` frames
// a read (0: all asked); a live channel that has nothing left for now
// (`available` frames so far) answers 0 without ending.
struct TestChannel {
    uint32_t chans = 1;
    uint64_t frames = 0;
    uint64_t available = UINT64_MAX;
    uint32_t perRead = 0;
    std::function<float(uint64_t, uint32_t)> value;
    uint64_t position = 0;
    uint32_t reads = 0;
    uint32_t handle = 0;
};

inline uint32_t TestChannelProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* c = static_cast<TestChannel*>(user);
    auto* out = static_cast<float*>(buffer);
    ++c->reads;
    uint64_t want = length / sizeof(float) / c->chans;
    if (c->perRead) want = std::min<uint64_t>(want, c->perRead);
    uint64_t left = c->frames ? c->frames - c->position : UINT64_MAX;
    uint64_t live = c->available > c->position ? c->available - c->position : 0;
    uint64_t n = std::min({want, left, live});
    for (uint64_t i = 0; i < n; ++i)
        for (uint32_t ch = 0; ch < c->chans; ++ch) out[i * c->chans + ch] = c->value(c->position + i, ch);
    c->position += n;
    uint32_t bytes = static_cast<uint32_t>(n * c->chans * sizeof(float));
    return c->frames && c->position == c->frames ? bytes | HOST_PROC_ENDED : bytes;
}

// A value that differs for every frame and channel and is exact in float.
inline float Ramp(uint64_t n, uint32_t c) { return float((n % 4093) + 1) / 8192.0f * (c % 2 ? -1.0f : 1.0f); }

inline MixerSource* SourceRecordOf(uint32_t mixer, uint32_t handle)
{
    for (MixerSource* s = MixerRecord(mixer)->sources; s; s = s->next)
        if (s->handle == handle) return s;
    return nullptr;
}

class MixingTest : public ManualDeviceTest {
protected:
    void TearDown() override
    {
        ManualDeviceTest::TearDown();
        for (auto& channel : channels_) ORVA_StreamFree(channel->handle);
    }

    // A decoding float mixer, freed at the end.
    uint32_t Mixer(uint32_t chans, uint32_t flags = 0, uint32_t freq = 44100)
    {
        return CreateMixer(freq, chans, HOST_FLAG_DECODING | HOST_FLAG_FLOAT | flags);
    }

    TestChannel& Channel(uint32_t chans, std::function<float(uint64_t, uint32_t)> value = Ramp, uint32_t freq = 44100)
    {
        auto channel = std::make_unique<TestChannel>();
        channel->chans = chans;
        channel->value = std::move(value);
        channel->handle = ORVA_StreamCreate(freq, chans, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, TestChannelProc, channel.get());
        EXPECT_NE(channel->handle, 0u) << "error " << ORVA_ErrorGetCode();
        channels_.push_back(std::move(channel));
        return *channels_.back();
    }

    // Reads frames frames of a float mixer; the result is what came back
    // (bytes, or all bits set), the frames land in out.
    uint32_t Read(uint32_t mixer, uint32_t chans, uint32_t frames, std::vector<float>& out)
    {
        out.assign(size_t(frames) * chans, -99.0f);
        return ORVA_ChannelGetData(mixer, out.data(), frames * chans * sizeof(float));
    }

    std::vector<std::unique_ptr<TestChannel>> channels_;
};
