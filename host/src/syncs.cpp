// Setting and removing syncs, playback callbacks and the add-on services.
#include "host.h"

#include <algorithm>

namespace {

bool HostSyncType(uint32_t type)
{
    switch (type & HOST_SYNC_TYPE_MASK) {
    case HOST_SYNC_POS:
    case HOST_SYNC_END:
    case HOST_SYNC_STALLED:
    case HOST_SYNC_FREED:
    case HOST_SYNC_ATTR_CHANGED: return true;
    default: return false;
    }
}

uint32_t AddSync(Channel* ch, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user, bool queuedOnly)
{
    auto s = std::make_shared<SyncRec>();
    s->id = NewSyncId();
    s->type = type;
    s->param = param;
    s->proc = proc;
    s->user = user;
    s->queuedOnly = queuedOnly;
    std::lock_guard<std::mutex> lock(ch->m);
    if (ch->freeing) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    ch->syncs.reserve(ch->syncs.size() + 1);
    ReserveFirings(ch, 2);
    ch->syncs.push_back(s);
    return Fail(HOST_ERR_OK, s->id);
}

// With ch->m held.
SyncPtr FindSync(Channel* ch, uint32_t id)
{
    for (const SyncPtr& s : ch->syncs)
        if (s->id == id) return s;
    return nullptr;
}

// True when the channel holds a sync of that id that an add-on set for itself.
bool IsAddonSync(Channel* ch, uint32_t id)
{
    std::lock_guard<std::mutex> lock(ch->m);
    SyncPtr s = FindSync(ch, id);
    return s && (s->type & HOST_SYNC_ADDON);
}

bool RemoveHostSync(Channel* ch, uint32_t id)
{
    std::lock_guard<std::mutex> lock(ch->m);
    SyncPtr s = FindSync(ch, id);
    std::erase_if(ch->queued, [id](const QueuedCall& q) { return q.sync->id == id; });
    if (!s) return false;
    s->removed = true;
    std::erase(ch->syncs, s);
    return true;
}

// The sync is gone once it has been removed or has fired as a one-time sync.
bool SyncAlive(Channel* ch, const SyncPtr& s)
{
    std::lock_guard<std::mutex> lock(ch->m);
    return !s->removed && std::find(ch->syncs.begin(), ch->syncs.end(), s) != ch->syncs.end();
}

MPCriticalRegionID* GetChannelLock(uint32_t handle)
{
    ChannelRef ch(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, (MPCriticalRegionID*)nullptr);
    return Fail(HOST_ERR_OK, ch->regions);
}

uint32_t AddPlaybackCallback(uint32_t handle, uint32_t type, ORVA_SYNCPROC* proc, void* user)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!proc) return Fail(HOST_ERR_BAD_PARAM, 0u);
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        return AddSync(ch.get(), type, 0, proc, user, true);
    });
}

// A decoding channel delivers at once what its produced position has
// reached; later positions wait for the read that produces them. A playing
// channel delivers when the position is played. Immediate types go at once.
uint32_t QueuePlaybackCallback(uint32_t handle, uint32_t sync, uint64_t pos, uint32_t data)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        FiringList fired;
        SyncPtr s;
        {
            std::lock_guard<std::mutex> lock(ch->m);
            s = FindSync(ch.get(), sync);
            if (!s) return Fail(HOST_ERR_BAD_HANDLE, 0u);
            bool now = (s->type & HOST_SYNC_IMMEDIATE) || (IsDecoding(ch.get()) && pos <= ch->produced);
            // Room first, so that running short changes nothing.
            if (now) {
                fired.reserve(1);
            } else {
                ch->queued.reserve(ch->queued.size() + 1);
                ReserveFirings(ch.get(), 1);
            }
            if (now)
                AddFiring(ch.get(), s, data, pos, fired);
            else
                ch->queued.push_back({pos, ch->queueOrder++, s, data, pos});
        }
        FireAll(handle, fired);
        return Fail(HOST_ERR_OK, SyncAlive(ch.get(), s) ? 1u : 0u);
    });
}

uint64_t RawPositionOf(Channel* ch, uint32_t which)
{
    if (which > 1) return Fail(HOST_ERR_BAD_PARAM, kFail64);
    if (which == 1 && !IsDecoding(ch)) return Fail(HOST_ERR_OK, PlayedRaw(ch));
    std::lock_guard<std::mutex> lock(ch->m);
    return Fail(HOST_ERR_OK, ch->produced);
}

