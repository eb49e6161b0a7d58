// Mixer streams: ORVA_Mixer_StreamCreate and the mixer's hooks.
//
// The host calls every hook and the stream procedure with the mixer's lock
// held, so the hooks change the source list without taking it themselves.
#include "mixer/mixer.h"

#include <cmath>
#include <cstdlib>

#include "frame/frame.h"
#include "frame/registry.h"
#include "mixer/cycle.h"
#include "mixer/source.h"
#include "timeline/events.h"

namespace {

// The largest distance one forward cycle may cover.
constexpr uint32_t kForwardCycleMax = 0x0FFFFFFFu;

uint32_t BytesPerSample(uint32_t flags)
{
    if (flags & HOST_FLAG_FLOAT) return 4;
    return (flags & HOST_FLAG_8BIT) ? 1 : 2;
}

bool IsDecoding(const MixerStream* mixer) { return (mixer->flags & HOST_FLAG_DECODING) != 0; }

uint32_t HistoryBytes(const MixerStream* mixer)
{
    uint32_t ms = (mixer->flags & MIXF_POSITION_HISTORY) ? gLib.historyLength.load(std::memory_order_relaxed) : 0;
    // A playing mixer keeps at least one playback buffer of history, so
    // that what is heard can always be traced back to its source.
    if (!IsDecoding(mixer) && static_cast<int32_t>(ms) < static_cast<int32_t>(mixer->bufferMs)) ms = mixer->bufferMs;
    // A span of positions, not an allocation: longer than 32 bits holds is all of it.
    const uint64_t bytes = uint64_t(mixer->chans) * mixer->bytesPerSample * (uint64_t(mixer->freq) * ms / 1000);
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

uint32_t DeviceFlags()
{
    ORVA_INFO info{};
    return ORVA_GetInfo(&info) ? info.flags : 0;
}

bool Register(MixerStream* mixer)
{
    EnterRegistry();
    bool added = RegistryAdd(reinterpret_cast<void**&>(gLib.mixers), gLib.mixerCount, mixer);
    LeaveRegistry();
    return added;
}


// Runs cycles without output until produced reaches pos, each covering at
// most what one cycle may; stops early when a cycle covers nothing. Once no
// source is left to play, every further cycle would only count silence
// (MIXF_FILL): the rest of the way, in whole frames, is one jump. Otherwise
// the move costs what producing its output costs.
void MoveForward(MixerStream* mixer, uint64_t pos)
{
    const uint32_t frameBytes = mixer->chans * mixer->bytesPerSample;
    while (mixer->produced < pos) {
        uint64_t distance = pos - mixer->produced;
        uint32_t length = distance > kForwardCycleMax ? kForwardCycleMax - kForwardCycleMax % frameBytes
                                                      : static_cast<uint32_t>(distance);
        uint64_t before = mixer->produced;
        MixerStreamProc(mixer->handle, nullptr, length, mixer);
        if (mixer->freePending || mixer->produced == before) break;
        if (mixer->produced < pos && !HasSourceToPlay(mixer)) {
            distance = pos - mixer->produced;
            mixer->produced += distance - distance % frameBytes;
            break;
        }
    }
}

}  // namespace

const ChannelHooks kMixerHooks = {
    2,
    MixerFree,
    MixerGetLength,
    nullptr,
    nullptr,
    MixerGetInfo,
    MixerCheckPosition,
    MixerSetPosition,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    MixerSetFlags,
    MixerAttribute,
    nullptr,
};

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags)
{
    if (gLib.versionMismatch) {
        gHost->svcSetError(HOST_ERR_WRONG_VERSION);
        return 0;
    }
    auto* mixer = static_cast<MixerStream*>(AllocZeroed(sizeof(MixerStream)));
    if (!mixer) {
        gHost->svcSetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    mixer->freq = freq;
    mixer->chans = chans;
    if (flags & HOST_FLAG_DECODING) flags &= ~MIXF_REFILL;
    mixer->flags = flags;
    mixer->bytesPerSample = BytesPerSample(flags);
    // The stream comes back with its lock held (HOST_HOOKS_CREATE_HELD): a
    // thread that guesses the new handle waits until the record is complete.
    const uint32_t handle =
        gHost->svcCreateStream(freq, chans, flags & kMixerHostFlagMask, MixerStreamProc, mixer, &kMixerHooks);
    if (!handle) {
        std::free(mixer);
        return 0;
    }
    mixer->handle = handle;
    mixer->lock = gHost->svcGetChannelLock(handle);
    mixer->deviceFlags = DeviceFlags();
    mixer->bufferMs = ORVA_GetConfig(HOST_CONFIG_PLAY_BUFFER);
    mixer->historyBytes = HistoryBytes(mixer);
    if (!IsDecoding(mixer))
        mixer->eventSync = gHost->svcAddPlaybackCallback(handle, HOST_SYNC_ADDON, MixerEventProc, nullptr);
    // A playing mixer without its event callback would never deliver what
    // it queues to be heard.
    const bool registered = (IsDecoding(mixer) || mixer->eventSync) && Register(mixer);
    // From here on another thread may free the mixer at any moment.
    LeaveStreamLock(mixer->lock);
    if (!registered) {
        // Not registered, so the stream's release leaves the record to us.
        ORVA_StreamFree(handle);
        std::free(mixer);
        gHost->svcSetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    gHost->svcSetError(HOST_ERR_OK);
    return handle;
}

void MixerFree(void* record)
{
    auto* mixer = static_cast<MixerStream*>(record);
    if (!RetireMixer(mixer)) return;
    // Freed by a callback inside one of its cycles: the cycle ends first.
    if (mixer->cycleDepth > 0) {
        mixer->freePending = 1;
        return;
    }
    FinishFreedMixer(mixer);
}

uint64_t MixerGetLength(void*, uint32_t)
{
    gHost->svcSetError(HOST_ERR_UNAVAILABLE);
    return UINT64_MAX;
}

void MixerGetInfo(void* record, ORVA_CHANNELINFO* info)
{
    auto* mixer = static_cast<MixerStream*>(record);
    info->ctype = HOST_CHANTYPE_MIXER;
    info->flags |= mixer->flags & kMixerOwnFlags;
}

uint32_t MixerCheckPosition(void* record, uint64_t pos, uint32_t mode)
{
    auto* mixer = static_cast<MixerStream*>(record);
    // A callback inside the mixer's cycle cannot move it: the cycle is
    // using its sources. It may do so once the read has returned.
    if (mixer->cycleDepth > 0 || (mode & HOST_POS_UNIT_MASK) != HOST_POS_BYTES) {
        gHost->svcSetError(HOST_ERR_UNAVAILABLE);
        return 0;
    }
    bool reachable = (mode & HOST_POS_FORWARD) ? pos >= mixer->produced : pos == 0;
    if (!reachable) {
        gHost->svcSetError(HOST_ERR_BAD_POSITION);
        return 0;
    }
    return 1;
}

uint64_t MixerSetPosition(void* record, uint64_t pos, uint32_t mode)
{
    auto* mixer = static_cast<MixerStream*>(record);
    if (gHost->svcGetRawPosition(mixer->handle, 0) == 0) {
        if (mixer->events) DropAllEvents(mixer);
        RestartSources(mixer);
    }
    if (mode & HOST_POS_FORWARD) {
        ++mixer->cycleDepth;
        MoveForward(mixer, pos);
        --mixer->cycleDepth;
        if (mixer->freePending) {
            FinishFreedMixer(mixer);
            return 0;
        }
    } else
        mixer->produced = 0;
    return mixer->produced;
}

// A mixer changes its own flags and the host's automatic free; it never
// loops, and the rest of its flags stay as it was created with.
uint32_t MixerSetFlags(void* record, uint32_t flags)
{
    constexpr uint32_t kChangeable = kMixerOwnFlags | HOST_FLAG_AUTO_FREE;
    auto* mixer = static_cast<MixerStream*>(record);
    if (IsDecoding(mixer)) flags &= ~MIXF_REFILL;
    mixer->flags = (mixer->flags & ~kChangeable) | (flags & kChangeable);
    return mixer->flags & ~HOST_FLAG_LOOP;
}

uint32_t MixerAttribute(void* record, uint32_t attrib, float* value, uint32_t set)
{
    auto* mixer = static_cast<MixerStream*>(record);
    if (attrib != MATTR_LATENCY) {
        gHost->svcSetError(HOST_ERR_BAD_TYPE);
        return 0;
    }
    if (!IsDecoding(mixer) || mixer->historyBytes == 0) {
        gHost->svcSetError(HOST_ERR_UNAVAILABLE);
        return 0;
    }
    if (!value) {
        gHost->svcSetError(HOST_ERR_BAD_PARAM);
        return 0;
    }
    if (set) {
        // Refused: negative, NaN, infinite, or more bytes than the field holds.
        const float seconds = *value;
        const uint64_t bytes =
            seconds >= 0.0f && std::isfinite(seconds) ? ORVA_ChannelSeconds2Bytes(mixer->handle, seconds) : UINT64_MAX;
        if (bytes > UINT32_MAX) {
            gHost->svcSetError(HOST_ERR_BAD_PARAM);
            return 0;
        }
        mixer->latencyBytes = static_cast<uint32_t>(bytes);
    } else {
        *value = static_cast<float>(ORVA_ChannelBytes2Seconds(mixer->handle, mixer->latencyBytes));
    }
    gHost->svcSetError(HOST_ERR_OK);
    return 1;
}
