// Regions, handles, per-thread errors, configuration and sample conversions.
#include "test_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

// These tests check the host's plain building blocks: recursive regions, the refusal of dead
// handles, the error code, configuration and the sample converters. The error code belongs to the
// calling thread and a successful call resets it, so a check of it has to come straight after the
// call it is about. The configuration handlers share gAsked and gStoredA with the test that
// registers them. That test also removes them at its end, because registration and settings are
// not tied to any handle that could be freed.
TEST(Regions, AreRecursiveAndOnlyTriedWithTimeoutZero)
{
    MPCriticalRegionID region = nullptr;
    ASSERT_EQ(MPCreateCriticalRegion(&region), MP_NO_ERR);
    ASSERT_EQ(MPEnterCriticalRegion(region, MP_WAIT_FOREVER), MP_NO_ERR);
    ASSERT_EQ(MPEnterCriticalRegion(region, MP_NO_WAIT), MP_NO_ERR); // the owner enters again
    // Two enters by this thread have to be matched by two exits, so the region is probed after the
    // second enter and after each exit.
    EXPECT_TRUE(HeldElsewhere(region));
    MPExitCriticalRegion(region);
    EXPECT_TRUE(HeldElsewhere(region)); // still held once
    MPExitCriticalRegion(region);
    EXPECT_FALSE(HeldElsewhere(region));
    int32_t timed = MP_NO_ERR;
    MPEnterCriticalRegion(region, MP_WAIT_FOREVER);
    // The timed wait needs a second thread, since the owner would simply enter again. The join
    // makes sure the result is written before it is read, and this thread keeps the region until
    // then so that the 20 can run out.
    std::thread other([&] { timed = MPEnterCriticalRegion(region, 20); });
    other.join();
    EXPECT_EQ(timed, MP_ERR_TIMEOUT);
    MPExitCriticalRegion(region);
    EXPECT_EQ(MPDeleteCriticalRegion(region), MP_NO_ERR);
    EXPECT_EQ(MPEnterCriticalRegion(nullptr, 0), MP_ERR_PARAM);
}

TEST(Handles, StaleAndMadeUpHandlesFailEverywhere)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(ORVA_StreamFree(h), 1u);
    const HostServices* svc = ORVA_GetAddonServices();
    // The list holds the freed handle, zero, all ones, the freed handle with only bit 20 changed,
    // and an arbitrary number.
    for (uint32_t bad : {h, 0u, 0xFFFFFFFFu, h ^ 0x00100000u, 0x12345u}) {
        SCOPED_TRACE(bad);
        char buf[16];
        float f;
        ORVA_CHANNELINFO info;
        // The failure value depends on what the call returns. A byte count fails with all ones
        // because 0 is a valid count, a position fails with 64 set bits, a yes/no call with 0 and
        // the lock with null.
        EXPECT_EQ(ORVA_ChannelGetData(bad, buf, sizeof buf), 0xFFFFFFFFu);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        EXPECT_EQ(ORVA_ChannelGetInfo(bad, &info), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        EXPECT_EQ(ORVA_ChannelGetAttribute(bad, HOST_ATTR_VOLUME, &f), 0u);
        EXPECT_EQ(ORVA_ChannelSetSync(bad, HOST_SYNC_END, 0, [](uint32_t, uint32_t, uint32_t, void*) {}, nullptr), 0u);
        EXPECT_EQ(ORVA_ChannelGetPosition(bad, HOST_POS_BYTES), ~uint64_t(0));
        EXPECT_EQ(ORVA_StreamFree(bad), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
        EXPECT_EQ(svc->svcGetChannelLock(bad), nullptr);
        EXPECT_EQ(svc->svcGetRawPosition(bad, 0), ~uint64_t(0));
        // A bad handle reads as stopped, like a stream that has ended, so only the error code
        // tells the two apart.
        EXPECT_EQ(ORVA_ChannelIsActive(bad), uint32_t(HOST_STATE_STOPPED));
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    }
    // A new channel does not take the freed one's handle.
    CountingSource again;
    uint32_t h2 = MakeCountingStream(&again);
    EXPECT_NE(h2, h);
    EXPECT_EQ(ORVA_ChannelGetInfo(h, nullptr), 0u);
    ORVA_StreamFree(h2);
}

TEST(Handles, MusicFreeNeverFreesAnything)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    // The handle is live here, yet it is refused as bad. The StreamFree that still succeeds below
    // proves that the refused call left the stream alone.
    EXPECT_EQ(ORVA_MusicFree(h), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    EXPECT_EQ(ORVA_StreamFree(h), 1u);
}

TEST(Errors, AreKeptPerThread)
{
    // Freeing handle 0 always fails, which puts a known error on this thread.
    ORVA_StreamFree(0);
    ASSERT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
    int32_t seenThere = -2, afterOwnCall = -2;
    // The new thread reads the code before it makes any other call, so it has to start at OK. Its
    // own successful call must then leave the main thread's error as it was.
    std::thread other([&] {
        seenThere = ORVA_ErrorGetCode();
        ORVA_GetConfig(HOST_CONFIG_PLAY_BUFFER);
        afterOwnCall = ORVA_ErrorGetCode();
    });
    other.join();
    EXPECT_EQ(seenThere, HOST_ERR_OK);
    EXPECT_EQ(afterOwnCall, HOST_ERR_OK);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_HANDLE);
}

