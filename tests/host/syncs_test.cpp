// Syncs on decoding channels: where and when they fire, and what their
// callbacks may do.
#include "test_streams.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// One callback run as the callback saw it. For a stall sync, data is 0 when the channel stalls and
// 1 when it resumes. FreedCallback fills in zeros for everything but the channel.
struct Hit {
    uint32_t sync, channel, data;
    // ~0ull marks a callback that got no position argument, see LogPlain.
    uint64_t pos;
    int read; // which read it fired in
};

// Handed to the host as the user pointer, so it has to outlive the syncs that point to it. Several
// syncs may share one log, and then hits shows the order in which they fired.
struct SyncLog {
    std::vector<Hit> hits;
    // Set by ReadInChunks before each read. Tests that call ORVA_ChannelGetData directly leave it
    // at 0.
    int read = 0;
    uint32_t removeSelfFrom = 0; // channel to remove the firing sync from
    uint32_t freeChannel = 0;
    // Set by FreedCallback when the channel still answers an info query while it is being freed.
    bool infoWorked = false;
};

void LogPos(uint32_t sync, uint32_t channel, uint32_t data, void* user, uint64_t pos)
{
    auto* log = static_cast<SyncLog*>(user);
    log->hits.push_back({sync, channel, data, pos, log->read});
}

// Uses the four-argument callback form and stores ~0ull as the position, so in a mixed log its
// hits stand apart from those of LogPos.
void LogPlain(uint32_t sync, uint32_t channel, uint32_t data, void* user) { LogPos(sync, channel, data, user, ~0ull); }

// Lets a five-argument callback pass through the four-argument parameter of ORVA_ChannelSetSync.
// Pair it with HOST_SYNC_POSARG: without that flag the host has no sign that the callback expects
// a position. The step through void (*)(void) changes only the pointer's type, not the function it
// points to.
ORVA_SYNCPROC* AsSyncProc(ORVA_SYNCPROC_POS* p) { return reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)(void)>(p)); }

// Numbers the reads from 0 again on every call, and only in the log it is given. The returned byte
// counts are ignored, so it may read past the end of a stream.
void ReadInChunks(uint32_t h, SyncLog& log, uint32_t chunk, int reads)
{
    std::vector<uint8_t> buf(chunk);
    for (int i = 0; i < reads; ++i) {
        log.read = i;
        ORVA_ChannelGetData(h, buf.data(), chunk);
    }
}

} // namespace

TEST(Syncs, PositionSyncsFireInTheReadThatDeliversTheirByteWithExactPositions)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    SyncLog log;
    // Chosen around the edges of 4000-byte reads: read 0 delivers bytes 0..3999, so 3996 belongs
    // to it while 4000 is the first byte of read 1. 13000 lies beyond the first three reads.
    const uint64_t positions[] = {0, 3996, 4000, 4004, 8000, 11996, 13000};
    for (uint64_t p : positions)
        ASSERT_NE(ORVA_ChannelSetSync(h, HOST_SYNC_POS | HOST_SYNC_POSARG, p, AsSyncProc(LogPos), &log), 0u);
    ASSERT_NE(ORVA_ChannelSetSync(h, HOST_SYNC_POS, 5000, LogPlain, &log), 0u); // without the position argument
    ReadInChunks(h, log, 4000, 3);                                             // bytes 0 .. 11999
    std::vector<std::pair<uint64_t, int>> got;
    for (const Hit& hit : log.hits) {
        EXPECT_EQ(hit.channel, h);
        got.push_back({hit.pos, hit.read});
    }
    // Seven hits in position order. The ~0ull entry is the plain sync at 5000, which falls between
    // 4004 and 8000 in read 1.
    std::vector<std::pair<uint64_t, int>> want = {{0, 0},    {3996, 0}, {4000, 1}, {4004, 1},
                                                  {~0ull, 1}, {8000, 2}, {11996, 2}};
    EXPECT_EQ(got, want);
    // Delivers bytes 12000..15999, which adds one hit to the seven before.
    ReadInChunks(h, log, 4000, 1);
    EXPECT_EQ(log.hits.size(), 8u); // 13000, once; positions already passed do not fire again
    EXPECT_EQ(log.hits.back().pos, 13000u);
    ORVA_StreamFree(h);
}

