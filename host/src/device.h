// Output devices and the playback state of playing channels.
//
// Lock order (outermost first): a channel's region word 0, Device::mutex,
// Playback::mutex, Channel::m. Device::mutex and Playback::mutex are never
// held while a procedure, hook or callback runs, and region word 0 is never
// taken while either is held: the mixing path reads only what the update
// path has put into the playback buffers.
#pragma once

#include "host.h"

#include <condition_variable>
#include <string>
#include <thread>

typedef void PaStream;
struct soxr;

struct Device {
    // Fixed once the device list is made.
    uint32_t number = 0;
    int paIndex = -1; // PortAudio device index; -1 for device 0
    std::string name, driver;
    uint32_t maxChans = 2;
    bool isDefault = false;

    std::mutex mutex; // guards everything below and the mix
    bool init = false;
    bool manual = false;
    uint32_t freq = 0, chans = 0, initFlags = 0, latencyMs = 0;
    std::vector<Channel*> playing; // channels on the mix list (one reference each)
    PaStream* pa = nullptr;
    std::thread renderThread, updateThread;
    bool stopping = false;
    std::condition_variable wake;
};

struct Playback {
    uint32_t device = 0;
    std::mutex mutex; // guards everything below
    std::vector<uint8_t> ring;
    size_t readPos = 0, fill = 0;
    uint32_t state = HOST_STATE_STOPPED; // STOPPED, PLAYING or PAUSED
    bool stalled = false;
    bool sourceEnded = false; // the source has ended: what is in the ring is all there is
    bool onList = false;
    uint64_t played = 0;   // raw position 1
    uint64_t dataBase = 0; // file streams: the data position at raw position 0
    // Rate conversion, while the channel's rate differs from the device's.
    soxr* resampler = nullptr;
    double resamplerRate = 0;
    unsigned long resamplerRecipe = 0;
    uint64_t resamplerFed = 0;    // input frames fed since the resampler was made
    uint64_t playedAtResampler = 0; // played when it was made
    bool drained = false;
    std::vector<float> in, out;
    std::vector<uint8_t> staging; // the refill's data, kept for the next (region word 0 held)
};

Device* DeviceByNumber(uint32_t number); // null when there is no such device
uint32_t DeviceCount();
// Mixes frames frames of the device's output into out (null = discard),
// advancing every playing channel, and delivers what became due. Called
// with no lock held.
void RenderDevice(Device* dev, float* out, uint32_t frames);
// Tops up the playback buffers of the device's playing channels.
void UpdateDevice(Device* dev);
void RefillPlayback(Channel* ch, uint32_t maxBytes);
