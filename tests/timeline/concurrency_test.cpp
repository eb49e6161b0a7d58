// Envelopes and syncs set and removed from several threads while the mixer
// plays (its callbacks calling back in) and other threads remove and free
// its sources. Meant for the ThreadSanitizer build; the others check the
// results alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "timeline_fixture.h"

namespace {

using TimelineConcurrency = MixingTest;

// Few slots make the threads pick the same channels often, which is what brings the calls into
// conflict.
constexpr uint32_t kSlots = 6;
constexpr uint32_t kOpsPerWorker = 1500;

// Raised from callbacks and read by each worker's loop condition, so it has to be atomic.
std::atomic<int> gCalls{0};

void Count(uint32_t, uint32_t, uint32_t, void*) { gCalls++; }

void CountWithOffset(uint32_t, uint32_t, uint32_t, void*, uint64_t) { gCalls++; }

// Calls back in: its own sync goes, and its source gets a new envelope.
void RemoveAndReshape(uint32_t sync, uint32_t channel, uint32_t, void*)
{
    gCalls++;
    // The result is ignored: another thread may have removed the sync or freed the channel
    // meanwhile.
    ORVA_Mixer_ChannelRemoveSync(channel, sync);
    const EnvelopeNode nodes[] = {{0, 1.0f, 0}, {400 * 8, 0.5f, 0}};
    ORVA_Mixer_ChannelSetEnvelope(channel, ENV_VOLUME, nodes, 2);
}

// Picks one of five types and adds the flags independently. Some combinations may be refused,
// which the caller accepts as HOST_ERR_BAD_TYPE.
uint32_t RandomSyncType(std::mt19937& random)
{
    static const uint32_t types[] = {HOST_SYNC_POS, HOST_SYNC_END, HOST_SYNC_STALLED, MSYNC_ENV_NODE, MSYNC_ENV_END};
    uint32_t type = types[random() % 5];
    if (random() % 3 == 0) type |= HOST_SYNC_ONCE;
    if (random() % 3 == 0) type |= HOST_SYNC_IMMEDIATE;
    if (random() % 4 == 0) type |= MSYNC_OFFSET;
    return type;
}

TEST_F(TimelineConcurrency, EnvelopesAndSyncsChangeWhileTheMixerPlays)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT | MIXF_FILL);
    ASSERT_TRUE(ORVA_ChannelPlay(mixer, 0));
    // Handles are swapped atomically, so each one is taken out, and freed, by one thread only.
    std::atomic<uint32_t> slots[kSlots];
    for (auto& slot : slots) slot = NewSharedConstantChannel();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};

    std::thread renderer([&] {
        std::vector<float> out(2 * 441);
        while (!stop) ORVA_DeviceRender(out.data(), uint32_t(out.size() * sizeof(float)));
    });
    std::thread freer([&] {
        std::mt19937 random(7);
        while (!stop) {
            // The new channel is in the slot before the old one is freed. A worker that loaded the
            // old handle just before may still use it, which is why the calls below accept
            // HOST_ERR_BAD_HANDLE.
            const uint32_t old = slots[random() % kSlots].exchange(NewSharedConstantChannel());
            ORVA_StreamFree(old);
            std::this_thread::yield();
        }
    });
    auto work = [&](uint32_t seed) {
        std::mt19937 random(seed);
        // Each worker keeps its own list and needs no lock. An entry may be stale, as a sync can
        // vanish with its channel or its callback.
        std::vector<std::pair<uint32_t, uint32_t>> syncs;  // (channel, sync)
        // Until callbacks have run too, within reason.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // At least 1500 operations are done. After that the loop goes on only while fewer than 20
        // callbacks have run and the 10 seconds are not over.
        for (uint32_t i = 0; i < kOpsPerWorker || (gCalls < 20 && std::chrono::steady_clock::now() < deadline); i++) {
            const uint32_t channel = slots[random() % kSlots].load();
            const uint32_t type = 1 + random() % 3;
            // Of nine equal draws, 0 to 4 have a case each, 5 and 6 set a sync, and 7 and 8 fall
            // to the default and remove one.
            switch (random() % 9) {
            case 0:
                ExpectOkOr(ORVA_Mixer_StreamAddChannel(mixer, channel, random() % 2 ? SRCF_NO_FADE_IN : 0) == 1,
                           {HOST_ERR_IN_USE, HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            case 1:
                ExpectOkOr(ORVA_Mixer_ChannelRemove(channel) == 1, {HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            case 2: {
                // Positions are in bytes of 8-byte stereo float frames. The middle node lies at
                // frame 0 to 199, so the positions never descend.
                const EnvelopeNode nodes[] = {{0, 0.5f, 0}, {(random() % 200) * 8, 1.5f, 0}, {400 * 8, 0.0f, 0}};
                const uint32_t count = random() % 4;
                const uint32_t repeat = random() % 4 ? ENV_REPEAT : 0;
                ExpectOkOr(ORVA_Mixer_ChannelSetEnvelope(channel, type | repeat, count ? nodes : nullptr, count) == 1,
                           {HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            }
            case 3:
                ExpectOkOr(ORVA_Mixer_ChannelSetEnvelopePos(channel, type, (random() % 5000) * 8) == 1,
                           {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE}, unexpected);
                break;
            case 4: {
                float value;
                ExpectOkOr(ORVA_Mixer_ChannelGetEnvelopePos(channel, type, &value) != UINT64_MAX,
                           {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE}, unexpected);
                break;
            }
            case 5:
            case 6: {
                const uint32_t syncType = RandomSyncType(random);
                ORVA_SYNCPROC* proc = random() % 3 == 0 ? RemoveAndReshape : Count;
                // MSYNC_OFFSET makes the callback take a fifth argument, so the choice above must
                // be overridden; a four-argument procedure would be called with the wrong
                // signature.
                if (syncType & MSYNC_OFFSET) proc = OffsetProc(CountWithOffset);
                const uint32_t param = (syncType & HOST_SYNC_TYPE_MASK) == HOST_SYNC_POS ? (random() % 100000) * 8 : 0;
                const uint32_t sync = ORVA_Mixer_ChannelSetSync(channel, syncType, param, proc, nullptr);
                // A channel being freed refuses new syncs.
                ExpectOkOr(sync != 0, {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_TYPE}, unexpected);
                if (sync) syncs.emplace_back(channel, sync);
                break;
            }
            default:
                // This leaves the switch, not the loop, so the turn still counts as an operation.
                if (syncs.empty()) break;
                const size_t k = random() % syncs.size();
                ExpectOkOr(ORVA_Mixer_ChannelRemoveSync(syncs[k].first, syncs[k].second) == 1, {HOST_ERR_BAD_HANDLE},
                           unexpected);
                // Dropped whether or not the removal succeeded, so a worker never tries the same
                // entry twice.
                syncs.erase(syncs.begin() + long(k));
                break;
            }
        }
    };
    std::vector<std::thread> workers;
    for (uint32_t w = 0; w < 3; w++) workers.emplace_back(work, 200 + w);
    // The workers go first: they may be waiting for callbacks, which need the renderer still
    // running. Only then are the other two threads stopped.
    for (auto& worker : workers) worker.join();
    stop = true;
    renderer.join();
    freer.join();

    EXPECT_EQ(0, unexpected.load());
    EXPECT_GT(gCalls.load(), 0);
    const std::vector<uint32_t> order = SourceOrder(mixer);
    // A set drops duplicates, so equal sizes mean no source is listed twice after all the racing
    // adds and removals.
    EXPECT_EQ(order.size(), std::set<uint32_t>(order.begin(), order.end()).size());
    ORVA_ChannelStop(mixer);
    // The freer has been joined, so the slots no longer change and each holds its last channel.
    // Freeing these must also take them out of the mixer.
    for (auto& slot : slots) ORVA_StreamFree(slot);
    EXPECT_TRUE(SourceOrder(mixer).empty());
}

}  // namespace
