#include "taps/tap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "frame/records.h"
#include "timeline/envelope.h"
#include "timeline/history.h"

namespace {

// The largest ring the stream procedure can serve: its counts are signed 32-bit.
constexpr uint64_t kMaxRingBytes = 0x7FFFFFFF;

// Copies count bytes out of the ring from start, wrapping at its end.
void RingRead(const SourceTap* tap, uint32_t start, uint8_t* out, uint32_t count)
{
    const uint32_t first = std::min(count, tap->size - start);
    std::memcpy(out, tap->buffer + start, first);
    std::memcpy(out + first, tap->buffer, count - first);
}

// The source whose tap is being read through the host in this thread (by
// the Tap... functions, called with the mixer's lock held): the stream
// procedure reaches its source only through this, never through a pointer
// of its own. A read of the tap's stream made any
// other way (the host's functions called with its handle) gets nothing,
// rather than racing the cycle's writes or a release of the source.
thread_local const MixerSource* tServing = nullptr;

}  // namespace

uint32_t TapRingBytes(uint32_t option, uint32_t bufferMs, bool playing, uint32_t rate, uint32_t frameBytes)
{
    uint64_t ms;
    if (option >= 1 && option <= 5) {
        ms = uint64_t(option) * bufferMs;
    } else {
        ms = option;
        if (playing && ms < bufferMs) ms = bufferMs;
    }
    const uint64_t frames = std::max<uint64_t>(uint64_t(rate) * ms / 1000, 1);
    const uint64_t bytes = frames * frameBytes;
    if (bytes > kMaxRingBytes) return uint32_t(kMaxRingBytes / frameBytes * frameBytes);
    return uint32_t(bytes);
}

uint32_t SetupTap(SourceTap* tap, MixerSource* source)
{
    // The source's format as attach found it: no call on the source channel
    // is made here, under the mixer's lock (a nested mixer being attached
    // might be reading this mixer in another thread, waiting for that lock
    // while holding its own).
    ORVA_CHANNELINFO info{};
    info.freq = source->sourceRate;
    info.chans = source->chans;
    info.flags = source->hostFlags;
    const uint32_t previous = ORVA_GetDevice();
    ORVA_SetDevice(ORVA_ChannelGetDevice(source->mixer->handle));
    const uint32_t stream = ORVA_StreamCreate(info.freq, info.chans, info.flags, TapStreamProc, nullptr);
    const int32_t error = ORVA_ErrorGetCode();
    ORVA_SetDevice(previous);
    if (stream == 0) {
        gHost->svcSetError(error);
        return 0;
    }
    const MixerStream* mixer = source->mixer;
    const uint32_t size = TapRingBytes(gLib.tapLength.load(std::memory_order_relaxed), mixer->bufferMs,
                                       !(mixer->flags & HOST_FLAG_DECODING), info.freq, source->frameBytes);
    // The ring is never empty for a source with channels; buffer marks the
    // tap as present whatever.
    auto* buffer = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (buffer == nullptr) {
        ORVA_StreamFree(stream);
        tap->stream = 0;
        gHost->svcSetError(HOST_ERR_NO_MEMORY);
        return 0;
    }
    tap->buffer = buffer;
    tap->size = size;
    tap->stream = stream;
    tap->writePos = 0;
    tap->wrapped = 0;
    ORVA_ChannelSetAttribute(stream, HOST_ATTR_RATE, EnvelopeValue(source->freqEnvelope, 0) * source->freqAttr);
    return 1;
}

void FreeTap(SourceTap* tap)
{
    ORVA_StreamFree(tap->stream);
    std::free(tap->buffer);
    tap->buffer = nullptr;
    tap->stream = 0;
}

