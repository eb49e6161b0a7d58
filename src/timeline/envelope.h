// Envelopes: values along a source's volume, pan and frequency envelopes.
#pragma once

#include <cstdint>

#include "frame/records.h"

// The envelope's value `ahead` output frames after its position, never
// looking past its current node.
float EnvelopeValue(const Envelope& envelope, uint32_t ahead);
// Moves the envelope frames output frames on; returns the nodes reached. A
// node exactly frames ahead is reached; after the last node a repeating
// envelope starts again from position 0, any other stays there.
uint32_t EnvelopeAdvance(Envelope& envelope, uint64_t frames);
