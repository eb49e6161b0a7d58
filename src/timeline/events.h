// The mixer's output-time event queue: events placed while mixing are
// delivered when the mixer's output reaches the position where they are heard.
#pragma once

#include <cstdint>

#include "frame/records.h"

// Entries are taken and freed under the registry lock; the application's
// callback runs with no lock held.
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
// Frees every entry due at or after pos: the host dropped that output (a
// stop), so they would never be delivered and would hold their sources.
void DropEventsFrom(MixerStream* mixer, uint64_t pos);
// Drops every queued event: the mixer starts over, so none of them will be heard.
void DropAllEvents(MixerStream* mixer);
// The playback callback: delivers entry data of the mixer's queue once.
void MixerEventProc(uint32_t sync, uint32_t channel, uint32_t data, void* user);
