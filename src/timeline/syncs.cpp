// Source syncs: setting and removing them, and delivering their events.
#include "timeline/syncs.h"

#include <cstdlib>

#include "frame/frame.h"
#include "frame/registry.h"
#include "timeline/envelope.h"
#include "timeline/events.h"

namespace {

using Wide = unsigned __int128;
constexpr uint32_t kTypeMask = HOST_SYNC_TYPE_MASK;
constexpr uint32_t kFrameShift = 49;  // whole frames in a read position with its extra fraction bits

bool IsLibraryType(uint32_t type)
{
    const uint32_t t = type & kTypeMask;
    return t == HOST_SYNC_STALLED || t == MSYNC_ENV_END || t == MSYNC_ENV_NODE;
}

uint64_t OutputFrameBytes(const MixerStream* mixer) { return uint64_t(mixer->chans) * mixer->bytesPerSample; }

uint64_t ProducedNow(const MixerStream* mixer) { return gHost->svcGetRawPosition(mixer->handle, 0); }

// A walk over the slots stops as soon as nobody may hear more of it.
bool Deliverable(const MixerStream* mixer, const MixerSource* source)
{
    return !mixer->freePending && !(source->state & SRCS_REMOVE_PENDING);
}

int FindSlot(const MixerSource* source, uint32_t handle)
{
    if (handle == 0) return -1;
    for (uint32_t i = 0; i < source->syncSlots; ++i)
        if (source->syncs[i] && source->syncs[i]->handle == handle) return int(i);
    return -1;
}

int FindForwarded(const MixerSource* source, uint32_t forward)
{
    if (forward == 0) return -1;
    for (uint32_t i = 0; i < source->syncSlots; ++i)
        if (source->syncs[i] && source->syncs[i]->forward == forward) return int(i);
    return -1;
}

// Takes the record's syncs off the source channel and frees it.
void FreeRecord(MixerSource* source, SyncRecord* record)
{
    if (record->forward) gHost->svcRemoveSync(source->handle, record->forward);
    if (record->handle) gHost->svcRemoveSync(source->handle, record->handle);
    std::free(record);
}

// Removes the sync of this handle; nothing when it is gone already.
void DropSync(MixerSource* source, uint32_t handle)
{
    const int slot = FindSlot(source, handle);
    if (slot < 0) return;
    FreeRecord(source, source->syncs[slot]);
    source->syncs[slot] = nullptr;
}

// The first free slot, growing the array by one when none is free; -1 when
// memory is short.
int FreeSlot(MixerSource* source)
{
    for (uint32_t i = 0; i < source->syncSlots; ++i)
        if (!source->syncs[i]) return int(i);
    if (source->syncSlots == INT32_MAX) return -1;
    auto* grown = static_cast<SyncRecord**>(std::realloc(source->syncs, (size_t(source->syncSlots) + 1) * sizeof(SyncRecord*)));
    if (!grown) return -1;
    source->syncs = grown;
    source->syncs[source->syncSlots] = nullptr;
    return int(source->syncSlots++);
}

// Sets the sync with the host. The application's callback goes on the
// source channel as a callback whose firing the library controls: the host
// runs it when the library queues an event that is due at once, in this
// thread as soon as it holds no lock (inside the cycle, with only the
// mixer's lock held). A host type's events are reported to the library by a
// second sync on the channel, run where the event is met, so that the
// library can place it in the output; the host keeps that one until the
// library removes it (a one-time sync goes when it has been delivered).
bool SetHostSyncs(MixerSource* source, SyncRecord* record, uint64_t param)
{
    // Both syncs are the library's own: the application cannot remove them
    // behind the record's back with the host's remove.
    uint32_t delivery = (record->type & (kTypeMask | HOST_SYNC_ONCE)) | HOST_SYNC_IMMEDIATE | HOST_SYNC_ADDON;
    // The fifth argument of an MSYNC_OFFSET callback is the queued position.
    if (record->type & MSYNC_OFFSET) delivery |= HOST_SYNC_POSARG;
    record->handle = gHost->svcAddPlaybackCallback(source->handle, delivery, record->proc, record->user);
    if (record->handle == 0 || IsLibraryType(record->type)) return record->handle != 0;
    const uint32_t type = (record->type & ~HOST_SYNC_ONCE) | HOST_SYNC_IMMEDIATE | HOST_SYNC_POSARG | HOST_SYNC_INLINE |
                          HOST_SYNC_ADDON;
    record->forward = ORVA_ChannelSetSync(source->handle, type, param,
                                          reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)()>(ForwardedSyncProc)),
                                          nullptr);
    return record->forward != 0;
}

