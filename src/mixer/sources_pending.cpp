// Stands in for the source channels' code until it lands (then deleted): no
// source can be attached before it, so there is nothing to walk.
#include "mixer/sources_pending.h"

void RestartSources(MixerStream*) {}
void DetachAllSources(MixerStream*) {}