TEST(Syncs, OneTimeAndEndSyncs)
{
    CountingSource src;
    src.totalBytes = 10000;
    uint32_t h = MakeCountingStream(&src);
    SyncLog once, end;
    uint32_t onceSync = ORVA_ChannelSetSync(h, HOST_SYNC_POS | HOST_SYNC_ONCE, 100, LogPlain, &once);
    ORVA_ChannelSetSync(h, HOST_SYNC_END | HOST_SYNC_POSARG, 0, AsSyncProc(LogPos), &end);
    ReadInChunks(h, once, 4000, 1);
    EXPECT_EQ(once.hits.size(), 1u);
    EXPECT_EQ(once.hits[0].sync, onceSync);
    EXPECT_EQ(ORVA_ChannelRemoveSync(h, onceSync), 0u); // it went when it fired
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    // The first 4000 bytes are already gone and the count restarts in the other log: read 0 takes
    // 4000..7999. Reads 2 and 3 come after the end and must not add a second hit.
    ReadInChunks(h, end, 4000, 4);
    ASSERT_EQ(end.hits.size(), 1u);
    EXPECT_EQ(end.hits[0].pos, 10000u);
    EXPECT_EQ(end.hits[0].read, 1); // bytes 8000..9999: the read that reached the end, not one after it
    ORVA_StreamFree(h);
}

TEST(Syncs, RemovedSyncsStaySilentAndUnknownTypesAreRefused)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    SyncLog log;
    uint32_t s = ORVA_ChannelSetSync(h, HOST_SYNC_POS, 10, LogPlain, &log);
    EXPECT_EQ(ORVA_ChannelRemoveSync(h, s), 1u);
    EXPECT_EQ(ORVA_ChannelRemoveSync(h, s), 0u);
    // Covers byte 10, so the sync would have fired here had it not been removed.
    ReadInChunks(h, log, 400, 1);
    EXPECT_TRUE(log.hits.empty());
    EXPECT_EQ(ORVA_ChannelSetSync(h, 77, 0, LogPlain, &log), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_TYPE);
    EXPECT_EQ(ORVA_ChannelSetSync(h, HOST_SYNC_POS, 0, nullptr, &log), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    ORVA_StreamFree(h);
}

namespace {

// Runs inside ORVA_StreamFree, before the handle stops being valid.
void FreedCallback(uint32_t, uint32_t channel, uint32_t, void* user)
{
    auto* log = static_cast<SyncLog*>(user);
    ORVA_CHANNELINFO info;
    log->infoWorked = ORVA_ChannelGetInfo(channel, &info) == 1; // the record is still there
    log->hits.push_back({0, channel, 0, 0, 0});
}

// Expects the removal to succeed, so a sync that is not one-time must still be registered while
// its own callback runs.
void RemovingCallback(uint32_t sync, uint32_t channel, uint32_t data, void* user)
{
    auto* log = static_cast<SyncLog*>(user);
    LogPlain(sync, channel, data, user);
    EXPECT_EQ(ORVA_ChannelRemoveSync(log->removeSelfFrom, sync), 1u);
}

// Frees the channel whose read is still on the call stack. The host has to finish that read
// without relying on the channel being there.
void FreeingCallback(uint32_t sync, uint32_t channel, uint32_t data, void* user)
{
    auto* log = static_cast<SyncLog*>(user);
    LogPlain(sync, channel, data, user);
    EXPECT_EQ(ORVA_StreamFree(log->freeChannel), 1u);
}

} // namespace

TEST(Syncs, FreedSyncsRunWhileTheChannelStillAnswers)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    SyncLog log;
    ASSERT_NE(ORVA_ChannelSetSync(h, HOST_SYNC_FREED, 0, FreedCallback, &log), 0u);
    ASSERT_EQ(ORVA_StreamFree(h), 1u);
    ASSERT_EQ(log.hits.size(), 1u);
    EXPECT_TRUE(log.infoWorked);
    EXPECT_EQ(ORVA_ChannelGetInfo(h, nullptr), 0u);
}

TEST(Syncs, CallbacksMayRemoveTheirSyncAndFreeTheirChannel)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    SyncLog removing, freeing, after;
    removing.removeSelfFrom = h;
    freeing.freeChannel = h;
    ORVA_ChannelSetSync(h, HOST_SYNC_POS, 100, RemovingCallback, &removing);
    ORVA_ChannelSetSync(h, HOST_SYNC_POS, 200, RemovingCallback, &removing);
    ORVA_ChannelSetSync(h, HOST_SYNC_POS, 300, FreeingCallback, &freeing);
    ORVA_ChannelSetSync(h, HOST_SYNC_POS, 400, LogPlain, &after); // met by the same read; its channel is gone by then
    ORVA_ChannelSetSync(h, HOST_SYNC_FREED, 0, FreedCallback, &after);
    std::vector<uint8_t> buf(4000);
    // All four positions lie in this one read. Those at 100 and 200 remove themselves, the one at
    // 300 frees the channel, and the read still has to report its full 4000 bytes.
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 4000), 4000u);
    EXPECT_EQ(removing.hits.size(), 2u);
    EXPECT_EQ(freeing.hits.size(), 1u);
    ASSERT_EQ(after.hits.size(), 1u); // only the FREED sync: the freed channel's pending syncs are dropped
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 4000), 0xFFFFFFFFu);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
}

