// File decoding for file streams: libsndfile underneath, with exact
// (sample-accurate) seeking in every format.
#pragma once

#include <cstdint>

struct Decoder;

struct DecoderFormat {
    uint32_t rate;
    uint32_t chans;
    uint64_t frames;   // exact length in frames: what reading from the start to the end delivers
    uint32_t ctype;    // HOST_CHANTYPE_WAV, _AIFF, _FLAC, _OGG, _OPUS, _MP3 or _OTHER_FILE
    uint32_t origBits; // bits per sample of the file's data, 0 when not meaningful (lossy formats)
};

// Opens a file by name (memory false: file is a null-terminated path) or a
// file image in memory (memory true: file points at length bytes, which the
// caller keeps alive while the decoder lives). offset skips bytes at the
// start; length 0 with a name means "to the end of the file". Returns null
// with *error set to a HOST_ERR_ code on failure.
Decoder* DecoderOpen(const void* file, bool memory, uint64_t offset, uint64_t length, DecoderFormat* format,
                     int32_t* error);

// Reads up to frames frames, interleaved, as sampleBytes-wide samples: 4 =
// 32-bit float (full scale +-1.0), 2 = 16-bit signed, 1 = 8-bit unsigned.
// Returns the frames read; fewer than asked only at the end of the data.
uint64_t DecoderRead(Decoder* decoder, void* out, uint64_t frames, uint32_t sampleBytes);

// Moves to frame (0 .. frames). Exact in every format: the next read
// delivers exactly the samples a sequential decode has at that frame.
bool DecoderSeek(Decoder* decoder, uint64_t frame);

// True when the decoder lost its file (a reopen failed, memory being short):
// reads deliver nothing until a seek succeeds.
bool DecoderBroken(const Decoder* decoder);

// The frame the next read starts at.
uint64_t DecoderTell(const Decoder* decoder);

void DecoderClose(Decoder* decoder);

// A decoder is used by one thread at a time; different decoders are
// independent.
