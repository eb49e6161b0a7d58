#include "mixer/source.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "dsp/gains.h"
#include "dsp/kernels.h"
#include "dsp/matrix.h"
#include "dsp/resampler.h"
#include "frame/frame.h"
#include "frame/registry.h"
#include "mixer/mixer.h"
#include "timeline/events.h"
#include "frame/records.h"
#include "taps/tap.h"
#include "timeline/history.h"
#include "timeline/syncs.h"

namespace {

constexpr uint32_t kAttachFlags = 0x3FC76000u;
constexpr uint32_t kChangeableFlags = 0x3F866000u;
constexpr uint32_t kSpeakerGroup = 0x3F000000u;
constexpr uint32_t kHistoryFrames = 256;  // room for the longest filter

void SetError(int32_t code) { gHost->svcSetError(code); }



// True when the channel is the mixer, or reads it: a mixer whose sources at
// any depth include it, or a split stream of such a channel. Attaching it
// would make the mixer read itself without end. Registry lock held; the
// attachments hold no loop, so the walk ends.
bool Reaches(uint32_t channel, uint32_t mixer)
{
    if (channel == mixer) return true;
    const MixerStream* fed = LookUpMixerLocked(channel);
    if (fed == nullptr) {
        const uint32_t splitSource = ORVA_Split_StreamGetSource(channel);
        return splitSource != 0 && Reaches(splitSource, mixer);
    }
    for (const MixerSource* s = fed->sources; s != nullptr; s = s->next)
        if (Reaches(s->handle, mixer)) return true;
    return false;
}

void Unlink(MixerSource* source)
{
    if (source->next != nullptr) source->next->prev = source->prev;
    if (source->prev != nullptr)
        source->prev->next = source->next;
    else
        source->mixer->sources = source->next;
    source->next = nullptr;
    source->prev = nullptr;
}

void Append(MixerSource* source)
{
    MixerStream* mixer = source->mixer;
    MixerSource* last = mixer->sources;
    while (last != nullptr && last->next != nullptr) last = last->next;
    source->prev = last;
    source->next = nullptr;
    if (last != nullptr)
        last->next = source;
    else
        mixer->sources = source;
}

// Forgets where the source has been: its marks and what its tap holds.
void ForgetPast(MixerSource* source)
{
    FreeMarks(source);
    source->tap.writePos = 0;
    source->tap.wrapped = 0;
}

// Releases what a source owns apart from its list links and its record.
void ReleaseOwned(MixerSource* source)
{
    if (source->freeSync != 0) gHost->svcRemoveSync(source->handle, source->freeSync);
    if (source->attribSync != 0) gHost->svcRemoveSync(source->handle, source->attribSync);
    FreeAllSyncs(source);
    ForgetPast(source);
    if (source->tap.buffer != nullptr) FreeTap(&source->tap);
    std::free(source->volEnvelope.nodes);
    std::free(source->panEnvelope.nodes);
    std::free(source->freqEnvelope.nodes);
    ReleaseFilterBank(source->filterTable);
    gHost->svcUnpinChannel(source->hostPin);
    source->hostPin = nullptr;
}

// Undoes a refused attach: the source was never linked.
uint32_t RefuseAttach(MixerSource* source, int32_t error)
{
    ReleaseOwned(source);
    std::free(source);
    SetError(error);
    return 0;
}

// The record with its inline storage laid out. Null when memory is short.
MixerSource* AllocSource(uint32_t chans, uint32_t mixerChans, bool matrix)
{
    const size_t gains = matrix ? 1 : std::max<size_t>(2, chans);
    const size_t cells = matrix ? size_t(chans + 1) * mixerChans : 0;
    const size_t size = sizeof(MixerSource) + 3 * gains * sizeof(float) + cells * sizeof(MatrixCell) +
                        size_t(kHistoryFrames) * chans * sizeof(float);
    auto* source = static_cast<MixerSource*>(AllocZeroed(size));
    if (source == nullptr) return nullptr;
    auto* gainBlock = reinterpret_cast<float*>(source + 1);
    source->gains = gainBlock;
    source->gainSteps = gainBlock + gains;
    if (matrix) {
        source->matrix = reinterpret_cast<MatrixCell*>(gainBlock + 3 * gains);
        source->filterHistory = reinterpret_cast<float*>(source->matrix + cells);
    } else {
        source->filterHistory = gainBlock + 3 * gains;
    }
    return source;
}

// Matrix decision: SRCF_FOLD_DOWN turns into matrix mixing when the source is
// wider than a destination of one or two channels, else it is dropped.
uint32_t DecideFoldDown(const MixerStream* mixer, uint32_t chans, uint32_t f)
{
    if (!(f & SRCF_FOLD_DOWN)) return f;
    const uint32_t dest = DestinationChannels(mixer, f);
    if (chans > dest && dest <= 2) return f | SRCF_MATRIX;
    return f & ~uint32_t(SRCF_FOLD_DOWN);
}

// Routing of a new source; the error to refuse it with, or HOST_ERR_OK.
int32_t RouteNewSource(MixerStream* mixer, MixerSource* source, uint32_t f)
{
    if (source->matrix != nullptr) {
        if (!BuildDefaultMatrix(mixer, source, f)) return ORVA_ErrorGetCode();
        source->flags &= ~kSpeakerGroup;
        return HOST_ERR_OK;
    }
    source->monoToPair = (source->chans == 1 && mixer->chans > 1) ? 1 : 0;
    if (source->chans <= 2 && SpeakerPair(f) != 0 && !ApplySpeakerFlags(source, mixer, f))
        return HOST_ERR_SPEAKER_PAIR;
    return HOST_ERR_OK;
}

// Sets the channel's release and attribute syncs, the library's own (the
// application cannot remove them); false (host error standing) when the
// host refuses either, with neither left on the channel.
bool SetChannelSyncs(MixerSource* source)
{
    // Both procedures find the source by its channel: no user value.
    source->freeSync = ORVA_ChannelSetSync(source->handle, HOST_SYNC_FREED | HOST_SYNC_ADDON, 0, ChannelFreeSync, nullptr);
    if (source->freeSync == 0) return false;
    source->attribSync = ORVA_ChannelSetSync(source->handle, HOST_SYNC_IMMEDIATE | HOST_SYNC_ATTR_CHANGED | HOST_SYNC_ADDON,
                                             0, AttribChangeSync, nullptr);
    return source->attribSync != 0;
}

// Speaker routing part of a flags change; false with the error set.
bool ChangeRouting(MixerSource* source, uint32_t& n)
{
    MixerStream* mixer = source->mixer;
    const uint32_t pair = SpeakerPair(n);
    if (source->matrix != nullptr) {
        if (pair != 0 && !BuildDefaultMatrix(mixer, source, n | (source->flags & SRCF_FOLD_DOWN))) return false;
        n &= ~kSpeakerGroup;
        return true;
    }
    if (pair == 0) {
        source->chanOffset = 0;
        source->monoToPair = 0;
        return true;
    }
    if (source->chans > 2 || !ApplySpeakerFlags(source, mixer, n)) {
        SetError(HOST_ERR_SPEAKER_PAIR);
        return false;
    }
    return true;
}

}  // namespace



