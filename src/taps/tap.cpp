#include "taps/tap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "frame/frame.h"
#include "frame/records.h"
#include "timeline/envelope.h"
#include "timeline/history.h"

namespace {

// Ring bytes: CFG_TAP_LENGTH 1..5 counts host playback buffers, more counts
// milliseconds (at least one buffer for a playing mixer).
uint32_t TapBytes(const MixerStream* mixer, uint32_t rate, uint32_t frameBytes)
{
    const int32_t option = static_cast<int32_t>(gLib.tapLength.load(std::memory_order_relaxed));
    uint32_t ms;
    if (option <= 5) {
        ms = static_cast<uint32_t>(option) * mixer->bufferMs;
    } else {
        ms = static_cast<uint32_t>(option);
        if (!(mixer->flags & HOST_FLAG_DECODING) && static_cast<int32_t>(ms) < static_cast<int32_t>(mixer->bufferMs))
            ms = mixer->bufferMs;
    }
    return (rate * ms) / 1000 * frameBytes;
}

// Copies count bytes out of the ring from start, wrapping at its end.
void RingRead(const SourceTap* tap, uint32_t start, uint8_t* out, uint32_t count)
{
    const uint32_t first = std::min(count, tap->size - start);
    std::memcpy(out, tap->buffer + start, first);
    std::memcpy(out + first, tap->buffer, count - first);
}

}  // namespace

uint32_t SetupTap(SourceTap* tap, MixerSource* source)
{
    ORVA_CHANNELINFO info;
    if (!ORVA_ChannelGetInfo(source->handle, &info)) return 0;
    const uint32_t previous = ORVA_GetDevice();
    ORVA_SetDevice(ORVA_ChannelGetDevice(source->mixer->handle));
    const uint32_t stream = ORVA_StreamCreate(info.freq, info.chans, info.flags, TapStreamProc, source);
    const int32_t error = ORVA_ErrorGetCode();
    ORVA_SetDevice(previous);
    if (stream == 0) {
        gHost->svcSetError(error);
        return 0;
    }
    const uint32_t size = TapBytes(source->mixer, info.freq, source->frameBytes);
    // A ring of 0 bytes (a zero option or buffer) still gets a block, so that
    // buffer marks the tap as present.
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

uint32_t TapStreamProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* source = static_cast<MixerSource*>(user);
    const MixerStream* mixer = source->mixer;
    const SourceTap* tap = &source->tap;
    int32_t behind;
    if ((mixer->flags & HOST_FLAG_DECODING) && mixer->latencyBytes == 0) {
        behind = static_cast<int32_t>(length);
    } else {
        if (source->marksNewest == nullptr) return 0;
        behind = static_cast<int32_t>(static_cast<uint32_t>(source->marksNewest->srcPos) -
                                      static_cast<uint32_t>(SourcePositionNow(source)));
    }
    const int32_t avail = static_cast<int32_t>(tap->wrapped ? tap->size : tap->writePos);
    const int32_t n = std::min(avail, behind);
    if (n <= 0) return 0;
    const uint32_t count = std::min(static_cast<uint32_t>(n), length);
    int64_t start = static_cast<int64_t>(tap->writePos) - n;
    if (start < 0) start += tap->size;
    RingRead(tap, static_cast<uint32_t>(start), static_cast<uint8_t*>(buffer), count);
    return count;
}
