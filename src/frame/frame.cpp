// The library frame: globals, the loader's initialiser and terminator, the
// configuration handler, allocation helpers, registries and global locks.
//
// The loader hooks live in this file on purpose: every part of the library
// uses AllocZeroed or gLib, so any program linking the static library pulls
// this object in and runs the hooks too.
#include "frame/frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/records.h"

const HostServices* gHost = nullptr;
// Constant-initialised, so that the loader hook below may run before any
// dynamic initialiser of this file.
constinit LibraryGlobals gLib{};

namespace {

constexpr uint32_t kDefaultTapLength = 2;
constexpr uint32_t kDefaultHistoryLength = 2000;
constexpr uint32_t kDefaultSplitRingLength = 2000;
constexpr uint32_t kRequiredHostVersion = 0x0204;
// The largest value of each of the three options: a minute (of tap, of
// position history, of split ring), which bounds what one object asks for.
constexpr uint32_t kMaxOptionMs = CFG_MAX_LENGTH;

// Options that store 0 as 1: a zero-length tap or ring makes no sense.
uint32_t AtLeastOne(uint32_t value) { return value ? value : 1; }

// A value above the option's maximum is refused and changes nothing.
void AnswerOption(std::atomic<uint32_t>& option, uint32_t mode, uint32_t* word, uint32_t (*store)(uint32_t))
{
    if (!(mode & HOST_CONFIG_MODE_SET)) {
        *word = option.load(std::memory_order_relaxed);
    } else if (*word > kMaxOptionMs) {
        gHost->svcSetError(HOST_ERR_BAD_PARAM);
    } else {
        option.store(store(*word), std::memory_order_relaxed);
    }
}

uint32_t Unchanged(uint32_t value) { return value; }

void FreeBankList()
{
    FilterBank* bank = gLib.banks;
    while (bank) {
        FilterBank* next = bank->next;
        std::free(bank);
        bank = next;
    }
    gLib.banks = nullptr;
}

bool AnyRegistered(void* const* slots, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (slots[i]) return true;
    return false;
}

}  // namespace

uint32_t ConfigHandler(uint32_t option, uint32_t mode, void* value)
{
    if (mode & HOST_CONFIG_MODE_PTR) return 0;
    auto* word = static_cast<uint32_t*>(value);
    switch (option) {
    case CFG_TAP_LENGTH:
        AnswerOption(gLib.tapLength, mode, word, AtLeastOne);
        return 1;
    case CFG_SPLIT_RING_LENGTH:
        AnswerOption(gLib.splitRingLength, mode, word, AtLeastOne);
        return 1;
    case CFG_HISTORY_LENGTH:
        AnswerOption(gLib.historyLength, mode, word, Unchanged);
        return 1;
    case HOST_CONFIG_VOL_CURVE:
    case HOST_CONFIG_PAN_CURVE:
        // Mirror what the application sets, but leave the host to keep and
        // answer its own setting.
        if (mode & HOST_CONFIG_MODE_SET)
            (option == HOST_CONFIG_VOL_CURVE ? gLib.volCurve : gLib.panCurve).store(*word, std::memory_order_relaxed);
        return 0;
    default:
        return 0;
    }
}

void InitialiseLibrary()
{
    gHost = ORVA_GetAddonServices();
    gLib.tapLength = kDefaultTapLength;
    gLib.historyLength = kDefaultHistoryLength;
    gLib.splitRingLength = kDefaultSplitRingLength;
    gLib.versionMismatch = (ORVA_GetVersion() >> 16) != kRequiredHostVersion ? 1 : 0;
    if (gLib.versionMismatch) {
        std::fputs("ORVAmix: Incorrect ORVA version (2.4 is required)\n", stderr);
    } else {
        gLib.volCurve = ORVA_GetConfig(HOST_CONFIG_VOL_CURVE);
        gLib.panCurve = ORVA_GetConfig(HOST_CONFIG_PAN_CURVE);
        gHost->svcRegisterConfigHandler(ConfigHandler, 0);
    }
    MPCreateCriticalRegion(&gLib.registryLock);
    MPCreateCriticalRegion(&gLib.bankLock);
}

void TerminateLibrary()
{
    if (!gLib.versionMismatch && gHost) gHost->svcRegisterConfigHandler(ConfigHandler, 1);
    if (AnyRegistered(reinterpret_cast<void**>(gLib.mixers), gLib.mixerCount) ||
        AnyRegistered(reinterpret_cast<void**>(gLib.splitSources), gLib.splitSourceCount))
        return;
    std::free(gLib.mixers);
    std::free(gLib.splitSources);
    gLib.mixers = nullptr;
    gLib.splitSources = nullptr;
    gLib.mixerCount = 0;
    gLib.splitSourceCount = 0;
    FreeBankList();
    // Cleared after deletion so that a second run (a test's, then the
    // loader's) finds nothing left to delete.
    MPDeleteCriticalRegion(gLib.bankLock);
    MPDeleteCriticalRegion(gLib.registryLock);
    gLib.bankLock = nullptr;
    gLib.registryLock = nullptr;
}

namespace {
__attribute__((constructor)) void RunInitialiser() { InitialiseLibrary(); }
__attribute__((destructor)) void RunTerminator() { TerminateLibrary(); }
}  // namespace

void* AllocZeroed(size_t size) { return std::calloc(1, size ? size : 1); }

void* DuplicateBlock(const void* bytes, size_t size)
{
    void* copy = std::malloc(size ? size : 1);
    if (copy && size) std::memcpy(copy, bytes, size);
    return copy;
}

void EnterRegion(MPCriticalRegionID region)
{
    MPEnterCriticalRegion(region, MP_WAIT_FOREVER);
    gHost->svcLockHeld(1);
}

void LeaveRegion(MPCriticalRegionID region)
{
    MPExitCriticalRegion(region);
    gHost->svcLockHeld(0);  // syncs met meanwhile may run here, once nothing is held
}

bool TryEnterRegion(MPCriticalRegionID region)
{
    if (MPEnterCriticalRegion(region, MP_NO_WAIT) != MP_NO_ERR) return false;
    gHost->svcLockHeld(1);
    return true;
}

void RunWhenUnlocked(HostUnlockedCall* call, void (*proc)(void* user), void* user)
{
    call->proc = proc;
    call->user = user;
    gHost->svcRunUnlocked(call);
}

void EnterRegistry() { EnterRegion(gLib.registryLock); }
void LeaveRegistry() { LeaveRegion(gLib.registryLock); }
void EnterBankList() { EnterRegion(gLib.bankLock); }
void LeaveBankList() { LeaveRegion(gLib.bankLock); }

bool RegistryAdd(void**& slots, uint32_t& count, void* record)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (!slots[i]) {
            slots[i] = record;
            return true;
        }
    }
    if (count == UINT32_MAX) return false;
    auto* grown = static_cast<void**>(std::realloc(slots, (size_t(count) + 1) * sizeof(void*)));
    if (!grown) return false;
    slots = grown;
    slots[count] = record;
    ++count;
    return true;
}

bool RegistryRemove(void** slots, uint32_t count, const void* record)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (slots[i] == record) {
            slots[i] = nullptr;
            return true;
        }
    }
    return false;
}