// A walk over the source's syncs for one event: each sync that existed when
// the walk began and passes `wanted`, in slot order, re-reading the slots
// at every step (a callback may add, remove or move syncs).
template <typename Wanted>
void FireEach(MixerStream* mixer, MixerSource* source, uint64_t outPos, Wanted wanted)
{
    const uint64_t newest = source->syncSerial;
    for (uint32_t i = 0; i < source->syncSlots && Deliverable(mixer, source); ++i) {
        SyncRecord* record = source->syncs[i];
        if (!record || record->serial > newest) continue;
        uint32_t data;
        if (wanted(*record, data)) FireSync(mixer, source, record, outPos, data);
    }
}

// Output frames from the current block's start to the first frame whose
// read position is at or past frame e of the block (0 when it is already
// there).
uint64_t FramesToSourceFrame(const MixerSource* source, uint64_t e)
{
    const Wide p = (Wide(source->readPos) << 32) | source->readFraction;
    const Wide s = (Wide(source->step) << 32) | source->stepFraction;
    const Wide target = Wide(e) << kFrameShift;
    if (target <= p || s == 0) return 0;
    return uint64_t((target - p + s - 1) / s);
}

// The output byte position at which the source's data byte srcPos, met by
// the current block's fetch, is heard.
uint64_t OutputPositionOf(const MixerStream* mixer, const MixerSource* source, uint64_t srcPos)
{
    const uint64_t fb = source->frameBytes;
    const uint64_t first = source->blockSrcPos + fb * source->lookahead;
    uint64_t offset;
    if (srcPos >= first) {
        offset = srcPos - first;
    } else {
        // The read went round the source's loop point before the event.
        const uint64_t after = gHost->svcGetRawPosition(source->handle, 0) - srcPos;
        offset = after < source->fetchBytes ? source->fetchBytes - after : 0;
    }
    const uint64_t e = source->lookahead + offset / fb;
    return ProducedNow(mixer) + (uint64_t(source->blockOutFrames) + FramesToSourceFrame(source, e)) * OutputFrameBytes(mixer);
}

uint32_t Fail(int32_t error)
{
    gHost->svcSetError(error);
    return 0;
}

}  // namespace

void FireSync(MixerStream* mixer, MixerSource* source, SyncRecord* record, uint64_t outPos, uint32_t data)
{
    if (!Deliverable(mixer, source)) return;
    // The callback may remove or replace the record: keep what is needed.
    const SyncRecord sync = *record;
    bool once = (sync.type & HOST_SYNC_ONCE) != 0;
    if (sync.type & (MSYNC_OFFSET | HOST_SYNC_IMMEDIATE)) {
        // At once, through the host: 0 means the sync is gone (it was
        // one-time, or its callback removed it).
        const uint64_t pos = (sync.type & MSYNC_OFFSET) ? outPos - ProducedNow(mixer) : outPos;
        if (!gHost->svcQueuePlaybackCallback(source->handle, sync.handle, pos, data)) once = true;
    } else {
        MixerEvent event{source->handle, data, sync.handle, sync.type, sync.param, sync.proc, sync.user, outPos};
        QueueMixerEvent(mixer, event, outPos);
    }
    if (once) DropSync(source, sync.handle);
}

void FireSyncsOfType(MixerStream* mixer, MixerSource* source, uint32_t type, uint32_t offset, uint32_t data)
{
    const uint64_t outPos = ProducedNow(mixer) + offset;
    FireEach(mixer, source, outPos, [&](const SyncRecord& record, uint32_t& out) {
        out = data;
        return (record.type & kTypeMask) == type;
    });
}

