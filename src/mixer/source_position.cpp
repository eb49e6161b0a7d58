// Repositioning a source: the host moves the channel, and the source's
// resampler, gains and history start over from the new position.
#include <bit>

#include "dsp/gains.h"
#include "dsp/resampler.h"
#include "frame/frame.h"
#include "frame/registry.h"
#include "timeline/history.h"

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetPosition(uint32_t handle, uint64_t pos, uint32_t mode)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) {
        gHost->svcSetError(HOST_ERR_BAD_HANDLE);
        return 0;
    }
    MPCriticalRegionID* lock = source->mixer->lock;
    if (!ORVA_ChannelSetPosition(handle, pos, mode & ~HOST_POS_NO_FADE_IN)) {
        LeaveStreamLock(lock);
        return 0;
    }
    const bool noRamp = (mode & HOST_POS_NO_FADE_IN) || (source->flags & SRCF_NO_FADE_IN);
    if (!noRamp && std::bit_cast<uint32_t>(source->volume) != 0) ResetGains(source);
    if (source->state & SRCS_IN_CYCLE) {
        // Called back during the source's own read: the turn finishes the
        // block it is in and goes on from the new position.
        source->state |= SRCS_REPOSITIONED;
    } else {
        RewindResampler(source);
        source->state |= SRCS_RESTART;
        RecordMark(source, 0);
    }
    LeaveStreamLock(lock);
    gHost->svcSetError(HOST_ERR_OK);
    return 1;
}
