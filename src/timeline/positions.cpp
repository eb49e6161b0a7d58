// Source positions at the interface: the position being heard, the position
// some bytes before the newest produced byte, and repositioning a source.
// Every function finds the source with its mixer's lock held, so neither the
// source nor its marks change while it reads them.
#include <bit>

#include "dsp/gains.h"
#include "dsp/resampler.h"
#include "frame/frame.h"
#include "mixer/source.h"
#include "timeline/history.h"

namespace {

constexpr uint64_t kFailed = UINT64_MAX;

// The source's produced position less what its resampler still holds.
uint64_t SourceReadPosition(const MixerSource* source)
{
    return gHost->svcGetRawPosition(source->handle, 0) - uint64_t(source->frameBytes * source->lookahead);
}

// Converts a source byte position in the host mode, leaves the lock and reports.
uint64_t ConvertAndLeave(MixerSource* source, uint64_t bytes, uint32_t mode)
{
    uint64_t converted = gHost->svcConvertPosition(source->handle, bytes, mode);
    LeaveStreamLock(source->mixer->lock);
    if (converted != kFailed) gHost->svcSetError(HOST_ERR_OK);
    return converted;
}

uint64_t FailAndLeave(MixerSource* source, int32_t error)
{
    LeaveStreamLock(source->mixer->lock);
    gHost->svcSetError(error);
    return kFailed;
}

}  // namespace

extern "C" ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetPosition(uint32_t handle, uint32_t mode)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) {
        gHost->svcSetError(HOST_ERR_BAD_HANDLE);
        return kFailed;
    }
    const MixerStream* mixer = source->mixer;
    // A decoding mixer whose data is heard as soon as it is produced needs no history.
    bool immediate = (mixer->flags & HOST_FLAG_DECODING) && mixer->latencyBytes == 0;
    uint64_t bytes = immediate ? SourceReadPosition(source) : SourcePositionNow(source);
    return ConvertAndLeave(source, bytes, mode);
}

extern "C" ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetPositionEx(uint32_t handle, uint32_t mode, uint32_t delay)
{
    MixerSource* source = FindSourceLocked(handle);
    if (!source) {
        gHost->svcSetError(HOST_ERR_BAD_HANDLE);
        return kFailed;
    }
    const MixerStream* mixer = source->mixer;
    if (mixer->historyBytes == 0) return FailAndLeave(source, HOST_ERR_UNAVAILABLE);
    uint64_t produced = gHost->svcGetRawPosition(mixer->handle, 0);
    if (delay > produced) return FailAndLeave(source, HOST_ERR_BAD_PARAM);
    uint64_t bytes = OutputToSourcePosition(source, produced - delay, true);
    if (static_cast<int64_t>(bytes) < 0) return FailAndLeave(source, HOST_ERR_UNAVAILABLE);
    return ConvertAndLeave(source, bytes, mode);
}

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
    RewindResampler(source);
    source->state |= SRCS_RESTART;
    if (!noRamp && std::bit_cast<uint32_t>(source->volume) != 0) ResetGains(source);
    RecordMark(source, 0);
    LeaveStreamLock(lock);
    gHost->svcSetError(HOST_ERR_OK);
    return 1;
}
