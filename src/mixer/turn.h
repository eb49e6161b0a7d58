// One source's turn in the mixing cycle.
#pragma once

#include "mixer/cycle.h"

MixerSource* SourceTurn(MixCycle& cycle, MixerSource* source);

// True while a source may still deliver in a cycle: it has not finished
// (played its length, or stopped with its look-ahead used up) and is not
// paused.
bool MayStillPlay(const MixerSource* source);

// Grows the cycle's scratch to what the blocks of every source's turn will
// need (judged from each source's rate now), so that no turn runs short of
// it half way through the cycle. False when memory is short.
bool ReserveTurnScratch(MixCycle& cycle);
