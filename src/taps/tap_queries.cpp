// What a source sounds like at the point being heard: its data and levels,
// read by the host from the source's tap stream. Each function finds the
// source with its mixer's lock held and keeps it across the host call, so
// that the cycle cannot write the ring and no thread can free the source
// while the host reads the tap.
#include "frame/frame.h"
#include "frame/records.h"
#include "frame/registry.h"
#include "taps/tap.h"

namespace {

// The source of a handle, locked, when it has a tap; otherwise null with
// the error set (no source: HOST_ERR_BAD_HANDLE; no tap: HOST_ERR_UNAVAILABLE).
MixerSource* FindTappedSource(uint32_t handle)
{
    MixerSource* source = FindSourceLocked(handle);
    if (source == nullptr) {
        gHost->svcSetError(HOST_ERR_BAD_HANDLE);
        return nullptr;
    }
    if (source->tap.buffer == nullptr) {
        LeaveSourceWithError(source, HOST_ERR_UNAVAILABLE);
        return nullptr;
    }
    return source;
}

// The mixer's state as the level functions see it. A decoding mixer is
// reported stalled after every short read, which is data, not silence: it
// counts as playing.
uint32_t LevelState(const MixerStream* mixer)
{
    const uint32_t state = ORVA_ChannelIsActive(mixer->handle);
    if (state == HOST_STATE_STALLED && (mixer->flags & HOST_FLAG_DECODING)) return HOST_STATE_PLAYING;
    return state;
}

bool IsHalted(uint32_t state) { return state == HOST_STATE_STOPPED || state == HOST_STATE_PAUSED; }

}  // namespace

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetData(uint32_t handle, void* buffer, uint32_t length)
{
    MixerSource* source = FindTappedSource(handle);
    if (source == nullptr) return 0xFFFFFFFFu;
    MPCriticalRegionID* lock = source->mixer->lock;
    uint32_t result;
    if (length == 0 || (length & HOST_DATA_AVAILABLE)) {
        result = TapAvailable(source);
        gHost->svcSetError(HOST_ERR_OK);
    } else {
        result = TapReadData(source, buffer, length);
    }
    LeaveStreamLock(lock);
    return result;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetLevel(uint32_t handle)
{
    MixerSource* source = FindTappedSource(handle);
    if (source == nullptr) return 0xFFFFFFFFu;
    MPCriticalRegionID* lock = source->mixer->lock;
    const uint32_t state = LevelState(source->mixer);
    uint32_t result;
    if (IsHalted(state)) {
        result = 0xFFFFFFFFu;
        gHost->svcSetError(HOST_ERR_NOT_PLAYING);
    } else if (state == HOST_STATE_STALLED) {
        // A playing mixer whose buffer ran dry is silent.
        result = 0;
        gHost->svcSetError(HOST_ERR_OK);
    } else {
        result = TapReadLevel(source);
    }
    LeaveStreamLock(lock);
    return result;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetLevelEx(uint32_t handle, float* levels, float length, uint32_t flags)
{
    MixerSource* source = FindTappedSource(handle);
    if (source == nullptr) return 0;
    MPCriticalRegionID* lock = source->mixer->lock;
    const uint32_t state = LevelState(source->mixer);
    uint32_t result;
    if (IsHalted(state)) {
        result = 0;
        gHost->svcSetError(HOST_ERR_NOT_PLAYING);
    } else if (state == HOST_STATE_STALLED) {
        // Silence, written and refused by the host's rules for levels.
        if (levels == nullptr || !(length > 0.0f) || length > 1.0f) {
            result = 0;
            gHost->svcSetError(HOST_ERR_BAD_PARAM);
        } else {
            const uint32_t count = (flags & HOST_LEVEL_ONE) ? 1 : (flags & HOST_LEVEL_TWO) ? 2 : source->chans;
            for (uint32_t i = 0; i < count; ++i) levels[i] = 0.0f;
            result = 1;
            gHost->svcSetError(HOST_ERR_OK);
        }
    } else {
        result = TapReadLevelEx(source, levels, length, flags);
    }
    LeaveStreamLock(lock);
    return result;
}
