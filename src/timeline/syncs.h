// Source syncs: callbacks the application sets on a mixer's source, fired
// when the event is heard (through the mixer's output-time event queue), or
// at once while the mixer reads the source (HOST_SYNC_IMMEDIATE,
// MSYNC_OFFSET, and every sync of a decoding mixer).
//
// Everything here runs with the source's mixer lock held. Callbacks fired at
// once run in the mixing thread with that lock held and may call the
// library again; a walk over a source's syncs delivers an event only to the
// syncs that existed when it was met, each once, and nothing at all once the
// source is being removed or its mixer freed.
#pragma once

#include <cstdint>

#include "frame/records.h"

// Delivers one event of the source at output byte position outPos.
void FireSync(MixerStream* mixer, MixerSource* source, SyncRecord* record, uint64_t outPos, uint32_t data);
// FireSync for every sync of the source of this type, at the mixer's
// produced position + offset bytes.
void FireSyncsOfType(MixerStream* mixer, MixerSource* source, uint32_t type, uint32_t offset, uint32_t data);
// The node and end events of one envelope advance that passed nodes; taken
// right after the advance, delivered later (a callback may replace the
// envelope meanwhile).
struct EnvelopeEvent {
    uint32_t type;      // ENV_RATE, ENV_VOLUME or ENV_PANNING; 0 = none
    uint32_t lastNode;  // the index of the node passed last
    bool ended;         // the envelope passed its last node and stays there
};
EnvelopeEvent TakeEnvelopeEvent(const Envelope& envelope, uint32_t type);
// Delivers the events of an advance at output position outPos.
void FireEnvelopeEvent(MixerStream* mixer, MixerSource* source, const EnvelopeEvent& event, uint64_t outPos);
// The host's callback that reports a host type's event on the source
// channel, where it is met (while the source is read); pos is the event's
// byte position in the source's data. The record is found by the sync.
void ForwardedSyncProc(uint32_t sync, uint32_t channel, uint32_t data, void* user, uint64_t pos);
// Removes every sync of a source that leaves its mixer.
void FreeAllSyncs(MixerSource* source);
