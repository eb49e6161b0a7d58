// Envelopes: values along a source's volume, pan and frequency envelopes,
// moving them on, and the three public functions that set, move and read them.
#pragma once

#include <cstdint>

#include "frame/records.h"

// The envelope's value `ahead` output frames after its position, never
// looking past its current node.
float EnvelopeValue(const Envelope& envelope, uint32_t ahead);
// Moves the envelope frames output frames on; returns the nodes reached. A
// node exactly frames ahead is reached; after the last node a repeating
// envelope starts again from position 0, any other stays there (as does a
// repeating one whose nodes all lie at 0: it would take no time to go round).
uint32_t EnvelopeAdvance(Envelope& envelope, uint64_t frames);
// True when the segment ending at the current node changes value.
bool EnvelopeSlopes(const Envelope& envelope);
// Output frames to the current node, saturated to 32 bits (current not null).
uint32_t FramesToNode(const Envelope& envelope);
// The index of the node passed last, for node events: the node before
// current, or the last node when the envelope ended or went round.
uint32_t LastPassedNode(const Envelope& envelope);
