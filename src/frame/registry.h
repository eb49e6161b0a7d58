// Finding mixers and sources by their channel handles.
//
// Lifetime (the library's one rule, README "Record lifetime"): a record that
// a callback, a cycle or another thread can reach is found only through the
// registry, never through a pointer kept across a lock release or handed to
// the host as a callback's user value; whoever uses it after leaving the
// registry lock pins it first, and it is freed only when it has been retired
// from the registry and nothing pins it any more. Here:
// - a mixer is pinned by a hold (HoldMixer ... ReleaseMixer) or, while it is
//   still registered, by its lock (the host holds it around its hooks and
//   its stream procedure: the release runs under it);
// - a source is pinned by its mixer's lock, taken by FindSourceLocked (the
//   cycle and the mixer's hooks have it already): DetachSource, its only
//   way out, runs under that lock, and a source the cycle works on is only
//   marked (SRCS_REMOVE_PENDING).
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
// The same without waiting: null also when another thread holds the mixer's
// lock. For callbacks that run where their event is met, inside another
// stream's read, and may wait for no lock of another thread.
MixerSource* FindSourceLockedIfFree(uint32_t handle);


// The registered mixer of a handle with a hold taken, or null. The record
// stays readable until ReleaseMixer, even if the mixer is freed meanwhile
// (it is then no longer registered: test with LookUpMixerLocked before
// changing it).
MixerStream* HoldMixer(uint32_t handle);
// Takes the lock of a held mixer unless it has been freed (false, no lock
// held). A freed mixer's lock pair soon serves another channel: it is not
// taken once the release is known.
bool EnterMixerIfRegistered(MixerStream* mixer);
// Drops a hold; the last one of a freed mixer frees the record.
void ReleaseMixer(MixerStream* mixer);
// The mixer's release: takes the record out of the registry (false when it
// was not there), marks it retired and holds it; the release drops that
// hold (ReleaseMixer) once it has detached the sources.
bool RetireMixer(MixerStream* mixer);

// Leaves the mixer lock that FindSourceLocked returned with and sets the
// thread's error code: how an exported function ends once it has found its
// source.
void LeaveSourceWithError(MixerSource* source, int32_t error);
// The same for a call that fails: returns its failure value 0.
inline uint32_t LeaveSourceAndFail(MixerSource* source, int32_t error)
{
    LeaveSourceWithError(source, error);
    return 0;
}
