// The mixing cycle: one call of the mixer's stream procedure, in which every
// source has its turn and the float mix becomes the mixer's output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/records.h"

// The working state of one cycle, shared by every source's turn.
struct MixCycle {
    MixerStream* mixer;
    float* mix;          // the float mix, mixer channels interleaved; null without an output buffer
    uint32_t frames;     // frames requested; the lead source may lower it
    uint32_t active;     // sources still active in this cycle
    uint32_t covered;    // the most output frames any source covered
    float* scratch;      // shared by every source's blocks; the mixer keeps it for the next cycle
    size_t scratchFloats;
    bool stop;           // no later source has a turn in this cycle
};

// One source's turn: returns the source to visit next.
using TurnProc = MixerSource* (*)(MixCycle& cycle, MixerSource* source);
// Made ready before any source has its turn; false: the cycle cannot be run
// (memory is short) and produces nothing, consuming nothing of any source.
using PrepareProc = bool (*)(MixCycle& cycle);

// The mixer's stream procedure (the host calls it with the mixer's lock held).
uint32_t MixerStreamProc(uint32_t handle, void* buffer, uint32_t length, void* user);
// The rest of a mixer's release, once no cycle of it runs: its sources are
// detached and the release's hold on the record is dropped.
void FinishFreedMixer(MixerStream* mixer);
// True while some source of the mixer may still deliver in a cycle.
bool HasSourceToPlay(const MixerStream* mixer);
// One cycle with the given turn; MixerStreamProc runs it with SourceTurn.
uint32_t RunMixingCycle(MixerStream* mixer, void* buffer, uint32_t length, TurnProc turn,
                        PrepareProc prepare = nullptr);
// Makes the scratch hold at least floats floats (never shrinks it). False
// when memory is short; the old scratch stays.
bool GrowScratch(MixCycle& cycle, size_t floats);
// A block's scratch of floats floats, placed in a grown scratch so that its
// float `at` shares its address modulo 4 KiB with `partner` (the output the
// block is added into; null: any place). Loads that trail stores by a
// multiple of 4 KiB wait for them, which would slow the kernel's stream of
// loads from the scratch and stores to the output several times over. Null
// when memory is short.
float* BlockScratch(MixCycle& cycle, size_t floats, size_t at, const float* partner);
