// Envelopes: values along a source's volume, pan and frequency envelopes.
#pragma once

#include <cstdint>

#include "mixer/records.h"

// The envelope's value `ahead` output frames after its position, never
// looking past its current node.
float EnvelopeValue(const Envelope& envelope, uint32_t ahead);
