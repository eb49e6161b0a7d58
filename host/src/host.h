// liborva's inner records and the helpers its source files share.
//
// Locking rules (every file follows them):
// - Channel::regions[0] (the stream's region word 0) is held around every
//   call of a stream procedure and of every ChannelHooks slot, and around
//   everything that reads the stream's source (decoder reads and seeks,
//   playback buffer refills). It is recursive: add-on code called with it
//   held may call back into the host for the same stream.
// - Channel::m guards the channel's plain fields (positions, attributes,
//   syncs, queued callbacks, state). It is a leaf lock: nothing is called
//   while it is held, and no other lock is taken inside it except the
//   handle table's (never the other way round).
// - The handle table's mutex, the config mutex and the device mutex are
//   host-wide; none of them is held while application or add-on code runs.
// - No sync procedure runs while its thread holds a lock: FireAll delivers
//   at once only in a thread that holds no region through RegionHold and no
//   lock of an add-on's own (svcLockHeld); otherwise the firings wait in the
//   thread's deferred list and run as soon as the thread has left the last
//   of them (LeaveHeld), before the outermost call returns. Syncs met in a
//   read that a stream procedure makes (a split reading its source, a user
//   stream reading another channel) therefore run after that procedure, with
//   nothing held. Exceptions: a mixer's region does not count (its sources'
//   syncs are its mixing-time callbacks, run inside its cycle: DefersSyncs),
//   and an add-on's HOST_SYNC_INLINE sync runs where its event is met.
// - An add-on's svcRunUnlocked call waits like a sync, and also while the
//   host holds a mixer's region for the thread (EnterOpenRegion): it runs
//   only once the thread holds no lock at all, in order with the firings.
#pragma once

#include "orva-addon.h"
#include "orva.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

struct Decoder;
struct Playback;

// A sync set on a channel. Shared between the channel's list and the list
// of firings in flight, so that a removal during delivery never frees it
// under the caller.
struct SyncRec {
    uint32_t id = 0;
    uint32_t type = 0; // type and flags as given
    uint64_t param = 0;
    ORVA_SYNCPROC* proc = nullptr;
    void* user = nullptr;
    bool queuedOnly = false; // made by svcAddPlaybackCallback: fires only when queued
    bool freedFired = false; // its FREED call has been made (with the channel's m held)
    std::atomic<bool> removed{false};
};
using SyncPtr = std::shared_ptr<SyncRec>;

// A callback waiting for the channel to reach a position.
struct QueuedCall {
    uint64_t pos;
    uint64_t order; // queueing order, for equal positions
    SyncPtr sync;
    uint32_t data;
    uint64_t argPos; // the position a HOST_SYNC_POSARG procedure gets
};

// One callback about to be delivered.
struct Firing {
    SyncPtr sync;
    uint32_t data;
    uint64_t pos;
    uint64_t due = 0; // a queued call's position, which orders the calls due at once
};
using FiringList = std::vector<Firing>;

struct Channel {
    std::atomic<int> refs{1};
    uint32_t handle = 0;
    std::atomic<bool> registered{false}; // in the handle table (set and cleared with its mutex held)

    // Fixed at creation.
    uint32_t freq = 0, chans = 0, flags = 0, ctype = 0, origBits = 0, device = 0, sampleBytes = 2;
    uint32_t frameBytes = 4;
    bool decoding = false; // HOST_FLAG_DECODING: read, not played
    bool isFile = false;   // a file stream (its decoder goes when it is freed)
    ORVA_STREAMPROC* proc = nullptr;
    void* user = nullptr;
    const ChannelHooks* hooks = nullptr;
    MPCriticalRegionID* regions = nullptr; // the pair from AcquireRegionPair

    // File streams; used with regions[0] held.
    Decoder* decoder = nullptr;
    uint64_t fileFrames = 0;
    std::vector<uint8_t> image; // the copied file image of a memory file stream

    std::mutex m; // guards everything below
    uint64_t produced = 0; // raw position 0: bytes produced (the data position of a decoding channel)
    // Written with m held; atomic so that a state query through a pin
    // (every mixing cycle makes one) takes no lock.
    std::atomic<bool> ended{false}; // the source has ended and all of it has been produced
    std::atomic<bool> stalled{false};
    bool freeing = false; // ORVA_StreamFree has begun
    bool gone = false;    // freed: the source must not be touched any more
    uint32_t userFlags = 0; // ORVA_ChannelFlags bits (HOST_FLAG_LOOP, ...)
    // Set with m held; atomic so that a read (every mixing cycle reads
    // three) takes no lock.
    std::atomic<float> rate{0}, volume{1}, pan{0}, quality{1};
    std::vector<SyncPtr> syncs;
    std::vector<QueuedCall> queued;
    // Room for the firings of one read, grown when a sync is set or a call
    // queued: a read takes it, so that nothing is allocated once the read
    // has consumed data (memory running short then fails the set, not the read).
    FiringList firings;
    uint64_t queueOrder = 0;
    Playback* play = nullptr; // playing channels only (not HOST_FLAG_DECODING)
};

