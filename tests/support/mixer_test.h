// Shared by the tests of mixers: a mixer's record from its handle, and a
// fixture on the manual device (nothing plays unless a test renders) that
// frees the mixers a test made.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "frame/frame.h"
#include "frame/records.h"

// The library's record of a mixer, as its registry holds it; null when not registered.
inline MixerStream* MixerRecord(uint32_t handle)
{
    MixerStream* found = nullptr;
    EnterRegistry();
    for (uint32_t i = 0; i < gLib.mixerCount && !found; ++i)
        if (gLib.mixers[i] && gLib.mixers[i]->handle == handle) found = gLib.mixers[i];
    LeaveRegistry();
    return found;
}

class ManualDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ORVA_Init(0, 44100, HOST_INIT_MANUAL); }
    static void TearDownTestSuite() { ORVA_Free(); }

    void TearDown() override
    {
        for (uint32_t handle : mixers_) ORVA_StreamFree(handle);
        mixers_.clear();
    }

    // A mixer freed when the test ends.
    uint32_t CreateMixer(uint32_t freq, uint32_t chans, uint32_t flags)
    {
        uint32_t handle = ORVA_Mixer_StreamCreate(freq, chans, flags);
        EXPECT_NE(handle, 0u) << "error " << ORVA_ErrorGetCode();
        if (handle) mixers_.push_back(handle);
        return handle;
    }

    std::vector<uint32_t> mixers_;
};
