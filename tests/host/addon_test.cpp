// Add-on streams: the hooks, the lock held around them, raw positions and
// playback callbacks on decoding channels.
#include "test_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> HookNames(const TestAddon& a)
{
    std::vector<std::string> names;
    for (const HookCall& c : a.calls) names.push_back(c.hook);
    return names;
}

void NoSync(uint32_t, uint32_t, uint32_t, void*) {}

} // namespace

TEST(Addon, EveryHookAndTheProcedureRunWithRegionWordZeroHeld)
{
    TestAddon a;
    ASSERT_NE(MakeTestAddon(&a), 0u);
    uint32_t h = a.handle;
    std::vector<uint8_t> buf(400);
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 400), 400u);

    ORVA_CHANNELINFO info;
    ASSERT_EQ(ORVA_ChannelGetInfo(h, &info), 1u);
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_MIXER)); // completed by onGetInfo
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(ORVA_ChannelGetLength(h, HOST_POS_FRAMES), 123456u);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_BYTES), 407u); // answered by onGetPosition
    EXPECT_TRUE(a.region1HeldInGetPosition);

    uint32_t sync = ORVA_ChannelSetSync(h, HOST_SYNC_POS, 99, NoSync, nullptr);
    EXPECT_NE(sync, 0u);
    EXPECT_EQ(ORVA_ChannelRemoveSync(h, sync), 1u);
    EXPECT_EQ(ORVA_ChannelFlags(h, HOST_FLAG_LOOP | 0x1000, HOST_FLAG_LOOP | 0x1000),
              uint32_t(HOST_FLAG_DECODING | 0x1000)); // onSetFlags refused the loop
    EXPECT_EQ(ORVA_ChannelGetInfo(h, &info), 1u);
    EXPECT_EQ(info.flags & HOST_FLAG_LOOP, 0u);

    EXPECT_EQ(ORVA_ChannelSetAttribute(h, kAddonAttribute, 0.25f), 1u);
    float v = 0;
    EXPECT_EQ(ORVA_ChannelGetAttribute(h, kAddonAttribute, &v), 1u);
    EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(ORVA_ChannelSetAttribute(h, 0x15001, 1.0f), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_TYPE); // the hook's own error stands
    EXPECT_EQ(ORVA_ChannelSetAttribute(h, HOST_ATTR_VOLUME, 0.5f), 1u); // the host's own: no hook

    EXPECT_EQ(ORVA_StreamFree(h), 1u);
    EXPECT_EQ(a.freed, 1u);
    EXPECT_TRUE(a.lockHeldInEveryCall);
    // A flags change first completes the flags word through onGetInfo.
    std::vector<std::string> want = {"proc",        "onGetInfo",    "onGetLength", "onGetPosition", "onSetSync",
                                     "onRemoveSync", "onGetInfo",   "onSetFlags",  "onGetInfo",     "onAttribute",
                                     "onAttribute", "onAttribute",  "onFree"};
    EXPECT_EQ(HookNames(a), want);
}

