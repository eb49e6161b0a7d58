// Look-ups of mixers and sources by their channel handles, through the
// mixer registry and every registered mixer's source list.
#include "frame/registry.h"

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


MixerSource* FindSourceLocked(uint32_t handle)
{
    if (handle == 0) return nullptr;
    EnterRegistry();
    const uint32_t detaches = gLib.detachCounter;
    MixerSource* source = LookUpSourceLocked(handle);
    MixerStream* mixer = source ? source->mixer : nullptr;
    LeaveRegistry();
    if (source == nullptr) return nullptr;
    MPCriticalRegionID* lock = mixer->lock;
    EnterStreamLock(lock);
    EnterRegistry();
    if (gLib.detachCounter != detaches) {
        // The source may have been freed while this thread waited: look again,
        // and accept it only where it was.
        source = LookUpSourceLocked(handle);
        if (source != nullptr && source->mixer != mixer) source = nullptr;
    }
    LeaveRegistry();
    if (source == nullptr) LeaveStreamLock(lock);
    return source;
}
