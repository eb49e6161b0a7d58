// Playing channels: playback buffers, their refills, the device mix and
// the delivery of what becomes due when data is played.
#include "device.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

uint32_t RingFrames(const Channel* ch, const Playback* pb) { return uint32_t(pb->fill / ch->frameBytes); }

void RingCopy(const Playback* pb, size_t from, uint8_t* dst, size_t bytes)
{
    size_t size = pb->ring.size();
    size_t at = (pb->readPos + from) % size;
    size_t first = std::min(bytes, size - at);
    std::memcpy(dst, pb->ring.data() + at, first);
    std::memcpy(dst + first, pb->ring.data(), bytes - first);
}

void RingAppend(Playback* pb, const uint8_t* src, size_t bytes)
{
    size_t size = pb->ring.size();
    size_t at = (pb->readPos + pb->fill) % size;
    size_t first = std::min(bytes, size - at);
    std::memcpy(pb->ring.data() + at, src, first);
    std::memcpy(pb->ring.data(), src + first, bytes - first);
    pb->fill += bytes;
}

void RingConsume(Playback* pb, size_t bytes)
{
    pb->readPos = (pb->readPos + bytes) % pb->ring.size();
    pb->fill -= bytes;
}

// frames frames from the ring start as float samples, not consumed.
void PeekFloat(const Channel* ch, Playback* pb, uint32_t frames, float* dst)
{
    size_t bytes = size_t(frames) * ch->frameBytes;
    RingCopy(pb, 0, reinterpret_cast<uint8_t*>(dst), bytes);
    ToFloat(dst, dst, frames * ch->chans, ch->sampleBytes);
}

void DropResampler(Playback* pb)
{
    if (pb->resampler) soxr_delete(pb->resampler);
    pb->resampler = nullptr;
    pb->resamplerRate = 0;
    pb->drained = false;
}

void Flush(Playback* pb)
{
    pb->readPos = pb->fill = 0;
    pb->stalled = false;
    DropResampler(pb);
}

unsigned long SoxrRecipe(float quality)
{
    if (quality < 1.0f) return SOXR_LQ;
    if (quality < 2.0f) return SOXR_MQ;
    if (quality < 4.0f) return SOXR_HQ;
    return SOXR_VHQ;
}

// The resampler for the channel's current rate; null when none is needed
// (or libsoxr refuses, in which case the channel plays unconverted).
// What the resampler still holds when the rate changes is not played: it
// counts as passed, so that the played count stays in step with the data.
void LeaveResampler(Channel* ch, Playback* pb)
{
    if (!pb->resampler) return;
    pb->played = std::max(pb->played, pb->playedAtResampler + pb->resamplerFed * ch->frameBytes);
    DropResampler(pb);
}

soxr* EnsureResampler(Channel* ch, Playback* pb, double rate, float quality, uint32_t devFreq)
{
    if (rate == double(devFreq)) {
        LeaveResampler(ch, pb);
        return nullptr;
    }
    unsigned long recipe = SoxrRecipe(quality);
    if (pb->resampler && pb->resamplerRate == rate && pb->resamplerRecipe == recipe) return pb->resampler;
    LeaveResampler(ch, pb);
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(recipe, 0);
    soxr_error_t error = nullptr;
    pb->resampler = soxr_create(rate, devFreq, ch->chans, &error, &io, &q, nullptr);
    if (error) {
        pb->resampler = nullptr;
        return nullptr;
    }
    pb->resamplerRate = rate;
    pb->resamplerRecipe = recipe;
    pb->resamplerFed = 0;
    pb->playedAtResampler = pb->played;
    return pb->resampler;
}

// Direct path: frames straight from the ring.
uint32_t TakeDirect(Channel* ch, Playback* pb, uint32_t frames)
{
    uint32_t n = std::min(frames, RingFrames(ch, pb));
    pb->in.resize(size_t(std::max(n, 1u)) * ch->chans);
    PeekFloat(ch, pb, n, pb->in.data());
    RingConsume(pb, size_t(n) * ch->frameBytes);
    pb->played += uint64_t(n) * ch->frameBytes;
    return n;
}