// ---- errors --------------------------------------------------------------
void SetError(int32_t code);
int32_t GetError();

// Sets code and returns the failure value, for `return Fail(...)`.
template <typename T> inline T Fail(int32_t code, T value)
{
    SetError(code);
    return value;
}
constexpr uint32_t kFail32 = 0xFFFFFFFFu;
constexpr uint64_t kFail64 = ~uint64_t(0);

// The body of an exported function or an add-on service: no exception
// leaves the C interface. Memory running out anywhere inside (a container
// or a shared record that cannot grow) becomes the function's failure value
// with HOST_ERR_NO_MEMORY; anything else thrown (by an application's
// callback, say) with HOST_ERR_OTHER. Code that has changed state before an
// allocation that may fail makes sure that the change is complete or undone
// (see ORVA_StreamFree and the read path), so the failure leaves nothing
// half made.
template <typename T, typename Body> T NoThrow(T failure, Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetError(HOST_ERR_NO_MEMORY);
    } catch (...) {
        SetError(HOST_ERR_OTHER);
    }
    return failure;
}

// ---- handle table (state.cpp) ----------------------------------------------
uint32_t RegisterChannel(Channel* ch); // 0 when the table is full
void UnregisterChannel(Channel* ch);
Channel* AcquireChannel(uint32_t handle); // +1 reference, or null
bool IsRegistered(const Channel* ch);     // still in the table (the caller holds a reference)
void ReleaseChannel(Channel* ch);
uint32_t NewSyncId();

// A counted reference to a channel, released at scope end.
class ChannelRef {
public:
    explicit ChannelRef(uint32_t handle) : ch_(AcquireChannel(handle)) {}
    ~ChannelRef()
    {
        if (ch_) ReleaseChannel(ch_);
    }
    ChannelRef(const ChannelRef&) = delete;
    ChannelRef& operator=(const ChannelRef&) = delete;
    Channel* operator->() const { return ch_; }
    Channel* get() const { return ch_; }
    explicit operator bool() const { return ch_ != nullptr; }

private:
    Channel* ch_;
};

// Region word 0 of a channel held for a scope.
// Lock pairs (region words 0 and 1) of channels, recycled and never deleted.
MPCriticalRegionID* AcquireRegionPair();
void ReleaseRegionPair(MPCriticalRegionID* pair);

// The thread's count of held locks that keep syncs waiting (data.cpp): a
// RegionHold counts, and so does every lock an add-on reports through
// svcLockHeld. LeaveHeld runs the waiting firings when the count drops to 0.
void EnterHeld();
void LeaveHeld();
// The same for a region that lets syncs through (a mixer's): only the
// add-on's unlocked calls (svcRunUnlocked) wait for it.
void EnterOpenRegion();
void LeaveOpenRegion();
// The service: the call runs once the thread holds no lock of either kind.
void RunUnlocked(HostUnlockedCall* call);

// True when syncs wait while the host holds the channel's region: every
// channel but an add-on stream that runs its sources' syncs inside its
// procedure (a mixer: no HOST_HOOKS_DEFER_SYNCS).
inline bool DefersSyncs(const Channel* ch) { return !ch->hooks || (ch->hooks->flags & HOST_HOOKS_DEFER_SYNCS); }

class RegionHold {
public:
    explicit RegionHold(Channel* ch, int word = 0) : region_(ch->regions[word]), counted_(DefersSyncs(ch))
    {
        MPEnterCriticalRegion(region_, MP_WAIT_FOREVER);
        if (counted_)
            EnterHeld();
        else
            EnterOpenRegion();
    }
    ~RegionHold()
    {
        MPExitCriticalRegion(region_);
        if (counted_)
            LeaveHeld();
        else
            LeaveOpenRegion();
    }
    RegionHold(const RegionHold&) = delete;
    RegionHold& operator=(const RegionHold&) = delete;

private:
    MPCriticalRegionID region_;
    bool counted_;
};

// Region word 0 held around a call into an add-on stream's own code. A
// caller that had to wait for the region may find the stream freed meanwhile
// (its hooks' record is gone): Alive() tells.
class HookHold : public RegionHold {
public:
    explicit HookHold(Channel* ch) : RegionHold(ch), ch_(ch) {}
    bool Alive() const
    {
        std::lock_guard<std::mutex> lock(ch_->m);
        return !ch_->gone;
    }

private:
    Channel* ch_;
};

// ---- configuration (state.cpp) ----------------------------------------------
uint32_t ConfigValue(uint32_t option); // the host's own value of a host option

// ---- channels (streams.cpp) -------------------------------------------------
Channel* NewChannel(uint32_t freq, uint32_t chans, uint32_t flags, int32_t* error);
// Registers; the handle, or 0 with the error set. With held, the calling
// thread enters region word 0 first and keeps it on success.
uint32_t PublishChannel(Channel* ch, bool held = false);
bool IsDecoding(const Channel* ch);
bool IsAddon(const Channel* ch);