TEST(Errors, EverySuccessfulCallLeavesOk)
{
    CountingSource src;
    uint32_t h = MakeCountingStream(&src);
    const HostServices* svc = ORVA_GetAddonServices();
    ORVA_CHANNELINFO info;
    float v;
    uint8_t buf[8];
    // The lambdas capture the locals by reference, so they may only run while this test's scope is
    // alive.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetVersion", [] { ORVA_GetVersion(); }},
        {"GetAddonServices", [] { ORVA_GetAddonServices(); }},
        {"GetConfig", [] { ORVA_GetConfig(HOST_CONFIG_PLAY_BUFFER); }},
        {"ChannelGetInfo", [&] { ORVA_ChannelGetInfo(h, &info); }},
        {"ChannelGetAttribute", [&] { ORVA_ChannelGetAttribute(h, HOST_ATTR_RATE, &v); }},
        {"ChannelGetData", [&] { ORVA_ChannelGetData(h, buf, sizeof buf); }},
        {"ChannelIsActive", [&] { ORVA_ChannelIsActive(h); }},
        {"ChannelGetPosition", [&] { ORVA_ChannelGetPosition(h, HOST_POS_BYTES); }},
        {"svcGetRawPosition", [&] { svc->svcGetRawPosition(h, 0); }},
        {"svcGetChannelLock", [&] { svc->svcGetChannelLock(h); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // A failure is provoked before every call, so the OK found afterwards can only have been
        // set by the call itself.
        ORVA_StreamFree(0);
        call();
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    }
    ORVA_StreamFree(h);
}

namespace {

constexpr uint32_t kOptA = 0x7701, kOptB = 0x7702;
// Each handler appends its name when it is asked, so the content shows both who was asked and in
// which order. Clear it before the calls to be checked.
std::vector<std::string> gAsked;
uint32_t gStoredA = 0;

// Answers kOptA as an integer only. With the SET bit, value points to the new number; without it,
// to the place for the answer. Returning 1 ends the search, and 0 passes the option on.
uint32_t FirstHandler(uint32_t option, uint32_t mode, void* value)
{
    gAsked.push_back("first");
    if (option != kOptA || (mode & HOST_CONFIG_MODE_PTR)) return 0;
    if (mode & HOST_CONFIG_MODE_SET)
        gStoredA = *static_cast<uint32_t*>(value);
    else
        *static_cast<uint32_t*>(value) = gStoredA;
    return 1;
}

// Answers kOptB in its pointer form only, so an integer request for it is passed on. A set is
// accepted without being stored, and a later get still yields the fixed text.
uint32_t SecondHandler(uint32_t option, uint32_t mode, void* value)
{
    gAsked.push_back("second");
    if (option == kOptB && mode == (HOST_CONFIG_MODE_PTR | HOST_CONFIG_MODE_SET)) return 1;
    if (option == kOptB && mode == HOST_CONFIG_MODE_PTR) {
        *static_cast<const void**>(value) = "from-second";
        return 1;
    }
    // If the host went on asking after the first handler's 1, this write would replace the 42 and
    // the test would fail.
    if (option == kOptA) *static_cast<uint32_t*>(value) = 999; // never the answer: first answers A
    return 0;
}

} // namespace

TEST(Config, HostOptionsHaveDefaultsAndRanges)
{
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_PLAY_BUFFER), 500u);
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_UPDATE_PERIOD), 100u);
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_VOL_CURVE), 0u);
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_PAN_CURVE), 0u);
    struct Bad {
        // Four values lie outside their option's range and the last row names an unknown option.
        // Both kinds of mistake give the same error.
        uint32_t option, value;
    } bad[] = {{HOST_CONFIG_PLAY_BUFFER, 0}, {HOST_CONFIG_PLAY_BUFFER, 5001}, {HOST_CONFIG_UPDATE_PERIOD, 4},
               {HOST_CONFIG_VOL_CURVE, 2}, {0x7FFF, 1}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.option);
        EXPECT_EQ(ORVA_SetConfig(b.option, b.value), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    }
    EXPECT_EQ(ORVA_GetConfig(0x7FFF), 0xFFFFFFFFu);
    ASSERT_EQ(ORVA_SetConfig(HOST_CONFIG_PLAY_BUFFER, 250), 1u);
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_PLAY_BUFFER), 250u);
    // The setting outlives this test, so the default that the first check relies on is put back.
    ORVA_SetConfig(HOST_CONFIG_PLAY_BUFFER, 500);
    EXPECT_EQ(ORVA_SetConfigPtr(HOST_CONFIG_DEVICE_API, "ALSA"), 1u);
    EXPECT_STREQ(static_cast<const char*>(ORVA_GetConfigPtr(HOST_CONFIG_DEVICE_API)), "ALSA");
    // Null is a valid value that clears the name, and it reads back as null with no failure from
    // the set.
    EXPECT_EQ(ORVA_SetConfigPtr(HOST_CONFIG_DEVICE_API, nullptr), 1u);
    EXPECT_EQ(ORVA_GetConfigPtr(HOST_CONFIG_DEVICE_API), nullptr);
}