TEST(Addon, SetPositionChecksThenSetsWithTheModeUnchangedAndRestartsTheProducedCount)
{
    TestAddon a;
    uint32_t h = MakeTestAddon(&a);
    std::vector<uint8_t> buf(1000);
    ORVA_ChannelGetData(h, buf.data(), 1000);
    ORVA_ChannelGetData(h, buf.data(), 1000);
    EXPECT_EQ(a.rawInProc, (std::vector<uint64_t>{0, 1000})); // the first byte of each buffer
    const HostServices* svc = a.svc;
    EXPECT_EQ(svc->svcGetRawPosition(h, 0), 2000u);

    struct Row {
        uint64_t pos;
        uint32_t mode;
        uint64_t rawInSet; // svcGetRawPosition(h, 0) seen by onSetPosition
    } rows[] = {{0, HOST_POS_BYTES, 0},
                {5, HOST_POS_RESTART, 0},
                {2000 + 400, HOST_POS_BYTES | HOST_POS_FORWARD, 2000},
                {17, HOST_POS_FRAMES | HOST_POS_NO_FADE_IN, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        a.calls.clear();
        a.setPositionResult = 2000;
        // Start every row from a produced count of 2000.
        ASSERT_EQ(ORVA_ChannelSetPosition(h, 2000, HOST_POS_BYTES | HOST_POS_FORWARD), 1u);
        a.calls.clear();
        a.setPositionResult = 4321;
        ASSERT_EQ(ORVA_ChannelSetPosition(h, r.pos, r.mode), 1u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
        ASSERT_EQ(a.calls.size(), 2u);
        EXPECT_EQ(a.calls[0].hook, "onCheckPosition");
        EXPECT_EQ(a.calls[1].hook, "onSetPosition");
        for (const HookCall& c : a.calls) {
            EXPECT_EQ(c.pos, r.pos);
            EXPECT_EQ(c.mode, r.mode);
        }
        EXPECT_EQ(a.calls[0].rawAtCall, 2000u);
        EXPECT_EQ(a.calls[1].rawAtCall, r.rawInSet);
        EXPECT_EQ(svc->svcGetRawPosition(h, 0), 4321u); // onSetPosition's answer
    }
    // A refused repositioning leaves everything as it was, with the hook's error.
    a.calls.clear();
    a.checkResult = 0;
    EXPECT_EQ(ORVA_ChannelSetPosition(h, 0, HOST_POS_BYTES), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_POSITION);
    EXPECT_EQ(HookNames(a), std::vector<std::string>{"onCheckPosition"});
    EXPECT_EQ(svc->svcGetRawPosition(h, 0), 4321u);
    EXPECT_TRUE(a.lockHeldInEveryCall);
    ORVA_StreamFree(h);
}

namespace {

struct Delivery {
    uint32_t sync, channel, data;
    uint64_t rawWhenRun;
};
std::vector<Delivery> gDelivered;

void Deliver(uint32_t sync, uint32_t channel, uint32_t data, void*)
{
    gDelivered.push_back({sync, channel, data, ORVA_GetAddonServices()->svcGetRawPosition(channel, 0)});
}

// A procedure that queues a callback for a position inside the buffer it is producing.
struct QueueingSource {
    CountingSource data;
    uint32_t sync = 0;
    uint64_t offset = 0;
};
uint32_t QueueingProc(uint32_t handle, void* buffer, uint32_t length, void* user)
{
    auto* q = static_cast<QueueingSource*>(user);
    const HostServices* svc = ORVA_GetAddonServices();
    if (q->sync) svc->svcQueuePlaybackCallback(handle, q->sync, svc->svcGetRawPosition(handle, 0) + q->offset, 7);
    return CountingProc(handle, buffer, length, &q->data);
}

} // namespace

TEST(Addon, QueuedCallbacksOnDecodingChannelsRunWhenTheProducedPositionReachesThem)
{
    const HostServices* svc = ORVA_GetAddonServices();
    QueueingSource q;
    uint32_t h = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING, QueueingProc, &q);
    uint32_t sync = svc->svcAddPlaybackCallback(h, 0, Deliver, nullptr);
    ASSERT_NE(sync, 0u);
    gDelivered.clear();
    std::vector<uint8_t> buf(1000);

    // Not fired by the host on its own: only when queued.
    ORVA_ChannelGetData(h, buf.data(), 1000);
    EXPECT_TRUE(gDelivered.empty());
    // Reached already: at once.
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, sync, 1000, 1), 1u);
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].data, 1u);
    // Ahead: in the read that produces it, not before.
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, sync, 2500, 2), 1u);
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, sync, 2000, 3), 1u);
    ORVA_ChannelGetData(h, buf.data(), 1000); // produced: 2000
    ASSERT_EQ(gDelivered.size(), 2u);
    EXPECT_EQ(gDelivered[1].data, 3u);
    ORVA_ChannelGetData(h, buf.data(), 1000); // produced: 3000
    ASSERT_EQ(gDelivered.size(), 3u);
    EXPECT_EQ(gDelivered[2].data, 2u);
    EXPECT_EQ(gDelivered[2].rawWhenRun, 3000u);

    // Queued from inside the procedure for a byte of the buffer being made:
    // delivered after the procedure, inside the same read.
    q.sync = sync;
    q.offset = 600;
    gDelivered.clear();
    ORVA_ChannelGetData(h, buf.data(), 1000);
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].data, 7u);
    EXPECT_EQ(gDelivered[0].rawWhenRun, 4000u);
    q.sync = 0;

    // Immediate types run at once, wherever the position is.
    uint32_t now = svc->svcAddPlaybackCallback(h, HOST_SYNC_IMMEDIATE | HOST_SYNC_STALLED, Deliver, nullptr);
    gDelivered.clear();
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, now, 1u << 30, 9), 1u);
    EXPECT_EQ(gDelivered.size(), 1u);
    // A one-time sync is gone after it ran: 0 tells the caller.
    uint32_t once = svc->svcAddPlaybackCallback(h, HOST_SYNC_IMMEDIATE | HOST_SYNC_ONCE, Deliver, nullptr);
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, once, 0, 9), 0u);
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, once, 0, 9), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(gDelivered.size(), 2u);
    // Removing a sync drops what was queued for it.
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, sync, 1u << 20, 5), 1u);
    EXPECT_EQ(ORVA_ChannelRemoveSync(h, sync), 1u);
    EXPECT_EQ(svc->svcQueuePlaybackCallback(h, sync, 0, 5), 0u);
    gDelivered.clear();
    for (int i = 0; i < 3; ++i) ORVA_ChannelGetData(h, buf.data(), 1000);
    EXPECT_TRUE(gDelivered.empty());
    ORVA_StreamFree(h);
}

