// The allocation-failure sweep: a scripted sequence of calls (a mixer, a
// user stream, a memory WAV and a FLAC file, the three attached, a matrix, two
// splits of the mixer, a sync, reads, and everything freed) is run once for
// every allocation it makes, failing that allocation alone. Every call must
// then either succeed or report its failure (HOST_ERR_NO_MEMORY where memory
// ran short), reads must deliver a prefix of what the sequence delivers
// without failures (short reads are fine, wrong samples are not), nothing may
// be left behind, and nothing may crash or hang.
#include <gtest/gtest.h>

#include <sanitizer/common_interface_defs.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fail_alloc.h"
#include "frame/frame.h"
#include "orvamix.h"
#include "split/split.h"
#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ORVA_LEAK_CHECK 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// What one call of the sequence did.
struct Call {
    const char* name;
    bool failed;
    int32_t error;
    bool injected;  // the failing allocation happened inside this call
    bool threw;     // an exception came out of it
};

// Everything one run of the sequence produced, reserved before the run so
// that recording it allocates nothing.
struct SequenceRun {
    std::vector<Call> calls;
    Bytes split1, split2;  // what the reads of each split delivered, in order
    std::vector<std::string> readErrors;
    std::vector<uint32_t> handles;  // every channel the run made
    uint32_t syncCalls = 0;
    SequenceRun()
    {
        calls.reserve(64);
        split1.reserve(1 << 16);
        split2.reserve(1 << 16);
        readErrors.reserve(16);
        handles.reserve(16);
    }
};

struct ToneState {
    uint64_t frame = 0;
};

// A 16-bit stereo tone, as much as asked.
uint32_t ToneProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* state = static_cast<ToneState*>(user);
    auto* out = static_cast<int16_t*>(buffer);
    uint32_t frames = length / 4;
    for (uint32_t f = 0; f < frames; ++f, ++state->frame) {
        auto value = static_cast<int16_t>(std::lround(12000.0 * std::sin(double(state->frame) * 0.05)));
        out[2 * f] = value;
        out[2 * f + 1] = static_cast<int16_t>(-value);
    }
    return frames * 4;
}

void CountSync(uint32_t, uint32_t, uint32_t, void* user) { ++*static_cast<uint32_t*>(user); }

