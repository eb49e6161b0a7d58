// Devices and playing channels. Deterministic tests use the manual device,
// which advances only when ORVA_DeviceRender is called.
#include "test_files.h"
#include "test_streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <cmath>
#include <functional>
#include <thread>

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kTenMs = kRate / 100; // the device mixes in blocks of this many frames

// A float stream whose samples come from a formula.
struct FormulaSource {
    std::function<float(uint64_t frame, uint32_t chan)> sample;
    uint32_t chans = 2;
    uint64_t totalFrames = ~0ull;
    uint32_t answerLimit = ~0u; // bytes per call
    uint64_t frame = 0;
};

uint32_t FormulaProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* src = static_cast<FormulaSource*>(user);
    uint32_t frames = std::min<uint64_t>(std::min(length, src->answerLimit) / (4 * src->chans),
                                         src->totalFrames - src->frame);
    auto* out = static_cast<float*>(buffer);
    for (uint32_t f = 0; f < frames; ++f, ++src->frame)
        for (uint32_t c = 0; c < src->chans; ++c) out[f * src->chans + c] = src->sample(src->frame, c);
    return frames * 4 * src->chans | (src->frame >= src->totalFrames ? HOST_PROC_ENDED : 0);
}

struct ManualDevice : ::testing::Test {
    std::vector<uint32_t> channels;
    void SetUp() override { ASSERT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, kRate, HOST_INIT_MANUAL), 1u); }
    void TearDown() override
    {
        for (uint32_t h : channels) ORVA_StreamFree(h);
        EXPECT_EQ(ORVA_Free(), 1u);
    }
    uint32_t Play(FormulaSource* src, uint32_t rate = kRate, uint32_t extraFlags = 0)
    {
        uint32_t h = ORVA_StreamCreate(rate, src->chans, HOST_FLAG_FLOAT | extraFlags, FormulaProc, src);
        EXPECT_NE(h, 0u);
        channels.push_back(h);
        EXPECT_EQ(ORVA_ChannelPlay(h, 0), 1u);
        return h;
    }
    std::vector<float> Render(uint32_t frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        EXPECT_EQ(ORVA_DeviceRender(out.data(), frames * 8), frames * 8);
        return out;
    }
};

struct Event {
    uint32_t data;
    int call; // the render call it fired in
};
struct EventLog {
    std::vector<Event> events;
    int call = -1;
};
void LogEvent(uint32_t, uint32_t, uint32_t data, void* user)
{
    auto* log = static_cast<EventLog*>(user);
    log->events.push_back({data, log->call});
}

float Ramp(uint64_t frame, uint32_t chan) { return float(frame % 1000) / 1000.0f * (chan ? -1.0f : 1.0f); }

} // namespace

TEST_F(ManualDevice, ReportsItselfAndRefusesBadCalls)
{
    ORVA_INFO info;
    ASSERT_EQ(ORVA_GetInfo(&info), 1u);
    EXPECT_EQ(info.freq, kRate);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.flags, uint32_t(HOST_DEVICE_MANUAL));
    EXPECT_EQ(info.bufferMs, 500u);
    EXPECT_EQ(ORVA_GetDevice(), 0u);
    EXPECT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, kRate, HOST_INIT_MANUAL), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_ALREADY);
    EXPECT_EQ(ORVA_Init(1000, kRate, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NO_DEVICE);
    EXPECT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, 50, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    EXPECT_EQ(ORVA_SetDevice(1000), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NO_DEVICE);
    ORVA_DEVICEINFO di;
    ASSERT_EQ(ORVA_GetDeviceInfo(0, &di), 1u);
    EXPECT_STREQ(di.name, "No sound");
    EXPECT_EQ(di.isInit, 1u);

    CountingSource dec;
    uint32_t d = MakeCountingStream(&dec);
    EXPECT_EQ(ORVA_ChannelPlay(d, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NOT_DECODING);
    ORVA_StreamFree(d);

    FormulaSource src{Ramp};
    uint32_t h = Play(&src);
    EXPECT_EQ(ORVA_Free(), 0u); // a channel plays on it
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BUSY);
    ORVA_ChannelStop(h);
}