// An add-on may be waiting on a stream's lock pair while another thread frees
// the stream, so the pair must stay usable after the free; a thread that was
// waiting gets it once the free is done.
TEST(Addon, LockPairOutlivesItsStream)
{
    TestAddon a;
    ASSERT_NE(MakeTestAddon(&a), 0u);
    MPCriticalRegionID* lock = a.lock;
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(MPEnterCriticalRegion(lock[0], MP_WAIT_FOREVER), MP_NO_ERR);
    std::atomic<bool> waiterGotIt{false};
    std::thread waiter([&] {
        MPEnterCriticalRegion(lock[0], MP_WAIT_FOREVER);
        waiterGotIt = true;
        MPExitCriticalRegion(lock[0]);
    });
    std::thread freer([&] { EXPECT_EQ(ORVA_StreamFree(a.handle), 1u); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MPExitCriticalRegion(lock[0]);
    freer.join();
    waiter.join();
    EXPECT_TRUE(waiterGotIt);
    EXPECT_EQ(a.freed, 1u);
    ASSERT_EQ(MPEnterCriticalRegion(lock[0], MP_NO_WAIT), MP_NO_ERR);
    MPExitCriticalRegion(lock[0]);
}

// Several attributes in one service call, the add-on's own through its
// hook; a failure reports the first error and stops there.
TEST(Addon, SeveralAttributesInOneCall)
{
    TestAddon a;
    ASSERT_NE(MakeTestAddon(&a), 0u);
    ASSERT_EQ(ORVA_ChannelSetAttribute(a.handle, HOST_ATTR_VOLUME, 0.25f), 1u);
    ASSERT_EQ(ORVA_ChannelSetAttribute(a.handle, HOST_ATTR_PANNING, -0.5f), 1u);
    ASSERT_EQ(ORVA_ChannelSetAttribute(a.handle, kAddonAttribute, 7.0f), 1u);
    const HostServices* svc = ORVA_GetAddonServices();
    const uint32_t attribs[4] = {HOST_ATTR_RATE, HOST_ATTR_VOLUME, HOST_ATTR_PANNING, kAddonAttribute};
    float values[4] = {};
    ASSERT_EQ(svc->svcGetAttributes(a.handle, attribs, values, 4), 1u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(values[0], 44100.0f);
    EXPECT_EQ(values[1], 0.25f);
    EXPECT_EQ(values[2], -0.5f);
    EXPECT_EQ(values[3], 7.0f);

    const uint32_t bad[2] = {HOST_ATTR_VOLUME, 0x7777};
    EXPECT_EQ(svc->svcGetAttributes(a.handle, bad, values, 2), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_TYPE);
    EXPECT_EQ(svc->svcGetAttributes(a.handle, attribs, nullptr, 4), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    EXPECT_EQ(svc->svcGetAttributes(a.handle ^ 0x100000u, attribs, values, 4), 0u);  // another generation
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
}

// A pin keeps the channel's record, not the channel: once it is freed, every
// query through the pin fails (the sanitizer build checks that nothing freed
// is touched), and a stream made later is not reached through it.
TEST(Addon, PinnedQueriesFailOnceTheChannelIsFreed)
{
    const HostServices* svc = ORVA_GetAddonServices();
    auto silence = [](uint32_t, void* buffer, uint32_t length, void*) -> uint32_t {
        std::fill_n(static_cast<uint8_t*>(buffer), length, 0);
        return length;
    };
    const uint32_t h = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING, silence, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(svc->svcPinChannel(0), nullptr);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    void* pin = svc->svcPinChannel(h);
    ASSERT_NE(pin, nullptr);
    const uint32_t attrib = HOST_ATTR_RATE;
    float rate = 0;
    std::vector<uint8_t> buf(400);
    EXPECT_EQ(svc->svcPinnedGetAttributes(pin, &attrib, &rate, 1), 1u);
    EXPECT_EQ(rate, 44100.0f);
    EXPECT_EQ(svc->svcPinnedIsActive(pin), uint32_t(HOST_STATE_PLAYING));
    EXPECT_EQ(svc->svcPinnedGetData(pin, buf.data(), 400), 400u);
    EXPECT_EQ(svc->svcPinnedGetRawPosition(pin, 0), 400u);

    ASSERT_EQ(ORVA_StreamFree(h), 1u);
    const uint32_t later = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING, silence, nullptr);
    EXPECT_EQ(svc->svcPinnedGetAttributes(pin, &attrib, &rate, 1), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(svc->svcPinnedIsActive(pin), uint32_t(HOST_STATE_STOPPED));
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(svc->svcPinnedGetData(pin, buf.data(), 400), 0xFFFFFFFFu);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(svc->svcPinnedGetRawPosition(pin, 0), ~uint64_t(0));
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    svc->svcUnpinChannel(pin);
    svc->svcUnpinChannel(nullptr);
    ORVA_StreamFree(later);
}

// A sync an add-on sets for itself is out of the application's reach: its
// removal fails as for a sync never issued, and only the add-on's own
// service removes it. A removal that finds no sync is no success, also on
// an add-on stream whose hook hears every request.
TEST(Addon, OwnSyncsAreTheAddonsToRemove)
{
    TestAddon a;
    ASSERT_NE(MakeTestAddon(&a), 0u);
    CountingSource plain;
    ASSERT_NE(MakeCountingStream(&plain), 0u);
    const HostServices* svc = a.svc;
    for (uint32_t h : {a.handle, plain.handle}) {
        SCOPED_TRACE(h == a.handle ? "add-on stream" : "plain stream");
        uint32_t own = ORVA_ChannelSetSync(h, HOST_SYNC_FREED | HOST_SYNC_ADDON, 0, NoSync, nullptr);
        uint32_t theirs = ORVA_ChannelSetSync(h, HOST_SYNC_END, 0, NoSync, nullptr);
        ASSERT_NE(own, 0u);
        ASSERT_NE(theirs, 0u);
        const uint32_t neverIssued = theirs + 1000;
        for (uint32_t sync : {own, neverIssued}) {
            EXPECT_EQ(ORVA_ChannelRemoveSync(h, sync), 0u);
            EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        }
        EXPECT_EQ(ORVA_ChannelRemoveSync(h, theirs), 1u);
        EXPECT_EQ(ORVA_ChannelRemoveSync(h, theirs), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        EXPECT_EQ(svc->svcRemoveSync(h, own), 1u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
        EXPECT_EQ(svc->svcRemoveSync(h, own), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    // An own callback on the add-on's stream is refused to the application too.
    uint32_t callback = svc->svcAddPlaybackCallback(a.handle, HOST_SYNC_ADDON, NoSync, nullptr);
    EXPECT_EQ(ORVA_ChannelRemoveSync(a.handle, callback), 0u);
    EXPECT_EQ(svc->svcRemoveSync(a.handle, callback), 1u);
    ORVA_StreamFree(a.handle);
    ORVA_StreamFree(plain.handle);
}
