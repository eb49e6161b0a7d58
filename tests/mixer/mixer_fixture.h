// Helpers for tests of mixer streams: mixers on the manual device and plain
// test sources linked into a mixer's list.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "frame/frame.h"
#include "mixer/cycle.h"
#include "mixer/mixer.h"
#include "timeline/events.h"
#include "frame/records.h"
#include "mixer_test.h"

// Mixers created in a test are freed when it ends.
class ManualDevice : public ManualDeviceTest {
protected:
    uint32_t Create(uint32_t freq, uint32_t chans, uint32_t flags) { return CreateMixer(freq, chans, flags); }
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
