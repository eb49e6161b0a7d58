// Producing a channel's data, finding the syncs it meets and delivering them.
#include "host.h"

#include <algorithm>
#include <cstring>

namespace {

bool Passes(const SyncRec& s, SyncFilter filter)
{
    if (s.queuedOnly) return false;
    bool immediate = (s.type & HOST_SYNC_IMMEDIATE) != 0;
    if (filter == SyncFilter::ImmediateOnly) return immediate;
    if (filter == SyncFilter::DeferredOnly) return !immediate;
    return true;
}

// Calls f(sync) for each sync of the channel in list order; f may take
// the sync out of the list (a one-time sync that fires). Allocates nothing.
template <typename F> void ForEachSync(Channel* ch, F f)
{
    for (size_t i = 0; i < ch->syncs.size();) {
        SyncPtr s = ch->syncs[i];
        f(s);
        if (i < ch->syncs.size() && ch->syncs[i] == s) ++i;
    }
}

} // namespace

void AddFiring(Channel* ch, const SyncPtr& s, uint32_t data, uint64_t pos, FiringList& fired)
{
    if (s->removed) return;
    fired.push_back({s, data, pos});
    // A one-time sync leaves the channel's list now; its firing still runs.
    if (s->type & HOST_SYNC_ONCE) {
        auto it = std::find(ch->syncs.begin(), ch->syncs.end(), s);
        if (it != ch->syncs.end()) ch->syncs.erase(it);
    }
}

void CollectSyncsOfType(Channel* ch, uint32_t type, uint32_t data, uint64_t pos, bool immediateOnly,
                        FiringList& fired)
{
    ForEachSync(ch, [&](const SyncPtr& s) {
        if (!s->queuedOnly && (s->type & HOST_SYNC_TYPE_MASK) == type &&
            (!immediateOnly || (s->type & HOST_SYNC_IMMEDIATE)))
            AddFiring(ch, s, data, pos, fired);
    });
}

// A POS sync at p is met by the stretch that delivers byte p (and by the
// end of the data when p is its length); END by the stretch that ends it.
// Calls met(sync, position) for each, in list order.
bool IsMet(const SyncRec& s, uint64_t from, uint64_t to, bool endHit, SyncFilter filter)
{
    if (!Passes(s, filter)) return false;
    uint32_t type = s.type & HOST_SYNC_TYPE_MASK;
    if (type == HOST_SYNC_POS) return (s.param >= from && s.param < to) || (endHit && s.param == to);
    return type == HOST_SYNC_END && endHit;
}

template <typename Met>
void ForEachMet(Channel* ch, uint64_t from, uint64_t to, bool endHit, SyncFilter filter, Met met)
{
    ForEachSync(ch, [&](const SyncPtr& s) {
        if (IsMet(*s, from, to, endHit, filter)) met(s, (s->type & HOST_SYNC_TYPE_MASK) == HOST_SYNC_POS ? s->param : to);
    });
}

void CollectPositionSyncs(Channel* ch, uint64_t from, uint64_t to, bool endHit, SyncFilter filter,
                          FiringList& fired)
{
    ForEachMet(ch, from, to, endHit, filter, [&](const SyncPtr& s, uint64_t pos) { AddFiring(ch, s, 0, pos, fired); });
}

// A playing channel's syncs wait to be heard. A one-time sync stays on the
// channel until it fires (a repositioning may drop its queued call) and is
// queued once at a time.
void CollectProduced(Channel* ch, uint64_t dataFrom, uint32_t bytes, bool endHit, uint64_t rawFrom,
                     FiringList& fired)
{
    uint64_t dataTo = dataFrom + bytes;
    if (IsDecoding(ch)) {
        CollectPositionSyncs(ch, dataFrom, dataTo, endHit, SyncFilter::All, fired);
        return;
    }
    CollectPositionSyncs(ch, dataFrom, dataTo, endHit, SyncFilter::ImmediateOnly, fired);
    ForEachMet(ch, dataFrom, dataTo, endHit, SyncFilter::DeferredOnly, [&](const SyncPtr& s, uint64_t pos) {
        bool once = (s->type & HOST_SYNC_ONCE) != 0;
        if (once && std::any_of(ch->queued.begin(), ch->queued.end(), [&](const QueuedCall& q) { return q.sync == s; }))
            return;
        ch->queued.push_back({rawFrom + (pos - dataFrom), ch->queueOrder++, s, 0, pos});
    });
}

