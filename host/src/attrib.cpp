// Attributes, lengths, positions and their conversions.
#include "decoder.h"
#include "host.h"

#include <cmath>

namespace {

// Both bounds are allowed values; a set outside them is refused, not clamped.
struct AttribRange {
    float min, max;
};

// False means the attribute is not one of the host's own: range stays unwritten, and callers turn
// to the add-on's hook instead.
bool HostAttribute(uint32_t attrib, AttribRange* range)
{
    switch (attrib) {
    case HOST_ATTR_RATE: *range = {100.0f, 1000000.0f}; return true;
    case HOST_ATTR_VOLUME: *range = {0.0f, 10.0f}; return true;
    case HOST_ATTR_PANNING: *range = {-1.0f, 1.0f}; return true;
    case HOST_ATTR_RESAMPLE_QUALITY: *range = {0.0f, 6.0f}; return true;
    default: return false;
    }
}

// Call only after HostAttribute has accepted attrib, since any other id would land on the quality
// field.
std::atomic<float>* AttributeField(Channel* ch, uint32_t attrib)
{
    switch (attrib) {
    case HOST_ATTR_RATE: return &ch->rate;
    case HOST_ATTR_VOLUME: return &ch->volume;
    case HOST_ATTR_PANNING: return &ch->pan;
    default: return &ch->quality;
    }
}

// Every successful set is announced, whether or not the value differs.
void AnnounceChange(Channel* ch, uint32_t attrib)
{
    // The syncs are collected under ch->m but fired after it is released: a callback may call back
    // into this channel, and the mutex is not recursive.
    FiringList fired;
    {
        std::lock_guard<std::mutex> lock(ch->m);
        CollectSyncsOfType(ch, HOST_SYNC_ATTR_CHANGED, attrib, ch->produced, false, fired);
    }
    FireAll(ch->handle, fired);
}

// With set 0 the hook fills *value, with 1 it takes it. The error code is cleared before the call,
// so whatever the hook sets is what the caller sees.
uint32_t AddonAttribute(Channel* ch, uint32_t attrib, float* value, uint32_t set)
{
    if (!ch->hooks || !ch->hooks->onAttribute) return Fail(HOST_ERR_BAD_TYPE, 0u);
    HookHold hold(ch);
    if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    SetError(HOST_ERR_OK);
    return ch->hooks->onAttribute(ch->user, attrib, value, set);
}

} // namespace

// Frames round down: with 4-byte frames, 10 bytes are 2 frames. An unknown unit sets the error and
// returns kFail64, which callers must check before they report success.
uint64_t ConvertPosition(Channel* ch, uint64_t bytes, uint32_t mode)
{
    switch (mode & HOST_POS_UNIT_MASK) {
    case HOST_POS_BYTES: return bytes;
    case HOST_POS_FRAMES: return bytes / ch->frameBytes;
    default: return Fail(HOST_ERR_BAD_PARAM, kFail64);
    }
}

// A position in a mode to bytes; false for a unit the host has not. A
// position beyond what 64 bits of bytes hold gives all bits set.
bool PositionToBytes(Channel* ch, uint64_t pos, uint32_t mode, uint64_t* bytes)
{
    switch (mode & HOST_POS_UNIT_MASK) {
    // Rounds down to a whole frame, so 10 bytes become 8 with 4-byte frames.
    case HOST_POS_BYTES: *bytes = pos - pos % ch->frameBytes; return true;
    // The limit is tested by division because the product itself could wrap. With 4-byte frames
    // the last position accepted is 2^62 - 1, giving 2^64 - 4 bytes, still distinct from kFail64.
    case HOST_POS_FRAMES: *bytes = pos > (kFail64 - 1) / ch->frameBytes ? kFail64 : pos * ch->frameBytes; return true;
    default: return false;
    }
}

