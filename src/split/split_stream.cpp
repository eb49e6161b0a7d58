// Split stream creation, the shared ring and its lock, the stream procedure
// and the release of splits and of the shared record.
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "split/split.h"
#include "split/split_copy.h"

namespace {

constexpr uint32_t kFormatBits = HOST_FLAG_8BIT | HOST_FLAG_FLOAT;

void SetError(int32_t code) { gHost->svcSetError(code); }

// The ring length: CFG_SPLIT_RING_LENGTH in single precision seconds, kept
// to whole source frames (the copy and read rules work in whole frames) and
// at least two of them (one read never fills the ring). 0 when the host
// cannot convert, and with HOST_ERR_NO_MEMORY when the ring would be too
// long for the ring's positions, whose distances are signed 32-bit.
uint32_t RingSize(uint32_t handle, uint32_t frameBytes)
{
    float seconds = static_cast<float>(gLib.splitRingLength.load(std::memory_order_relaxed)) * 0.001f;
    uint64_t bytes = ORVA_ChannelSeconds2Bytes(handle, seconds);
    if (bytes == UINT64_MAX) return 0;
    if (bytes > INT32_MAX) {
        SetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    uint32_t size = static_cast<uint32_t>(bytes);
    size -= size % frameBytes;
    return std::max(size, 2 * frameBytes);
}



// Appends one entry to a counted array; false when memory is short.
template <typename T>
bool AppendEntry(T*& entries, uint32_t& count, T entry)
{
    auto* grown = static_cast<T*>(AllocZeroed((size_t(count) + 1) * sizeof(T)));
    if (!grown) return false;
    if (count) std::memcpy(grown, entries, count * sizeof(T));
    grown[count] = entry;
    std::free(entries);
    entries = grown;
    ++count;
    return true;
}

// Registry lock held: the handle of the source's first split that is not
// one of the handles given, or 0.
uint32_t FirstSplitNotIn(SplitSource* source, const uint32_t* handles, uint32_t count)
{
    for (uint32_t i = 0; i < source->splitCount; ++i) {
        uint32_t handle = source->splits[i]->handle;
        if (std::find(handles, handles + count, handle) == handles + count) return handle;
    }
    return 0;
}

// A new SplitSource for a decoding channel, registered and held; or the one
// another thread registered for it meanwhile. Null with the error set.
SplitSource* CreateSplitSource(uint32_t handle)
{
    ORVA_CHANNELINFO info;
    if (!ORVA_ChannelGetInfo(handle, &info)) return nullptr;
    if (!(info.flags & HOST_FLAG_DECODING)) {
        SetError(HOST_ERR_NOT_DECODING);
        return nullptr;
    }
    if (!info.chans) {  // a channel without frames cannot fill a ring
        SetError(HOST_ERR_BAD_FORMAT);
        return nullptr;
    }
    auto* source = static_cast<SplitSource*>(AllocZeroed(sizeof(SplitSource)));
    if (!source) {
        SetError(HOST_ERR_NO_MEMORY);
        return nullptr;
    }
    source->handle = handle;
    source->freq = info.freq;
    source->chans = info.chans;
    source->flags = info.flags;
    source->ctype = info.ctype;
    source->infoRest[0] = info.origres;
    source->infoRest[1] = info.device;
    source->infoRest[2] = info.sampleBytes;
    source->infoRest[3] = info.reserved;
    source->size = RingSize(handle, SourceFrameBytes(source));
    if (!source->size) {  // the error stands
        std::free(source);
        return nullptr;
    }
    source->buffer = static_cast<uint8_t*>(AllocZeroed(source->size));
    // Without its lock the record could never be read: every pass would find
    // the lock unavailable and try again for ever.
    if (!source->buffer || MPCreateCriticalRegion(&source->lock) != MP_NO_ERR) {
        std::free(source->buffer);
        std::free(source);
        SetError(HOST_ERR_NO_MEMORY);
        return nullptr;
    }
    // The caller's hold: a source freed from now on retires the record and
    // leaves its freeing to the last holder.
    source->holds = 1;

    EnterRegistry();
    SplitSource* existing = FindSplitSource(handle);
    bool added = !existing && RegistryAdd(reinterpret_cast<void**&>(gLib.splitSources), gLib.splitSourceCount, source);
    if (existing) HoldSplitSource(existing);
    LeaveRegistry();
    if (!added) {
        // Another thread registered a record for the channel meanwhile, or
        // the registry cannot grow.
        FreeSourceRecord(source);
        if (!existing) SetError(HOST_ERR_NO_MEMORY);
        return existing;
    }
    // The release sync goes on once the record can be found, so that the
    // channel's release from now on finds it (SourceFreeSync looks it up by
    // the channel). The host refuses it on a channel whose release has
    // begun: the record is then released here as the sync would have.
    if (!ORVA_ChannelSetSync(handle, HOST_SYNC_FREED | HOST_SYNC_ADDON, 0, SourceFreeSync, nullptr)) {
        int32_t error = ORVA_ErrorGetCode();
        ReleaseSourceChannel(handle);
        ReleaseSplitSource(source);
        SetError(error == HOST_ERR_OK ? HOST_ERR_BAD_HANDLE : error);
        return nullptr;
    }
    return source;
}

// The split's channel count from its map; false for an entry that is not a
// channel of the source.
bool CountMapChannels(const int32_t* channelMap, uint32_t sourceChans, uint32_t* count)
{
    uint32_t n = 0;
    for (; channelMap[n] >= 0; ++n)
        if (static_cast<uint32_t>(channelMap[n]) >= sourceChans) return false;
    *count = n;
    return true;
}

// Under the source lock, so that the pair matches a read in progress elsewhere.
void StartAtNewestData(SplitStream* split, SplitSource* source)
{
    AnnounceAndLock(source);
    split->readPos = SplitWord(source->writePos).load(std::memory_order_relaxed);
    split->srcPos = gHost->svcGetRawPosition(source->handle, 0);
    UnlockAndWithdraw(source);
}

uint32_t CreateSplit(SplitSource* source, uint32_t flags, const int32_t* channelMap)
{
    uint32_t count = source->chans;
    if (channelMap && !CountMapChannels(channelMap, source->chans, &count)) {
        SetError(HOST_ERR_BAD_PARAM);
        return 0;
    }
    // Everything that can run short is allocated before the host stream
    // exists, so that a failure leaves nothing behind.
    auto* split = static_cast<SplitStream*>(AllocZeroed(sizeof(SplitStream)));
    int32_t* map = nullptr;
    if (split && channelMap) map = static_cast<int32_t*>(DuplicateBlock(channelMap, (size_t(count) + 1) * 4));
    if (!split || (channelMap && !map)) {
        std::free(split);
        SetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    split->source = source;
    split->flags = (flags & ~kFormatBits) | (source->flags & kFormatBits);
    split->chans = count;
    split->channelMap = map;
    // The stream comes back with its lock held (HOST_HOOKS_CREATE_HELD): a
    // thread that guesses the new handle waits until the record is complete.
    uint32_t handle = gHost->svcCreateStream(source->freq, count, split->flags, SplitStreamProc, split, &gSplitHooks);
    if (!handle) {
        std::free(map);
        std::free(split);
        return 0;
    }
    split->handle = handle;
    split->lock = gHost->svcGetChannelLock(handle);
    StartAtNewestData(split, source);

    EnterRegistry();
    bool gone = SplitWord(source->orphaned).load();
    bool added = !gone && AppendEntry(source->splits, source->splitCount, split);
    LeaveRegistry();
    // From here on another thread may free the split at any moment.
    LeaveStreamLock(split->lock);
    if (!added) {
        // Not in `splits`: onFree finds nothing to take out and frees the record.
        ORVA_StreamFree(handle);
        SetError(gone ? HOST_ERR_BAD_HANDLE : HOST_ERR_NO_MEMORY);
        return 0;
    }
    SetError(HOST_ERR_OK);
    return handle;
}

// Copies the whole source frames of bytes of ring data at in to out,
// picking the map's channels; returns the bytes written.
template <typename Sample>
uint32_t CopyMapped(const uint8_t* in, uint8_t* out, uint32_t bytes, const int32_t* map, uint32_t chans,
                    uint32_t sourceChans)
{
    uint32_t frames = bytes / (sizeof(Sample) * sourceChans);
    for (uint32_t f = 0; f < frames; ++f, in += sizeof(Sample) * sourceChans) {
        for (uint32_t c = 0; c < chans; ++c, out += sizeof(Sample))
            std::memcpy(out, in + size_t(map[c]) * sizeof(Sample), sizeof(Sample));
    }
    return frames * chans * sizeof(Sample);
}

// The vector copy for this machine, or null.
PickedFramesCopy VectorCopy()
{
#if defined(ORVA_HAVE_AVX2_SPLIT)
    static const PickedFramesCopy chosen = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? split_avx2::CopyPickedFrames : PickedFramesCopy(nullptr);
    }();
    return chosen;
#else
    return nullptr;
#endif
}

// The leading frames through the vector copy when frames fit it (output
// frames of at most 16 bytes); returns the bytes of input it used, and
// advances out past what it wrote.
uint32_t CopyLeadingFrames(const SplitStream* split, const SplitSource* source, const uint8_t* in, uint8_t*& out,
                           uint32_t bytes)
{
    const uint32_t sample = SourceSampleBytes(source), inFrame = sample * source->chans;
    const uint32_t outFrame = sample * split->chans;
    const PickedFramesCopy copy = VectorCopy();
    if (!copy || outFrame > 16 || inFrame > 16) return 0;
    uint8_t pick[16];
    for (uint32_t c = 0; c < split->chans; ++c)
        for (uint32_t b = 0; b < sample; ++b) pick[c * sample + b] = uint8_t(uint32_t(split->channelMap[c]) * sample + b);
    const size_t frames = copy(in, out, bytes / inFrame, pick, inFrame, outFrame);
    out += frames * outFrame;
    return uint32_t(frames * inFrame);
}

uint32_t CopyFromRing(SplitStream* split, SplitSource* source, uint8_t* out, uint32_t bytes)
{
    const uint8_t* in = source->buffer + split->readPos;
    if (!split->channelMap) {
        std::memcpy(out, in, bytes);
        return bytes;
    }
    uint8_t* const start = out;
    const uint32_t used = CopyLeadingFrames(split, source, in, out, bytes);
    in += used, bytes -= used;
    const uint32_t lead = uint32_t(out - start);
    switch (SourceSampleBytes(source)) {
    case 1: return lead + CopyMapped<uint8_t>(in, out, bytes, split->channelMap, split->chans, source->chans);
    case 2: return lead + CopyMapped<uint16_t>(in, out, bytes, split->channelMap, split->chans, source->chans);
    default: return lead + CopyMapped<uint32_t>(in, out, bytes, split->channelMap, split->chans, source->chans);
    }
}

void UpdatePositionPair(SplitStream* split, SplitSource* source, uint32_t produced)
{
    uint64_t next = gHost->svcGetRawPosition(source->handle, 0) - PendingBytes(source, split);
    MPEnterCriticalRegion(split->lock[1], MP_WAIT_FOREVER);
    split->outPos += produced;
    split->srcPos = next;
    MPExitCriticalRegion(split->lock[1]);
}

enum class Fetch { kMore, kNothing, kEnded };

// Reads the next stretch of the source into the ring. A looping split sets
// an ended source back to its start, unless it has just done so without
// getting any data (an empty source would loop for ever).
Fetch FetchSource(SplitStream* split, SplitSource* source, uint32_t want, bool* loopedEmpty)
{
    uint32_t frame = SourceFrameBytes(source);
    uint32_t write = SplitWord(source->writePos).load(std::memory_order_relaxed);
    // Whole frames, never the whole ring, and within the host's length field.
    uint32_t limit = HOST_DATA_LENGTH_MASK - HOST_DATA_LENGTH_MASK % frame;
    uint32_t n = std::min({want, source->size - write, limit});
    if (n == source->size) n -= frame;
    source->fetchPos = gHost->svcGetRawPosition(source->handle, 0);
    const FetchFrame fetching{source, tFetches};
    tFetches = &fetching;
    uint32_t got = ORVA_ChannelGetData(source->handle, source->buffer + write, n);
    tFetches = fetching.outer;
    // A read that failed for want of memory has consumed nothing: the source
    // has not ended, it has nothing now.
    if (got == UINT32_MAX && ORVA_ErrorGetCode() == HOST_ERR_NO_MEMORY) return Fetch::kNothing;
    if (got == UINT32_MAX) {
        if ((split->flags & HOST_FLAG_LOOP) && !*loopedEmpty &&
            ORVA_ChannelSetPosition(source->handle, 0, HOST_POS_BYTES)) {
            *loopedEmpty = true;
            return Fetch::kMore;
        }
        return Fetch::kEnded;
    }
    if (got == 0) return Fetch::kNothing;
    *loopedEmpty = false;
    write += got;
    if (write >= source->size) {
        write -= source->size;
        SplitWord(source->wrapped).store(1, std::memory_order_relaxed);
    }
    SplitWord(source->writePos).store(write, std::memory_order_relaxed);
    return Fetch::kMore;
}

}  // namespace

const ChannelHooks gSplitHooks = {
    3,
    SplitOnFree,
    SplitOnGetLength,
    nullptr,
    nullptr,
    SplitOnGetInfo,
    SplitOnCheckPosition,
    SplitOnSetPosition,
    SplitOnGetPosition,
    SplitOnSetSync,
    SplitOnRemoveSync,
    nullptr,
    SplitOnSetFlags,
    nullptr,
    nullptr,
};






extern "C" ORVAMIX_API uint32_t ORVA_Split_StreamCreate(uint32_t source, uint32_t flags, const int32_t* channelMap)
{
    EnterRegistry();
    SplitSource* record = FindSplitSource(source);
    if (record) HoldSplitSource(record);
    LeaveRegistry();
    if (!record) record = CreateSplitSource(source);
    if (!record) return 0;
    uint32_t handle = CreateSplit(record, flags, channelMap);
    ReleaseSplitSource(record);
    return handle;
}

uint32_t SplitStreamProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* split = static_cast<SplitStream*>(user);
    SplitSource* source = split->source;
    // The source channel is gone and this split outlived it.
    if (SplitWord(source->orphaned).load()) return HOST_PROC_ENDED;
    uint32_t sourceFrame = SourceFrameBytes(source);
    uint32_t splitFrame = SourceSampleBytes(source) * split->chans;
    if (!splitFrame) return 0;
    // The source bytes that make the whole split frames asked for.
    uint64_t wanted = uint64_t(length / splitFrame) * sourceFrame;
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX - UINT32_MAX % sourceFrame));
    if (!want || !EnterSourceLock(source, 1)) return 0;

    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    bool loopedEmpty = false;
    while (!LockRequests(source)) {
        uint32_t write = SplitWord(source->writePos).load(std::memory_order_relaxed);
        uint32_t read = split->readPos;
        if (write != read) {
            uint32_t n = std::min(write > read ? write - read : source->size - read, want);
            uint32_t produced = CopyFromRing(split, source, out + total, n);
            read += n;
            SplitWord(split->readPos).store(read == source->size ? 0 : read, std::memory_order_relaxed);
            total += produced;
            UpdatePositionPair(split, source, produced);
            want -= n;
            if (!want) break;
            continue;
        }
        if (split->flags & SPLITF_NO_FETCH) break;
        Fetch result = FetchSource(split, source, want, &loopedEmpty);
        if (result == Fetch::kEnded) total |= HOST_PROC_ENDED;
        if (result != Fetch::kMore) break;
    }
    LeaveSourceLock(source);
    return total;
}

