// Split stream queries, resets, and the split's other hooks: a split stands
// for its source (length, positions, the points its syncs watch), while its
// read position in the ring and its byte count are its own.
#include <algorithm>
#include <cstdlib>

#include "frame/frame.h"
#include "split/split.h"

namespace {

void SetError(int32_t code) { gHost->svcSetError(code); }

bool IsRestart(uint32_t mode) { return (mode & HOST_POS_UNIT_MASK) == HOST_POS_RESTART; }


// Registry lock held: the split stream with this handle, or null.
SplitStream* FindSplit(uint32_t handle)
{
    for (uint32_t i = 0; i < gLib.splitSourceCount; ++i) {
        SplitSource* source = gLib.splitSources[i];
        for (uint32_t k = 0; source && k < source->splitCount; ++k)
            if (source->splits[k]->handle == handle) return source->splits[k];
    }
    return nullptr;
}

uint32_t RestartOne(uint32_t split, uint64_t offset)
{
    if (!ORVA_ChannelSetPosition(split, offset, HOST_POS_RESTART)) {
        SetError(HOST_ERR_BAD_HANDLE);
        return 0;
    }
    SetError(HOST_ERR_OK);
    return 1;
}



}  // namespace


extern "C" ORVAMIX_API uint32_t ORVA_Split_StreamGetSplits(uint32_t source, uint32_t* splits, uint32_t count)
{
    EnterRegistry();
    SplitSource* record = FindSplitSource(source);
    int32_t error = !record ? HOST_ERR_BAD_HANDLE : count && !splits ? HOST_ERR_BAD_PARAM : HOST_ERR_OK;
    uint32_t result = UINT32_MAX;
    if (error == HOST_ERR_OK) {
        result = count ? std::min(count, record->splitCount) : record->splitCount;
        for (uint32_t i = 0; count && i < result; ++i) splits[i] = record->splits[i]->handle;
    }
    LeaveRegistry();
    SetError(error);
    return result;
}

extern "C" ORVAMIX_API uint32_t ORVA_Split_StreamGetSource(uint32_t split)
{
    EnterRegistry();
    SplitStream* record = FindSplit(split);
    uint32_t source = record ? record->source->handle : 0;
    LeaveRegistry();
    SetError(record ? HOST_ERR_OK : HOST_ERR_BAD_HANDLE);
    return source;
}

extern "C" ORVAMIX_API uint32_t ORVA_Split_StreamGetAvailable(uint32_t handle)
{
    EnterRegistry();
    for (uint32_t i = 0; i < gLib.splitSourceCount; ++i) {
        SplitSource* source = gLib.splitSources[i];
        if (!source) continue;
        uint32_t result = UINT32_MAX;
        if (source->handle == handle) result = RingHeldBytes(source);
        for (uint32_t k = 0; result == UINT32_MAX && k < source->splitCount; ++k)
            if (source->splits[k]->handle == handle) result = PendingBytes(source, source->splits[k]);
        if (result != UINT32_MAX) {
            LeaveRegistry();
            SetError(HOST_ERR_OK);
            return result;
        }
    }
    LeaveRegistry();
    SetError(HOST_ERR_BAD_HANDLE);
    return 0;
}