namespace {

// The position of a channel in bytes: produced for a decoding channel,
// played for a playing one.
uint64_t CurrentBytes(Channel* ch)
{
    if (!IsDecoding(ch)) return PlayedPosition(ch);
    std::lock_guard<std::mutex> lock(ch->m);
    return ch->produced;
}

// Every repositioning restarts the channel's state; queued callbacks are
// for positions that will not be played now.
void Restart(Channel* ch, uint64_t produced, bool forward)
{
    {
        std::lock_guard<std::mutex> lock(ch->m);
        ch->produced = produced;
        ch->ended = false;
        ch->stalled = false;
        // A forward move keeps the queued calls, and below it leaves playback alone too.
        if (!forward) ch->queued.clear();
    }
    if (!IsDecoding(ch) && !forward) PlaybackRepositioned(ch);
}

uint32_t SetAddonPosition(Channel* ch, uint64_t pos, uint32_t mode)
{
    // An add-on with neither hook cannot be repositioned at all.
    const ChannelHooks* h = ch->hooks;
    if (!h->onCheckPosition && !h->onSetPosition) return Fail(HOST_ERR_NOT_FILE, 0u);
    HookHold hold(ch);
    if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    SetError(HOST_ERR_OK);
    // A refusal comes before anything has changed. The add-on's own error code is kept if it set
    // one; otherwise the position is reported as bad.
    if (h->onCheckPosition && !h->onCheckPosition(ch->user, pos, mode)) {
        if (GetError() == HOST_ERR_OK) SetError(HOST_ERR_BAD_POSITION);
        return 0;
    }
    bool forward = (mode & HOST_POS_FORWARD) != 0;
    // Queue and playback are reset before the hook runs. The second Restart passes true, so it
    // only records the new position and clears the flags, without dropping calls queued in
    // between.
    if (!forward) Restart(ch, 0, false);
    uint64_t now = h->onSetPosition ? h->onSetPosition(ch->user, pos, mode) : pos;
    Restart(ch, now, true);
    return Fail(HOST_ERR_OK, 1u);
}

uint32_t SetFilePosition(Channel* ch, uint64_t pos, uint32_t mode)
{
    uint64_t bytes;
    if (!PositionToBytes(ch, pos, mode, &bytes)) return Fail(HOST_ERR_BAD_PARAM, 0u);
    // The overflow mark must be caught here, before the division turns it into an ordinary frame
    // number.
    if (bytes == kFail64) return Fail(HOST_ERR_BAD_POSITION, 0u);
    uint64_t frame = bytes / ch->frameBytes;
    // A position equal to the length is allowed and means the end of the file.
    if (frame > ch->fileFrames) return Fail(HOST_ERR_BAD_POSITION, 0u);
    RegionHold hold(ch);
    if (!ch->decoder) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    // Seeking comes first, so a failure returns before produced, the flags and the queue are
    // touched.
    if (!SeekFile(ch, frame)) return Fail(HOST_ERR_BAD_POSITION, 0u);
    // A decoding channel counts produced in file bytes; a playing one starts again at 0 and keeps
    // the file offset as its data base. Seeking to byte 4000 gives produced 4000 in the first
    // case, and 0 with base 4000 in the second.
    Restart(ch, IsDecoding(ch) ? bytes : 0, false);
    if (!IsDecoding(ch)) PlaybackSetDataBase(ch, bytes);
    return Fail(HOST_ERR_OK, 1u);
}

} // namespace

// Stops at the first attribute the add-on refuses; values already written before it stay, and the
// add-on's error code stands. A count of 0 succeeds.
uint32_t GetAttributesOf(Channel* ch, const uint32_t* attribs, float* values, uint32_t count)
{
    if (!attribs || !values) return Fail(HOST_ERR_BAD_PARAM, 0u);
    for (uint32_t i = 0; i < count; ++i) {
        AttribRange range;
        if (!HostAttribute(attribs[i], &range)) {
            if (!AddonAttribute(ch, attribs[i], &values[i], 0)) return 0;
        } else {
            values[i] = AttributeField(ch, attribs[i])->load();
        }
    }
    return Fail(HOST_ERR_OK, 1u);
}

uint32_t ServiceGetAttributes(uint32_t handle, const uint32_t* attribs, float* values, uint32_t count)
{
    if (!attribs || !values) return Fail(HOST_ERR_BAD_PARAM, 0u);
    ChannelRef ch(handle);
    if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
    return GetAttributesOf(ch.get(), attribs, values, count);
}

