// Helpers for tests of taps: sources whose every frame says which frame it
// is, in each sample format, and reading the frame a tap serves.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/records.h"
#include "frame/registry.h"
#include "mixer_test.h"
#include "test_files.h"

// The three sample formats a source channel can deliver.
struct SampleFormat {
    const char* name;
    uint32_t flags;        // HOST_FLAG_FLOAT, HOST_FLAG_8BIT or 0
    uint32_t sampleBytes;  // 4, 1 or 2
};
inline const SampleFormat kSampleFormats[] = {
    {"float", HOST_FLAG_FLOAT, 4},
    {"16-bit", 0, 2},
    {"8-bit", HOST_FLAG_8BIT, 1},
};

// Numbered files have four channels: channel c of frame i carries byte c of
// i as a sample (b - 128) / 128, which every sample format holds exactly.
constexpr uint32_t kNumberedChans = 4;

// Byte c of a numbered frame's sample as the format holds it.
inline uint32_t NumberByte(const uint8_t* sample, const SampleFormat& format)
{
    if (format.sampleBytes == 1) return sample[0];
    if (format.sampleBytes == 2) {
        int16_t s;
        std::memcpy(&s, sample, 2);
        return uint32_t((s >> 8) + 128);
    }
    float f;
    std::memcpy(&f, sample, 4);
    return uint32_t(std::lround(f * 128.0f + 128.0f));
}

// The number of the numbered frame at data.
inline int64_t FrameNumber(const uint8_t* data, const SampleFormat& format)
{
    uint64_t number = 0;
    for (uint32_t c = 0; c < kNumberedChans; ++c)
        number |= uint64_t(NumberByte(data + c * format.sampleBytes, format) & 0xFF) << (8 * c);
    return int64_t(number);
}

class TapTest : public ManualDeviceTest {
protected:
    void TearDown() override
    {
        ManualDeviceTest::TearDown();
        for (uint32_t channel : channels_) ORVA_StreamFree(channel);
        ORVA_SetConfig(CFG_TAP_LENGTH, 2);
    }

    // A file of frames numbered frames at rate, written once per test.
    const std::string& NumberedFile(uint32_t frames, uint32_t rate)
    {
        std::vector<float> samples(size_t(frames) * kNumberedChans);
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < kNumberedChans; ++c)
                samples[size_t(i) * kNumberedChans + c] = (float((i >> (8 * c)) & 0xFF) - 128.0f) / 128.0f;
        paths_.push_back(dir_.File("numbered" + std::to_string(paths_.size()) + ".wav"));
        EXPECT_TRUE(WriteTestFile(paths_.back(), TestFormat::WavFloat, rate, kNumberedChans, samples));
        return paths_.back();
    }

    // A decoding channel of the file in the format, freed when the test ends.
    uint32_t FileChannel(const std::string& path, const SampleFormat& format)
    {
        const uint32_t channel = ORVA_StreamCreateFile(0, path.c_str(), 0, 0, HOST_FLAG_DECODING | format.flags);
        EXPECT_NE(0u, channel) << "error " << ORVA_ErrorGetCode();
        channels_.push_back(channel);
        return channel;
    }

    // A decoding channel of a procedure, freed when the test ends.
    uint32_t ProcChannel(uint32_t rate, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user)
    {
        const uint32_t channel = ORVA_StreamCreate(rate, chans, flags | HOST_FLAG_DECODING, proc, user);
        EXPECT_NE(0u, channel) << "error " << ORVA_ErrorGetCode();
        channels_.push_back(channel);
        return channel;
    }

    // The number of the first frame the source's tap serves; -1 when it serves nothing.
    static int64_t TappedFrame(uint32_t source, const SampleFormat& format)
    {
        const uint32_t frameBytes = kNumberedChans * format.sampleBytes;
        std::vector<uint8_t> data(frameBytes);
        const uint32_t got = ORVA_Mixer_ChannelGetData(source, data.data(), frameBytes);
        if (got != frameBytes) return -1;
        return FrameNumber(data.data(), format);
    }

    // The frame the position query reports for the source.
    static int64_t ReportedFrame(uint32_t source, const SampleFormat& format)
    {
        return int64_t(ORVA_Mixer_ChannelGetPosition(source, HOST_POS_BYTES) / (kNumberedChans * format.sampleBytes));
    }

    // Renders frames of the manual device's output (44100 Hz stereo).
    static void Render(uint32_t frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        ASSERT_EQ(frames * 8, ORVA_DeviceRender(out.data(), frames * 8)) << ORVA_ErrorGetCode();
    }

    // The mixer's produced and played output, in frames of 2 floats.
    static uint64_t ProducedFrames(uint32_t mixer) { return gHost->svcGetRawPosition(mixer, 0) / 8; }
    static uint64_t PlayedFrames(uint32_t mixer) { return gHost->svcGetRawPosition(mixer, 1) / 8; }

    TempDir dir_;
    std::vector<std::string> paths_;
    std::vector<uint32_t> channels_;
};