TEST(Config, HandlersAreAskedFirstInRegistrationOrder)
{
    const HostServices* svc = ORVA_GetAddonServices();
    // The second argument 0 adds a handler and 1 removes it. The order of these two lines is the
    // order expected in gAsked.
    ASSERT_EQ(svc->svcRegisterConfigHandler(FirstHandler, 0), 1u);
    ASSERT_EQ(svc->svcRegisterConfigHandler(SecondHandler, 0), 1u);
    gAsked.clear();
    EXPECT_EQ(ORVA_SetConfig(kOptA, 42), 1u);
    EXPECT_EQ(ORVA_GetConfig(kOptA), 42u);
    EXPECT_EQ(gStoredA, 42u);
    // Host options still reach the host when no handler answers, after both were asked.
    gAsked.clear();
    EXPECT_EQ(ORVA_GetConfig(HOST_CONFIG_UPDATE_PERIOD), 100u);
    EXPECT_EQ(gAsked, (std::vector<std::string>{"first", "second"}));
    // Pointer-valued options carry mode bit 1.
    EXPECT_STREQ(static_cast<const char*>(ORVA_GetConfigPtr(kOptB)), "from-second");
    EXPECT_EQ(ORVA_SetConfigPtr(kOptB, "x"), 1u);
    // Handlers left behind would be asked in later tests too. Removing the second one twice fails,
    // and with both gone nobody knows kOptA, so reading it gives all ones.
    ASSERT_EQ(svc->svcRegisterConfigHandler(FirstHandler, 1), 1u);
    ASSERT_EQ(svc->svcRegisterConfigHandler(SecondHandler, 1), 1u);
    EXPECT_EQ(svc->svcRegisterConfigHandler(SecondHandler, 1), 0u);
    EXPECT_EQ(ORVA_GetConfig(kOptA), 0xFFFFFFFFu);
}