TEST(Devices, KeepPairsFlagAndUseBeforeInit)
{
    EXPECT_EQ(ORVA_GetDevice(), 0xFFFFFFFFu);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_INIT);
    float buf[8];
    EXPECT_EQ(ORVA_DeviceRender(buf, sizeof buf), 0xFFFFFFFFu);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_INIT);
    EXPECT_EQ(ORVA_Free(), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_INIT);
    ASSERT_EQ(ORVA_Init(0, 48000, HOST_INIT_MANUAL | HOST_INIT_KEEP_PAIRS | HOST_INIT_MONO), 1u);
    ORVA_INFO info;
    ORVA_GetInfo(&info);
    EXPECT_EQ(info.flags & HOST_DEVICE_KEEP_PAIRS, uint32_t(HOST_DEVICE_KEEP_PAIRS));
    EXPECT_EQ(info.chans, 1u);
    EXPECT_EQ(ORVA_Free(), 1u);
}

TEST_F(ManualDevice, PlaysWhatTheStreamMakesAndCountsPlayedBytes)
{
    FormulaSource src{Ramp};
    uint32_t h = Play(&src);
    const HostServices* svc = ORVA_GetAddonServices();
    EXPECT_EQ(svc->svcGetRawPosition(h, 1), 0u);
    EXPECT_EQ(svc->svcGetRawPosition(h, 0), uint64_t(kRate / 2) * 8); // the 500 ms buffer, filled at once
    std::vector<float> out = Render(1500);
    for (uint32_t f = 0; f < 1500; ++f) {
        ASSERT_EQ(out[2 * f], Ramp(f, 0)) << f;
        ASSERT_EQ(out[2 * f + 1], Ramp(f, 1)) << f;
    }
    EXPECT_EQ(svc->svcGetRawPosition(h, 1), 1500u * 8);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 1500u);
    // Reading a playing channel shows what is about to be played, taking nothing.
    EXPECT_EQ(ORVA_ChannelGetData(h, nullptr, HOST_DATA_AVAILABLE),
              svc->svcGetRawPosition(h, 0) - svc->svcGetRawPosition(h, 1));
    // No buffer is refused, also for no bytes.
    for (uint32_t length : {0u, 4u, 4u | HOST_DATA_FLOAT}) {
        EXPECT_EQ(ORVA_ChannelGetData(h, nullptr, length), 0xFFFFFFFFu) << length;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    }
    float next[4];
    ASSERT_EQ(ORVA_ChannelGetData(h, next, sizeof next), sizeof next);
    EXPECT_EQ(next[0], Ramp(1500, 0));
    EXPECT_EQ(next[3], Ramp(1501, 1));
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 1500u);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
    // Rendering refills what it plays: a long render never runs dry.
    out = Render(kRate);
    EXPECT_EQ(out[2 * (kRate - 1)], Ramp(1500 + kRate - 1, 0));
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
}

TEST_F(ManualDevice, PauseHoldsThePositionAndPlayResumes)
{
    FormulaSource src{Ramp};
    uint32_t h = Play(&src);
    Render(300);
    ASSERT_EQ(ORVA_ChannelPause(h), 1u);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PAUSED));
    std::vector<float> silent = Render(300);
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 300u);
    EXPECT_EQ(ORVA_ChannelPause(h), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NOT_PLAYING);
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u);
    std::vector<float> out = Render(10);
    EXPECT_EQ(out[0], Ramp(300, 0));
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 310u);
}

TEST_F(ManualDevice, SyncsAndQueuedCallbacksFireInTheRenderThatReachesThem)
{
    FormulaSource src{Ramp};
    uint32_t h = ORVA_StreamCreate(kRate, 2, HOST_FLAG_FLOAT, FormulaProc, &src);
    channels.push_back(h);
    EventLog log;
    const HostServices* svc = ORVA_GetAddonServices();
    uint32_t cb = svc->svcAddPlaybackCallback(h, 0, LogEvent, &log);
    ORVA_ChannelSetSync(h, HOST_SYNC_POS, 10000, LogEvent, &log); // heard: fires when played
    ORVA_ChannelSetSync(h, HOST_SYNC_POS | HOST_SYNC_IMMEDIATE, 20000, LogEvent, &log); // fires when made
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u);
    ASSERT_EQ(log.events.size(), 1u); // the immediate one, while the buffer was filled
    EXPECT_EQ(log.events[0].call, -1);
    log.events.clear();
    // Each render call plays 441 frames = 3528 bytes. Queued out of order,
    // delivered in position order.
    svc->svcQueuePlaybackCallback(h, cb, 7000, 1); // reached in call 1 (7056 played)
    svc->svcQueuePlaybackCallback(h, cb, 3528, 2); // exactly the end of call 0
    svc->svcQueuePlaybackCallback(h, cb, 3529, 3); // one byte later: call 1
    for (log.call = 0; log.call < 5; ++log.call) Render(441);
    std::vector<std::pair<uint32_t, int>> got;
    for (const Event& e : log.events) got.push_back({e.data, e.call});
    // The POS sync at byte 10000 (data 0) is heard in call 2 (10584 played).
    std::vector<std::pair<uint32_t, int>> want = {{2, 0}, {3, 1}, {1, 1}, {0, 2}};
    EXPECT_EQ(got, want);
}