namespace {

// A detached source's channel goes once the thread holds no lock; the
// record, reachable from nowhere any more, goes with it.
void FreeDetachedChannel(void* user)
{
    auto* source = static_cast<MixerSource*>(user);
    if (!ORVA_StreamFree(source->handle)) ORVA_MusicFree(source->handle);
    std::free(source);
}

}  // namespace

MixerSource* DetachSource(MixerSource* source, bool releaseLock)
{
    MixerStream* mixer = source->mixer;
    EnterRegistry();
    MixerSource* next = source->next;
    Unlink(source);
    gLib.detachCounter++;
    // Done while the mixer surely exists: once its lock is left, another
    // thread may free it.
    if (source->syncs != nullptr) DropSourceEvents(mixer, source->handle);
    LeaveRegistry();
    if (releaseLock) LeaveStreamLock(mixer->lock);
    ReleaseOwned(source);
    if (source->flags & SRCF_FREE_ON_EXIT)
        RunWhenUnlocked(&source->release, FreeDetachedChannel, source);
    else
        std::free(source);
    return next;
}

void MakeLeadSource(MixerSource* source)
{
    MixerStream* mixer = source->mixer;
    if (mixer->sources != source) {
        EnterRegistry();
        Unlink(source);
        source->next = mixer->sources;
        if (mixer->sources != nullptr) mixer->sources->prev = source;
        mixer->sources = source;
        LeaveRegistry();
    }
    for (MixerSource* s = mixer->sources; s != nullptr; s = s->next) s->flags &= ~uint32_t(SRCF_LEAD);
    source->flags |= SRCF_LEAD;
}

void ResumeIfStalled(MixerStream* mixer)
{
    if ((mixer->flags & MIXF_REFILL) && ORVA_ChannelIsActive(mixer->handle) == HOST_STATE_STALLED)
        ORVA_ChannelUpdate(mixer->handle, 0);
}

void ChannelFreeSync(uint32_t, uint32_t channel, uint32_t, void*)
{
    ORVA_Mixer_ChannelRemove(channel);
}

