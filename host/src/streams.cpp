// Channel records: creation, release, information, state and flags.
#include "host.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMinRate = 100;
constexpr uint32_t kMaxRate = 1000000;
constexpr uint32_t kMaxChans = 64;
constexpr uint32_t kChangeableFlags = HOST_FLAG_LOOP | HOST_FLAG_AUTO_FREE;

uint32_t SampleBytesOf(uint32_t flags)
{
    if (flags & HOST_FLAG_FLOAT) return 4;
    return (flags & HOST_FLAG_8BIT) ? 1 : 2;
}

// The FREED syncs, run once the channel is beyond new reads. The release
// is an event of the channel itself, so callbacks an add-on made with
// svcAddPlaybackCallback for it hear it too: that is how an add-on stream
// whose other syncs are watched elsewhere reports its own release. Each is
// found afresh (a procedure may remove others) and nothing is allocated, so
// that a release never fails half way.
void FireFreed(Channel* ch)
{
    for (;;) {
        Firing firing{nullptr, 0, 0};
        {
            std::lock_guard<std::mutex> lock(ch->m);
            for (const SyncPtr& s : ch->syncs) {
                if ((s->type & HOST_SYNC_TYPE_MASK) != HOST_SYNC_FREED || s->freedFired || s->removed) continue;
                s->freedFired = true;
                firing = {s, 0, ch->produced};
                break;
            }
            if (!firing.sync) return;
            if (firing.sync->type & HOST_SYNC_ONCE) std::erase(ch->syncs, firing.sync);
        }
        FireOne(ch->handle, firing);
    }
}

// An add-on stream's flags are the host's word completed by its own
// (onGetInfo), so that a change of one bit keeps the add-on's other bits;
// what onSetFlags applies is kept, except the sample format and the
// decoding bit, which never change. The answer is the word kept.
uint32_t SetAddonFlags(Channel* ch, uint32_t hostFlags, uint32_t flags, uint32_t mask)
{
    constexpr uint32_t kFixed = HOST_FLAG_8BIT | HOST_FLAG_FLOAT | HOST_FLAG_DECODING;
    ORVA_CHANNELINFO info{};
    info.flags = hostFlags;
    if (ch->hooks->onGetInfo) ch->hooks->onGetInfo(ch->user, &info);
    uint32_t wanted = (info.flags & ~mask) | (flags & mask);
    SetError(HOST_ERR_OK);
    uint32_t applied = ch->hooks->onSetFlags(ch->user, wanted);
    std::lock_guard<std::mutex> lock(ch->m);
    ch->flags = (hostFlags & kFixed) | (applied & ~kFixed);
    return Fail(HOST_ERR_OK, ch->flags);
}

// A FREED call that had to wait (the release ran while its thread held a
// lock) still runs: only the syncs that have not fired are cut off.
void DropAllSyncs(Channel* ch)
{
    std::lock_guard<std::mutex> lock(ch->m);
    for (SyncPtr& s : ch->syncs)
        if (!s->freedFired) s->removed = true;
    ch->syncs.clear();
    ch->queued.clear();
}

} // namespace

bool IsDecoding(const Channel* ch) { return ch->decoding; }
bool IsAddon(const Channel* ch) { return ch->hooks != nullptr; }

Channel* NewChannel(uint32_t freq, uint32_t chans, uint32_t flags, int32_t* error)
{
    if (freq < kMinRate || freq > kMaxRate) {
        *error = HOST_ERR_BAD_PARAM;
        return nullptr;
    }
    if (chans < 1 || chans > kMaxChans) {
        *error = HOST_ERR_BAD_FORMAT;
        return nullptr;
    }
    uint32_t device = CurrentDeviceNumber();
    if (!(flags & HOST_FLAG_DECODING)) {
        uint32_t devFreq;
        if (!CurrentDeviceReady(&device, &devFreq)) {
            *error = HOST_ERR_INIT;
            return nullptr;
        }
    }
    auto* ch = new (std::nothrow) Channel;
    if (!ch) {
        *error = HOST_ERR_NO_MEMORY;
        return nullptr;
    }
    ch->regions = AcquireRegionPair();
    if (!ch->regions) {
        delete ch;
        *error = HOST_ERR_NO_MEMORY;
        return nullptr;
    }
    ch->freq = freq;
    ch->chans = chans;
    ch->flags = flags;
    ch->decoding = (flags & HOST_FLAG_DECODING) != 0;
    ch->device = device;
    ch->sampleBytes = SampleBytesOf(flags);
    ch->frameBytes = ch->sampleBytes * chans;
    ch->rate = float(freq);
    return ch;
}

uint32_t PublishChannel(Channel* ch, bool held)
{
    if (!IsDecoding(ch) && !CreatePlayback(ch)) {
        ReleaseChannel(ch);
        return Fail(HOST_ERR_NO_MEMORY, 0u);
    }
    // Entered before the handle exists, so that no other thread can reach
    // the stream first (HOST_HOOKS_CREATE_HELD).
    if (held) {
        MPEnterCriticalRegion(ch->regions[0], MP_WAIT_FOREVER);
        EnterHeld();
    }
    uint32_t handle = RegisterChannel(ch);
    if (!handle) {
        if (held) {
            MPExitCriticalRegion(ch->regions[0]);
            LeaveHeld();
        }
        ReleaseChannel(ch);
        return Fail(HOST_ERR_NO_MEMORY, 0u);
    }
    return Fail(HOST_ERR_OK, handle);
}

