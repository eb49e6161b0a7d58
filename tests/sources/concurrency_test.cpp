// Sources added, changed and removed from several threads while another
// thread reads the mixer and yet another frees source channels under them.
// Meant for the ThreadSanitizer build; the others check the results alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "source_fixture.h"

namespace {

using Concurrency = SourceTest;

// Three workers and the freer pick among these seven slots, so they often land on the same channel
// at the same time.
constexpr uint32_t kSlots = 7;
constexpr uint32_t kOpsPerWorker = 1500;

// Workers call the source functions on random slots while one thread reads the mixer and another
// swaps and frees the channels. Thread timing decides which calls succeed, so each call lists the
// errors it may meet, and the firm checks wait until every thread has been joined.
TEST_F(Concurrency, SourcesComeAndGoWhileTheMixerIsRead)
{
    const uint32_t mixer = Mixer(2);
    // Atomic because the freer replaces a handle while workers load it. A worker may still hold a
    // handle that has just been freed, which is why HOST_ERR_BAD_HANDLE is accepted in every case
    // below.
    std::atomic<uint32_t> slots[kSlots];
    for (auto& slot : slots) slot = NewSharedConstantChannel();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};

    std::thread reader([&] {
        std::vector<float> out(2 * 333);
        while (!stop) ORVA_ChannelGetData(mixer, out.data(), static_cast<uint32_t>(out.size() * sizeof(float)));
    });
    std::thread freer([&] {
        std::mt19937 random(7);
        while (!stop) {
            // The exchange hands the old handle to this thread alone, so no handle is freed twice,
            // and the slot goes straight from one channel to the next without an empty moment.
            const uint32_t old = slots[random() % kSlots].exchange(NewSharedConstantChannel());
            ORVA_StreamFree(old);  // its source, if any, leaves its mixer
            std::this_thread::yield();
        }
    });
    auto work = [&](uint32_t seed) {
        // The seeds 100, 101 and 102 fix the operations each worker picks, but not how the threads
        // interleave.
        std::mt19937 random(seed);
        for (uint32_t i = 0; i < kOpsPerWorker; i++) {
            const uint32_t channel = slots[random() % kSlots].load();
            switch (random() % 6) {
            case 0:
            case 1: {
                const uint32_t flags = (random() % 2 ? SRCF_MATRIX : 0) | (random() % 2 ? SRCF_LEAD : 0) |
                                       (random() % 3 == 0 ? SRCF_TAP : 0);
                ExpectOkOr(ORVA_Mixer_StreamAddChannel(mixer, channel, flags) == 1,
                           {HOST_ERR_IN_USE, HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            }
            case 2: {
                // The mask names all four fields, so a call overwrites each of them, and a bit
                // missing from flags is cleared. SRCF_MATRIX is not in it and is chosen only when
                // a source is added.
                const uint32_t mask = SRCF_PAUSED | SRCF_LEAD | SRCF_PAIR_MASK | SRCF_TAP;
                const uint32_t flags = (random() % 2 ? SRCF_PAUSED : 0) | (random() % 2 ? SRCF_LEAD : 0) |
                                       SRCF_PAIR(random() % 2) | (random() % 2 ? SRCF_TAP : 0);
                ExpectOkOr(ORVA_Mixer_ChannelFlags(channel, flags, mask) != ~0u, {HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            }
            case 3: {
                const float matrix[4] = {0.5f, 0.5f, 0.5f, 0.5f};
                ExpectOkOr(ORVA_Mixer_ChannelSetMatrixEx(channel, matrix, 0.01f) == 1,
                           {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE}, unexpected);
                break;
            }
            case 4:
                // There is only one mixer, so a source is either in it or in none, and no other
                // handle is a valid answer.
                ExpectOkOr(ORVA_Mixer_ChannelGetMixer(channel) == mixer, {HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            default:
                ExpectOkOr(ORVA_Mixer_ChannelRemove(channel) == 1, {HOST_ERR_BAD_HANDLE}, unexpected);
                break;
            }
        }
    };
    std::vector<std::thread> workers;
    for (uint32_t w = 0; w < 3; w++) workers.emplace_back(work, 100 + w);
    for (auto& worker : workers) worker.join();
    // Set only after the workers are done, so that reading and freeing go on for as long as they
    // run. Both loops use locals of this test by reference and must be joined before it returns.
    stop = true;
    reader.join();
    freer.join();

    EXPECT_EQ(0, unexpected.load());
    // The list is whole: no channel twice, each one alive, at most one lead at its head.
    const std::vector<uint32_t> order = SourceOrder(mixer);
    EXPECT_EQ(order.size(), std::set<uint32_t>(order.begin(), order.end()).size());
    uint32_t leads = 0;
    for (size_t i = 0; i < order.size(); i++) {
        ORVA_CHANNELINFO info;
        EXPECT_NE(0u, ORVA_ChannelGetInfo(order[i], &info));
        // An empty mask changes nothing and just returns the flags.
        if (ORVA_Mixer_ChannelFlags(order[i], 0, 0) & SRCF_LEAD) {
            leads++;
            EXPECT_EQ(0u, i);
        }
    }
    EXPECT_LE(leads, 1u);
    // The freer has ended, so these are the last handles and each is freed once. Freeing alone
    // must empty the mixer's list, as no source is removed first.
    for (auto& slot : slots) ORVA_StreamFree(slot);
    EXPECT_TRUE(SourceOrder(mixer).empty());
}

}  // namespace
