// Output devices: the no-sound device 0 (real time on the system clock, or
// manual, advanced only by ORVA_DeviceRender) and PortAudio's outputs from
// device 1 on. Each initialised real-time device runs two threads: a render
// thread that mixes 10 ms blocks (paced by the clock, and by PortAudio's
// blocking writes) and an update thread that tops up the playback buffers
// of its playing channels every update period.
#include "device.h"

#include <portaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kDefaultFreq = 44100;
constexpr uint32_t kMinFreq = 100, kMaxFreq = 1000000;

struct DeviceList {
    std::mutex mutex;
    std::vector<Device*> devices; // never shrinks; devices are never destroyed
    bool realListed = false;
    bool paReady = false;
};

DeviceList& List()
{
    // Made whole or not at all (memory running out is reported by the
    // calling function, and a later call tries again).
    static DeviceList* list = [] {
        auto l = std::make_unique<DeviceList>();
        auto none = std::make_unique<Device>();
        none->name = "No sound";
        none->driver = "none";
        l->devices.push_back(none.get());
        none.release();
        return l.release();
    }();
    return *list;
}

// PortAudio's start-up makes its drivers probe every sound system and
// report each one that is missing on the error stream; those reports say
// nothing about the devices found, so they are kept off it.
bool QuietPaInitialize()
{
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY);
    if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    bool ok = Pa_Initialize() == paNoError;
    if (saved >= 0 && null >= 0) {
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
    }
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
    return ok;
}

// PortAudio's output devices, listed once on first need (it is only then
// initialised), restricted to the host API named by HOST_CONFIG_DEVICE_API
// when that is set and present.
// The list is made whole or not at all: memory running out while it is
// made (std::bad_alloc, which the calling function reports) leaves it as it
// was, to be made by a later call.
void ListRealDevices()
{
    DeviceList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    if (l.realListed) return;
    if (!l.paReady && !QuietPaInitialize()) {
        l.realListed = true;
        return;
    }
    l.paReady = true;
    std::vector<std::unique_ptr<Device>> found;
    std::string api = DeviceApiName();
    bool apiPresent = false;
    for (PaHostApiIndex i = 0; i < Pa_GetHostApiCount(); ++i)
        if (!api.empty() && api == Pa_GetHostApiInfo(i)->name) apiPresent = true;
    PaDeviceIndex defaultOut = Pa_GetDefaultOutputDevice();
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || info->maxOutputChannels <= 0) continue;
        const char* apiName = Pa_GetHostApiInfo(info->hostApi)->name;
        if (apiPresent && api != apiName) continue;
        auto dev = std::make_unique<Device>();
        dev->number = uint32_t(l.devices.size() + found.size());
        dev->paIndex = i;
        dev->name = info->name;
        dev->driver = apiName;
        dev->maxChans = uint32_t(info->maxOutputChannels);
        dev->isDefault = i == defaultOut;
        found.push_back(std::move(dev));
    }
    l.devices.reserve(l.devices.size() + found.size());
    for (auto& dev : found) l.devices.push_back(dev.release());
    l.realListed = true;
}

Device* FindDevice(uint32_t number, bool listReal)
{
    if (number > 0 && listReal) ListRealDevices();
    DeviceList& l = List();
    std::lock_guard<std::mutex> lock(l.mutex);
    return number < l.devices.size() ? l.devices[number] : nullptr;
}

std::atomic<uint32_t> gLastInit{0};
thread_local int64_t tDevice = -1; // the thread's own choice; -1 = the last initialised

uint32_t ThreadDevice() { return tDevice >= 0 ? uint32_t(tDevice) : gLastInit.load(); }

bool IsInit(Device* dev)
{
    std::lock_guard<std::mutex> lock(dev->mutex);
    return dev->init;
}

// Waits until the time or until the device stops; true when it stops.
bool WaitFor(Device* dev, std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(dev->mutex);
    return dev->wake.wait_until(lock, until, [&] { return dev->stopping; });
}

uint32_t BlockFrames(const Device* dev) { return std::max(1u, dev->freq / 100); }