uint64_t GetRawPosition(uint32_t handle, uint32_t which)
{
    ChannelRef ch(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
    return RawPositionOf(ch.get(), which);
}

uint64_t ServiceConvertPosition(uint32_t handle, uint64_t bytes, uint32_t mode)
{
    ChannelRef ch(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
    uint64_t r = ConvertPosition(ch.get(), bytes, mode);
    return r == kFail64 ? r : Fail(HOST_ERR_OK, r);
}

void ServiceFromFloat(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample)
{
    FloatToInt(src, dst, samples, bytesPerSample == 1 ? 1 : 2);
}

void ServiceToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample)
{
    IntToFloat(dst, src, samples, bytesPerSample == 1 ? 1 : 2);
}

// An add-on stream that takes its own syncs hears of every removal; the
// host removes its own sync of that id as well (an add-on's syncs are host
// syncs it made on the stream). Only the add-on removes what it set for
// itself; a sync the channel does not hold is no success.
uint32_t RemoveSync(uint32_t handle, uint32_t sync, bool byAddon)
{
    ChannelRef ch(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    if (!byAddon && IsAddonSync(ch.get(), sync)) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    if (ch->hooks && ch->hooks->onRemoveSync) {
        HookHold hold(ch.get());
        if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        ch->hooks->onRemoveSync(ch->user, sync);
    }
    if (!RemoveHostSync(ch.get(), sync)) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    return Fail(HOST_ERR_OK, 1u);
}

uint32_t ServiceRemoveSync(uint32_t handle, uint32_t sync) { return RemoveSync(handle, sync, true); }

void LockHeld(uint32_t entered)
{
    if (entered)
        EnterHeld();
    else
        LeaveHeld();
}

void* PinChannel(uint32_t handle)
{
    Channel* ch = AcquireChannel(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, static_cast<void*>(nullptr));
    SetError(HOST_ERR_OK);
    return ch;
}

void UnpinChannel(void* pin)
{
    if (pin) ReleaseChannel(static_cast<Channel*>(pin));
}

// A pinned channel's record is there to read; whether the channel still is,
// its place in the handle table tells.
uint32_t PinnedGetAttributes(void* pin, const uint32_t* attribs, float* values, uint32_t count)
{
    auto* ch = static_cast<Channel*>(pin);
    if (!ch || !IsRegistered(ch)) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    return GetAttributesOf(ch, attribs, values, count);
}

uint64_t PinnedGetRawPosition(void* pin, uint32_t which)
{
    auto* ch = static_cast<Channel*>(pin);
    if (!ch || !IsRegistered(ch)) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
    return RawPositionOf(ch, which);
}

uint32_t PinnedIsActive(void* pin)
{
    auto* ch = static_cast<Channel*>(pin);
    if (!ch || !IsRegistered(ch)) return Fail(HOST_ERR_BAD_HANDLE, uint32_t(HOST_STATE_STOPPED));
    return ActiveState(ch);
}

HostServices MakeServices()
{
    HostServices s{};
    s.svcSetError = SetError;
    s.svcRegisterConfigHandler = RegisterConfigHandler;
    s.svcCreateStream = CreateAddonStream;
    s.svcGetChannelLock = GetChannelLock;
    s.svcAddPlaybackCallback = AddPlaybackCallback;
    s.svcQueuePlaybackCallback = QueuePlaybackCallback;
    s.svcGetAttributes = ServiceGetAttributes;
    s.svcGetRawPosition = GetRawPosition;
    s.svcConvertPosition = ServiceConvertPosition;
    s.svcRemoveSync = ServiceRemoveSync;
    s.svcLockHeld = LockHeld;
    s.svcPinChannel = PinChannel;
    s.svcUnpinChannel = UnpinChannel;
    s.svcPinnedGetAttributes = PinnedGetAttributes;
    s.svcPinnedIsActive = PinnedIsActive;
    s.svcPinnedGetData = PinnedGetData;
    s.svcPinnedGetRawPosition = PinnedGetRawPosition;
    s.svcRunUnlocked = RunUnlocked;
    s.svcConvertFromFloat = ServiceFromFloat;
    s.svcConvertToFloat = ServiceToFloat;
    return s;
}

const HostServices kServices = MakeServices();

} // namespace

extern "C" {

ORVA_API const HostServices* ORVA_GetAddonServices(void) { return Fail(HOST_ERR_OK, &kServices); }

ORVA_API uint32_t ORVA_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!proc) return Fail(HOST_ERR_BAD_PARAM, 0u);
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        if (ch->hooks && ch->hooks->onSetSync) {
            HookHold hold(ch.get());
            if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, 0u);
            SetError(HOST_ERR_OK);
            return ch->hooks->onSetSync(ch->user, type, param, proc, user);
        }
        if (!HostSyncType(type)) return Fail(HOST_ERR_BAD_TYPE, 0u);
        return AddSync(ch.get(), type, param, proc, user, false);
    });
}

ORVA_API uint32_t ORVA_ChannelRemoveSync(uint32_t handle, uint32_t sync) { return RemoveSync(handle, sync, false); }

} // extern "C"