void FinishProduced(Channel* ch, bool ended, FiringList& fired)
{
    if (IsDecoding(ch)) {
        CollectQueued(ch, ch->produced, true, fired);
        ch->ended = ended;
    }
    SortByPosition(fired);
}

// The calls due go into fired in position order, queueing order among equal
// positions (the queue holds them in queueing order), without allocating.
void CollectQueued(Channel* ch, uint64_t reached, bool inclusive, FiringList& fired)
{
    auto isDue = [&](const QueuedCall& q) { return inclusive ? q.pos <= reached : q.pos < reached; };
    const size_t first = fired.size();
    for (const QueuedCall& q : ch->queued) {
        if (!isDue(q) || q.sync->removed) continue;
        fired.push_back({q.sync, q.data, q.argPos, q.pos});
    }
    if (first == fired.size()) return;
    std::erase_if(ch->queued, isDue);
    for (size_t i = first + 1; i < fired.size(); ++i)
        for (size_t k = i; k > first && fired[k - 1].due > fired[k].due; --k) std::swap(fired[k - 1], fired[k]);
    // A one-time sync leaves the channel's list as it fires.
    for (size_t i = first; i < fired.size(); ++i)
        if (fired[i].sync->type & HOST_SYNC_ONCE) std::erase(ch->syncs, fired[i].sync);
}

void DropQueuedFrom(Channel* ch, uint64_t pos)
{
    std::erase_if(ch->queued, [pos](const QueuedCall& q) { return q.pos >= pos; });
}

void SortByPosition(FiringList& fired)
{
    std::stable_sort(fired.begin(), fired.end(), [](const Firing& a, const Firing& b) { return a.pos < b.pos; });
}

namespace {

struct DeferredFiring {
    uint32_t handle;
    Firing firing;
    uint64_t order; // among everything waiting in the thread
};

// Per thread: locks held that keep syncs waiting, regions held that let them
// through, the firings waiting, and the add-on's unlocked calls waiting
// (oldest first; the records are the add-on's).
thread_local uint32_t tHeld = 0;
thread_local uint32_t tOpenRegions = 0;
thread_local std::vector<DeferredFiring> tDeferred;
thread_local HostUnlockedCall* tCallsHead = nullptr;
thread_local HostUnlockedCall* tCallsTail = nullptr;
thread_local uint64_t tOrder = 0;

bool HoldsNothing() { return tHeld == 0 && tOpenRegions == 0; }

// Runs the waiting calls that came before `before`, while the thread holds
// nothing; each leaves the queue before it runs, so a call made inside
// (which runs at once) never finds it there.
void RunCallsBefore(uint64_t before)
{
    while (tCallsHead && tCallsHead->order < before && HoldsNothing()) {
        HostUnlockedCall* call = tCallsHead;
        tCallsHead = call->next;
        if (!tCallsHead) tCallsTail = nullptr;
        call->proc(call->user);
    }
}

void Deliver(uint32_t handle, const Firing& f)
{
    const SyncRec& s = *f.sync;
    if (s.removed) return; // removed by an earlier callback, or by another thread
    if (s.type & HOST_SYNC_POSARG)
        reinterpret_cast<ORVA_SYNCPROC_POS*>(reinterpret_cast<void (*)(void)>(s.proc))(s.id, handle, f.data, s.user, f.pos);
    else
        s.proc(s.id, handle, f.data, s.user);
}

// Runs what waited, in the order it was met; firings that these callbacks
// meet with locks held wait for the next time the count drops to 0, and the
// unlocked calls also for the last open region to be left. The thread's
// error code is the caller's again afterwards. The waiting list keeps its
// room, which reads reserve before they consume data.
void RunDeferred()
{
    if (tDeferred.empty() && !tCallsHead) return;
    const int32_t error = GetError();
    while (tHeld == 0) {
        if (tDeferred.empty()) {
            if (!tCallsHead || tOpenRegions) break;
            RunCallsBefore(UINT64_MAX);
            continue;
        }
        std::vector<DeferredFiring> batch;
        batch.swap(tDeferred);
        for (const DeferredFiring& d : batch) {
            RunCallsBefore(d.order);
            Deliver(d.handle, d.firing);
        }
        if (tDeferred.empty()) {
            batch.clear();
            batch.swap(tDeferred);
        }
    }
    SetError(error);
}

} // namespace

