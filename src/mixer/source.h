// Source channels: attaching a decoding channel to a mixer, finding it again
// by its handle, and detaching it with everything it owns.
//
// Threading: the links of a mixer's source list change only with both the
// mixer's lock and the registry lock held; FindSource walks them under the
// registry lock alone. Every other field of a source is used with its mixer's
// lock held (FindSourceLocked takes it). Lock order: mixer lock, then the
// registry lock; gLib.detachCounter tells FindSourceLocked whether a source
// was detached while it waited for the mixer's lock.
#pragma once

#include <cstdint>

struct MixerSource;
struct MixerStream;

// The source of a channel handle (0 is never found), under the registry lock
// only: the caller gets no lock and may read only handle and mixer.
MixerSource* FindSource(uint32_t handle);

// The source of a channel handle returned with its mixer's lock held, or null
// with no lock held. The caller leaves the lock (LeaveStreamLock).
MixerSource* FindSourceLocked(uint32_t handle);

// Unlinks and frees the source and all it owns; returns its successor. With
// releaseLock the caller holds the mixer's lock, which is left as soon as the
// source is unlinked; without, the lock is not touched (calls from inside the
// host's call on the mixer).
MixerSource* DetachSource(MixerSource* source, bool releaseLock);

// Moves the source to the head of its mixer's list as the only lead source.
// Mixer's lock held.
void MakeLeadSource(MixerSource* source);

// Asks the host to refill a stalled playing mixer that has MIXF_REFILL.
void ResumeIfStalled(MixerStream* mixer);

// The procedure of the sync that every source channel carries for its release.
void ChannelFreeSync(uint32_t sync, uint32_t channel, uint32_t data, void* user);

// The source side of repositioning a mixer to its start (mixer's lock held by
// the host): finished sources leave, the others rearm their fade-in and start
// a fresh history and an empty tap.
void RestartSources(MixerStream* mixer);

// The source side of freeing a mixer (after it left the registry): every
// source is detached, freeing the channels marked SRCF_FREE_ON_EXIT.
void DetachAllSources(MixerStream* mixer);
