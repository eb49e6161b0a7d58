// What the mixer's repositioning and release do to its sources. The source
// channels' code (mixer/source.h) owns these; this header and its .cpp stand
// in until it lands and are then deleted.
#pragma once

struct MixerStream;

// Mixer repositioned to its start (mixer's lock held by the host): finished
// sources leave, the others rearm their fade-in and start a fresh history
// and an empty tap.
void RestartSources(MixerStream* mixer);
// Mixer freed (after it left the registry): every source is detached.
void DetachAllSources(MixerStream* mixer);