// A reset of a source restarts all its splits at the same point of the ring.
// The reset announces itself, waits out the pass that holds the source lock
// and then keeps only the announcement while the host repositions each
// split: no stream procedure reads or fetches meanwhile, yet a seek of one of
// the splits (which holds that split's host lock and waits for the source
// lock) can finish instead of waiting for a reset that waits for it.
extern "C" ORVAMIX_API uint32_t ORVA_Split_StreamReset(uint32_t handle)
{
    EnterRegistry();
    SplitSource* source = FindSplitSource(handle);
    uint32_t count = source ? source->splitCount : 0;
    auto* handles = count ? static_cast<uint32_t*>(AllocZeroed(count * sizeof(uint32_t))) : nullptr;
    for (uint32_t i = 0; handles && i < count; ++i) handles[i] = source->splits[i]->handle;
    if (source && (handles || !count)) HoldSplitSource(source);
    LeaveRegistry();
    if (!source) return RestartOne(handle, 0);
    if (count && !handles) {
        SetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    SplitWord(source->lockRequests).fetch_add(1);
    EnterSourceLock(source, 0);
    LeaveSourceLock(source);
    for (uint32_t i = 0; i < count; ++i) ORVA_ChannelSetPosition(handles[i], 0, HOST_POS_RESTART);
    SplitWord(source->lockRequests).fetch_sub(1);
    std::free(handles);
    ReleaseSplitSource(source);
    SetError(HOST_ERR_OK);
    return 1;
}

extern "C" ORVAMIX_API uint32_t ORVA_Split_StreamResetEx(uint32_t split, uint32_t offset)
{
    return RestartOne(split, offset);
}

uint64_t SplitOnGetLength(void* rec, uint32_t mode)
{
    return ORVA_ChannelGetLength(AsSplit(rec)->source->handle, mode);
}

void SplitOnGetInfo(void* rec, ORVA_CHANNELINFO* info)
{
    info->ctype = HOST_CHANTYPE_SPLIT;
    info->flags |= AsSplit(rec)->flags & SPLITF_NO_FETCH;
}

// A split changes its own looping and fetching and the host's automatic
// free; its sample format, its decoding bit and whatever else it was
// created with stay as they are, and the answer says so.
uint32_t SplitOnSetFlags(void* rec, uint32_t flags)
{
    constexpr uint32_t kChangeable = HOST_FLAG_LOOP | HOST_FLAG_AUTO_FREE | SPLITF_NO_FETCH;
    SplitStream* split = AsSplit(rec);
    split->flags = (split->flags & ~kChangeable) | (flags & kChangeable);
    return split->flags;
}

uint32_t SplitOnCheckPosition(void* rec, uint64_t pos, uint32_t mode)
{
    if (IsRestart(mode)) return 1;
    SplitSource* source = AsSplit(rec)->source;
    AnnounceAndLock(source);
    uint32_t moved = ORVA_ChannelSetPosition(source->handle, pos, mode);
    // Success keeps the lock and the announcement for onSetPosition.
    if (!moved) UnlockAndWithdraw(source);
    return moved;
}

// A reset takes the source lock here too (a seek holds it since
// onCheckPosition): the read position and position pair only change under
// it, which the forwarded syncs of other splits' reads rely on.
uint64_t SplitOnSetPosition(void* rec, uint64_t pos, uint32_t mode)
{
    SplitStream* split = AsSplit(rec);
    SplitSource* source = split->source;
    bool restart = IsRestart(mode);
    if (restart) AnnounceAndLock(source);
    uint64_t outPos = gHost->svcGetRawPosition(split->handle, 0);
    uint32_t readPos = split->readPos;
    uint64_t srcPos = split->srcPos;
    if (outPos == 0 || restart) {
        readPos = SplitWord(source->writePos).load(std::memory_order_relaxed);
        srcPos = gHost->svcGetRawPosition(source->handle, 0);
    }
    if (restart) {
        // Whole frames only: a split keeps reading frame by frame.
        uint32_t back = static_cast<uint32_t>(std::min<uint64_t>(pos, RingHeldBytes(source)));
        back -= back % SourceFrameBytes(source);
        readPos = readPos >= back ? readPos - back : readPos + (source->size - back);
        srcPos -= back;
    }
    MPEnterCriticalRegion(split->lock[1], MP_WAIT_FOREVER);
    SplitWord(split->readPos).store(readPos, std::memory_order_relaxed);
    split->outPos = outPos;
    split->srcPos = srcPos;
    MPExitCriticalRegion(split->lock[1]);
    UnlockAndWithdraw(source);
    SetError(HOST_ERR_OK);
    return 0;
}

// pos is a byte position of the split; the result is the source's position
// at that byte. A pos past the latest update maps forward the same way.
uint64_t SplitOnGetPosition(void* rec, uint64_t pos, uint32_t mode)
{
    SplitStream* split = AsSplit(rec);
    SplitSource* source = split->source;
    MPEnterCriticalRegion(split->lock[1], MP_WAIT_FOREVER);
    uint64_t outPos = split->outPos;
    uint64_t srcPos = split->srcPos;
    MPExitCriticalRegion(split->lock[1]);
    if (!split->chans) return gHost->svcConvertPosition(source->handle, srcPos, mode);
    uint64_t at = pos <= outPos ? srcPos - (outPos - pos) * source->chans / split->chans
                                : srcPos + (pos - outPos) * source->chans / split->chans;
    return gHost->svcConvertPosition(source->handle, at, mode);
}