TEST_F(ManualDevice, StopDropsQueuedCallbacksAndPlayContinuesFromWhatWasHeard)
{
    FormulaSource src{Ramp};
    uint32_t h = Play(&src);
    EventLog log;
    const HostServices* svc = ORVA_GetAddonServices();
    uint32_t cb = svc->svcAddPlaybackCallback(h, 0, LogEvent, &log);
    svc->svcQueuePlaybackCallback(h, cb, 20000, 1);
    Render(1000);
    ASSERT_EQ(ORVA_ChannelStop(h), 1u);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STOPPED));
    EXPECT_EQ(svc->svcGetRawPosition(h, 0), 8000u); // the unplayed part of the buffer is gone
    uint64_t next = src.frame;
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u);
    std::vector<float> out = Render(8000);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_BYTES), 8000u * 8 + 8000u);
    // The stream goes on from what it makes next: the dropped frames are never heard.
    EXPECT_EQ(out[0], Ramp(next, 0));
}

TEST_F(ManualDevice, StallsAndResumesAndEndsOnlyWhenEverythingWasPlayed)
{
    FormulaSource src{Ramp};
    src.totalFrames = 3000;
    src.answerLimit = 2000 * 8;
    uint32_t h = ORVA_StreamCreate(kRate, 2, HOST_FLAG_FLOAT, FormulaProc, &src);
    channels.push_back(h);
    EventLog log;
    ORVA_ChannelSetSync(h, HOST_SYNC_STALLED, 0, LogEvent, &log);
    ORVA_ChannelSetSync(h, HOST_SYNC_END, 0, [](uint32_t, uint32_t, uint32_t, void* u) {
        static_cast<EventLog*>(u)->events.push_back({99, static_cast<EventLog*>(u)->call});
    }, &log);
    uint32_t limitBackup = src.answerLimit;
    src.answerLimit = 1000 * 8;
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u); // 1000 frames buffered
    src.answerLimit = 0;                   // and nothing more for now
    log.call = 0;
    Render(1500);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STALLED));
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 1000u);
    src.answerLimit = limitBackup;
    log.call = 1;
    Render(1000); // data again
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
    log.call = 2;
    Render(1000 - kTenMs); // frames 2000 .. 2559: not at the end yet
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
    log.call = 3;
    Render(kTenMs + 100);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STOPPED));
    std::vector<std::pair<uint32_t, int>> got;
    for (const Event& e : log.events) got.push_back({e.data, e.call});
    std::vector<std::pair<uint32_t, int>> want = {{0, 0}, {1, 1}, {99, 3}};
    EXPECT_EQ(got, want);
}

TEST_F(ManualDevice, VolumeAndPanApplyInTheMix)
{
    FormulaSource mono{[](uint64_t, uint32_t) { return 0.5f; }};
    mono.chans = 1;
    FormulaSource stereo{[](uint64_t, uint32_t c) { return c ? 0.25f : 0.125f; }};
    uint32_t m = Play(&mono);
    uint32_t s = Play(&stereo);
    ORVA_ChannelSetAttribute(m, HOST_ATTR_VOLUME, 0.5f);
    ORVA_ChannelSetAttribute(m, HOST_ATTR_PANNING, 0.5f);
    ORVA_ChannelSetAttribute(s, HOST_ATTR_PANNING, -1.0f);
    std::vector<float> out = Render(100);
    EXPECT_FLOAT_EQ(out[100], 0.5f * 0.5f * 0.5f + 0.125f); // left: the mono source half panned away, the stereo left
    EXPECT_FLOAT_EQ(out[101], 0.5f * 0.5f);                  // right: the stereo source panned hard left
}