// Paced by the clock: device 0 discards each block when it is due; a
// PortAudio device writes it (a write blocks while the device's buffer is
// full) up to its latency ahead, so an output that takes data faster than
// it plays (ALSA's null device) still advances in real time.
void RenderLoop(Device* dev)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto lead = std::chrono::milliseconds(dev->latencyMs);
    const uint32_t block = BlockFrames(dev);
    std::vector<float> buf(dev->pa ? size_t(block) * dev->chans : 0);
    uint64_t rendered = 0;
    for (;;) {
        auto due = start + std::chrono::microseconds(rendered * 1000000 / dev->freq) - lead;
        if (WaitFor(dev, due)) return;
        // Memory running out skips a block (silence) rather than ending the process.
        try {
            RenderDevice(dev, dev->pa ? buf.data() : nullptr, block);
        } catch (const std::bad_alloc&) {
            std::fill(buf.begin(), buf.end(), 0.0f);
        }
        if (dev->pa) Pa_WriteStream(dev->pa, buf.data(), block);
        rendered += block;
    }
}

void UpdateLoop(Device* dev)
{
    for (;;) {
        auto period = std::chrono::milliseconds(ConfigValue(HOST_CONFIG_UPDATE_PERIOD));
        if (WaitFor(dev, std::chrono::steady_clock::now() + period)) return;
        // Memory running out leaves the refill to the next period.
        try {
            UpdateDevice(dev);
        } catch (const std::bad_alloc&) {
        }
    }
}

int32_t OpenPortAudio(Device* dev)
{
    PaStreamParameters out{};
    out.device = dev->paIndex;
    out.channelCount = int(dev->chans);
    out.sampleFormat = paFloat32;
    out.suggestedLatency = Pa_GetDeviceInfo(dev->paIndex)->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &out, dev->freq, BlockFrames(dev), paNoFlag, nullptr, nullptr) != paNoError)
        return HOST_ERR_DRIVER;
    if (Pa_StartStream(stream) != paNoError) {
        Pa_CloseStream(stream);
        return HOST_ERR_START;
    }
    const PaStreamInfo* info = Pa_GetStreamInfo(stream);
    dev->latencyMs = info ? uint32_t(info->outputLatency * 1000.0 + 0.5) : 0;
    dev->pa = stream;
    return HOST_ERR_OK;
}

// With dev->mutex held; the threads start once it is released.
int32_t StartDevice(Device* dev, uint32_t freq, uint32_t flags)
{
    dev->manual = (flags & HOST_INIT_MANUAL) != 0;
    dev->freq = freq;
    dev->chans = (flags & HOST_INIT_MONO) ? 1 : std::min(2u, dev->maxChans);
    dev->initFlags = flags;
    dev->latencyMs = 0;
    dev->stopping = false;
    if (dev->paIndex >= 0) {
        int32_t error = OpenPortAudio(dev);
        if (error != HOST_ERR_OK) return error;
    }
    dev->init = true;
    return HOST_ERR_OK;
}

void StartThreads(Device* dev)
{
    if (dev->manual) return;
    dev->renderThread = std::thread(RenderLoop, dev);
    dev->updateThread = std::thread(UpdateLoop, dev);
}

uint32_t ResolveDevice(int32_t device, int32_t* error)
{
    if (device == HOST_DEVICE_DEFAULT) {
        ListRealDevices();
        DeviceList& l = List();
        std::lock_guard<std::mutex> lock(l.mutex);
        for (Device* dev : l.devices)
            if (dev->isDefault) return dev->number;
        *error = HOST_ERR_NO_DEVICE;
        return 0;
    }
    if (device < 0 || !FindDevice(uint32_t(device), true)) {
        *error = HOST_ERR_NO_DEVICE;
        return 0;
    }
    return uint32_t(device);
}

} // namespace

Device* DeviceByNumber(uint32_t number) { return FindDevice(number, false); }

uint32_t CurrentDeviceNumber() { return ThreadDevice(); }

bool CurrentDeviceReady(uint32_t* device, uint32_t* freq)
{
    Device* dev = DeviceByNumber(ThreadDevice());
    if (!dev) return false;
    std::lock_guard<std::mutex> lock(dev->mutex);
    *device = dev->number;
    *freq = dev->freq;
    return dev->init;
}

extern "C" {

ORVA_API uint32_t ORVA_Init(int32_t device, uint32_t freq, uint32_t flags)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (freq == 0) freq = kDefaultFreq;
        if (freq < kMinFreq || freq > kMaxFreq) return Fail(HOST_ERR_BAD_PARAM, 0u);
        if ((flags & HOST_INIT_MANUAL) && device != HOST_DEVICE_NOSOUND) return Fail(HOST_ERR_BAD_PARAM, 0u);
        int32_t error = HOST_ERR_OK;
        uint32_t number = ResolveDevice(device, &error);
        if (error != HOST_ERR_OK) return Fail(error, 0u);
        Device* dev = DeviceByNumber(number);
        {
            std::lock_guard<std::mutex> lock(dev->mutex);
            if (dev->init) return Fail(HOST_ERR_ALREADY, 0u);
            error = StartDevice(dev, freq, flags);
            if (error != HOST_ERR_OK) return Fail(error, 0u);
        }
        StartThreads(dev);
        gLastInit = number;
        tDevice = number;
        return Fail(HOST_ERR_OK, 1u);
    });
}