TEST(Conversions, FromFloatRoundsToNearestAndClips)
{
    const HostServices* svc = ORVA_GetAddonServices();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The 16-bit result is the input times 32768, the 8-bit one the input times 128 plus 128, so
    // 0.5 gives 16384 and 192. Ties go to the even number: 0.5 steps become 0 and 1.5 become 2.
    // Full scale 1.0 would be 32768 and is clipped to 32767, and NaN turns into silence.
    struct Row {
        float in;
        int16_t s16;
        uint8_t u8;
    } rows[] = {
        {0.0f, 0, 128},         {1.0f, 32767, 255},       {-1.0f, -32768, 0},       {2.0f, 32767, 255},
        {-2.0f, -32768, 0},     {inf, 32767, 255},        {-inf, -32768, 0},        {nan, 0, 128},
        {0.5f, 16384, 192},     {-0.5f, -16384, 64},      {32767.0f / 32768, 32767, 255},
        {1.4f / 32768, 1, 128}, {1.6f / 32768, 2, 128},   {0.5f / 32768, 0, 128},   {1.5f / 32768, 2, 128},
        {-1.6f / 32768, -2, 128}, {1.0f / 256, 128, 128}, {-1.0f / 128, -256, 127},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        int16_t s;
        uint8_t u;
        // The last two arguments are the number of samples and the bytes per integer sample.
        svc->svcConvertFromFloat(&r.in, &s, 1, 2);
        svc->svcConvertFromFloat(&r.in, &u, 1, 1);
        EXPECT_EQ(s, r.s16);
        EXPECT_EQ(u, r.u8);
    }
}

TEST(Conversions, ToFloatIsExactInPlaceAndRoundTrips)
{
    const HostServices* svc = ORVA_GetAddonServices();
    // Every 16-bit value, converted in place (floats overwrite the samples).
    std::vector<float> buf(65536);
    // The samples fill only the first half of the buffer. Converted from the front, float 1 would
    // overwrite samples 2 and 3 before they were read, so the converter has to cope with the
    // overlap.
    auto* s16 = reinterpret_cast<int16_t*>(buf.data());
    for (int i = 0; i < 65536; ++i) s16[i] = int16_t(i - 32768);
    svc->svcConvertToFloat(buf.data(), buf.data(), 65536, 2);
    EXPECT_EQ(buf[0], -1.0f);
    EXPECT_EQ(buf[65535], 32767.0f / 32768.0f);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(buf[i], float(i - 32768) / 32768.0f) << i;
    std::vector<int16_t> back(65536);
    svc->svcConvertFromFloat(buf.data(), back.data(), 65536, 2);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(back[i], int16_t(i - 32768)) << i;
    // Every 8-bit value.
    std::vector<float> b8(256);
    // Here a float is four times as wide as a sample, so the overlap is larger still.
    auto* u8 = reinterpret_cast<uint8_t*>(b8.data());
    for (int i = 0; i < 256; ++i) u8[i] = uint8_t(i);
    svc->svcConvertToFloat(b8.data(), b8.data(), 256, 1);
    EXPECT_EQ(b8[0], -1.0f);
    EXPECT_EQ(b8[128], 0.0f);
    // The 8-bit zero level is 128, so 255 becomes (255 - 128) / 128.
    EXPECT_EQ(b8[255], 127.0f / 128.0f);
    std::vector<uint8_t> back8(256);
    svc->svcConvertFromFloat(b8.data(), back8.data(), 256, 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(back8[i], i);
}