TEST_F(ManualDevice, AChannelAtAnotherRateIsConvertedAndKeepsItsPitch)
{
    constexpr uint32_t kSourceRate = 22050;
    FormulaSource tone{[](uint64_t f, uint32_t) { return float(0.5 * std::sin(2 * M_PI * 1000.0 * double(f) / kSourceRate)); }};
    tone.chans = 1;
    uint32_t h = Play(&tone, kSourceRate);
    std::vector<float> out = Render(kRate); // one second of output
    // Count rising zero crossings of the left channel after the resampler has settled.
    int crossings = 0;
    for (uint32_t f = kRate / 10 + 1; f < kRate; ++f)
        if (out[2 * (f - 1)] < 0 && out[2 * f] >= 0) ++crossings;
    EXPECT_NEAR(crossings, 900, 3); // 1 kHz over 0.9 s
    float peak = 0;
    for (uint32_t f = kRate / 10; f < kRate; ++f) peak = std::max(peak, std::fabs(out[2 * f]));
    EXPECT_NEAR(peak, 0.5f, 0.02f);
    // The played position counts source bytes: about half a second of them per second of output.
    uint64_t played = ORVA_ChannelGetPosition(h, HOST_POS_FRAMES);
    EXPECT_NEAR(double(played), kSourceRate, kSourceRate * 0.01);
    // Back at the device's rate it plays unconverted, frame for frame.
    ASSERT_EQ(ORVA_ChannelSetAttribute(h, HOST_ATTR_RATE, float(kRate)), 1u);
    Render(100);
    uint64_t before = ORVA_ChannelGetPosition(h, HOST_POS_FRAMES);
    uint64_t next = before; // the frame about to be heard
    out = Render(100);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), before + 100);
    for (uint32_t f = 0; f < 100; ++f) ASSERT_EQ(out[2 * f], tone.sample(next + f, 0)) << f;
}

TEST_F(ManualDevice, LevelsOfKnownSignals)
{
    FormulaSource src{[](uint64_t, uint32_t c) { return c ? -0.5f : 0.25f; }};
    uint32_t dec = ORVA_StreamCreate(kRate, 2, HOST_FLAG_FLOAT | HOST_FLAG_DECODING, FormulaProc, &src);
    channels.push_back(dec);
    EXPECT_EQ(ORVA_ChannelGetLevel(dec), 8192u | (16384u << 16));
    EXPECT_EQ(ORVA_ChannelGetPosition(dec, HOST_POS_FRAMES), kRate / 50); // 20 ms read to measure them
    float levels[2] = {};
    ASSERT_EQ(ORVA_ChannelGetLevelEx(dec, levels, 0.01f, HOST_LEVEL_ONE), 1u);
    EXPECT_EQ(levels[0], 0.5f);
    ASSERT_EQ(ORVA_ChannelGetLevelEx(dec, levels, 0.01f, HOST_LEVEL_TWO | HOST_LEVEL_RMS), 1u);
    EXPECT_FLOAT_EQ(levels[0], 0.25f);
    EXPECT_FLOAT_EQ(levels[1], 0.5f);
    EXPECT_EQ(ORVA_ChannelGetLevelEx(dec, levels, 0.0f, 0), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);

    // 735 Hz: 60 frames a period, a sample on every peak, whole periods in 0.2 s.
    FormulaSource sine{[](uint64_t f, uint32_t) { return float(std::sin(2 * M_PI * 735.0 * double(f) / kRate)); }};
    sine.chans = 1;
    uint32_t p = ORVA_StreamCreate(kRate, 1, HOST_FLAG_FLOAT, FormulaProc, &sine);
    channels.push_back(p);
    EXPECT_EQ(ORVA_ChannelGetLevel(p), 0xFFFFFFFFu); // not playing
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NOT_PLAYING);
    ORVA_ChannelPlay(p, 0);
    float rms[1];
    ASSERT_EQ(ORVA_ChannelGetLevelEx(p, rms, 0.2f, HOST_LEVEL_RMS), 1u);
    EXPECT_NEAR(rms[0], std::sqrt(0.5f), 1e-4);
    uint32_t word = ORVA_ChannelGetLevel(p);
    EXPECT_EQ(word & 0xFFFF, word >> 16); // mono: both sides alike
    EXPECT_NEAR(double(word & 0xFFFF), 32768.0, 2.0); // 20 ms hold whole periods
}

