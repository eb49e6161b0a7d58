// The resampler: shared polyphase filter banks, the per-source filter set-up,
// the step from the source's rate to the mixer's, and the per-block protocol
// the source turn follows to read, filter and advance a source.
//
// Positions: P = readPos * 2^32 + readFraction and S = step * 2^32 +
// stepFraction, both in 2^-49 input frame. readPos's whole part counts input
// frames from the filter centre of the block's first history frame. The
// position advances by the exact ratio at every output frame; nothing
// corrects it between blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

// ---- Filter banks -------------------------------------------------------

// Filter length for a quality attribute (read = false: it could not be read).
uint32_t FilterTapsForQuality(bool read, float quality);
// Cutoff, normalised to the input's Nyquist frequency.
float FilterCutoff(uint32_t mixerRate, uint32_t sourceRate, uint32_t taps);
// Fills 128 rows of taps (coefficient, delta) pairs for the cutoff.
void ComputeFilterRows(float* rows, uint32_t taps, float cutoff);
// Every bank holds its rows a second time right after them (the lane rows,
// at rows + 128 * taps * 2), laid out for vector loads: per run of
// kLaneRun taps (all taps when fewer) the coefficients, then the deltas
// already multiplied by 1/1024, exactly the products the interpolation
// would round at every output frame.
constexpr uint32_t kLaneRun = 8;
void ComputeLaneRows(const float* rows, uint32_t taps, float* lanes);
// A bank of this length whose cutoff is close enough, its reference count
// raised; recomputes an unused bank or appends a new one when none fits.
// Returns its rows, or null when memory runs out. Takes the bank-list lock.
float* AcquireFilterBank(uint32_t taps, float cutoff);
// Lowers the reference count of the bank whose rows these are (nothing for
// null or unknown rows). Takes the bank-list lock.
void ReleaseFilterBank(float* rows);

// Chooses the source's filter length from its quality attribute and installs
// a matching bank, re-centring a history that holds data. False when memory
// runs out (the old bank stays). The caller holds the mixer's lock once the
// source is linked (FindSourceLocked); a source being attached is its
// caller's alone.
bool SetupResampler(MixerSource* source);
// Installs rows of `taps` taps on the source (locking as for SetupResampler).
void InstallFilterBank(MixerSource* source, float* rows, uint32_t taps);
// The host sync on a source channel's attribute changes.
void AttribChangeSync(uint32_t sync, uint32_t channel, uint32_t data, void* user);

// ---- Step ---------------------------------------------------------------

// Recomputes step and stepFraction (and stepRemainder, for information)
// from freqAttr, the frequency envelope and the mixer's rate; updates the
// tap stream's rate. Call with the mixer's lock held.
void UpdateStep(MixerStream* mixer, MixerSource* source);
// At the start of a source's turn: a source whose step is 0 (never
// computed) gets one, so that no block divides by it.
void EnsureStep(MixerStream* mixer, MixerSource* source);
// The turn's frequency attribute read: stores and recomputes when it
// differs bit for bit from freqAttr.
void ApplyFrequencyAttribute(MixerStream* mixer, MixerSource* source, float frequency);

inline bool InDirectMode(const MixerSource* source) { return source->step == 131072 && source->stepFraction == 0; }

// ---- Per-block protocol ---------------------------------------------------
//
// The source turn uses it so: EnsureStep before anything else, the
// frequency read through ApplyFrequencyAttribute, RestartResampler when
// SRCS_RESTART is set; then per block of B frames (B also at most
// PositionBlockBound) the scratch grown to BlockScratchFloats(source,
// BlockNeed(source, B)) and MixBlock (or ReadBlock, the kernel and
// AdvanceBlock). With the plan: endLoop ends the block loop (nothing
// happened); otherwise the block counts plan.mix ? plan.count : 0 frames
// (ramps, fades, envelopes and the output address advance by that, the
// count being final: an ended source's shortening is already in it);
// plan.ended means the source has ended in this cycle; plan.shortRead on a
// nested source makes this its last block.

// How a block reads its source. fetch reads up to `frames` frames to
// `address` as float frames and returns the frames delivered; stopped tells
// whether the source will deliver nothing more. The turn's reader also feeds
// the source's tap; kHostReader reads through the host alone.
struct SourceReader {
    uint32_t (*fetch)(void* context, MixerSource* source, float* address, uint32_t frames);
    bool (*stopped)(void* context, MixerSource* source);
    void* context;
};
extern const SourceReader kHostReader;
// Converts `bytes` fetched at address to float frames in place; returns the
// frames (0 for a result of 0 or less).
uint32_t ConvertFetched(MixerSource* source, float* address, int32_t bytes);

// The block bound that keeps readPos from overflowing.
uint32_t PositionBlockBound(const MixerSource* source);
// Whole input frames a block of `frames` output frames moves through.
uint32_t BlockNeed(const MixerSource* source, uint32_t frames);
// The most output frames (up to `frames`, at least 1) whose input moves
// through no more than `input` whole input frames at the current step.
uint32_t FramesWithinInput(const MixerSource* source, uint32_t frames, uint64_t input);
// Floats of scratch a block needing `need` frames uses.
size_t BlockScratchFloats(const MixerSource* source, uint32_t need);

// What a block read and what it may mix.
struct BlockPlan {
    uint32_t need;        // whole input frames the block moves through
    int64_t used;         // a: input frames the block may use (< 0: none)
    uint32_t count;       // output frames to produce
    const float* input;   // the kernel's first input frame
    bool direct;          // one input frame per output frame
    bool mix;             // the block produces its count frames (else steps after mixing are skipped)
    bool ended;           // the source's last frames are played out: it has ended in this cycle
    bool shortRead;       // the source delivered less than need
    bool endLoop;         // the block loop ends here, nothing mixed
};

// Copies the history to the scratch, reads the source, saves the history,
// drains a stopped source and plans the mix (count, and for an ended
// resampled source the one-frame shortening). `scratch` holds at least
// BlockScratchFloats(source, BlockNeed(source, frames)) floats.
BlockPlan ReadBlock(MixerSource* source, float* scratch, uint32_t frames, const SourceReader& reader);
// Advances the position past the block, after the kernel ran or in its place.
void AdvanceBlock(MixerSource* source, const BlockPlan& plan);
// ReadBlock, the kernel when there is output to add into (and the source is
// audible or ramping), and AdvanceBlock.
BlockPlan MixBlock(MixerSource* source, float* scratch, uint32_t frames, const SourceReader& reader, float* output,
                   uint32_t stride);

// Puts the source back to the start of its data: position 0 (with its
// extra fraction bits) and an empty look-ahead. Attach, repositioning and
// the end-of-cycle restart use it, then set SRCS_RESTART.
void RewindResampler(MixerSource* source);
// A restarted source's first turn: silent history (its first frame lands on
// the filter centre) and no accumulated drift.
void RestartResampler(MixerSource* source);
