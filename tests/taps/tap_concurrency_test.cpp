// Taps read from several threads while the mixer plays, while another thread
// sets and clears the tap, removes the source and frees its channel. Meant
// for the ThreadSanitizer and AddressSanitizer builds; every build checks
// that each call either succeeds or fails with its documented error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <random>
#include <thread>
#include <vector>

#include "tap_fixture.h"

namespace {

using TapConcurrency = TapTest;

constexpr uint32_t kChurns = 400;

uint32_t QuarterProc(uint32_t, void* buffer, uint32_t length, void*)
{
    auto* out = static_cast<float*>(buffer);
    for (uint32_t i = 0; i < length / 4; ++i) out[i] = i % 2 ? -0.25f : 0.25f;
    return length / 8 * 8;
}

bool Expected(bool ok, std::initializer_list<int32_t> errors)
{
    const int32_t error = ORVA_ErrorGetCode();
    if (ok) return error == HOST_ERR_OK;
    return std::find(errors.begin(), errors.end(), error) != errors.end();
}

TEST_F(TapConcurrency, TapsAreReadWhileSourcesComeAndGo)
{
    const uint32_t mixer = CreateMixer(44100, 2, HOST_FLAG_FLOAT | MIXF_FILL);
    ASSERT_NE(0u, ORVA_ChannelPlay(mixer, 0));
    std::atomic<uint32_t> current{0};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<uint64_t> served{0};
    std::atomic<uint64_t> rounds{0};

    std::thread renderer([&] {
        std::vector<float> out(441 * 2);
        while (!stop) ORVA_DeviceRender(out.data(), uint32_t(out.size() * 4));
    });
    auto read = [&] {
        std::vector<uint8_t> bytes(1024);
        float levels[2];
        while (!stop) {
            const uint32_t source = current;
            const uint32_t got = ORVA_Mixer_ChannelGetData(source, bytes.data(), uint32_t(bytes.size()));
            if (got != 0xFFFFFFFFu) served += got;
            if (!Expected(got != 0xFFFFFFFFu, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE})) unexpected++;
            const uint32_t available = ORVA_Mixer_ChannelGetData(source, nullptr, 0);
            if (!Expected(available != 0xFFFFFFFFu, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE})) unexpected++;
            const uint32_t word = ORVA_Mixer_ChannelGetLevel(source);
            if (!Expected(word != 0xFFFFFFFFu, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE})) unexpected++;
            const uint32_t ok = ORVA_Mixer_ChannelGetLevelEx(source, levels, 0.01f, HOST_LEVEL_TWO | HOST_LEVEL_RMS);
            if (!Expected(ok != 0, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE})) unexpected++;
            rounds++;
        }
    };
    std::thread readers[] = {std::thread(read), std::thread(read)};

    std::mt19937 random(15);
    for (uint32_t i = 0; i < kChurns; ++i) {
        const uint32_t channel = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT, QuarterProc, nullptr);
        ASSERT_NE(0u, channel);
        ASSERT_EQ(1u, ORVA_Mixer_StreamAddChannel(mixer, channel, SRCF_TAP));
        current = channel;
        // Each change comes while the readers are at work on this source.
        auto letReadersRun = [&] {
            for (const uint64_t until = rounds + 2; rounds < until;) std::this_thread::yield();
        };
        letReadersRun();
        for (uint32_t k = random() % 4; k > 0; --k) {
            ORVA_Mixer_ChannelFlags(channel, random() % 2 ? SRCF_TAP : 0, SRCF_TAP);
            letReadersRun();
        }
        if (random() % 3 == 0) ORVA_Mixer_ChannelRemove(channel);
        ORVA_StreamFree(channel);  // the source leaves its mixer, its tap with it
    }
    stop = true;
    renderer.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(0, unexpected.load());
    EXPECT_GT(served.load(), 0u);
}

}  // namespace
