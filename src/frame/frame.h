// The library frame: the link to the host, the library's globals (registries,
// locks, options, curve mirrors) and the allocation helpers every part uses.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "orva-addon.h"
#include "orvamix.h"

struct MixerStream;
struct SplitSource;
struct FilterBank;

// The host's services, fetched once at load.
extern const HostServices* gHost;

struct LibraryGlobals {
    uint32_t versionMismatch;  // 1 when the host is not version 2.4
    MixerStream** mixers;      // registry: null slots are free
    uint32_t mixerCount;
    SplitSource** splitSources;
    uint32_t splitSourceCount;
    MPCriticalRegionID registryLock;
    FilterBank* banks;  // head of the shared filter bank list
    MPCriticalRegionID bankLock;
    uint32_t detachCounter;  // raised under the registry lock by every detach
    // Options and mirrors are single words written by the configuration
    // handler and read without a lock by the code that creates objects.
    std::atomic<uint32_t> volCurve;
    std::atomic<uint32_t> panCurve;
    std::atomic<uint32_t> tapLength;
    std::atomic<uint32_t> historyLength;
    std::atomic<uint32_t> splitRingLength;
};

extern LibraryGlobals gLib;

// The loader's hooks (run once each, before and after every other use).
// Exposed so that tests can check the terminator's rules; running the
// terminator twice is harmless.
void InitialiseLibrary();
void TerminateLibrary();

// The library's configuration handler, registered with the host: answers
// CFG_TAP_LENGTH, CFG_HISTORY_LENGTH and CFG_SPLIT_RING_LENGTH, mirrors the
// host's volume and pan curve settings. 1 = answered, 0 = the host's.
uint32_t ConfigHandler(uint32_t option, uint32_t mode, void* value);

// A zero-filled block, or null when memory is short.
void* AllocZeroed(size_t size);
// A copy of size bytes, or null when memory is short.
void* DuplicateBlock(const void* bytes, size_t size);

// The registry lock: recursive, entered without a time limit, never held
// while application code runs; taken inside stream and split-source locks.
void EnterRegistry();
void LeaveRegistry();
// The bank-list lock: innermost of all.
void EnterBankList();
void LeaveBankList();

// Registry rule shared by mixers and split sources: take the first null
// slot, else grow by one slot. Returns false when the array cannot grow.
// Call with the registry lock held.
bool RegistryAdd(void**& slots, uint32_t& count, void* record);
// Sets the record's slot to null; false when it is not there. Registry lock held.
bool RegistryRemove(void** slots, uint32_t count, const void* record);

// Every lock the library takes is reported to the host (svcLockHeld), so
// that no sync runs in this thread until it has left them all (see
// "Callbacks and locks" in the README).
void EnterRegion(MPCriticalRegionID region);
void LeaveRegion(MPCriticalRegionID region);
// Enters the region only when no other thread holds it.
bool TryEnterRegion(MPCriticalRegionID region);

// Hands proc(user) to the host to run once this thread holds no lock
// (svcRunUnlocked): at once when it holds none. A channel released while a
// lock is held for it (the host's around a mixer's cycle or release, or one
// of the library's) goes this way: its release reaches the locks of the
// mixers it feeds, through the syncs of what it frees, and would close a
// cycle with any thread that holds one of those and waits for the held
// lock. call must stay in place until proc has run.
void RunWhenUnlocked(HostUnlockedCall* call, void (*proc)(void* user), void* user);

// Stream lock helpers: region word 0 of a host lock pair.
inline void EnterStreamLock(MPCriticalRegionID* lock) { EnterRegion(lock[0]); }
inline void LeaveStreamLock(MPCriticalRegionID* lock) { LeaveRegion(lock[0]); }