// Frees the calling thread's current device. Channels that play or are
// paused on it keep it busy; stopped channels stay, unable to play until
// the device is initialised again.
ORVA_API uint32_t ORVA_Free(void)
{
    return NoThrow(0u, [&]() -> uint32_t {
        Device* dev = DeviceByNumber(ThreadDevice());
        if (!dev) return Fail(HOST_ERR_INIT, 0u);
        {
            std::lock_guard<std::mutex> lock(dev->mutex);
            if (!dev->init) return Fail(HOST_ERR_INIT, 0u);
            if (!dev->playing.empty()) return Fail(HOST_ERR_BUSY, 0u);
            dev->init = false;
            dev->stopping = true;
        }
        dev->wake.notify_all();
        if (dev->renderThread.joinable()) dev->renderThread.join();
        if (dev->updateThread.joinable()) dev->updateThread.join();
        if (dev->pa) {
            Pa_StopStream(dev->pa);
            Pa_CloseStream(dev->pa);
            dev->pa = nullptr;
        }
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_GetDevice(void)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        Device* dev = DeviceByNumber(ThreadDevice());
        if (!dev || !IsInit(dev)) return Fail(HOST_ERR_INIT, kFail32);
        return Fail(HOST_ERR_OK, dev->number);
    });
}

ORVA_API uint32_t ORVA_SetDevice(uint32_t device)
{
    return NoThrow(0u, [&]() -> uint32_t {
        Device* dev = FindDevice(device, true);
        if (!dev) return Fail(HOST_ERR_NO_DEVICE, 0u);
        if (!IsInit(dev)) return Fail(HOST_ERR_INIT, 0u);
        tDevice = device;
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_GetDeviceInfo(uint32_t device, ORVA_DEVICEINFO* info)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!info) return Fail(HOST_ERR_BAD_PARAM, 0u);
        Device* dev = FindDevice(device, true);
        if (!dev) return Fail(HOST_ERR_NO_DEVICE, 0u);
        info->name = dev->name.c_str();
        info->driver = dev->driver.c_str();
        info->isDefault = dev->isDefault ? 1 : 0;
        info->isInit = IsInit(dev) ? 1 : 0;
        info->maxChans = dev->maxChans;
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_GetInfo(ORVA_INFO* info)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!info) return Fail(HOST_ERR_BAD_PARAM, 0u);
        std::memset(info, 0, sizeof *info);
        Device* dev = DeviceByNumber(ThreadDevice());
        if (!dev) return Fail(HOST_ERR_INIT, 0u);
        std::lock_guard<std::mutex> lock(dev->mutex);
        if (!dev->init) return Fail(HOST_ERR_INIT, 0u);
        info->freq = dev->freq;
        info->chans = dev->chans;
        info->device = dev->number;
        info->bufferMs = ConfigValue(HOST_CONFIG_PLAY_BUFFER);
        info->updateMs = ConfigValue(HOST_CONFIG_UPDATE_PERIOD);
        info->latencyMs = dev->latencyMs;
        info->minRate = kMinFreq;
        info->maxRate = kMaxFreq;
        info->initFlags = dev->initFlags;
        info->playing = uint32_t(dev->playing.size());
        info->flags = ((dev->initFlags & HOST_INIT_KEEP_PAIRS) ? HOST_DEVICE_KEEP_PAIRS : 0) |
                      (dev->manual ? HOST_DEVICE_MANUAL : 0);
        return Fail(HOST_ERR_OK, 1u);
    });
}

// Returns the bytes rendered (whole frames), -1 on failure.
ORVA_API uint32_t ORVA_DeviceRender(void* buffer, uint32_t length)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        Device* dev = DeviceByNumber(ThreadDevice());
        if (!dev || !IsInit(dev)) return Fail(HOST_ERR_INIT, kFail32);
        if (!dev->manual) return Fail(HOST_ERR_UNAVAILABLE, kFail32);
        uint32_t frameBytes = 4 * dev->chans;
        uint32_t frames = length / frameBytes;
        RenderDevice(dev, static_cast<float*>(buffer), frames);
        return Fail(HOST_ERR_OK, frames * frameBytes);
    });
}

} // extern "C"
