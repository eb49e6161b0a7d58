// Helpers for tests of envelopes and syncs: decoding mixers read cycle by
// cycle (from the mixing tests' fixture) and recorders of sync callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../sources/source_fixture.h"
#include "../turn/turn_fixture.h"
#include "frame/frame.h"
#include "frame/registry.h"

// One call of a sync callback.
struct SyncCall {
    uint32_t sync;
    uint32_t channel;
    uint32_t data;
    uint64_t offset;  // the fifth argument of an MSYNC_OFFSET callback
};

struct SyncLog {
    std::vector<SyncCall> calls;
};

inline void LogSync(uint32_t sync, uint32_t channel, uint32_t data, void* user)
{
    static_cast<SyncLog*>(user)->calls.push_back({sync, channel, data, 0});
}

inline void LogOffsetSync(uint32_t sync, uint32_t channel, uint32_t data, void* user, uint64_t offset)
{
    static_cast<SyncLog*>(user)->calls.push_back({sync, channel, data, offset});
}

// An MSYNC_OFFSET callback in the form the interface takes.
inline ORVA_SYNCPROC* OffsetProc(ORVA_SYNCPROC_POS* proc)
{
    return reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)()>(proc));
}

// An impulse: 1.0 at frame at, silence everywhere else.
inline std::function<float(uint64_t, uint32_t)> Impulse(uint64_t at)
{
    return [at](uint64_t n, uint32_t) { return n == at ? 1.0f : 0.0f; };
}

inline float Constant(uint64_t, uint32_t) { return 1.0f; }

// The index of the largest magnitude in samples (mono).
inline size_t PeakOf(const std::vector<float>& samples)
{
    size_t peak = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > std::fabs(samples[peak])) peak = i;
    return peak;
}

// The source's envelope of a type, read under its mixer's lock.
inline Envelope EnvelopeOf(uint32_t source, uint32_t type)
{
    MixerSource* s = FindSourceLocked(source);
    Envelope e = type == ENV_RATE ? s->freqEnvelope : type == ENV_VOLUME ? s->volEnvelope : s->panEnvelope;
    LeaveStreamLock(s->mixer->lock);
    return e;
}

class TimelineTest : public MixingTest {
protected:
    // frames frames of a float mixer, read perRead frames at a time.
    std::vector<float> ReadFrames(uint32_t mixer, uint32_t chans, uint32_t frames, uint32_t perRead = 4096)
    {
        std::vector<float> all, part;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min(perRead, frames - done);
            EXPECT_EQ(Read(mixer, chans, n, part), n * chans * 4);
            all.insert(all.end(), part.begin(), part.end());
            done += n;
        }
        return all;
    }
};
