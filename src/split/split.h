// Split streams: several host streams that read one decoding source channel
// through one shared ring, each at its own pace and with its own channel map.
//
// Threading rules (where the shared state lives):
// - The registry lock guards the split-source registry and, of every
//   SplitSource, `splits`, `splitCount`, `holds` and the change of `orphaned`.
// - A source's own lock guards the ring (`buffer`, `writePos`, `wrapped`,
//   `fetchPos`) and every split's `readPos`, `outPos` and `srcPos`. Stream
//   procedures only try it and give way to control calls announced in
//   `lockRequests`. It is taken before the registry lock, never inside it.
// - Region word 1 of a split's host lock pair guards `outPos` and `srcPos`
//   against position queries, which take no source lock.
// - `writePos`, `wrapped`, `readPos`, `lockRequests` and `orphaned` are
//   also read without the source lock (queries, the procedures' pass loop),
//   so every access to them is atomic (SplitWord).
// Lock order: a split's host lock, then its source's lock, then the source
// channel's host lock (reads and seeks), then the registry lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "orva-addon.h"

struct SplitStream;
struct SplitSync;

// One per source channel that has split streams.
struct SplitSource {
    uint8_t* buffer;  // the ring: `size` bytes of raw source data
    uint32_t size;
    uint32_t writePos;  // where the next data read from the source goes
    uint32_t wrapped;   // 1 once writePos has wrapped
    uint32_t handle;    // the source channel
    // The source's channel information words, in ORVA_ChannelGetInfo's order.
    uint32_t freq;
    uint32_t chans;
    uint32_t flags;
    uint32_t ctype;
    uint32_t infoRest[4];  // kept, never read
    SplitStream** splits;  // in creation order
    uint32_t splitCount;
    uint64_t fetchPos;  // the source's raw position just before the latest read
    MPCriticalRegionID lock;
    uint32_t lockRequests;  // control calls waiting for or holding `lock`
    // Lifetime beyond the source channel's: exported calls that use the
    // record outside the registry lock hold it, as does the source's release
    // while it runs; a record whose source is gone while splits or holds
    // remain is orphaned and freed by the last of them to leave.
    uint32_t holds;
    uint32_t orphaned;
    // The release of the splits once the source channel is gone, which
    // waits until the thread holds no lock (it holds the record meanwhile).
    HostUnlockedCall release;
};

// One per split stream.
struct SplitStream {
    uint32_t handle;
    uint32_t readPos;  // offset in the ring of the next byte this split reads
    uint32_t flags;
    uint32_t chans;
    int32_t* channelMap;  // own copy, terminator included; null = all channels
    SplitSource* source;
    uint64_t outPos;  // bytes delivered at the latest update
    uint64_t srcPos;  // source byte position of the next byte at that update
    SplitSync** syncs;  // null slot = free
    uint32_t syncSlots;
    MPCriticalRegionID* lock;  // the host's region pair of this stream
};

// One per sync set on a split: watched on the source, delivered on the split.
struct SplitSync {
    SplitStream* split;
    uint32_t hostSync;    // on the split stream; the handle the application has
    uint32_t sourceSync;  // on the source channel
};

// Atomic access to a word that is also read outside the lock guarding it.
inline std::atomic_ref<uint32_t> SplitWord(uint32_t& word) { return std::atomic_ref<uint32_t>(word); }

inline uint32_t SourceSampleBytes(const SplitSource* source)
{
    return source->flags & HOST_FLAG_FLOAT ? 4 : source->flags & HOST_FLAG_8BIT ? 1 : 2;
}
inline uint32_t SourceFrameBytes(const SplitSource* source) { return SourceSampleBytes(source) * source->chans; }

// Control calls waiting for or holding the source lock.
inline uint32_t LockRequests(SplitSource* source) { return SplitWord(source->lockRequests).load(); }

// The record a split stream hook is called with.
inline SplitStream* AsSplit(void* rec) { return static_cast<SplitStream*>(rec); }

// Bytes of the ring that split has not read yet.
inline uint32_t PendingBytes(SplitSource* source, SplitStream* split)
{
    uint32_t write = SplitWord(source->writePos).load(std::memory_order_relaxed);
    uint32_t read = SplitWord(split->readPos).load(std::memory_order_relaxed);
    return write >= read ? write - read : source->size - (read - write);
}

// Bytes of source data the ring holds.
inline uint32_t RingHeldBytes(SplitSource* source)
{
    if (SplitWord(source->wrapped).load(std::memory_order_relaxed)) return source->size - SourceFrameBytes(source);
    return SplitWord(source->writePos).load(std::memory_order_relaxed);
}

// The split streams' hooks table (flags word 3).
extern const ChannelHooks gSplitHooks;

// 1 when the caller now holds the source lock, 0 when it gave way (poll 1
// only: the lock was taken and a control call is announced).
uint32_t EnterSourceLock(SplitSource* source, uint32_t poll);
void LeaveSourceLock(SplitSource* source);
// A control call's bracket: announce, then wait for the lock; and back.
void AnnounceAndLock(SplitSource* source);
void UnlockAndWithdraw(SplitSource* source);

// The fetches this thread is inside, innermost first: a read of a source
// channel into its ring, made with the ring's lock held. A sync met in a
// read is part of a ring's data only when that ring's fetch is on the list.
struct FetchFrame {
    const SplitSource* source;
    const FetchFrame* outer;
};
extern thread_local const FetchFrame* tFetches;
// True when this thread is inside a fetch into the source's ring.
bool FetchingInto(const SplitSource* source);

// Frees the record, its ring and its lock.
void FreeSourceRecord(SplitSource* source);
// Registry lock held: true when the record is orphaned and nothing uses it.
bool SourceUnused(SplitSource* source);

// Registry lock held: the registered SplitSource of a source channel, or null.
SplitSource* FindSplitSource(uint32_t handle);
// Registry lock held: takes a hold on a record (see SplitSource::holds).
inline void HoldSplitSource(SplitSource* source) { ++source->holds; }
// Takes the registry lock itself: drops a hold, freeing an orphaned record
// that nothing uses any more.
void ReleaseSplitSource(SplitSource* source);

// The release of a source channel: retires its SplitSource, frees its
// splits once the thread holds no lock (at once when it holds none: a
// split's release reaches the mixers it feeds), and frees the record unless
// something still holds it.
void ReleaseSourceChannel(uint32_t channel);

uint32_t SplitStreamProc(uint32_t handle, void* buffer, uint32_t length, void* user);
void SourceFreeSync(uint32_t sync, uint32_t channel, uint32_t data, void* user);
void SplitForwardedSyncProc(uint32_t sync, uint32_t channel, uint32_t data, void* user, uint64_t pos);

// The hooks (slots 1, 2, 5 to 10, 12).
void SplitOnFree(void* rec);
uint64_t SplitOnGetLength(void* rec, uint32_t mode);
void SplitOnGetInfo(void* rec, ORVA_CHANNELINFO* info);
uint32_t SplitOnCheckPosition(void* rec, uint64_t pos, uint32_t mode);
uint64_t SplitOnSetPosition(void* rec, uint64_t pos, uint32_t mode);
uint64_t SplitOnGetPosition(void* rec, uint64_t pos, uint32_t mode);
uint32_t SplitOnSetSync(void* rec, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user);
void SplitOnRemoveSync(void* rec, uint32_t sync);
uint32_t SplitOnSetFlags(void* rec, uint32_t flags);

// Removes and frees every sync of split (source lock bracket inside).
void RemoveSplitSyncs(SplitStream* split);
