// One source's turn in the mixing cycle.
#include "mixer/turn.h"

// The turn proper (reading, resampling and mixing the source) arrives with
// the signal path; until then no source can be attached, so it is never
// called in a cycle.
MixerSource* SourceTurn(MixCycle&, MixerSource* source)
{
    return source->next;
}