extern "C" {

ORVA_API uint32_t ORVA_ChannelGetAttribute(uint32_t handle, uint32_t attrib, float* value)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!value) return Fail(HOST_ERR_BAD_PARAM, 0u);
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        AttribRange range;
        if (!HostAttribute(attrib, &range)) return AddonAttribute(ch.get(), attrib, value, 0);
        *value = AttributeField(ch.get(), attrib)->load();
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint32_t ORVA_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        AttribRange range;
        if (!HostAttribute(attrib, &range)) {
            // The hook takes a pointer for reading and setting alike, hence a local to point at.
            float v = value;
            if (!AddonAttribute(ch.get(), attrib, &v, 1)) return 0;
        } else {
            // NaN needs its own test because both comparisons are false for it.
            if (std::isnan(value) || value < range.min || value > range.max) return Fail(HOST_ERR_BAD_PARAM, 0u);
            // This lock must end with the block, as AnnounceChange takes the same mutex.
            std::lock_guard<std::mutex> lock(ch->m);
            AttributeField(ch.get(), attrib)->store(value);
        }
        AnnounceChange(ch.get(), attrib);
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API uint64_t ORVA_ChannelGetLength(uint32_t handle, uint32_t mode)
{
    return NoThrow(kFail64, [&]() -> uint64_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
        // The add-on's answer goes back as it is, with the error code it left; the file length is
        // used only without this hook.
        if (ch->hooks && ch->hooks->onGetLength) {
            HookHold hold(ch.get());
            if (!hold.Alive()) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
            SetError(HOST_ERR_OK);
            return ch->hooks->onGetLength(ch->user, mode);
        }
        if (!ch->isFile) return Fail(HOST_ERR_NOT_FILE, kFail64);
        uint64_t r = ConvertPosition(ch.get(), ch->fileFrames * ch->frameBytes, mode);
        // On failure the code set by ConvertPosition must not be overwritten with success.
        return r == kFail64 ? r : Fail(HOST_ERR_OK, r);
    });
}

ORVA_API uint64_t ORVA_ChannelGetPosition(uint32_t handle, uint32_t mode)
{
    return NoThrow(kFail64, [&]() -> uint64_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
        if (ch->hooks && ch->hooks->onGetPosition) {
            // The host's byte position is taken before the holds and handed to the hook, which
            // answers in the unit that mode asks for.
            uint64_t raw = IsDecoding(ch.get()) ? CurrentBytes(ch.get()) : PlayedRaw(ch.get());
            HookHold hold0(ch.get());
            RegionHold hold1(ch.get(), 1);
            if (!hold0.Alive()) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
            SetError(HOST_ERR_OK);
            return ch->hooks->onGetPosition(ch->user, raw, mode);
        }
        uint64_t r = ConvertPosition(ch.get(), CurrentBytes(ch.get()), mode);
        return r == kFail64 ? r : Fail(HOST_ERR_OK, r);
    });
}

ORVA_API uint32_t ORVA_ChannelSetPosition(uint32_t handle, uint64_t pos, uint32_t mode)
{
    return NoThrow(0u, [&]() -> uint32_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, 0u);
        // Hooks take precedence, even over isFile.
        if (ch->hooks) return SetAddonPosition(ch.get(), pos, mode);
        if (!ch->isFile) return Fail(HOST_ERR_NOT_FILE, 0u);
        return SetFilePosition(ch.get(), pos, mode);
    });
}

ORVA_API uint64_t ORVA_ChannelSeconds2Bytes(uint32_t handle, double seconds)
{
    return NoThrow(kFail64, [&]() -> uint64_t {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, kFail64);
        // Written as a negation so that NaN is refused along with negative values.
        if (!(seconds >= 0.0) || seconds > 1e9) return Fail(HOST_ERR_BAD_PARAM, kFail64);
        // Truncating to frames before multiplying keeps the result on a frame boundary: 0.5 s at
        // 44100 Hz is 22050 frames, or 88200 bytes with 4-byte frames.
        auto frames = uint64_t(seconds * double(ch->freq));
        return Fail(HOST_ERR_OK, frames * ch->frameBytes);
    });
}

ORVA_API double ORVA_ChannelBytes2Seconds(uint32_t handle, uint64_t bytes)
{
    return NoThrow(-1.0, [&]() -> double {
        ChannelRef ch(handle);
        if (!ch) return Fail(HOST_ERR_BAD_HANDLE, -1.0);
        // Nothing is rounded to frames here, so a partial frame counts as a fraction of its time.
        return Fail(HOST_ERR_OK, double(bytes) / (double(ch->frameBytes) * double(ch->freq)));
    });
}

} // extern "C"