// ---- data and syncs (data.cpp) ----------------------------------------------
// Reads up to want bytes (whole frames) of the channel's own data into
// buffer (null = discard) with regions[0] held by the caller. Appends the
// syncs met to fired. Returns the bytes delivered; *ended tells that the
// source has ended with them.
uint32_t ProduceData(Channel* ch, void* buffer, uint32_t want, FiringList& fired, bool* ended);
// ORVA_ChannelGetData on a channel the caller holds a reference to; and the
// service that does it through a pin.
uint32_t GetDataOf(Channel* ch, void* buffer, uint32_t length);
uint32_t PinnedGetData(void* pin, void* buffer, uint32_t length);
// Collects with ch->m held: syncs of the kinds given met in [from, to) and
// at the end; queued callbacks due at to.
enum class SyncFilter { All, ImmediateOnly, DeferredOnly };
void CollectPositionSyncs(Channel* ch, uint64_t from, uint64_t to, bool endHit, SyncFilter filter,
                          FiringList& fired);
// With ch->m held, after bytes of data starting at data position dataFrom
// (raw position rawFrom) were produced: a decoding channel collects the
// syncs met; a playing one collects its immediate syncs and queues the
// others for when the bytes are played.
void CollectProduced(Channel* ch, uint64_t dataFrom, uint32_t bytes, bool endHit, uint64_t rawFrom,
                     FiringList& fired);
// With ch->m held, after the last stretch of a read: due queued callbacks of
// a decoding channel, its end state, and the firings in position order.
void FinishProduced(Channel* ch, bool ended, FiringList& fired);
void CollectSyncsOfType(Channel* ch, uint32_t type, uint32_t data, uint64_t pos, bool immediateOnly,
                        FiringList& fired);
void CollectQueued(Channel* ch, uint64_t reached, bool inclusive, FiringList& fired);
void AddFiring(Channel* ch, const SyncPtr& s, uint32_t data, uint64_t pos, FiringList& fired);
void FireAll(uint32_t handle, FiringList& fired); // no host mutex may be held; defers while a region is
void FireOne(uint32_t handle, const Firing& firing); // the same for one firing
// With ch->m held: grows ch->firings to what one read can meet, with `more`
// firings beyond what the channel holds now (may throw std::bad_alloc,
// changing nothing else).
void ReserveFirings(Channel* ch, size_t more = 0);
// With ch->m held: moves ch->firings' room into fired, grown to what one
// read can meet, and makes room for as many firings to wait (which may throw
// std::bad_alloc, before the read has done anything); and back after the read.
void TakeFirings(Channel* ch, FiringList& fired);
void ReturnFirings(Channel* ch, FiringList& fired);
void SortByPosition(FiringList& fired);
void DropQueuedFrom(Channel* ch, uint64_t pos); // with ch->m held: queued callbacks at pos or later

// ---- conversions (convert.cpp) ----------------------------------------------
void FloatToInt(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample);
void IntToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample);
void ToFloat(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample); // 4 = copy

// ---- positions (attrib.cpp) ---------------------------------------------------
uint64_t ConvertPosition(Channel* ch, uint64_t bytes, uint32_t mode); // all bits set with the error on failure
uint32_t ServiceGetAttributes(uint32_t handle, const uint32_t* attribs, float* values, uint32_t count); // the service
uint32_t GetAttributesOf(Channel* ch, const uint32_t* attribs, float* values, uint32_t count);
uint32_t ActiveState(Channel* ch); // ORVA_ChannelIsActive's answer; sets the error

// ---- file streams (file.cpp) --------------------------------------------------
uint32_t ReadFileData(Channel* ch, void* buffer, uint32_t want, FiringList& fired, bool* ended);
bool SeekFile(Channel* ch, uint64_t frame);
void CloseFile(Channel* ch);

// ---- playback (playback.cpp) --------------------------------------------------
void StopPlaybackForFree(Channel* ch); // takes the channel off its device
uint32_t PlaybackState(Channel* ch);   // HOST_STATE_ of a playing channel
uint64_t PlayedPosition(Channel* ch);  // the data position being played
uint64_t PlayedRaw(Channel* ch);       // raw position 1: bytes played since the last restart
void PlaybackSetDataBase(Channel* ch, uint64_t bytes); // a playing file stream now starts at data position bytes
uint32_t PlaybackAvailable(Channel* ch);
uint32_t PlaybackPeek(Channel* ch, void* buffer, uint32_t bytes); // the next bytes to be played, not consumed
void PlaybackRepositioned(Channel* ch); // the stream restarted: drop the buffer, restart the played count
void FreePlayback(Channel* ch);
bool CreatePlayback(Channel* ch); // a playing channel's buffer, on its device
uint32_t CreateAddonStream(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user,
                           const ChannelHooks* hooks);
uint32_t CurrentDeviceNumber();
bool CurrentDeviceReady(uint32_t* device, uint32_t* freq);

// ---- configuration, continued (state.cpp) -----------------------------------
#include <string>
std::string DeviceApiName();
uint32_t RegisterConfigHandler(HOST_CONFIGPROC* handler, uint32_t remove);