void EnterHeld() { ++tHeld; }

void LeaveHeld()
{
    if (--tHeld == 0) RunDeferred();
}

void EnterOpenRegion() { ++tOpenRegions; }

void LeaveOpenRegion()
{
    if (--tOpenRegions == 0 && tHeld == 0) RunDeferred();
}

void RunUnlocked(HostUnlockedCall* call)
{
    if (!call || !call->proc) return;
    if (HoldsNothing()) {
        call->proc(call->user);
        return;
    }
    call->next = nullptr;
    call->order = tOrder++;
    if (tCallsTail)
        tCallsTail->next = call;
    else
        tCallsHead = call;
    tCallsTail = call;
}

void FireOne(uint32_t handle, const Firing& f)
{
    if (tHeld == 0 || (f.sync->type & HOST_SYNC_INLINE)) {
        Deliver(handle, f);
        return;
    }
    // Only a release gets here without room reserved: a callback that cannot
    // wait for want of memory runs now rather than never.
    try {
        tDeferred.push_back({handle, f, tOrder});
        ++tOrder;
    } catch (const std::bad_alloc&) {
        Deliver(handle, f);
    }
}

void FireAll(uint32_t handle, FiringList& fired)
{
    for (const Firing& f : fired) FireOne(handle, f);
    fired.clear();
}

void ReserveFirings(Channel* ch, size_t more)
{
    const size_t need = 2 * ch->syncs.size() + ch->queued.size() + 2 + more;
    if (ch->firings.capacity() < need) ch->firings.reserve(need);
}

void TakeFirings(Channel* ch, FiringList& fired)
{
    std::swap(fired, ch->firings);
    const size_t need = 2 * ch->syncs.size() + ch->queued.size() + 2;
    if (fired.capacity() < need) fired.reserve(need);
    // The firings may have to wait (a lock is held): room for them too.
    if (tHeld && tDeferred.capacity() - tDeferred.size() < need) tDeferred.reserve(tDeferred.size() + need);
}

void ReturnFirings(Channel* ch, FiringList& fired)
{
    fired.clear();
    if (ch->firings.capacity() < fired.capacity()) std::swap(fired, ch->firings);
}

namespace {

// The procedure's answer: one call with the whole request.
uint32_t CallProc(Channel* ch, void* buffer, uint32_t want, bool* ended)
{
    std::vector<uint8_t> scratch;
    if (!buffer && want) {
        scratch.resize(want);
        buffer = scratch.data();
    }
    uint32_t r = ch->proc(ch->handle, buffer, want, ch->user);
    *ended = (r & HOST_PROC_ENDED) != 0;
    // A part of a frame is dropped: the next answer starts on a frame,
    // and what follows keeps its channels in place.
    const uint32_t got = std::min(r & ~HOST_PROC_ENDED, want);
    return got - got % ch->frameBytes;
}

// Stalling of a decoding channel: a short answer without the end; it has
// resumed with the first read that is answered in full.
void NoteStall(Channel* ch, uint32_t got, uint32_t want, bool ended, uint64_t from, FiringList& fired)
{
    if (got == want && got > 0 && ch->stalled) {
        ch->stalled = false;
        CollectSyncsOfType(ch, HOST_SYNC_STALLED, 1, from, false, fired);
    }
    if (got < want && !ended && !ch->stalled) {
        ch->stalled = true;
        CollectSyncsOfType(ch, HOST_SYNC_STALLED, 0, from + got, false, fired);
    }
}

// A procedure stream's data from byte `from` on (its produced position).
uint32_t ProduceFrom(Channel* ch, uint64_t from, void* buffer, uint32_t want, FiringList& fired, bool* ended)
{
    uint32_t got = CallProc(ch, buffer, want, ended);
    std::lock_guard<std::mutex> lock(ch->m);
    ch->produced = from + got;
    if (IsDecoding(ch)) NoteStall(ch, got, want, *ended, from, fired);
    CollectProduced(ch, from, got, *ended, from, fired);
    FinishProduced(ch, *ended, fired);
    return got;
}

} // namespace