// Converted path: frames at the device's rate through libsoxr; the played
// count follows the input the resampler has turned into output.
uint32_t TakeResampled(Channel* ch, Playback* pb, soxr* r, uint32_t frames, uint32_t devFreq)
{
    pb->out.resize(size_t(frames) * ch->chans);
    uint32_t done = 0;
    while (done < frames) {
        uint32_t avail = std::min(RingFrames(ch, pb), 4096u);
        size_t idone = 0, odone = 0;
        if (avail > 0) {
            pb->in.resize(size_t(avail) * ch->chans);
            PeekFloat(ch, pb, avail, pb->in.data());
            soxr_process(r, pb->in.data(), avail, &idone, pb->out.data() + size_t(done) * ch->chans, frames - done,
                         &odone);
            RingConsume(pb, idone * ch->frameBytes);
            pb->resamplerFed += idone;
        } else if (pb->sourceEnded && !pb->drained) {
            soxr_process(r, nullptr, 0, nullptr, pb->out.data() + size_t(done) * ch->chans, frames - done, &odone);
            if (odone == 0) pb->drained = true;
        }
        done += uint32_t(odone);
        if (idone == 0 && odone == 0) break;
    }
    double pending = pb->drained ? 0.0 : soxr_delay(r) * pb->resamplerRate / devFreq;
    auto heard = uint64_t(std::max(0.0, double(pb->resamplerFed) - std::round(pending)));
    pb->played = std::max(pb->played, pb->playedAtResampler + heard * ch->frameBytes);
    pb->in.swap(pb->out);
    return done;
}

struct Gains {
    float left, right;
};

// Linear curves by default; the logarithmic ones lose 40 dB per unit below
// full volume, and 40 dB at the far side of the pan per unit of pan.
Gains ChannelGains(float volume, float pan)
{
    bool logVol = ConfigValue(HOST_CONFIG_VOL_CURVE) == 1, logPan = ConfigValue(HOST_CONFIG_PAN_CURVE) == 1;
    float v = volume;
    if (logVol && v < 1.0f) v = v <= 0.0f ? 0.0f : std::pow(10.0f, (v - 1.0f) * 2.0f);
    auto side = [&](float amount) {
        if (amount <= 0.0f) return 1.0f;
        if (!logPan) return 1.0f - amount;
        return amount >= 1.0f ? 0.0f : std::pow(10.0f, -2.0f * amount);
    };
    return {v * side(pan), v * side(-pan)};
}

// Mono sources go to both sides; a source's even channels are left, odd
// ones right, each on the device channel of its number; a mono device gets
// the mean of all.
void AddToMix(float* out, uint32_t devChans, const float* in, uint32_t chans, uint32_t frames, Gains g, float volume)
{
    for (uint32_t f = 0; f < frames; ++f) {
        const float* s = in + size_t(f) * chans;
        float* d = out + size_t(f) * devChans;
        if (devChans == 1) {
            float sum = 0;
            for (uint32_t c = 0; c < chans; ++c) sum += s[c];
            d[0] += sum / float(chans) * volume;
        } else if (chans == 1) {
            d[0] += s[0] * g.left;
            d[1] += s[0] * g.right;
        } else {
            for (uint32_t c = 0; c < std::min(chans, devChans); ++c) d[c] += s[c] * ((c & 1) ? g.right : g.left);
        }
    }
}

// A snapshot of a device's channel list: room for the usual few in place,
// the heap only beyond, so that a steady render allocates nothing.
class ChannelList {
public:
    void Add(Channel* ch)
    {
        if (size_ < kInPlace)
            inPlace_[size_] = ch;
        else
            more_.push_back(ch);
        ++size_;
    }
    Channel* operator[](size_t i) const { return i < kInPlace ? inPlace_[i] : more_[i - kInPlace]; }
    struct Iterator {
        const ChannelList* list;
        size_t i;
        Channel* operator*() const { return (*list)[i]; }
        Iterator& operator++()
        {
            ++i;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return i != other.i; }
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size_}; }

private:
    static constexpr size_t kInPlace = 32;
    Channel* inPlace_[kInPlace];
    std::vector<Channel*> more_;
    size_t size_ = 0;
};

struct Delivery {
    uint32_t handle;
    FiringList fired;
    bool autoFree;
};

