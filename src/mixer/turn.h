// One source's turn in the mixing cycle.
#pragma once

#include "mixer/cycle.h"

MixerSource* SourceTurn(MixCycle& cycle, MixerSource* source);
