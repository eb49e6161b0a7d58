// Mixers and split streams reached through their handle while they are still
// being created: handles are handed out in order, so another thread can
// guess the next one and read, query or free it before the creating call
// has returned.
#include <vector>

#include "frame/frame.h"
#include "frame/records.h"
#include "lifetime_support.h"
#include "split/split.h"

namespace {

using namespace std::chrono_literals;

// Mixers and split sources still registered.
uint32_t RecordsLeft()
{
    uint32_t left = 0;
    EnterRegistry();
    for (uint32_t i = 0; i < gLib.mixerCount; ++i) left += gLib.mixers[i] != nullptr;
    for (uint32_t i = 0; i < gLib.splitSourceCount; ++i) left += gLib.splitSources[i] != nullptr;
    LeaveRegistry();
    return left;
}

// One thread creates mixers (decoding and playing) and splits; the others
// read, query and free the handle that the next creation will get. Every
// creation either returns a handle that works until it is freed, or one
// already freed by a guess; none crashes, races or leaves a record behind.
TEST_F(LifetimeTest, StreamsFreedByAGuessWhileTheyAreCreated)
{
    Watchdog dog(60s, "creations against guessed frees");
    const uint32_t source = EndlessStream(44100, 2);
    ASSERT_NE(source, 0u);
    // Handles come in order only while no freed slot is reused, which the
    // host does once 256 of them wait: each round stays below that.
    constexpr int kRounds = 40, kPerRound = 60;
    std::atomic<uint32_t> latest{source};
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> guessedFrees{0};
    std::vector<std::thread> guessers;
    for (int g = 0; g < 2; ++g) {
        guessers.emplace_back([&, g] {
            float buffer[64];
            while (!stop) {
                const uint32_t next = latest.load() + 1;
                ORVA_CHANNELINFO info;
                ORVA_ChannelGetInfo(next, &info);
                ORVA_ChannelGetData(next, buffer, sizeof buffer);
                ORVA_ChannelGetPosition(next, HOST_POS_BYTES);
                if (g == 0 && ORVA_StreamFree(next)) ++guessedFrees;
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        std::vector<uint32_t> made;
        for (int i = 0; i < kPerRound; ++i) {
            uint32_t handle = 0;
            switch (i % 3) {
            case 0: handle = ORVA_Mixer_StreamCreate(48000, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT); break;
            case 1: handle = ORVA_Mixer_StreamCreate(48000, 2, HOST_FLAG_FLOAT); break;
            case 2: handle = ORVA_Split_StreamCreate(source, HOST_FLAG_DECODING, nullptr); break;
            }
            if (handle == 0) continue;
            latest = handle;
            made.push_back(handle);
        }
        for (uint32_t handle : made) ORVA_StreamFree(handle);
    }
    stop = true;
    for (std::thread& t : guessers) t.join();
    ORVA_StreamFree(source);
    EXPECT_GT(guessedFrees.load(), 0u) << "no guess reached a new stream: the test shows nothing";
    EXPECT_EQ(RecordsLeft(), 0u);
}

}  // namespace

namespace {

// Files that fail to open, in several threads at once: each refusal gives
// its own reason, undisturbed by the others.
TEST_F(LifetimeTest, FailedOpensInManyThreadsEachReportTheirOwnError)
{
    Watchdog dog(60s, "failed opens in many threads");
    static const char kNotSound[] = "this is not a sound file, just some text that is long enough";
    std::vector<std::thread> threads;
    std::atomic<uint32_t> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const bool byName = (i + t) % 2 != 0;
                const uint32_t handle = byName ? ORVA_StreamCreateFile(0, "/nonexistent/dir/x.wav", 0, 0, 0)
                                               : ORVA_StreamCreateFile(1, kNotSound, 0, sizeof kNotSound, 0);
                const int32_t expected = byName ? HOST_ERR_FILE_OPEN : HOST_ERR_FILE_FORMAT;
                if (handle != 0 || ORVA_ErrorGetCode() != expected) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
