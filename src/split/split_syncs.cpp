// Syncs set on split streams: each is watched on the source channel and
// delivered on the split when the split's output reaches the event.
//
// A split's syncs (its `syncs` array and the records in it) change only under
// its source's lock, which the forwarding holds while it looks them up; the
// forwarding finds them by the source channel and the source sync's handle,
// never through a user value (README, "Record lifetime").
#include <algorithm>
#include <cstdlib>

#include "frame/frame.h"
#include "split/split.h"

namespace {

// Inline: the forwarding runs inside the read that meets the event, where
// fetchPos and the read positions describe that read. The source sync is
// the library's own: the application never sees it.
constexpr uint32_t kForwardedSyncFlags = HOST_SYNC_IMMEDIATE | HOST_SYNC_POSARG | HOST_SYNC_INLINE | HOST_SYNC_ADDON;

void SetError(int32_t code) { gHost->svcSetError(code); }

// The host calls a HOST_SYNC_POSARG sync's procedure in the five-argument form.
ORVA_SYNCPROC* ForwardedProc()
{
    return reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)()>(SplitForwardedSyncProc));
}

// The first free slot of the split's syncs, growing the array when there is
// none; -1 when memory is short. Source lock held.
int64_t FreeSyncSlot(SplitStream* split)
{
    for (uint32_t i = 0; i < split->syncSlots; ++i)
        if (!split->syncs[i]) return i;
    auto* grown = static_cast<SplitSync**>(AllocZeroed((size_t(split->syncSlots) + 1) * sizeof(SplitSync*)));
    if (!grown) return -1;
    std::copy(split->syncs, split->syncs + split->syncSlots, grown);
    std::free(split->syncs);
    split->syncs = grown;
    return split->syncSlots++;
}

// Source lock held: no forwarding can be using the record.
void RemoveSourceSync(SplitStream* split, uint32_t slot)
{
    if (split->syncs[slot]->sourceSync)
        gHost->svcRemoveSync(split->source->handle, split->syncs[slot]->sourceSync);
    std::free(split->syncs[slot]);
    split->syncs[slot] = nullptr;
}

// Source lock held.
uint32_t SetSplitSync(SplitStream* split, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user)
{
    int64_t slot = FreeSyncSlot(split);
    auto* sync = slot < 0 ? nullptr : static_cast<SplitSync*>(AllocZeroed(sizeof(SplitSync)));
    if (!sync) {
        SetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    sync->split = split;
    sync->hostSync = gHost->svcAddPlaybackCallback(split->handle, type, proc, user);
    if (!sync->hostSync) {  // the host's error stands; nothing is set on the source
        std::free(sync);
        return 0;
    }
    // The split's own release is the event of a FREED sync: the host fires
    // the split's callback for it (and a source's release frees the split).
    // Every other event is watched on the source.
    bool ownRelease = (type & HOST_SYNC_TYPE_MASK) == HOST_SYNC_FREED;
    if (!ownRelease)
        sync->sourceSync = ORVA_ChannelSetSync(split->source->handle, type | kForwardedSyncFlags, param,
                                               ForwardedProc(), nullptr);
    if (!ownRelease && !sync->sourceSync) {
        int32_t error = ORVA_ErrorGetCode();
        gHost->svcRemoveSync(split->handle, sync->hostSync);
        std::free(sync);
        SetError(error);
        return 0;
    }
    split->syncs[slot] = sync;
    SetError(HOST_ERR_OK);
    return sync->hostSync;
}

// Source and registry locks held: the sync of a listed split that watches
// the source through sourceSync; null when it has gone.
SplitSync* FindForwardedSync(SplitSource* source, uint32_t sourceSync)
{
    for (uint32_t k = 0; k < source->splitCount; ++k) {
        SplitStream* split = source->splits[k];
        for (uint32_t i = 0; i < split->syncSlots; ++i)
            if (split->syncs[i] && split->syncs[i]->sourceSync == sourceSync) return split->syncs[i];
    }
    return nullptr;
}

}  // namespace

uint32_t SplitOnSetSync(void* rec, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user)
{
    SplitStream* split = AsSplit(rec);
    AnnounceAndLock(split->source);
    uint32_t result = SetSplitSync(split, type, param, proc, user);
    int32_t error = ORVA_ErrorGetCode();
    UnlockAndWithdraw(split->source);
    SetError(error);
    return result;
}

void SplitOnRemoveSync(void* rec, uint32_t sync)
{
    SplitStream* split = AsSplit(rec);
    for (uint32_t i = 0; i < split->syncSlots; ++i) {
        if (split->syncs[i] && split->syncs[i]->hostSync == sync) {
            AnnounceAndLock(split->source);
            RemoveSourceSync(split, i);
            UnlockAndWithdraw(split->source);
            return;
        }
    }
}

void RemoveSplitSyncs(SplitStream* split)
{
    if (!split->syncs) return;
    AnnounceAndLock(split->source);
    for (uint32_t i = 0; i < split->syncSlots; ++i)
        if (split->syncs[i]) RemoveSourceSync(split, i);
    std::free(split->syncs);
    split->syncs = nullptr;
    split->syncSlots = 0;
    UnlockAndWithdraw(split->source);
}

// Runs where the source meets the event: inside a read of the source by some
// split of it, whose thread holds the source lock already (fetchPos is then
// the source position of the first byte of that read, which goes into the
// ring at writePos), or in another thread (an attribute change), which
// waits here for that lock. The callback is queued with no lock of the
// library held; whatever it runs waits until the thread holds no lock.
void SplitForwardedSyncProc(uint32_t sync, uint32_t channel, uint32_t data, void*, uint64_t pos)
{
    EnterRegistry();
    SplitSource* source = FindSplitSource(channel);
    if (source) HoldSplitSource(source);
    LeaveRegistry();
    if (!source) return;
    AnnounceAndLock(source);
    EnterRegistry();
    uint32_t target = 0, hostSync = 0;
    uint64_t at = 0;
    if (SplitSync* forwarded = FindForwardedSync(source, sync)) {
        SplitStream* split = forwarded->split;
        uint32_t distance =
            PendingBytes(source, split) + (static_cast<uint32_t>(pos) - static_cast<uint32_t>(source->fetchPos));
        at = split->outPos + uint64_t(distance) * split->chans / source->chans;
        target = split->handle;
        hostSync = forwarded->hostSync;
    }
    LeaveRegistry();
    UnlockAndWithdraw(source);
    ReleaseSplitSource(source);
    if (target) gHost->svcQueuePlaybackCallback(target, hostSync, at, data);
}
