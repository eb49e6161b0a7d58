// A source's data tap: a ring holding the newest data the mixer read from the
// source (in the source's own format) and an internal host stream serving it
// from the point being heard. Written by the mixing cycle and read through the
// stream, both with the mixer's lock held.
#pragma once

#include <cstdint>

struct MixerSource;
struct SourceTap;

// The ring's length in bytes for a CFG_TAP_LENGTH value: 1 to 5 count host
// playback buffers of bufferMs, anything else milliseconds (at least one
// buffer for a playing mixer); at least one frame, whole frames, and no more
// than the stream procedure can serve (2^31 - 1 bytes).
uint32_t TapRingBytes(uint32_t option, uint32_t bufferMs, bool playing, uint32_t rate, uint32_t frameBytes);

// Creates the stream and the ring. 1 on success, 0 with the error code set
// (the host's, or HOST_ERR_NO_MEMORY); nothing is left behind on failure.
uint32_t SetupTap(SourceTap* tap, MixerSource* source);

// Frees the stream and the ring; the source has no tap afterwards.
void FreeTap(SourceTap* tap);

// Appends length bytes; only the newest ring-size bytes are kept.
void TapWrite(SourceTap* tap, const void* data, uint32_t length);

// The bytes a read of the tap would get now: from the frame being heard to
// the newest byte read (a decoding mixer without latency: the ring less the
// resampler's look-ahead). Mixer's lock held.
uint32_t TapAvailable(const MixerSource* source);

// The stream procedure of every tap's stream (user: null). It serves the
// source whose tap one of the functions below is reading in this thread,
// and nothing otherwise.
uint32_t TapStreamProc(uint32_t stream, void* buffer, uint32_t length, void* user);

// The host's ORVA_ChannelGetData, ORVA_ChannelGetLevel and
// ORVA_ChannelGetLevelEx on the source's tap stream, which reads the tap
// from the frame being heard. Mixer's lock held; the results and error
// codes are the host's.
uint32_t TapReadData(const MixerSource* source, void* buffer, uint32_t length);
uint32_t TapReadLevel(const MixerSource* source);
uint32_t TapReadLevelEx(const MixerSource* source, float* levels, float length, uint32_t flags);
