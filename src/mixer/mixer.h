// Mixer streams: creation, the hooks the host calls for a mixer, and the
// mixer's output-time event queue.
#pragma once

#include <cstdint>

#include "mixer/records.h"

// The mixer's hooks table, handed to the host with every mixer stream.
extern const ChannelHooks kMixerHooks;

// Host flags a mixer passes on to its host stream; every other bit of the
// creation flags (the library's MIXF_ bits among them) is withheld.
inline constexpr uint32_t kMixerHostFlagMask = 0x3F240199u;
// The mixer flags that onSetFlags may change and onGetInfo reports.
inline constexpr uint32_t kMixerOwnFlags = MIXF_REFILL | MIXF_AUTO_END | MIXF_FILL;

void MixerFree(void* mixer);
uint64_t MixerGetLength(void* mixer, uint32_t mode);
void MixerGetInfo(void* mixer, ORVA_CHANNELINFO* info);
uint32_t MixerCheckPosition(void* mixer, uint64_t pos, uint32_t mode);
uint64_t MixerSetPosition(void* mixer, uint64_t pos, uint32_t mode);
uint32_t MixerSetFlags(void* mixer, uint32_t flags);
uint32_t MixerAttribute(void* mixer, uint32_t attrib, float* value, uint32_t set);

// The output-time event queue. Entries are taken and freed under the
// registry lock; the application's callback runs with no lock held.
//
// Queues an event to be delivered when the mixer's output reaches pos:
// takes the first free entry (or grows the queue by one), fills it, then
// asks the host for the playback callback. False when the queue cannot grow
// or the host refuses the callback (the entry is then free again).
bool QueueMixerEvent(MixerStream* mixer, const MixerEvent& event, uint64_t pos);
// Marks every queued event of a source as gone: it is dropped when it comes due.
void DropSourceEvents(MixerStream* mixer, uint32_t source);
// True while an event of the source is still queued.
bool HasQueuedEvents(MixerStream* mixer, uint32_t source);
// The playback callback: delivers entry data of the mixer's queue once.
void MixerEventProc(uint32_t sync, uint32_t channel, uint32_t data, void* user);