TEST(Syncs, StalledSyncsReportStallAndResumeOnDecodingChannels)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    SyncLog log;
    ORVA_ChannelSetSync(h, HOST_SYNC_STALLED | HOST_SYNC_POSARG, 0, AsSyncProc(LogPos), &log);
    std::vector<uint8_t> buf(4000);
    ORVA_ChannelGetData(h, buf.data(), 4000);
    src.answerLimit = 1000;
    ORVA_ChannelGetData(h, buf.data(), 4000); // short: stalled at 5000
    ORVA_ChannelGetData(h, buf.data(), 4000); // still short: nothing new
    src.answerLimit = ~0u;
    ORVA_ChannelGetData(h, buf.data(), 4000); // resumed at 6000
    // Only changes of state are reported, so four reads give two hits. The resume carries 6000,
    // where the full read began, not 10000, where it ended.
    ASSERT_EQ(log.hits.size(), 2u);
    EXPECT_EQ(log.hits[0].data, 0u);
    EXPECT_EQ(log.hits[0].pos, 5000u);
    EXPECT_EQ(log.hits[1].data, 1u);
    EXPECT_EQ(log.hits[1].pos, 6000u);
    ORVA_StreamFree(h);
}

// Syncs met inside another stream's procedure (a procedure stream reading
// another channel) wait until that procedure has returned; an add-on's lock
// reported through svcLockHeld holds them back too; an inline sync runs
// where its event is met.
struct Nesting {
    uint32_t inner = 0;
    // True only while ReadInnerProc is reading the inner channel, so a callback can tell whether
    // it runs inside that read.
    bool insideOuter = false;
    // The test's own mirror of what it told svcLockHeld.
    bool lockHeld = false;
    int ranInside = 0, ranOutside = 0, inlineInside = 0;
};

// A failed inner read returns 0xFFFFFFFF, which would be misread as a byte count with flags. It is
// turned into an end with no bytes.
uint32_t ReadInnerProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* n = static_cast<Nesting*>(user);
    n->insideOuter = true;
    uint32_t got = ORVA_ChannelGetData(n->inner, buffer, length);
    n->insideOuter = false;
    return got == 0xFFFFFFFFu ? HOST_PROC_ENDED : got;
}

void NoteWhere(uint32_t, uint32_t, uint32_t, void* user)
{
    auto* n = static_cast<Nesting*>(user);
    ++((n->insideOuter || n->lockHeld) ? n->ranInside : n->ranOutside);
}

// Counts only runs inside the outer procedure; an inline sync that was put off would leave the
// count at 0.
void NoteInline(uint32_t, uint32_t, uint32_t, void* user)
{
    auto* n = static_cast<Nesting*>(user);
    if (n->insideOuter) ++n->inlineInside;
}

TEST(Syncs, SyncsMetWhileTheThreadHoldsALockRunOnceItHoldsNone)
{
    CountingSource src;
    Nesting n;
    n.inner = MakeCountingStream(&src);
    const uint32_t outer = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING, ReadInnerProc, &n);
    ASSERT_NE(outer, 0u);
    ASSERT_NE(ORVA_ChannelSetSync(n.inner, HOST_SYNC_POS, 100, NoteWhere, &n), 0u);
    ASSERT_NE(ORVA_ChannelSetSync(n.inner, HOST_SYNC_POS | HOST_SYNC_INLINE, 100, NoteInline, &n), 0u);
    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(ORVA_ChannelGetData(outer, buf.data(), 4000), 4000u);
    EXPECT_EQ(n.ranOutside, 1); // after the outer procedure, before its read returned
    EXPECT_EQ(n.ranInside, 0);
    EXPECT_EQ(n.inlineInside, 1);

    const HostServices* svc = ORVA_GetAddonServices();
    ASSERT_NE(ORVA_ChannelSetSync(n.inner, HOST_SYNC_POS, 5000, NoteWhere, &n), 0u);
    svc->svcLockHeld(1);
    n.lockHeld = true;
    EXPECT_EQ(ORVA_ChannelGetData(n.inner, buf.data(), 4000), 4000u);
    EXPECT_EQ(n.ranOutside + n.ranInside, 1); // not yet
    // Cleared before svcLockHeld(0), because the waiting sync runs within that call and NoteWhere
    // would otherwise count it as run under the lock.
    n.lockHeld = false;
    svc->svcLockHeld(0);
    EXPECT_EQ(n.ranOutside, 2);
    EXPECT_EQ(n.ranInside, 0);
    ORVA_StreamFree(outer);
    ORVA_StreamFree(n.inner);
}