uint32_t ProduceData(Channel* ch, void* buffer, uint32_t want, FiringList& fired, bool* ended)
{
    if (ch->decoder) return ReadFileData(ch, buffer, want, fired, ended);
    uint64_t from;
    {
        std::lock_guard<std::mutex> lock(ch->m);
        from = ch->produced;
    }
    return ProduceFrom(ch, from, buffer, want, fired, ended);
}

extern "C" ORVA_API uint32_t ORVA_ChannelGetData(uint32_t handle, void* buffer, uint32_t length)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
        return GetDataOf(ch.get(), buffer, length);
    });
}

uint32_t PinnedGetData(void* pin, void* buffer, uint32_t length)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        auto* ch = static_cast<Channel*>(pin);
        if (!ch || !IsRegistered(ch)) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
        return GetDataOf(ch, buffer, length);
    });
}

uint32_t GetDataOf(Channel* ch, void* buffer, uint32_t length)
{
    const uint32_t handle = ch->handle;
    bool asFloat = (length & HOST_DATA_FLOAT) != 0;
    uint32_t bytes = length & HOST_DATA_LENGTH_MASK;
    if (length & HOST_DATA_AVAILABLE) {
        if (!IsDecoding(ch)) return Fail(HOST_ERR_OK, PlaybackAvailable(ch));
        if (!ch->isFile) return Fail(HOST_ERR_OK, 0u);
        RegionHold hold(ch);
        std::lock_guard<std::mutex> lock(ch->m);
        uint64_t total = ch->fileFrames * ch->frameBytes;
        uint64_t left = total > ch->produced ? total - ch->produced : 0;
        return Fail(HOST_ERR_OK, uint32_t(std::min<uint64_t>(left, HOST_DATA_LENGTH_MASK)));
    }
    if (!buffer) return Fail(HOST_ERR_BAD_PARAM, kFail32);
    uint32_t outSample = asFloat ? 4 : ch->sampleBytes;
    uint32_t frames = bytes / (outSample * ch->chans);
    uint32_t want = frames * ch->frameBytes;
    if (!IsDecoding(ch)) {
        uint32_t got = PlaybackPeek(ch, buffer, want);
        if (asFloat) ToFloat(static_cast<float*>(buffer), buffer, got / ch->sampleBytes, ch->sampleBytes);
        return Fail(HOST_ERR_OK, asFloat ? got / ch->sampleBytes * 4 : got);
    }
    FiringList fired;
    uint32_t got;
    bool ended = false;
    {
        RegionHold hold(ch);
        uint64_t from;
        {
            std::lock_guard<std::mutex> lock(ch->m);
            if (ch->gone) return Fail(HOST_ERR_BAD_HANDLE, kFail32);
            if (ch->ended) return Fail(HOST_ERR_ENDED, kFail32);
            from = ch->produced;
            TakeFirings(ch, fired);
        }
        // Less than a frame asks the stream for nothing.
        if (!want)
            got = 0;
        else if (ch->decoder)
            got = ReadFileData(ch, buffer, want, fired, &ended);
        else
            got = ProduceFrom(ch, from, buffer, want, fired, &ended);
    }
    if (asFloat) ToFloat(static_cast<float*>(buffer), buffer, got / ch->sampleBytes, ch->sampleBytes);
    FireAll(handle, fired);
    {
        std::lock_guard<std::mutex> lock(ch->m);
        ReturnFirings(ch, fired);
    }
    if (got == 0 && ended) return Fail(HOST_ERR_ENDED, kFail32);
    return Fail(HOST_ERR_OK, asFloat ? got / ch->sampleBytes * 4 : got);
}
