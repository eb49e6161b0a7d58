// Levels: peak or RMS of the data a channel is about to deliver (decoding
// channels, read through the stream as ORVA_ChannelGetData reads it) or to
// play (playing channels, from the playback buffer that the stream filled).
#include "host.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLevelSeconds = 0.02;
constexpr float kMaxLevelSeconds = 1.0f;

// Up to frames frames of the channel's data as float; false with the error
// set when there is nothing to measure.
bool ReadForLevel(uint32_t handle, Channel* ch, uint32_t frames, std::vector<float>& samples)
{
    samples.assign(size_t(frames) * ch->chans, 0.0f);
    uint32_t got;
    if (IsDecoding(ch)) {
        got = ORVA_ChannelGetData(handle, samples.data(), uint32_t(samples.size() * 4) | HOST_DATA_FLOAT);
        if (got == kFail32) return false;
        got /= 4;
    } else {
        uint32_t state = PlaybackState(ch);
        if (state != HOST_STATE_PLAYING && state != HOST_STATE_STALLED) return Fail(HOST_ERR_NOT_PLAYING, false);
        got = PlaybackPeek(ch, samples.data(), frames * ch->frameBytes) / ch->sampleBytes;
        ToFloat(samples.data(), samples.data(), got, ch->sampleBytes);
    }
    samples.resize(got);
    return true;
}

// Levels over the channels that pass pick, peak or RMS.
float Measure(const std::vector<float>& samples, uint32_t chans, bool rms, auto pick)
{
    double sum = 0;
    float peak = 0;
    size_t count = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!pick(uint32_t(i % chans))) continue;
        float a = std::fabs(samples[i]);
        peak = std::max(peak, a);
        sum += double(samples[i]) * samples[i];
        ++count;
    }
    if (!rms) return peak;
    return count ? float(std::sqrt(sum / double(count))) : 0.0f;
}

uint32_t LevelWord(float level) { return uint32_t(std::min(32768.0f, std::nearbyint(level * 32768.0f))); }

} // namespace

extern "C" {

ORVA_API uint32_t ORVA_ChannelGetLevel(uint32_t handle)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
        std::vector<float> s;
        auto frames = uint32_t(std::max(1.0, std::round(ch->freq * kLevelSeconds)));
        if (!ReadForLevel(handle, ch.get(), frames, s)) return kFail32;
        uint32_t chans = ch->chans;
        float left = Measure(s, chans, false, [&](uint32_t c) { return chans == 1 || c % 2 == 0; });
        float right = Measure(s, chans, false, [&](uint32_t c) { return chans == 1 || c % 2 == 1; });
        return Fail(HOST_ERR_OK, LevelWord(left) | (LevelWord(right) << 16));
    });
}

// length: seconds of data to measure (above 0, at most 1).
ORVA_API uint32_t ORVA_ChannelGetLevelEx(uint32_t handle, float* levels, float length, uint32_t flags)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!levels || !(length > 0.0f) || length > kMaxLevelSeconds) return Fail(HOST_ERR_BAD_PARAM, 0u);
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        std::vector<float> s;
        auto frames = uint32_t(std::max(1.0, std::round(double(length) * ch->freq)));
        if (!ReadForLevel(handle, ch.get(), frames, s)) return 0;
        uint32_t chans = ch->chans;
        bool rms = (flags & HOST_LEVEL_RMS) != 0;
        if (flags & HOST_LEVEL_ONE) {
            levels[0] = Measure(s, chans, rms, [](uint32_t) { return true; });
        } else if (flags & HOST_LEVEL_TWO) {
            levels[0] = Measure(s, chans, rms, [&](uint32_t c) { return chans == 1 || c % 2 == 0; });
            levels[1] = Measure(s, chans, rms, [&](uint32_t c) { return chans == 1 || c % 2 == 1; });
        } else {
            for (uint32_t c = 0; c < chans; ++c) levels[c] = Measure(s, chans, rms, [c](uint32_t k) { return k == c; });
        }
        return Fail(HOST_ERR_OK, 1u);
    });
}

} // extern "C"