void TapWrite(SourceTap* tap, const void* data, uint32_t length)
{
    if (tap->size == 0) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length > tap->size) {
        bytes += length - tap->size;
        length = tap->size;
    }
    const uint32_t first = std::min(length, tap->size - tap->writePos);
    std::memcpy(tap->buffer + tap->writePos, bytes, first);
    std::memcpy(tap->buffer, bytes + first, length - first);
    tap->writePos += length;
    if (tap->writePos >= tap->size) {
        tap->wrapped = 1;
        tap->writePos -= tap->size;
    }
}

namespace {

// Where a read of the tap starts and ends, in ring bytes counted back from
// the newest byte: it starts `behind` bytes back and stops `tail` bytes
// short of the newest.
struct TapWindow {
    uint32_t behind;
    uint32_t tail;
};

// A decoding mixer without latency: all it has produced is heard, so a read
// of length bytes ends at the newest mixed byte (the resampler's look-ahead
// is read but not mixed yet). Otherwise the read starts at the frame being
// heard, found through the readBytes counts in the marks, and may run up to
// the newest byte read.
TapWindow TapWindowFor(const MixerSource* source, uint32_t length)
{
    const MixerStream* mixer = source->mixer;
    if ((mixer->flags & HOST_FLAG_DECODING) && mixer->latencyBytes == 0) {
        const uint64_t held = std::min<uint64_t>(uint64_t(source->frameBytes) * source->lookahead, kMaxRingBytes);
        return {uint32_t(std::min<uint64_t>(length + held, kMaxRingBytes)), uint32_t(held)};
    }
    if (source->marksNewest == nullptr) return {0, 0};
    const int64_t behind = static_cast<int64_t>(source->readBytes - ReadBytesNow(source));
    return {uint32_t(std::clamp<int64_t>(behind, 0, kMaxRingBytes)), 0};
}

uint32_t ValidBytes(const SourceTap* tap) { return tap->wrapped ? tap->size : tap->writePos; }

// The bytes a read of up to length bytes gets, and the ring offset it starts at.
uint32_t ServedBytes(const MixerSource* source, uint32_t length, uint32_t* start)
{
    const SourceTap* tap = &source->tap;
    const TapWindow window = TapWindowFor(source, length);
    const uint32_t n = std::min(ValidBytes(tap), window.behind);
    if (n <= window.tail) return 0;
    int64_t first = static_cast<int64_t>(tap->writePos) - n;
    if (first < 0) first += tap->size;
    *start = static_cast<uint32_t>(first);
    return std::min(n - window.tail, length);
}

}  // namespace

uint32_t TapAvailable(const MixerSource* source)
{
    uint32_t start;
    return ServedBytes(source, ValidBytes(&source->tap), &start);
}

uint32_t TapStreamProc(uint32_t stream, void* buffer, uint32_t length, void*)
{
    const MixerSource* source = tServing;
    if (source == nullptr || source->tap.stream != stream) return 0;
    uint32_t start = 0;
    const uint32_t count = ServedBytes(source, length, &start);
    if (count) RingRead(&source->tap, start, static_cast<uint8_t*>(buffer), count);
    return count;
}

namespace {

// Runs a host call on the source's tap stream with its procedure serving
// the source in this thread (and whatever it served before afterwards).
template <typename Call>
uint32_t WhileServing(const MixerSource* source, Call call)
{
    const MixerSource* previous = tServing;
    tServing = source;
    const uint32_t result = call(source->tap.stream);
    tServing = previous;
    return result;
}

}  // namespace

uint32_t TapReadData(const MixerSource* source, void* buffer, uint32_t length)
{
    return WhileServing(source, [&](uint32_t stream) { return ORVA_ChannelGetData(stream, buffer, length); });
}

uint32_t TapReadLevel(const MixerSource* source)
{
    return WhileServing(source, [](uint32_t stream) { return ORVA_ChannelGetLevel(stream); });
}

uint32_t TapReadLevelEx(const MixerSource* source, float* levels, float length, uint32_t flags)
{
    return WhileServing(source,
                        [&](uint32_t stream) { return ORVA_ChannelGetLevelEx(stream, levels, length, flags); });
}
