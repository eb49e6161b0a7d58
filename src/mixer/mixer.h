// Mixer streams: creation and the hooks the host calls for a mixer.
#pragma once

#include <cstdint>

#include "frame/records.h"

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