EnvelopeEvent TakeEnvelopeEvent(const Envelope& envelope, uint32_t type)
{
    return EnvelopeEvent{type, LastPassedNode(envelope), envelope.current == nullptr};
}

void FireEnvelopeEvent(MixerStream* mixer, MixerSource* source, const EnvelopeEvent& event, uint64_t outPos)
{
    FireEach(mixer, source, outPos, [&](const SyncRecord& record, uint32_t& data) {
        if (record.param != 0 && record.param != event.type) return false;
        const uint32_t t = record.type & kTypeMask;
        if (t == MSYNC_ENV_NODE) {
            data = event.lastNode * 65536u + event.type;
            return true;
        }
        data = event.type;
        return t == MSYNC_ENV_END && event.ended;
    });
}

void ForwardedSyncProc(uint32_t sync, uint32_t channel, uint32_t data, void*, uint64_t pos)
{
    // The source's own turn holds its mixer's lock in this thread (it is
    // recursive), so a lock held by another thread means the event was met
    // in some other read, which places nothing; waiting for it could close
    // a loop with a thread that holds the mixer's lock and waits for the
    // stream whose read this is.
    MixerSource* source = FindSourceLockedIfFree(channel);
    if (!source) return;
    MixerStream* mixer = source->mixer;
    // Only events met in the source's own turn can be placed in the output;
    // a read by anyone else delivers nothing and keeps the sync.
    const int slot = FindForwarded(source, sync);
    if (slot >= 0 && (source->state & SRCS_IN_CYCLE) && Deliverable(mixer, source))
        FireSync(mixer, source, source->syncs[slot], OutputPositionOf(mixer, source, pos), data);
    LeaveStreamLock(mixer->lock);
}

void FreeAllSyncs(MixerSource* source)
{
    for (uint32_t i = 0; i < source->syncSlots; ++i)
        if (source->syncs[i]) FreeRecord(source, source->syncs[i]);
    std::free(source->syncs);
    source->syncs = nullptr;
    source->syncSlots = 0;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc,
                                                          void* user)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) return Fail(HOST_ERR_BAD_HANDLE);
    if ((type & HOST_SYNC_POSARG) || (type & kTypeMask) == HOST_SYNC_FREED) return LeaveSourceAndFail(source, HOST_ERR_UNAVAILABLE);
    if (!proc) return LeaveSourceAndFail(source, HOST_ERR_BAD_PARAM);
    // A decoding mixer's output is heard when it is read: everything fires at once.
    if (source->mixer->eventSync == 0) type |= HOST_SYNC_IMMEDIATE;
    const int slot = FreeSlot(source);
    auto* record = slot < 0 ? nullptr : static_cast<SyncRecord*>(AllocZeroed(sizeof(SyncRecord)));
    if (!record) return LeaveSourceAndFail(source, HOST_ERR_NO_MEMORY);
    record->type = type;
    record->param = uint32_t(param);
    record->proc = proc;
    record->user = user;
    record->serial = ++source->syncSerial;
    if (!SetHostSyncs(source, record, param)) {
        // Out of memory stays what it is; any other refusal is the type's.
        const int32_t error = ORVA_ErrorGetCode() == HOST_ERR_NO_MEMORY ? HOST_ERR_NO_MEMORY : HOST_ERR_BAD_TYPE;
        FreeRecord(source, record);
        return LeaveSourceAndFail(source, error);
    }
    source->syncs[slot] = record;
    const uint32_t result = record->handle;
    LeaveSourceWithError(source, HOST_ERR_OK);
    return result;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelRemoveSync(uint32_t handle, uint32_t sync)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) return Fail(HOST_ERR_BAD_HANDLE);
    if (FindSlot(source, sync) < 0) return LeaveSourceAndFail(source, HOST_ERR_BAD_HANDLE);
    DropSync(source, sync);
    LeaveSourceWithError(source, HOST_ERR_OK);
    return 1;
}