namespace {

// Plays silence on the current real-time device for 300 ms: it advances on
// its own, not faster than the clock (give or take slack seconds of the
// device's buffering), and the update thread keeps it fed.
void ExpectRealTimePlayback(double minSeconds, double slack)
{
    FormulaSource src{[](uint64_t, uint32_t) { return 0.0f; }};
    uint32_t h = ORVA_StreamCreate(kRate, 2, HOST_FLAG_FLOAT, FormulaProc, &src);
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint64_t played = ORVA_ChannelGetPosition(h, HOST_POS_FRAMES);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(played, uint64_t(kRate * minSeconds));
    EXPECT_LT(played, uint64_t(kRate * (elapsed + slack)));
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
    ORVA_StreamFree(h);
}

} // namespace

TEST(Devices, NoSoundDevicePlaysInRealTime)
{
    ASSERT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, kRate, 0), 1u);
    ExpectRealTimePlayback(0.1, 0.2);
    EXPECT_EQ(ORVA_Free(), 1u);
}

namespace {

// ALSA's null device as the default output of this test program, so that
// PortAudio lists a device that plays nowhere (unless the environment
// already chose an ALSA configuration).
struct NullAlsaDefault {
    std::string file;
    NullAlsaDefault()
    {
        const char* base = "/usr/share/alsa/alsa.conf";
        if (std::getenv("ALSA_CONFIG_PATH") || !std::ifstream(base)) return;
        char name[] = "/tmp/orva-null-alsa-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return;
        const char conf[] = "pcm.!default { type null }\n";
        bool ok = write(fd, conf, sizeof conf - 1) == ssize_t(sizeof conf - 1);
        close(fd);
        file = name;
        if (ok) setenv("ALSA_CONFIG_PATH", (std::string(base) + ":" + file).c_str(), 0);
    }
    ~NullAlsaDefault()
    {
        if (!file.empty()) std::remove(file.c_str());
    }
} gNullAlsa;

} // namespace

TEST(Devices, PortAudioNullDeviceWhenListed)
{
    ORVA_DEVICEINFO di;
    uint32_t found = 0;
    for (uint32_t n = 1; ORVA_GetDeviceInfo(n, &di); ++n)
        if (std::string(di.name).find("null") != std::string::npos ||
            (!gNullAlsa.file.empty() && std::string(di.driver) == "ALSA" && std::string(di.name) == "default"))
            found = n;
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NO_DEVICE);
    if (!found) GTEST_SKIP() << "PortAudio lists no null output device";
    // The default output too, when it is known to be the null device.
    std::vector<int32_t> devices = {int32_t(found)};
    if (ORVA_GetDeviceInfo(found, &di) && di.isDefault) devices.push_back(HOST_DEVICE_DEFAULT);
    for (int32_t device : devices) {
        SCOPED_TRACE(device);
        ASSERT_EQ(ORVA_Init(device, kRate, 0), 1u) << ORVA_ErrorGetCode();
        ORVA_INFO info;
        ORVA_GetInfo(&info);
        EXPECT_GE(info.device, 1u);
        ExpectRealTimePlayback(0.0, 0.5);
        EXPECT_EQ(ORVA_Free(), 1u);
    }
}

namespace {

struct FreedFlag {
    bool freed = false;
};
void MarkFreed(uint32_t, uint32_t, uint32_t, void* user) { static_cast<FreedFlag*>(user)->freed = true; }

} // namespace

TEST_F(ManualDevice, RepositioningDropsWhatWasQueuedForTheOldPositions)
{
    TempDir dir;
    std::string path = dir.File("tone.wav");
    ASSERT_TRUE(WriteTestFile(path, TestFormat::Wav16, kRate, 2, TestSignal(kRate * 2, 2)));
    uint32_t h = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    channels.push_back(h);
    EventLog log;
    // One-time: made at once, heard at frame 8000. The jump drops its queued
    // call but not the sync, which has not fired.
    ORVA_ChannelSetSync(h, HOST_SYNC_POS | HOST_SYNC_ONCE, 8000 * 4, LogEvent, &log);
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u);
    log.call = 0;
    Render(4000);
    // Jump past it: the queued event for frame 8000 will never be heard.
    ASSERT_EQ(ORVA_ChannelSetPosition(h, 30000, HOST_POS_FRAMES), 1u);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 30000u);
    log.call = 1;
    Render(5000);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 35000u);
    // Back before it: heard again, once, in the render that reaches it.
    ASSERT_EQ(ORVA_ChannelSetPosition(h, 7000, HOST_POS_FRAMES), 1u);
    log.call = 2;
    Render(900);
    log.call = 3;
    Render(200);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].call, 3);
    ASSERT_EQ(ORVA_ChannelSetPosition(h, 7000, HOST_POS_FRAMES), 1u);
    Render(2000);
    EXPECT_EQ(log.events.size(), 1u); // it has fired: gone
}