// svcRunUnlocked: a call runs at once in a thread that holds nothing; one
// handed over while the thread holds a lock waits with the syncs, in the
// order met, and also while the host holds the region of a stream that
// lets syncs through (a mixer's), around its procedure and its release.
namespace {

struct Handover {
    const HostServices* svc = ORVA_GetAddonServices();
    // Null until the test has created its stream; until then NoteCall skips the region check.
    MPCriticalRegionID* lock = nullptr;
    std::vector<std::string> log;
    // A member and not a local of HandOver, so that it still exists when the call has to wait
    // until after HandOver returns.
    HostUnlockedCall call{};
    bool regionHeldInCall = false;
};

void NoteCall(void* user)
{
    auto* h = static_cast<Handover*>(user);
    h->log.push_back("call");
    if (h->lock) h->regionHeldInCall = HeldElsewhere(h->lock[0]);
}

void NoteSync(uint32_t, uint32_t, uint32_t, void* user) { static_cast<Handover*>(user)->log.push_back("sync"); }

// Logs where only after svcRunUnlocked has returned, so the log's order gives the answer: "call"
// before it means the call ran at once, after it means the call waited.
void HandOver(Handover* h, const char* where)
{
    h->call = {NoteCall, h, nullptr, 0};
    h->svc->svcRunUnlocked(&h->call);
    h->log.push_back(where);
}

uint32_t HandingOverProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    std::memset(buffer, 0, length);
    HandOver(static_cast<Handover*>(user), "proc");
    return length;
}

void HandingOverFree(void* rec) { HandOver(static_cast<Handover*>(rec), "onFree"); }

} // namespace

TEST(Syncs, UnlockedCallsWaitUntilTheThreadHoldsNoLockAMixersRegionIncluded)
{
    Handover h;
    HandOver(&h, "free");
    EXPECT_EQ(h.log, (std::vector<std::string>{"call", "free"}));

    CountingSource src;
    const uint32_t inner = MakeCountingStream(&src);
    ASSERT_NE(ORVA_ChannelSetSync(inner, HOST_SYNC_POS, 100, NoteSync, &h), 0u);
    ASSERT_NE(ORVA_ChannelSetSync(inner, HOST_SYNC_POS, 5000, NoteSync, &h), 0u);
    std::vector<uint8_t> buf(4000);
    h.log.clear();
    h.svc->svcLockHeld(1);
    ORVA_ChannelGetData(inner, buf.data(), 4000);
    HandOver(&h, "locked");
    ORVA_ChannelGetData(inner, buf.data(), 4000);
    EXPECT_EQ(h.log, (std::vector<std::string>{"locked"}));
    h.svc->svcLockHeld(0);
    // Byte 100 was met by the first read, the call came between the reads, and byte 5000 was met
    // by the second. Syncs and calls thus share one order, and all three ran before svcLockHeld(0)
    // returned.
    EXPECT_EQ(h.log, (std::vector<std::string>{"locked", "sync", "call", "sync"}));
    ORVA_StreamFree(inner);

    // Hooks flags 0: syncs met in the procedure are not held back.
    static const ChannelHooks hooks = {0,       HandingOverFree, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr,         nullptr, nullptr, nullptr, nullptr, nullptr};
    const uint32_t stream = h.svc->svcCreateStream(44100, 2, HOST_FLAG_DECODING, HandingOverProc, &h, &hooks);
    ASSERT_NE(stream, 0u);
    h.lock = h.svc->svcGetChannelLock(stream);
    h.log.clear();
    EXPECT_EQ(ORVA_ChannelGetData(stream, buf.data(), 4000), 4000u);
    EXPECT_EQ(h.log, (std::vector<std::string>{"proc", "call"}));
    EXPECT_FALSE(h.regionHeldInCall);
    h.log.clear();
    // Preset to true, so the false expected below can only come from NoteCall having run and found
    // the region free.
    h.regionHeldInCall = true;
    // NoteCall looks at h.lock[0] during this call, after the onFree hook has returned, so the
    // region has to remain usable until then.
    EXPECT_EQ(ORVA_StreamFree(stream), 1u);
    EXPECT_EQ(h.log, (std::vector<std::string>{"onFree", "call"}));
    EXPECT_FALSE(h.regionHeldInCall);
}
