// Source positions at the interface: the position being heard and the
// position some bytes before the newest produced byte.
// Every function finds the source with its mixer's lock held, so neither the
// source nor its marks change while it reads them.
#include "frame/frame.h"
#include "frame/records.h"
#include "frame/registry.h"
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
    LeaveSourceWithError(source, error);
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
