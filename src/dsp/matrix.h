// Speaker routing and the channel matrix of a source.
//
// Plain routing (non-matrix sources) is chanOffset and monoToPair; matrix
// sources carry a sparse array of MatrixCells, one row per mixer channel,
// each row ended by a cell whose input is 0. Everything here runs with the
// mixer's lock held, or on a source not yet linked into its mixer.
#pragma once

#include <cstdint>

struct MixerSource;
struct MixerStream;

// The speaker pair number of a flags word, 0 = none.
inline uint32_t SpeakerPair(uint32_t flags) { return (flags >> 24) & 15u; }

// Destination channel count of a pair request: 1 with left/right, 2 for a
// plain pair, else the mixer's channel count.
uint32_t DestinationChannels(const MixerStream* mixer, uint32_t flags);

// Routes a mono or stereo non-matrix source onto the pair in flags (non-zero
// pair). False when the pair does not fit; then nothing is changed.
bool ApplySpeakerFlags(MixerSource* source, const MixerStream* mixer, uint32_t flags);

// Builds and installs the default matrix (identity or fold-down, moved to the
// pair in flags). False with HOST_ERR_SPEAKER_PAIR set when the pair does not
// fit (HOST_ERR_NO_MEMORY when the working copy cannot be had).
bool BuildDefaultMatrix(MixerStream* mixer, MixerSource* source, uint32_t flags);

// Rewrites the cells from a dense matrix (mixer channels rows of source
// channels floats), fading from the current levels when fadeSeconds gives at
// least one frame. fadeSeconds must be finite and not negative. False (cells
// untouched) only when a fade's copy of the current levels cannot be had.
bool SetMatrixCells(MixerStream* mixer, MixerSource* source, const float* dense, float fadeSeconds);

// Fills dense (mixer channels x source channels) with the levels now in force.
void ReadMatrixLevels(const MixerStream* mixer, const MixerSource* source, float* dense);

// The mixing turn's bookkeeping after frames output frames of a matrix fade:
// lowers matrixFadeLeft and ends the fade when it reaches 0.
void AdvanceMatrixFade(const MixerStream* mixer, MixerSource* source, uint32_t frames);

// End of a fade: levels become targets, cells with target 0 leave the rows.
void EndMatrixFade(const MixerStream* mixer, MixerSource* source);
