// Syncs set on split streams: each is watched on the source channel and
// delivered on the split when the split's output reaches the event.
#include <algorithm>
#include <cstdlib>

#include "frame/frame.h"
#include "split/split.h"

namespace {

constexpr uint32_t kForwardedSyncFlags = HOST_SYNC_IMMEDIATE | HOST_SYNC_POSARG;

void SetError(int32_t code) { gHost->svcSetError(code); }

// The host calls a HOST_SYNC_POSARG sync's procedure in the five-argument form.
ORVA_SYNCPROC* ForwardedProc()
{
    return reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)()>(SplitForwardedSyncProc));
}

// The first free slot of the split's syncs, growing the array when there is
// none; -1 when memory is short.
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

// Source lock held: a forwarded sync cannot be running for it.
void RemoveSourceSync(SplitStream* split, uint32_t slot)
{
    if (split->syncs[slot]->sourceSync)
        ORVA_ChannelRemoveSync(split->source->handle, split->syncs[slot]->sourceSync);
    std::free(split->syncs[slot]);
    split->syncs[slot] = nullptr;
}

}  // namespace

uint32_t SplitOnSetSync(void* rec, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user)
{
    SplitStream* split = AsSplit(rec);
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
                                               ForwardedProc(), sync);
    if (!ownRelease && !sync->sourceSync) {
        int32_t error = ORVA_ErrorGetCode();
        ORVA_ChannelRemoveSync(split->handle, sync->hostSync);
        std::free(sync);
        SetError(error);
        return 0;
    }
    split->syncs[slot] = sync;
    SetError(HOST_ERR_OK);
    return sync->hostSync;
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
    UnlockAndWithdraw(split->source);
    std::free(split->syncs);
    split->syncs = nullptr;
    split->syncSlots = 0;
}

// Runs inside a read of the source by some split of it, with the source lock
// held: fetchPos is the source position of the first byte of that read,
// which goes into the ring at writePos.
void SplitForwardedSyncProc(uint32_t, uint32_t, uint32_t data, void* user, uint64_t pos)
{
    auto* sync = static_cast<SplitSync*>(user);
    SplitStream* split = sync->split;
    SplitSource* source = split->source;
    uint32_t distance = PendingBytes(source, split) + (static_cast<uint32_t>(pos) - static_cast<uint32_t>(source->fetchPos));
    uint64_t splitBytes = uint64_t(distance) * split->chans / source->chans;
    gHost->svcQueuePlaybackCallback(split->handle, sync->hostSync, split->outPos + splitBytes, data);
}