// With dev->mutex held: one channel's share of a block of output.
bool MixChannel(Device* dev, Channel* ch, float* out, uint32_t frames, std::vector<Delivery>& deliveries)
{
    Playback* pb = ch->play;
    float rate, volume, pan, quality;
    bool autoFree;
    {
        std::lock_guard<std::mutex> lock(ch->m);
        rate = ch->rate, volume = ch->volume, pan = ch->pan, quality = ch->quality;
        autoFree = (ch->flags & HOST_FLAG_AUTO_FREE) != 0;
    }
    std::lock_guard<std::mutex> lock(pb->mutex);
    if (pb->state != HOST_STATE_PLAYING) return false;
    soxr* r = EnsureResampler(ch, pb, rate, quality, dev->freq);
    uint32_t got = r ? TakeResampled(ch, pb, r, frames, dev->freq) : TakeDirect(ch, pb, frames);
    if (out && got) AddToMix(out, dev->chans, pb->in.data(), ch->chans, got, ChannelGains(volume, pan), volume);
    bool finished = pb->sourceEnded && pb->fill == 0 && (!r || pb->drained);
    Delivery d{ch->handle, {}, false};
    std::lock_guard<std::mutex> chLock(ch->m);
    if (got == frames && pb->stalled) {
        pb->stalled = false;
        CollectSyncsOfType(ch, HOST_SYNC_STALLED, 1, pb->played, false, d.fired);
    }
    if (got < frames && !finished && !pb->stalled) {
        pb->stalled = true;
        CollectSyncsOfType(ch, HOST_SYNC_STALLED, 0, pb->played, false, d.fired);
    }
    // A channel that has played all its data has reached the end of its
    // output: what was queued at or beyond the end is due now (an add-on may
    // place an end it met one frame past its last data), or it never runs.
    CollectQueued(ch, finished ? UINT64_MAX : pb->played, true, d.fired);
    if (finished) {
        pb->state = HOST_STATE_STOPPED;
        pb->stalled = false;
        d.autoFree = autoFree;
    }
    if (!d.fired.empty() || d.autoFree) deliveries.push_back(std::move(d));
    return finished;
}

void Deliver(std::vector<Delivery>& deliveries)
{
    for (Delivery& d : deliveries) FireAll(d.handle, d.fired);
    for (Delivery& d : deliveries)
        if (d.autoFree) ORVA_StreamFree(d.handle);
}

void TakeOffList(Device* dev, Channel* ch, std::vector<Channel*>& released)
{
    auto it = std::find(dev->playing.begin(), dev->playing.end(), ch);
    if (it == dev->playing.end()) return;
    dev->playing.erase(it);
    ch->play->onList = false;
    released.push_back(ch);
}

void ReleaseAll(std::vector<Channel*>& channels)
{
    for (Channel* ch : channels) ReleaseChannel(ch);
    channels.clear();
}

void MixBlock(Device* dev, float* out, uint32_t frames)
{
    std::vector<Delivery> deliveries;
    std::vector<Channel*> finished;
    {
        std::lock_guard<std::mutex> lock(dev->mutex);
        if (out) std::fill_n(out, size_t(frames) * dev->chans, 0.0f);
        ChannelList list;
        for (Channel* ch : dev->playing) list.Add(ch);
        for (Channel* ch : list)
            if (MixChannel(dev, ch, out, frames, deliveries)) {
                std::lock_guard<std::mutex> pbLock(ch->play->mutex);
                TakeOffList(dev, ch, finished);
            }
    }
    Deliver(deliveries);
    ReleaseAll(finished);
}

Device* DeviceOf(Channel* ch) { return DeviceByNumber(ch->play->device); }

bool IsFileStream(const Channel* ch) { return ch->isFile; }

// A playing plain or add-on stream restarted from its start.
void RestartStream(Channel* ch)
{
    Playback* pb = ch->play;
    {
        std::lock_guard<std::mutex> lock(ch->m);
        ch->produced = 0;
        ch->ended = false;
        ch->queued.clear();
    }
    std::lock_guard<std::mutex> lock(pb->mutex);
    Flush(pb);
    pb->played = 0;
    pb->sourceEnded = false;
}

} // namespace

void RenderDevice(Device* dev, float* out, uint32_t frames)
{
    const uint32_t block = std::max(1u, dev->freq / 100);
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = std::min(block, frames - done);
        if (dev->manual) UpdateDevice(dev);
        MixBlock(dev, out ? out + size_t(done) * dev->chans : nullptr, n);
        done += n;
    }
}

void UpdateDevice(Device* dev)
{
    ChannelList list;
    {
        std::lock_guard<std::mutex> lock(dev->mutex);
        for (Channel* ch : dev->playing) {
            ch->refs.fetch_add(1, std::memory_order_relaxed);
            list.Add(ch);
        }
    }
    for (Channel* ch : list) RefillPlayback(ch, ~0u);
    for (Channel* ch : list) ReleaseChannel(ch);
}