namespace {

uint32_t CreateProcStream(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user,
                          const ChannelHooks* hooks)
{
    if (!proc) return Fail(HOST_ERR_BAD_PARAM, 0u);
    int32_t error = HOST_ERR_OK;
    Channel* ch = NewChannel(freq, chans, flags, &error);
    if (!ch) return Fail(error, 0u);
    ch->proc = proc;
    ch->user = user;
    ch->hooks = hooks;
    ch->ctype = HOST_CHANTYPE_STREAM;
    return PublishChannel(ch, hooks && (hooks->flags & HOST_HOOKS_CREATE_HELD));
}

} // namespace

uint32_t CreateAddonStream(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user,
                           const ChannelHooks* hooks)
{
    return NoThrow(0u, [&]() -> uint32_t {
        return CreateProcStream(freq, chans, flags, proc, user, hooks);
    });
}

uint32_t ActiveState(Channel* ch)
{
    SetError(HOST_ERR_OK);
    if (!IsDecoding(ch)) return PlaybackState(ch);
    if (ch->ended.load(std::memory_order_acquire)) return HOST_STATE_STOPPED;
    return ch->stalled.load(std::memory_order_acquire) ? HOST_STATE_STALLED : HOST_STATE_PLAYING;
}

extern "C" {

ORVA_API uint32_t ORVA_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user)
{
    return NoThrow(0u, [&]() -> uint32_t {
        return CreateProcStream(freq, chans, flags, proc, user, nullptr);
    });
}

// Order: the FREED syncs run while the handle still works (their
// procedures may call the host on it), then the handle goes, then the
// stream's release runs under its region word 0, so that it waits for any
// read in progress and no read starts after it.
ORVA_API uint32_t ORVA_StreamFree(uint32_t handle)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        // A stream born held is released only once its creator has set it up
        // and let go: until then its handle must keep working for the creator.
        if (ch->hooks && (ch->hooks->flags & HOST_HOOKS_CREATE_HELD)) RegionHold settled(ch.get());
        {
            std::lock_guard<std::mutex> lock(ch->m);
            if (ch->freeing) return Fail(HOST_ERR_BAD_HANDLE, 0u);
            ch->freeing = true;
        }
        StopPlaybackForFree(ch.get());
        FireFreed(ch.get());
        UnregisterChannel(ch.get());
        {
            RegionHold hold(ch.get());
            if (ch->hooks && ch->hooks->onFree) ch->hooks->onFree(ch->user);
            CloseFile(ch.get());
            std::lock_guard<std::mutex> lock(ch->m);
            ch->gone = true;
        }
        DropAllSyncs(ch.get());
        ReleaseChannel(ch.get()); // the table's reference
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_MusicFree(uint32_t) { return Fail(HOST_ERR_BAD_HANDLE, 0u); }

ORVA_API uint32_t ORVA_ChannelGetInfo(uint32_t handle, ORVA_CHANNELINFO* info)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!info) return Fail(HOST_ERR_BAD_PARAM, 0u);
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        ORVA_CHANNELINFO out{};
        {
            std::lock_guard<std::mutex> lock(ch->m);
            out.freq = ch->freq;
            out.chans = ch->chans;
            out.flags = ch->flags;
            out.ctype = ch->ctype;
            out.origres = ch->origBits;
            out.device = ch->device;
            out.sampleBytes = ch->sampleBytes;
        }
        SetError(HOST_ERR_OK);
        if (ch->hooks && ch->hooks->onGetInfo) {
            HookHold hold(ch.get());
            if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, 0u);
            ch->hooks->onGetInfo(ch->user, &out);
        }
        *info = out;
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_ChannelGetDevice(uint32_t handle)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
        return Fail(HOST_ERR_OK, ch->device);
    });
}

ORVA_API uint32_t ORVA_ChannelIsActive(uint32_t handle)
{
    ChannelRef ch(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, uint32_t(HOST_STATE_STOPPED));
    return ActiveState(ch.get());
}

ORVA_API uint32_t ORVA_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
        HookHold hold(ch.get());
        if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
        uint32_t current;
        {
            std::lock_guard<std::mutex> lock(ch->m);
            current = ch->flags;
        }
        if (ch->hooks && ch->hooks->onSetFlags) return SetAddonFlags(ch.get(), current, flags, mask);
        uint32_t wanted = (current & ~mask) | (flags & mask);
        if ((wanted ^ current) & ~kChangeableFlags) return Fail(HOST_ERR_BAD_PARAM, kFail32);
        std::lock_guard<std::mutex> lock(ch->m);
        ch->flags = (current & ~kChangeableFlags) | (wanted & kChangeableFlags);
        return Fail(HOST_ERR_OK, ch->flags);
    });
}

} // extern "C"