void DetachPendingSources(MixerStream* mixer)
{
    // Detaching may free channels whose release marks more sources.
    bool found = true;
    while (found) {
        found = false;
        for (MixerSource* source = mixer->sources; source != nullptr;) {
            if (source->state & SRCS_REMOVE_PENDING) {
                found = true;
                source = DetachSource(source, false);
            } else {
                source = source->next;
            }
        }
    }
}

void RestartSources(MixerStream* mixer)
{
    ++mixer->walking;
    for (MixerSource* source = mixer->sources; source != nullptr;) {
        MixerSource* next = source->next;
        const bool stopped = ORVA_ChannelIsActive(source->handle) == HOST_STATE_STOPPED;
        if ((source->state & SRCS_LENGTH_DONE) || (stopped && (source->flags & SRCF_FREE_ON_EXIT))) {
            DetachSource(source, false);
        } else {
            if (!(source->flags & SRCF_NO_FADE_IN) && std::bit_cast<uint32_t>(source->volume) != 0)
                ResetGains(source);
            ForgetPast(source);
            RecordMark(source, 0);
        }
        source = next;
    }
    DetachPendingSources(mixer);
    --mixer->walking;
}

void DetachAllSources(MixerStream* mixer)
{
    while (mixer->sources != nullptr) DetachSource(mixer->sources, false);
}

namespace {

uint32_t AttachToMixer(MixerStream* mixer, uint32_t channel, uint32_t flags, uint64_t start, uint64_t length);

}  // namespace

// The mixer is held for the whole attach: another thread may free it at any
// moment, and the record must stay readable until the source is linked (or
// refused because the mixer has gone).
extern "C" ORVAMIX_API uint32_t ORVA_Mixer_StreamAddChannelEx(uint32_t mixerHandle, uint32_t channel, uint32_t flags,
                                                              uint64_t start, uint64_t length)
{
    if (channel == mixerHandle) return SetError(HOST_ERR_BAD_HANDLE), 0;
    MixerStream* mixer = HoldMixer(mixerHandle);
    if (mixer == nullptr) return SetError(HOST_ERR_BAD_HANDLE), 0;
    const uint32_t result = AttachToMixer(mixer, channel, flags, start, length);
    const int32_t error = ORVA_ErrorGetCode();
    ReleaseMixer(mixer);
    SetError(error);
    return result;
}