void PutLE(Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 16-bit mono WAV image of a ramp.
Bytes WavImage(uint32_t rate, uint32_t frames)
{
    Bytes image;
    const uint32_t data = frames * 2;
    image.insert(image.end(), {'R', 'I', 'F', 'F'});
    PutLE(image, 36 + data, 4);
    image.insert(image.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLE(image, 16, 4);
    PutLE(image, 1, 2);  // PCM
    PutLE(image, 1, 2);  // mono
    PutLE(image, rate, 4);
    PutLE(image, rate * 2, 4);
    PutLE(image, 2, 2);
    PutLE(image, 16, 2);
    image.insert(image.end(), {'d', 'a', 't', 'a'});
    PutLE(image, data, 4);
    for (uint32_t f = 0; f < frames; ++f) PutLE(image, static_cast<uint16_t>(int16_t(f * 37 % 20000 - 10000)), 2);
    return image;
}

const Bytes& TheWav()
{
    static const Bytes image = WavImage(48000, 6000);
    return image;
}

const std::string& TheFlac()
{
    static const TempDir dir;
    static const std::string path = [] {
        std::string p = dir.File("sweep.flac");
        WriteTestFile(p, TestFormat::Flac16, 32000, 1, TestSignal(8000, 1, 7));
        return p;
    }();
    return path;
}

// Makes and records one call: its failure value tells whether it failed.
template <typename T, typename F>
T Record(SequenceRun& run, const char* name, T failure, F call)
{
    const bool before = AllocationFailureInjected();
    T result = failure;
    bool threw = false;
    try {
        result = call();
    } catch (...) {
        threw = true;
    }
    const int32_t error = ORVA_ErrorGetCode();
    run.calls.push_back({name, result == failure, error, AllocationFailureInjected() && !before, threw});
    return result;
}

template <typename F>
uint32_t Made(SequenceRun& run, const char* name, F call)
{
    uint32_t handle = Record(run, name, 0u, call);
    if (handle) run.handles.push_back(handle);
    return handle;
}

void Read(SequenceRun& run, const char* name, uint32_t handle, uint32_t bytes, uint32_t frameBytes, Bytes& into)
{
    uint8_t buffer[8192 + 16];
    std::memset(buffer, 0xA5, sizeof buffer);
    const uint32_t got = Record(run, name, UINT32_MAX, [&] { return ORVA_ChannelGetData(handle, buffer, bytes); });
    if (got == UINT32_MAX) return;
    if (got > bytes || got % frameBytes != 0) {
        run.readErrors.push_back(std::string(name) + ": " + std::to_string(got) + " bytes for " +
                                 std::to_string(bytes));
        return;
    }
    for (uint32_t i = bytes; i < sizeof buffer; ++i)
        if (buffer[i] != 0xA5) {
            run.readErrors.push_back(std::string(name) + " wrote past what was asked");
            break;
        }
    into.insert(into.end(), buffer, buffer + got);
}

// The sequence. Calls whose inputs could not be made are left out.
void RunSequence(SequenceRun& run, ToneState& tone)
{
    const Bytes& wav = TheWav();
    const std::string& flac = TheFlac();
    const uint32_t mixer = Made(run, "ORVA_Mixer_StreamCreate", [&] { return ORVA_Mixer_StreamCreate(44100, 2, HOST_FLAG_DECODING | HOST_FLAG_FLOAT); });
    const uint32_t user = Made(run, "ORVA_StreamCreate", [&] { return ORVA_StreamCreate(22050, 2, HOST_FLAG_DECODING, ToneProc, &tone); });
    const uint32_t memory = Made(run, "ORVA_StreamCreateFile(memory WAV)", [&] { return ORVA_StreamCreateFile(HOST_FILE_MEMORY, wav.data(), 0, wav.size(),
                                                       HOST_FLAG_DECODING | HOST_FLAG_FLOAT); });
    const uint32_t file = Made(run, "ORVA_StreamCreateFile(FLAC)", [&] { return ORVA_StreamCreateFile(HOST_FILE_NAME, flac.c_str(), 0, 0, HOST_FLAG_DECODING); });
    bool userAttached = false, memoryAttached = false, fileAttached = false;
    if (mixer && user)
        userAttached = Record(run, "ORVA_Mixer_StreamAddChannel(user)", 0u, [&] { return ORVA_Mixer_StreamAddChannel(mixer, user, SRCF_FREE_ON_EXIT); });
    if (mixer && memory)
        memoryAttached = Record(run, "ORVA_Mixer_StreamAddChannel(memory, matrix)", 0u, [&] { return ORVA_Mixer_StreamAddChannel(mixer, memory, SRCF_MATRIX); });
    if (mixer && file)
        fileAttached = Record(run, "ORVA_Mixer_StreamAddChannelEx(FLAC, tap)", 0u, [&] { return ORVA_Mixer_StreamAddChannelEx(mixer, file, SRCF_TAP, 64, 0); });
    if (memoryAttached) {
        const float matrix[2] = {0.5f, 0.25f};
        Record(run, "ORVA_Mixer_ChannelSetMatrixEx", 0u, [&] { return ORVA_Mixer_ChannelSetMatrixEx(memory, matrix, 0.01f); });
    }
    uint32_t split1 = 0, split2 = 0;
    if (mixer) {
        split1 = Made(run, "ORVA_Split_StreamCreate(1)", [&] { return ORVA_Split_StreamCreate(mixer, HOST_FLAG_DECODING, nullptr); });
        const int32_t map[] = {1, 0, 1, -1};
        split2 = Made(run, "ORVA_Split_StreamCreate(2)", [&] { return ORVA_Split_StreamCreate(mixer, HOST_FLAG_DECODING, map); });
    }
    if (split1)
        Record(run, "ORVA_ChannelSetSync(split)", 0u, [&] { return ORVA_ChannelSetSync(split1, HOST_SYNC_POS, 4096, CountSync, &run.syncCalls); });
    for (int round = 0; round < 4; ++round) {
        if (split1) Read(run, "ORVA_ChannelGetData(split 1)", split1, 4096, 8, run.split1);
        if (split2) Read(run, "ORVA_ChannelGetData(split 2)", split2, 3004, 12, run.split2);
    }
    // The user stream is freed while it is a source; the mixer's release
    // frees its splits.
    if (user) Record(run, "ORVA_StreamFree(user)", 0u, [&] { return ORVA_StreamFree(user); });
    if (mixer) Record(run, "ORVA_StreamFree(mixer)", 0u, [&] { return ORVA_StreamFree(mixer); });
    if (memory) Record(run, "ORVA_StreamFree(memory)", 0u, [&] { return ORVA_StreamFree(memory); });
    if (file) Record(run, "ORVA_StreamFree(FLAC)", 0u, [&] { return ORVA_StreamFree(file); });
    (void)userAttached;
    (void)fileAttached;
}

bool IsPrefix(const Bytes& part, const Bytes& whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

bool RegistriesEmpty()
{
    EnterRegistry();
    bool empty = true;
    for (uint32_t i = 0; i < gLib.mixerCount; ++i) empty &= gLib.mixers[i] == nullptr;
    for (uint32_t i = 0; i < gLib.splitSourceCount; ++i) empty &= gLib.splitSources[i] == nullptr;
    LeaveRegistry();
    return empty;
}

// Aborts with the allocation's number when one run takes far too long.
class Watchdog {
public:
    Watchdog() : thread_([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Start(uint64_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        n_ = n;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (!done_ && n_ && std::chrono::steady_clock::now() > deadline_) {
                std::fprintf(stderr, "allocation sweep: the run failing allocation %llu hangs\n",
                             static_cast<unsigned long long>(n_));
                std::abort();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    uint64_t n_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// What went wrong in the run failing allocation n, one line each.
std::vector<std::string> Judge(uint64_t n, const SequenceRun& run, const SequenceRun& clean)
{
    std::vector<std::string> problems;
    auto say = [&](const std::string& text) { problems.push_back("allocation " + std::to_string(n) + ": " + text); };
    bool setUp = true;  // every call before the reads succeeded
    bool anyInjected = false;
    for (const Call& call : run.calls) {
        anyInjected |= call.injected;
        if (call.threw) say(std::string(call.name) + " let an exception out");
        if (!call.failed) {
            if (call.error != HOST_ERR_OK) say(std::string(call.name) + " succeeded with error " + std::to_string(call.error));
            continue;
        }
        if (std::strncmp(call.name, "ORVA_ChannelGetData", 19) != 0) setUp = false;
        if (!call.injected)
            say(std::string(call.name) + " failed (error " + std::to_string(call.error) +
                ") without an allocation failing in it");
        else if (call.error != HOST_ERR_NO_MEMORY)
            say(std::string(call.name) + " failed with error " + std::to_string(call.error) + ", not HOST_ERR_NO_MEMORY");
        if (std::strncmp(call.name, "ORVA_StreamFree", 15) == 0) say(std::string(call.name) + " failed");
    }
    for (const std::string& error : run.readErrors) say(error);
    if (setUp && run.calls.size() == clean.calls.size()) {
        if (!IsPrefix(run.split1, clean.split1)) say("split 1 delivered other data than without failures");
        if (!IsPrefix(run.split2, clean.split2)) say("split 2 delivered other data than without failures");
    }
    if (!anyInjected && n <= AllocationsCounted()) say("the failing allocation happened outside every call");
    for (uint32_t handle : run.handles) {
        ORVA_CHANNELINFO info;
        if (ORVA_ChannelGetInfo(handle, &info)) {
            say("channel " + std::to_string(handle) + " is left behind");
            ORVA_StreamFree(handle);
        }
    }
    if (!RegistriesEmpty()) say("the registries hold records");
#ifdef ORVA_LEAK_CHECK
    if (__lsan_do_recoverable_leak_check()) say("memory leaked (see the leak report above)");
#endif
    return problems;
}

TEST(AllocationSweep, EveryFailingAllocationIsReportedAndLeavesNothing)
{
    ORVA_Init(0, 44100, HOST_INIT_MANUAL);
    TheWav();
    TheFlac();
    // Runs without failures: the first ones fill the host's pools and
    // caches, the last one is the reference.
    SequenceRun clean;
    for (int warm = 0; warm < 80; ++warm) {
        clean = SequenceRun();
        ToneState tone;
        FailNthAllocation(0);
        RunSequence(clean, tone);
        StopCountingAllocations();
    }
    for (const Call& call : clean.calls) ASSERT_FALSE(call.failed) << call.name << " error " << call.error;
    ASSERT_FALSE(clean.split1.empty());
    ASSERT_FALSE(clean.split2.empty());
    ASSERT_GT(clean.syncCalls, 0u);

    std::vector<std::string> problems;
    Watchdog watchdog;
    uint64_t n = 1;
    for (;; ++n) {
        SequenceRun run;
        ToneState tone;
        watchdog.Start(n);
        FailNthAllocation(n);
        RunSequence(run, tone);
        const uint64_t counted = StopCountingAllocations();
        if (!AllocationFailureInjected() && counted < n) break;  // every allocation has failed once
        for (std::string& problem : Judge(n, run, clean)) problems.push_back(std::move(problem));
    }
    watchdog.Start(0);
    std::printf("allocation sweep: %llu allocations, %zu problems\n", static_cast<unsigned long long>(n - 1),
                problems.size());
    std::string all;
    for (const std::string& problem : problems) all += problem + "\n";
    EXPECT_TRUE(problems.empty()) << all;
    ORVA_Free();
}

// The device list is made on the first call that needs it, whole or not at
// all: a call whose allocation fails reports it and a later call makes the
// list, numbered from 1 without gaps. (On a machine without output devices
// no allocation of the list's own is made, and only the numbering is checked.)
TEST(AllocationSweep, TheDeviceListIsMadeWholeOrNotAtAll)
{
    ORVA_DEVICEINFO info{};
    uint64_t n = 1;
    for (;; ++n) {
        FailNthAllocation(n);
        const uint32_t ok = ORVA_GetDeviceInfo(1, &info);
        const int32_t error = ORVA_ErrorGetCode();
        StopCountingAllocations();
        if (!AllocationFailureInjected()) break;
        if (!ok) {
            EXPECT_TRUE(error == HOST_ERR_NO_MEMORY || error == HOST_ERR_NO_DEVICE) << "allocation " << n;
        }
        if (!ok && error == HOST_ERR_NO_DEVICE) break;  // listed, and there is no device 1
        ASSERT_LT(n, 10000u);
    }
    uint32_t count = 0;
    while (ORVA_GetDeviceInfo(count + 1, &info)) {
        ++count;
        EXPECT_NE(info.name, nullptr);
    }
    EXPECT_FALSE(ORVA_GetDeviceInfo(count + 2, &info));
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NO_DEVICE);
    std::printf("device list: %llu allocations failed in turn, %u devices\n", static_cast<unsigned long long>(n - 1),
                count);
}

}  // namespace