void SplitOnFree(void* rec)
{
    auto* split = static_cast<SplitStream*>(rec);
    SplitSource* source = split->source;
    // While the split is still listed its source cannot be freed, so the
    // syncs go first.
    RemoveSplitSyncs(split);
    EnterRegistry();
    SplitStream** end = source->splits + source->splitCount;
    SplitStream** found = std::find(source->splits, end, split);
    if (found != end) {
        std::move(found + 1, end, found);
        --source->splitCount;
    }
    bool unused = SourceUnused(source);
    LeaveRegistry();
    std::free(split->channelMap);
    std::free(split);
    if (unused) FreeSourceRecord(source);
}

namespace {

// A split that refuses to go (one that another thread is freeing, say) is
// passed over; while it lasts it keeps the record alive. The orphaned mark
// is set in the same registry section that finds no split left, so a split
// is either freed here or refused by its creation. Until then the splits
// read nothing: their procedures give way to the release.
void FreeSplitsOfRetired(void* user)
{
    auto* source = static_cast<SplitSource*>(user);
    uint32_t* refused = nullptr;
    uint32_t refusedCount = 0;
    bool unused = false;
    for (;;) {
        EnterRegistry();
        uint32_t handle = FirstSplitNotIn(source, refused, refusedCount);
        if (!handle) {
            SplitWord(source->orphaned).store(1);
            --source->holds;
            unused = SourceUnused(source);
        }
        LeaveRegistry();
        if (!handle) break;
        if (!ORVA_StreamFree(handle) && !AppendEntry(refused, refusedCount, handle)) {
            // No memory to note the refusal: orphan the record as it is.
            EnterRegistry();
            SplitWord(source->orphaned).store(1);
            --source->holds;
            unused = SourceUnused(source);
            LeaveRegistry();
            break;
        }
    }
    std::free(refused);
    if (unused) FreeSourceRecord(source);
}

}  // namespace

void ReleaseSourceChannel(uint32_t channel)
{
    EnterRegistry();
    SplitSource* source = FindSplitSource(channel);
    if (source) {
        // Retired: no look-up finds it from now on, and a creation that
        // holds it already appends no split once it is orphaned.
        RegistryRemove(reinterpret_cast<void**>(gLib.splitSources), gLib.splitSourceCount, source);
        HoldSplitSource(source);
        // Never lowered again: every stream procedure of the source gives way.
        SplitWord(source->lockRequests).fetch_add(1);
    }
    LeaveRegistry();
    if (source) RunWhenUnlocked(&source->release, FreeSplitsOfRetired, source);
}

// Found by the channel, never through the user value: the record may have
// been released meanwhile (the host may deliver a FREED sync late).
void SourceFreeSync(uint32_t, uint32_t channel, uint32_t, void*) { ReleaseSourceChannel(channel); }
