// Threads creating, reading and freeing streams and setting syncs at once.
#include "test_streams.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <atomic>
#include <thread>

namespace {

// The procedure's state is per stream and only touched under the stream's
// region word 0, which the host holds around every call.
uint32_t SilentProc(uint32_t, void* buffer, uint32_t length, void*)
{
    if (buffer) std::fill_n(static_cast<uint8_t*>(buffer), length, 0);
    return length;
}

std::atomic<uint32_t> gFired{0};
void CountFire(uint32_t, uint32_t, uint32_t, void*) { gFired.fetch_add(1, std::memory_order_relaxed); }
void RemoveSelf(uint32_t sync, uint32_t channel, uint32_t, void*)
{
    ORVA_ChannelRemoveSync(channel, sync);
    gFired.fetch_add(1, std::memory_order_relaxed);
}

// An add-on stream whose record goes in onFree: a hook called after that
// reads freed memory (caught by the address sanitizer build).
struct Record {
    uint64_t length = 12345;
};
uint32_t RecordProc(uint32_t h, void* buffer, uint32_t length, void* user)
{
    if (static_cast<Record*>(user)->length != 12345) std::abort();
    return SilentProc(h, buffer, length, user);
}
void RecordFree(void* rec) { delete static_cast<Record*>(rec); }
uint64_t RecordLength(void* rec, uint32_t) { return static_cast<Record*>(rec)->length; }
void RecordInfo(void* rec, ORVA_CHANNELINFO* info) { info->reserved = uint32_t(static_cast<Record*>(rec)->length); }
uint32_t RecordCheck(void* rec, uint64_t, uint32_t) { return static_cast<Record*>(rec)->length == 12345; }
uint64_t RecordSet(void* rec, uint64_t pos, uint32_t) { return pos + static_cast<Record*>(rec)->length * 0; }
const ChannelHooks kRecordHooks = {2,          RecordFree, RecordLength, nullptr, nullptr, RecordInfo, RecordCheck,
                                   RecordSet,  nullptr,    nullptr,      nullptr, nullptr, nullptr,    nullptr,
                                   nullptr};

uint32_t MakeStream(int round)
{
    if (round % 2) return ORVA_StreamCreate(48000, 2, HOST_FLAG_DECODING, SilentProc, nullptr);
    const HostServices* host = ORVA_GetAddonServices();
    const uint32_t handle = host->svcCreateStream(48000, 2, HOST_FLAG_DECODING, RecordProc, new Record, &kRecordHooks);
    // Born held (flags word 2): nothing else reaches the stream until it is let go.
    if (handle) {
        MPExitCriticalRegion(host->svcGetChannelLock(handle)[0]);
        host->svcLockHeld(0);
    }
    return handle;
}

} // namespace

TEST(Concurrency, StreamsAreCreatedReadSyncedAndFreedFromManyThreads)
{
    constexpr int kThreads = 6, kRounds = 300;
    std::array<std::atomic<uint32_t>, 16> shared{};
    std::atomic<uint32_t> freedByFreedSync{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<uint8_t> buf(4096);
            float vol;
            for (int round = 0; round < kRounds; ++round) {
                uint32_t h = MakeStream(round);
                ASSERT_NE(h, 0u);
                ORVA_ChannelSetSync(h, HOST_SYNC_POS, 512, CountFire, nullptr);
                ORVA_ChannelSetSync(h, HOST_SYNC_POS, 100, RemoveSelf, nullptr);
                ORVA_ChannelSetSync(h, HOST_SYNC_FREED, 0, [](uint32_t, uint32_t, uint32_t, void* u) {
                    static_cast<std::atomic<uint32_t>*>(u)->fetch_add(1);
                }, &freedByFreedSync);
                // Publish it for others, take someone else's, and work on that one.
                // Touch a stream another thread may be freeing right now.
                uint32_t peek = shared[(t * 3 + round + 5) % shared.size()].load();
                ORVA_ChannelGetData(peek, buf.data(), 512);
                ORVA_ChannelSetSync(peek, HOST_SYNC_POS, 4096, CountFire, nullptr);
                ORVA_ChannelGetAttribute(peek, HOST_ATTR_VOLUME, &vol);
                ORVA_CHANNELINFO info;
                ORVA_ChannelGetInfo(peek, &info);
                ORVA_ChannelGetLength(peek, HOST_POS_BYTES);
                ORVA_ChannelSetPosition(peek, 0, HOST_POS_BYTES);
                uint32_t other = shared[(t * 7 + round) % shared.size()].exchange(h);
                if (!other) continue;
                ORVA_ChannelGetData(other, buf.data(), 1024);
                ORVA_ChannelSetSync(other, HOST_SYNC_POS | HOST_SYNC_ONCE, 2048, CountFire, nullptr);
                ORVA_ChannelSetAttribute(other, HOST_ATTR_VOLUME, 0.5f);
                ORVA_ChannelGetPosition(other, HOST_POS_BYTES);
                ORVA_ChannelGetData(other, buf.data(), 1024 | HOST_DATA_FLOAT);
                if (round % 3 == 0) {
                    ORVA_StreamFree(other);
                } else {
                    uint32_t back = shared[(t + round) % shared.size()].exchange(other);
                    if (back) ORVA_StreamFree(back);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (auto& slot : shared)
        if (uint32_t h = slot.exchange(0)) ORVA_StreamFree(h);
    EXPECT_EQ(freedByFreedSync.load(), uint32_t(kThreads * kRounds)); // every stream was freed exactly once
    EXPECT_GT(gFired.load(), 0u);
}

// Handle look-ups take no lock: while streams are created and freed, readers
// of the same handles (live, freed, or their slot reused) get either the
// stream's own attribute or HOST_ERR_BAD_HANDLE, never another stream's
// value and never freed memory (the sanitizer builds catch that).
TEST(Concurrency, LookUpsRaceCreationAndFreeing)
{
    constexpr int kSlots = 8, kRounds = 3000;
    std::array<std::atomic<uint32_t>, kSlots> handles{};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    auto churn = [&](int first) {
        for (int round = 0; round < kRounds; ++round) {
            const int i = first + 2 * (round % (kSlots / 2));
            // Each stream's volume names its slot.
            const uint32_t h = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING, SilentProc, nullptr);
            ORVA_ChannelSetAttribute(h, HOST_ATTR_VOLUME, 0.1f * float(i + 1));
            const uint32_t old = handles[i].exchange(h);
            if (old) ORVA_StreamFree(old);
        }
    };
    auto read = [&] {
        const HostServices* svc = ORVA_GetAddonServices();
        const uint32_t attrib = HOST_ATTR_VOLUME;
        while (!done.load()) {
            for (int i = 0; i < kSlots; ++i) {
                float v = -1.0f;
                const uint32_t h = handles[i].load();
                if (!h) continue;
                const uint32_t ok = (i & 1) ? svc->svcGetAttributes(h, &attrib, &v, 1)
                                            : ORVA_ChannelGetAttribute(h, HOST_ATTR_VOLUME, &v);
                if (ok ? (v != 0.1f * float(i + 1) && v != 1.0f) : ORVA_ErrorGetCode() != HOST_ERR_BAD_HANDLE)
                    wrong.fetch_add(1);
            }
        }
    };
    std::thread readers[2] = {std::thread(read), std::thread(read)};
    std::thread writers[2] = {std::thread(churn, 0), std::thread(churn, 1)};
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : readers) t.join();
    for (auto& h : handles)
        if (h) ORVA_StreamFree(h);
    EXPECT_EQ(wrong.load(), 0);
}
