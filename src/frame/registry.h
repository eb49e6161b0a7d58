// Finding mixers and sources by their channel handles.
//
// Threading: the links of a mixer's source list change only with both the
// mixer's lock and the registry lock held, so the walks below need the
// registry lock alone. Every other field of a source is used with its mixer's
// lock held (FindSourceLocked takes it). Lock order: mixer lock, then the
// registry lock; gLib.detachCounter, raised by every detach, tells
// FindSourceLocked whether a source was detached while it waited for the
// mixer's lock.
#pragma once

#include <cstdint>

struct MixerSource;
struct MixerStream;

// The source of a handle in any mixer, or null. Registry lock held.
MixerSource* LookUpSourceLocked(uint32_t handle);
// The registered mixer of a handle, or null. Registry lock held.
MixerStream* LookUpMixerLocked(uint32_t handle);

// The source of a channel handle (0 is never found), under the registry lock
// only: the caller gets no lock and may read only handle and mixer.
MixerSource* FindSource(uint32_t handle);

// The source of a channel handle returned with its mixer's lock held, or null
// with no lock held. The caller leaves the lock (LeaveStreamLock).
MixerSource* FindSourceLocked(uint32_t handle);