// Region word 0 is held while the stream makes data, so a repositioning or
// a stop (which take it too) never sees data for the old position arrive
// after it has emptied the buffer.
void RefillPlayback(Channel* ch, uint32_t maxBytes)
{
    Playback* pb = ch->play;
    FiringList fired;
    {
        RegionHold hold(ch);
        size_t space;
        {
            std::lock_guard<std::mutex> lock(pb->mutex);
            if (pb->state == HOST_STATE_STOPPED || pb->sourceEnded) return;
            space = std::min<size_t>(pb->ring.size() - pb->fill, maxBytes);
        }
        space -= space % ch->frameBytes;
        {
            std::lock_guard<std::mutex> lock(ch->m);
            if (ch->gone || space == 0) return;
        }
        std::vector<uint8_t>& data = pb->staging;
        if (data.size() < space) data.resize(space);
        bool ended = false;
        uint32_t got = ProduceData(ch, data.data(), uint32_t(space), fired, &ended);
        std::lock_guard<std::mutex> lock(pb->mutex);
        RingAppend(pb, data.data(), got);
        if (ended) pb->sourceEnded = true;
    }
    FireAll(ch->handle, fired);
}

bool CreatePlayback(Channel* ch)
{
    auto* pb = new (std::nothrow) Playback;
    if (!pb) return false;
    uint64_t frames = (uint64_t(ConfigValue(HOST_CONFIG_PLAY_BUFFER)) * ch->freq + 999) / 1000;
    try {
        pb->ring.resize(size_t(std::max<uint64_t>(frames, 1)) * ch->frameBytes);
    } catch (...) {
        delete pb;
        return false;
    }
    pb->device = ch->device;
    ch->play = pb;
    return true;
}

void FreePlayback(Channel* ch)
{
    if (!ch->play) return;
    DropResampler(ch->play);
    delete ch->play;
    ch->play = nullptr;
}

// Allocates nothing: a release never fails half way.
void StopPlaybackForFree(Channel* ch)
{
    if (!ch->play) return;
    Device* dev = DeviceOf(ch);
    bool listed;
    {
        std::lock_guard<std::mutex> lock(dev->mutex);
        std::lock_guard<std::mutex> pbLock(ch->play->mutex);
        ch->play->state = HOST_STATE_STOPPED;
        auto it = std::find(dev->playing.begin(), dev->playing.end(), ch);
        listed = it != dev->playing.end();
        if (listed) {
            dev->playing.erase(it);
            ch->play->onList = false;
        }
    }
    if (listed) ReleaseChannel(ch);
}

uint32_t PlaybackState(Channel* ch)
{
    std::lock_guard<std::mutex> lock(ch->play->mutex);
    if (ch->play->state == HOST_STATE_PLAYING && ch->play->stalled) return HOST_STATE_STALLED;
    return ch->play->state;
}

uint64_t PlayedRaw(Channel* ch)
{
    std::lock_guard<std::mutex> lock(ch->play->mutex);
    return ch->play->played;
}

uint64_t PlayedPosition(Channel* ch)
{
    uint64_t base, played;
    {
        std::lock_guard<std::mutex> lock(ch->play->mutex);
        base = ch->play->dataBase;
        played = ch->play->played;
    }
    if (!IsFileStream(ch)) return played;
    uint64_t length = ch->fileFrames * ch->frameBytes;
    uint64_t pos = base + played;
    bool loop;
    {
        std::lock_guard<std::mutex> lock(ch->m);
        loop = (ch->flags & HOST_FLAG_LOOP) != 0;
    }
    return (loop && length && pos >= length) ? pos % length : std::min(pos, length);
}

void PlaybackSetDataBase(Channel* ch, uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(ch->play->mutex);
    ch->play->dataBase = bytes;
}

uint32_t PlaybackAvailable(Channel* ch)
{
    std::lock_guard<std::mutex> lock(ch->play->mutex);
    return uint32_t(ch->play->fill);
}

uint32_t PlaybackPeek(Channel* ch, void* buffer, uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(ch->play->mutex);
    size_t n = std::min<size_t>(bytes, ch->play->fill);
    n -= n % ch->frameBytes;
    RingCopy(ch->play, 0, static_cast<uint8_t*>(buffer), n);
    return uint32_t(n);
}

void PlaybackRepositioned(Channel* ch)
{
    std::lock_guard<std::mutex> lock(ch->play->mutex);
    Flush(ch->play);
    ch->play->played = 0;
    ch->play->sourceEnded = false;
}