TEST_F(ManualDevice, AutoFreeChannelsGoWhenTheyHaveBeenPlayedToTheEnd)
{
    FormulaSource src{Ramp};
    src.totalFrames = 500;
    uint32_t h = ORVA_StreamCreate(kRate, 2, HOST_FLAG_FLOAT | HOST_FLAG_AUTO_FREE, FormulaProc, &src);
    FreedFlag flag;
    ORVA_ChannelSetSync(h, HOST_SYNC_FREED, 0, MarkFreed, &flag);
    ASSERT_EQ(ORVA_ChannelPlay(h, 0), 1u);
    Render(400);
    EXPECT_FALSE(flag.freed);
    Render(200);
    EXPECT_TRUE(flag.freed);
    ORVA_CHANNELINFO info;
    EXPECT_EQ(ORVA_ChannelGetInfo(h, &info), 0u);
}

TEST(Concurrency, ChannelsPlayStopAndGoWhileTheDeviceRuns)
{
    ORVA_SetConfig(HOST_CONFIG_UPDATE_PERIOD, 5);
    ASSERT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, 8000, 0), 1u);
    std::atomic<uint32_t> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const HostServices* svc = ORVA_GetAddonServices();
            FormulaSource src{Ramp};
            for (int round = 0; round < 40; ++round) {
                src.frame = 0;
                uint32_t h = ORVA_StreamCreate(8000, 2, HOST_FLAG_FLOAT, FormulaProc, &src);
                ASSERT_NE(h, 0u);
                ORVA_ChannelSetSync(h, HOST_SYNC_POS, 64, [](uint32_t, uint32_t, uint32_t, void* u) {
                    static_cast<std::atomic<uint32_t>*>(u)->fetch_add(1);
                }, &fired);
                uint32_t cb = svc->svcAddPlaybackCallback(h, 0, [](uint32_t, uint32_t ch, uint32_t, void*) {
                    ORVA_ChannelGetPosition(ch, HOST_POS_BYTES);
                }, nullptr);
                svc->svcQueuePlaybackCallback(h, cb, 16, 0);
                ORVA_ChannelPlay(h, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + (t + round) % 4));
                ORVA_ChannelSetAttribute(h, HOST_ATTR_RATE, 11025.0f); // converted from now on
                ORVA_ChannelGetLevel(h);
                if (round % 2) ORVA_ChannelPause(h);
                ORVA_ChannelUpdate(h, 0);
                if (round % 3) ORVA_ChannelStop(h);
                ORVA_StreamFree(h); // the source lives on this thread's stack: freed before it goes
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(ORVA_Free(), 1u);
    ORVA_SetConfig(HOST_CONFIG_UPDATE_PERIOD, 100);
}

TEST(Devices, TheUpdateThreadFillsAPlayingAddonStreamWithItsRegionHeld)
{
    ASSERT_EQ(ORVA_Init(HOST_DEVICE_NOSOUND, kRate, 0), 1u);
    TestAddon a;
    ASSERT_NE(MakeTestAddon(&a, 0), 0u);
    ASSERT_EQ(ORVA_ChannelPlay(a.handle, 0), 1u); // fills the whole buffer in this thread
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_GT(a.svc->svcGetRawPosition(a.handle, 1), 0u);
    ASSERT_EQ(ORVA_StreamFree(a.handle), 1u); // no procedure call after this returns
    size_t procCalls = 0;
    for (const HookCall& c : a.calls) procCalls += c.hook == "proc";
    EXPECT_GE(procCalls, 2u); // the first fill and at least one refill from the update thread
    EXPECT_TRUE(a.lockHeldInEveryCall);
    EXPECT_EQ(a.freed, 1u);
    EXPECT_EQ(ORVA_Free(), 1u);
}
