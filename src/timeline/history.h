// A source's position history: marks pairing a byte position of the mixer's
// output with the byte position of the source being mixed there, newest
// first. Written and read with the mixer's lock held.
#pragma once

#include <cstdint>

struct MixerSource;
struct MixerStream;

// Adds a mark frames output frames into the buffer being produced (at the
// mixer's produced position outside a cycle), pairing it with the source's
// position and its readBytes count, both less what the resampler still
// holds. Nothing without a history; a mark is skipped when no memory is left
// for it.
void RecordMark(MixerSource* source, uint32_t frames);
// The same with the source byte position given; the readBytes count is
// still taken less the look-ahead the source holds now.
void RecordMarkAt(MixerSource* source, uint32_t frames, uint64_t srcPos);

// Frees every mark; the history is empty afterwards.
void FreeMarks(MixerSource* source);

// The output position being heard now, in bytes of mixer output.
uint64_t MixerOutputPosition(const MixerStream* mixer);

// The source byte position at output position outPos, rounded down to a whole
// source frame; all bits set when exact and the history does not reach back.
uint64_t OutputToSourcePosition(const MixerSource* source, uint64_t outPos, bool exact);

// OutputToSourcePosition at the position being heard, not exact.
uint64_t SourcePositionNow(const MixerSource* source);

// The source's readBytes count (less its look-ahead) at the position being
// heard, mapped like SourcePositionNow: how many of the bytes ever read from
// the source lie before the frame being heard. Unlike source positions, the
// count never jumps, so it finds the heard frame in the tap across jumps.
uint64_t ReadBytesNow(const MixerSource* source);
