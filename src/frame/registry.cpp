// Look-ups of mixers and sources by their channel handles, through the
// mixer registry and every registered mixer's source list.
#include "frame/registry.h"

#include <cstdlib>

#include "frame/frame.h"
#include "frame/records.h"

MixerSource* LookUpSourceLocked(uint32_t handle)
{
    if (handle == 0) return nullptr;
    for (uint32_t i = 0; i < gLib.mixerCount; i++) {
        MixerStream* mixer = gLib.mixers[i];
        if (mixer == nullptr) continue;
        for (MixerSource* s = mixer->sources; s != nullptr; s = s->next)
            if (s->handle == handle) return s;
    }
    return nullptr;
}


MixerStream* LookUpMixerLocked(uint32_t handle)
{
    for (uint32_t i = 0; i < gLib.mixerCount; i++)
        if (gLib.mixers[i] != nullptr && gLib.mixers[i]->handle == handle) return gLib.mixers[i];
    return nullptr;
}


MixerSource* FindSource(uint32_t handle)
{
    if (handle == 0) return nullptr;
    EnterRegistry();
    MixerSource* source = LookUpSourceLocked(handle);
    LeaveRegistry();
    return source;
}


namespace {

MixerSource* FindAndLockSource(uint32_t handle, bool wait)
{
    if (handle == 0) return nullptr;
    EnterRegistry();
    const uint32_t detaches = gLib.detachCounter;
    MixerSource* source = LookUpSourceLocked(handle);
    MixerStream* mixer = source ? source->mixer : nullptr;
    // Read while the mixer is surely registered. The lock pair outlives the
    // mixer (the host never deletes one), so it may be waited for even if the
    // mixer is freed meanwhile.
    MPCriticalRegionID* lock = mixer ? mixer->lock : nullptr;
    LeaveRegistry();
    if (source == nullptr) return nullptr;
    if (wait)
        EnterStreamLock(lock);
    else if (!TryEnterRegion(lock[0]))
        return nullptr;
    EnterRegistry();
    if (gLib.detachCounter != detaches) {
        // The source may have been freed while this thread waited: look again,
        // and accept it only where it was, under the lock this thread holds
        // (a new mixer may sit at the freed one's address).
        source = LookUpSourceLocked(handle);
        if (source != nullptr && (source->mixer != mixer || mixer->lock != lock)) source = nullptr;
    }
    LeaveRegistry();
    if (source == nullptr) LeaveStreamLock(lock);
    return source;
}

}  // namespace

MixerSource* FindSourceLocked(uint32_t handle) { return FindAndLockSource(handle, true); }

MixerSource* FindSourceLockedIfFree(uint32_t handle) { return FindAndLockSource(handle, false); }


namespace {

void FreeMixerRecord(MixerStream* mixer)
{
    std::free(mixer->events);
    std::free(mixer->cycleScratch);
    std::free(mixer->cycleMix);
    std::free(mixer);
}

}  // namespace

MixerStream* HoldMixer(uint32_t handle)
{
    if (handle == 0) return nullptr;
    EnterRegistry();
    MixerStream* mixer = LookUpMixerLocked(handle);
    if (mixer != nullptr) ++mixer->holds;
    LeaveRegistry();
    return mixer;
}

bool EnterMixerIfRegistered(MixerStream* mixer)
{
    EnterRegistry();
    const bool registered = !mixer->retired;
    LeaveRegistry();
    if (!registered) return false;
    EnterStreamLock(mixer->lock);
    EnterRegistry();
    const bool still = !mixer->retired;
    LeaveRegistry();
    if (!still) LeaveStreamLock(mixer->lock);
    return still;
}

void ReleaseMixer(MixerStream* mixer)
{
    EnterRegistry();
    const bool last = --mixer->holds == 0 && mixer->retired;
    LeaveRegistry();
    if (last) FreeMixerRecord(mixer);
}

bool RetireMixer(MixerStream* mixer)
{
    EnterRegistry();
    const bool found = RegistryRemove(reinterpret_cast<void**>(gLib.mixers), gLib.mixerCount, mixer);
    if (found) {
        mixer->retired = 1;
        ++mixer->holds;  // the release's own, until it has detached the sources
    }
    LeaveRegistry();
    return found;
}

void LeaveSourceWithError(MixerSource* source, int32_t error)
{
    LeaveStreamLock(source->mixer->lock);
    gHost->svcSetError(error);
}