// An add-on stream whose data has no start to go back to (a split of a
// procedure stream) restarts as a procedure stream does: it drops what it
// had made and goes on with the newest data (its restart unit). False,
// with the error of the failed repositioning standing, otherwise.
bool RestartWithNewestData(Channel* ch)
{
    if (!IsAddon(ch) || GetError() != HOST_ERR_NOT_FILE) return false;
    if (ORVA_ChannelSetPosition(ch->handle, 0, HOST_POS_RESTART)) return true;
    SetError(HOST_ERR_NOT_FILE);
    return false;
}

extern "C" {

ORVA_API uint32_t ORVA_ChannelPlay(uint32_t handle, uint32_t restart)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        if (IsDecoding(ch.get())) return Fail(HOST_ERR_NOT_DECODING, 0u);
        Device* dev = DeviceOf(ch.get());
        {
            std::lock_guard<std::mutex> lock(dev->mutex);
            if (!dev->init) return Fail(HOST_ERR_INIT, 0u);
        }
        if (restart) {
            if (IsFileStream(ch.get()) || IsAddon(ch.get())) {
                if (!ORVA_ChannelSetPosition(handle, 0, HOST_POS_BYTES) && !RestartWithNewestData(ch.get())) return 0;
            } else {
                RegionHold hold(ch.get());
                RestartStream(ch.get());
            }
        }
        {
            RegionHold hold(ch.get());
            std::lock_guard<std::mutex> lock(dev->mutex);
            if (!dev->init) return Fail(HOST_ERR_INIT, 0u);
            Playback* pb = ch->play;
            std::lock_guard<std::mutex> pbLock(pb->mutex);
            pb->state = HOST_STATE_PLAYING;
            if (!pb->onList) {
                ch->refs.fetch_add(1, std::memory_order_relaxed);
                dev->playing.push_back(ch.get());
                pb->onList = true;
            }
        }
        RefillPlayback(ch.get(), ~0u);
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_ChannelPause(uint32_t handle)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        if (IsDecoding(ch.get())) return Fail(HOST_ERR_NOT_DECODING, 0u);
        std::lock_guard<std::mutex> lock(ch->play->mutex);
        if (ch->play->state != HOST_STATE_PLAYING) return Fail(HOST_ERR_NOT_PLAYING, 0u);
        ch->play->state = HOST_STATE_PAUSED;
        return Fail(HOST_ERR_OK, 1u);
    });
}

// A stop empties the playback buffer: what was made but not played is
// dropped with every callback queued for it. A file stream goes back to the
// position played, so that playing it again loses nothing; any other
// stream counts the dropped bytes as passed.
ORVA_API uint32_t ORVA_ChannelStop(uint32_t handle)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        if (IsDecoding(ch.get())) return Fail(HOST_ERR_NOT_DECODING, 0u);
        Device* dev = DeviceOf(ch.get());
        std::vector<Channel*> released;
        uint64_t resumeAt = PlayedPosition(ch.get());
        {
            RegionHold hold(ch.get());
            {
                std::lock_guard<std::mutex> lock(dev->mutex);
                Playback* pb = ch->play;
                std::lock_guard<std::mutex> pbLock(pb->mutex);
                pb->state = HOST_STATE_STOPPED;
                TakeOffList(dev, ch.get(), released);
                Flush(pb);
                std::lock_guard<std::mutex> chLock(ch->m);
                ch->queued.clear();
                if (!IsFileStream(ch.get())) ch->produced = pb->played;
            }
            if (IsFileStream(ch.get()) && ch->decoder && SeekFile(ch.get(), resumeAt / ch->frameBytes)) {
                {
                    std::lock_guard<std::mutex> chLock(ch->m);
                    ch->produced = 0;
                    ch->ended = false;
                }
                std::lock_guard<std::mutex> pbLock(ch->play->mutex);
                ch->play->played = 0;
                ch->play->dataBase = resumeAt;
                ch->play->sourceEnded = false;
            }
        }
        ReleaseAll(released);
        return Fail(HOST_ERR_OK, 1u);
    });
}

// length: milliseconds of data to add (0 = as much as the buffer holds).
ORVA_API uint32_t ORVA_ChannelUpdate(uint32_t handle, uint32_t length)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        if (IsDecoding(ch.get())) return Fail(HOST_ERR_NOT_DECODING, 0u);
        uint32_t bytes = ~0u;
        if (length) bytes = uint32_t(std::min<uint64_t>(uint64_t(length) * ch->freq / 1000 * ch->frameBytes, ~0u));
        RefillPlayback(ch.get(), bytes);
        return Fail(HOST_ERR_OK, 1u);
    });
}

} // extern "C"
