// Source channels: attaching a decoding channel to a mixer and detaching it
// with everything it owns (frame/registry.h finds it again by its handle).
//
// Threading: the links of a mixer's source list change only with both the
// mixer's lock and the registry lock held (frame/registry.h has the rules
// its look-ups rely on); every other field of a source is used with its
// mixer's lock held.
#pragma once

#include <cstdint>

struct MixerSource;
struct MixerStream;

// Unlinks and frees the source and all it owns; returns its successor. With
// releaseLock the caller holds the mixer's lock, which is left as soon as the
// source is unlinked; without, the lock is not touched (calls from inside the
// host's call on the mixer). A channel marked SRCF_FREE_ON_EXIT is freed once
// the thread holds no lock (RunWhenUnlocked): at once after the mixer's lock
// is left when nothing else is held, else before the outermost call returns.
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

// Detaches every source marked SRCS_REMOVE_PENDING (mixer's lock held, the
// mixer's list walked by the caller: mixer->walking set).
void DetachPendingSources(MixerStream* mixer);

// The source side of freeing a mixer (after it left the registry): every
// source is detached, freeing the channels marked SRCF_FREE_ON_EXIT once the
// host has left the mixer's lock.
void DetachAllSources(MixerStream* mixer);
