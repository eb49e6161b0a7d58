// A source's data tap: a ring holding the newest data the mixer read from the
// source (in the source's own format) and an internal host stream serving it
// from the point being heard. Written by the mixing cycle and read through the
// stream, both with the mixer's lock held.
#pragma once

#include <cstdint>

struct MixerSource;
struct SourceTap;

// Creates the stream and the ring. 1 on success, 0 with the error code set
// (the host's, or HOST_ERR_NO_MEMORY); nothing is left behind on failure.
uint32_t SetupTap(SourceTap* tap, MixerSource* source);

// Frees the stream and the ring; the source has no tap afterwards.
void FreeTap(SourceTap* tap);

// Appends length bytes; only the newest ring-size bytes are kept.
void TapWrite(SourceTap* tap, const void* data, uint32_t length);

// The stream procedure of the tap's stream (user: the source).
uint32_t TapStreamProc(uint32_t stream, void* buffer, uint32_t length, void* user);
