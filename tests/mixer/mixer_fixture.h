// Helpers for tests of mixer streams: the manual device, reaching a mixer's
// record from its handle, and plain test sources linked into a mixer's list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/frame.h"
#include "mixer/cycle.h"
#include "mixer/mixer.h"
#include "mixer/records.h"

// The mixer's record, as its registry holds it; null when not registered.
inline MixerStream* MixerOf(uint32_t handle)
{
    MixerStream* found = nullptr;
    EnterRegistry();
    for (uint32_t i = 0; i < gLib.mixerCount && !found; ++i)
        if (gLib.mixers[i] && gLib.mixers[i]->handle == handle) found = gLib.mixers[i];
    LeaveRegistry();
    return found;
}

// Every test runs on a manual device, so playing mixers advance only when a
// test renders.
class ManualDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ORVA_Init(0, 44100, HOST_INIT_MANUAL); }
    static void TearDownTestSuite() { ORVA_Free(); }

    void TearDown() override
    {
        for (uint32_t handle : mixers_) ORVA_StreamFree(handle);
    }

    // A mixer freed when the test ends.
    uint32_t Create(uint32_t freq, uint32_t chans, uint32_t flags)
    {
        uint32_t handle = ORVA_Mixer_StreamCreate(freq, chans, flags);
        EXPECT_NE(handle, 0u) << "error " << ORVA_ErrorGetCode();
        if (handle) mixers_.push_back(handle);
        return handle;
    }

    std::vector<uint32_t> mixers_;
};

// Plain source records in a mixer's list, for driving the cycle's frame with
// a turn of the test's own. Unlinked and freed by the destructor, before the
// mixer goes.
class TestSources {
public:
    explicit TestSources(MixerStream* mixer) : mixer_(mixer) {}
    ~TestSources()
    {
        while (MixerSource* source = mixer_->sources) {
            mixer_->sources = source->next;
            std::free(source);
        }
    }
    MixerSource* Append(uint32_t handle)
    {
        auto* source = static_cast<MixerSource*>(AllocZeroed(sizeof(MixerSource)));
        source->handle = handle;
        source->mixer = mixer_;
        MixerSource** link = &mixer_->sources;
        MixerSource* prev = nullptr;
        while (*link) {
            prev = *link;
            link = &(*link)->next;
        }
        source->prev = prev;
        *link = source;
        return source;
    }

private:
    MixerStream* mixer_;
};