namespace {

uint32_t AttachToMixer(MixerStream* mixer, uint32_t channel, uint32_t flags, uint64_t start, uint64_t length)
{
    const uint32_t mixerHandle = mixer->handle;
    ORVA_CHANNELINFO info;
    if (!ORVA_ChannelGetInfo(channel, &info)) return SetError(HOST_ERR_BAD_HANDLE), 0;
    if (!(info.flags & HOST_FLAG_DECODING)) return SetError(HOST_ERR_NOT_DECODING), 0;
    // A channel without channels has no frames to mix or to count positions by.
    if (info.chans == 0) return SetError(HOST_ERR_BAD_FORMAT), 0;
    if (FindSource(channel) != nullptr) return SetError(HOST_ERR_IN_USE), 0;
    const uint32_t f = DecideFoldDown(mixer, info.chans, flags & kAttachFlags);
    const bool matrix = (f & SRCF_MATRIX) != 0;
    if (matrix && info.chans > 32) return SetError(HOST_ERR_BAD_FORMAT), 0;
    MixerSource* source = AllocSource(info.chans, mixer->chans, matrix);
    if (source == nullptr) return SetError(HOST_ERR_NO_MEMORY), 0;

    source->mixer = mixer;
    source->handle = channel;
    source->hostPin = gHost->svcPinChannel(channel);  // null: queries by handle
    source->chans = info.chans;
    source->frameBytes = info.chans * ((info.flags & HOST_FLAG_FLOAT) ? 4 : (info.flags & HOST_FLAG_8BIT) ? 1 : 2);
    source->state = SRCS_RESTART;
    source->hostFlags = info.flags;
    source->flags = f;
    source->sourceRate = info.freq;
    if (!SetupResampler(source)) return RefuseAttach(source, HOST_ERR_NO_MEMORY);
    if (info.ctype == HOST_CHANTYPE_MIXER || info.ctype == HOST_CHANTYPE_SPLIT) source->state |= SRCS_NESTED;
    if (int32_t error = RouteNewSource(mixer, source, f); error != HOST_ERR_OK) return RefuseAttach(source, error);
    if (f & SRCF_TAP) {
        // The ring's length depends on the mixer's flags, which change under its lock.
        if (!EnterMixerIfRegistered(mixer)) return RefuseAttach(source, HOST_ERR_BAD_HANDLE);
        const bool tapped = SetupTap(&source->tap, source);
        LeaveStreamLock(mixer->lock);
        if (!tapped) return RefuseAttach(source, ORVA_ErrorGetCode());
    }
    source->freqEnvelope.startValue = 1.0f;
    source->volEnvelope.startValue = 1.0f;
    const KernelPair kernels = KernelsForLayout(source);
    source->directKernel = kernels.direct;
    source->resampleKernel = kernels.resample;
    const uint64_t frameBytes = uint64_t(mixer->chans) * mixer->bytesPerSample;
    source->delay = start / frameBytes;
    source->lengthLeft = length / frameBytes + (length % frameBytes ? 1 : 0);

    if (!EnterMixerIfRegistered(mixer)) return RefuseAttach(source, HOST_ERR_BAD_HANDLE);
    EnterRegistry();
    // Another thread may have attached the channel since the test above.
    int32_t refusal = HOST_ERR_OK;
    if (LookUpSourceLocked(channel) != nullptr)
        refusal = HOST_ERR_IN_USE;
    else if (Reaches(channel, mixerHandle))
        refusal = HOST_ERR_BAD_HANDLE;
    else
        Append(source);
    LeaveRegistry();
    if (refusal != HOST_ERR_OK) {
        LeaveStreamLock(mixer->lock);
        return RefuseAttach(source, refusal);
    }
    // The syncs go on once the source can be found, so that a release of the
    // channel from now on finds it; the host refuses them on a channel whose
    // release has already begun, and the attach is then undone.
    if (!SetChannelSyncs(source)) {
        int32_t error = ORVA_ErrorGetCode();
        if (error == HOST_ERR_OK) error = HOST_ERR_OTHER;
        source->flags &= ~uint32_t(SRCF_FREE_ON_EXIT);  // the channel stays the application's
        DetachSource(source, true);
        SetError(error);
        return 0;
    }
    if (f & SRCF_LEAD) MakeLeadSource(source);
    RecordMark(source, 0);
    ResumeIfStalled(mixer);
    LeaveStreamLock(mixer->lock);
    SetError(HOST_ERR_OK);
    return 1;
}

}  // namespace

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_StreamAddChannel(uint32_t mixer, uint32_t channel, uint32_t flags)
{
    return ORVA_Mixer_StreamAddChannelEx(mixer, channel, flags, 0, 0);
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask)
{
    MixerSource* source = FindSourceLocked(handle);
    if (source == nullptr) return SetError(HOST_ERR_BAD_HANDLE), 0xFFFFFFFFu;
    MixerStream* mixer = source->mixer;
    uint32_t m = mask & kChangeableFlags;
    if (m & kSpeakerGroup) m |= kSpeakerGroup;
    uint32_t n = m & flags;
    if ((n & SRCF_TAP) && source->tap.buffer == nullptr && !SetupTap(&source->tap, source)) {
        LeaveStreamLock(mixer->lock);
        return SetError(HOST_ERR_OTHER), 0xFFFFFFFFu;
    }
    if ((m & SRCF_TAP) && !(n & SRCF_TAP) && source->tap.buffer != nullptr) FreeTap(&source->tap);
    if ((m & kSpeakerGroup) && !ChangeRouting(source, n)) {
        LeaveStreamLock(mixer->lock);
        return 0xFFFFFFFFu;
    }
    source->flags = (source->flags & ~m) | n;
    if (n & SRCF_LEAD) MakeLeadSource(source);
    if ((m & SRCF_PAUSED) && !(n & SRCF_PAUSED)) ResumeIfStalled(mixer);
    const uint32_t result = source->flags;
    LeaveStreamLock(mixer->lock);
    SetError(HOST_ERR_OK);
    return result;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelRemove(uint32_t handle)
{
    MixerSource* source = FindSourceLocked(handle);
    if (source == nullptr) return SetError(HOST_ERR_BAD_HANDLE), 0;
    if ((source->state & SRCS_IN_CYCLE) || source->mixer->walking) {
        source->state |= SRCS_REMOVE_PENDING;
        LeaveStreamLock(source->mixer->lock);
    } else {
        DetachSource(source, true);
    }
    SetError(HOST_ERR_OK);
    return 1;
}

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetMixer(uint32_t handle)
{
    EnterRegistry();
    MixerSource* source = LookUpSourceLocked(handle);
    const uint32_t mixer = source ? source->mixer->handle : 0;
    LeaveRegistry();
    if (mixer == 0) return SetError(HOST_ERR_BAD_HANDLE), 0;
    SetError(HOST_ERR_OK);
    return mixer;
}
