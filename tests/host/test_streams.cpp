/*
 * Supplies test streams whose samples are a running count: a plain procedure stream, and an add-on
 * stream that logs its hook calls with the lock state and raw position at that moment. Both take
 * their bytes from CountingProc, which the add-on's own procedure calls after logging the request.
 * The hooks work on the caller's TestAddon itself, so it must outlive the stream.
 */
#include "test_streams.h"

#include <algorithm>
#include <cstring>
#include <thread>

uint32_t CountingProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* src = static_cast<CountingSource*>(user);
    src->requests.push_back(length);
    uint32_t n = std::min({length, src->answerLimit, src->totalBytes - src->produced});
    // Samples are two bytes, so an odd count is rounded down: an answerLimit of 7 against a
    // request of 10 gives 6.
    n &= ~1u;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; i += 2) {
        // The value continues across calls: with produced at 8, offset 2 holds sample 5. Beyond
        // 32767 it wraps to negative.
        auto v = int16_t((src->produced + i) / 2);
        std::memcpy(out + i, &v, 2);
    }
    src->produced += n;
    // The end flag comes with the last bytes, not in an extra empty answer.
    return src->produced >= src->totalBytes ? n | HOST_PROC_ENDED : n;
}

uint32_t MakeCountingStream(CountingSource* src, uint32_t extraFlags)
{
    src->handle = ORVA_StreamCreate(44100, 2, HOST_FLAG_DECODING | extraFlags, CountingProc, src);
    return src->handle;
}

bool HeldElsewhere(MPCriticalRegionID region)
{
    int32_t result = MP_NO_ERR;
    // A critical region lets its owning thread enter again, so only a probe from another thread
    // can see that it is held.
    std::thread probe([&] {
        result = MPEnterCriticalRegion(region, MP_NO_WAIT);
        if (result == MP_NO_ERR) MPExitCriticalRegion(region);
    });
    probe.join();
    return result == MP_ERR_TIMEOUT;
}

void TestAddon::Note(const char* hook, uint64_t pos, uint32_t mode)
{
    // The flag is never set back to true, so a single call without the lock, or before the lock is
    // known, stays visible at the end of a test.
    if (!lock || !HeldElsewhere(lock[0])) lockHeldInEveryCall = false;
    calls.push_back({hook, pos, mode, svc->svcGetRawPosition(handle, 0)});
}

namespace {

TestAddon* Rec(void* rec) { return static_cast<TestAddon*>(rec); }

uint32_t AddonProc(uint32_t handle, void* buffer, uint32_t length, void* user)
{
    TestAddon* a = Rec(user);
    a->Note("proc", length);
    a->rawInProc.push_back(a->svc->svcGetRawPosition(handle, 0));
    return CountingProc(handle, buffer, length, &a->data);
}

void OnFree(void* rec)
{
    Rec(rec)->Note("onFree");
    ++Rec(rec)->freed;
}
uint64_t OnGetLength(void* rec, uint32_t mode)
{
    Rec(rec)->Note("onGetLength", 0, mode);
    return 123456;
}
void OnGetInfo(void* rec, ORVA_CHANNELINFO* info)
{
    Rec(rec)->Note("onGetInfo");
    info->ctype = HOST_CHANTYPE_MIXER;
}
uint32_t OnCheckPosition(void* rec, uint64_t pos, uint32_t mode)
{
    Rec(rec)->Note("onCheckPosition", pos, mode);
    if (!Rec(rec)->checkResult) Rec(rec)->svc->svcSetError(HOST_ERR_BAD_POSITION);
    return Rec(rec)->checkResult;
}
uint64_t OnSetPosition(void* rec, uint64_t pos, uint32_t mode)
{
    Rec(rec)->Note("onSetPosition", pos, mode);
    return Rec(rec)->setPositionResult;
}
uint64_t OnGetPosition(void* rec, uint64_t pos, uint32_t mode)
{
    TestAddon* a = Rec(rec);
    a->Note("onGetPosition", pos, mode);
    a->region1HeldInGetPosition = HeldElsewhere(a->lock[1]);
    // The offset tells the hook's answer from the raw position: 100 becomes 107.
    return pos + 7;
}
// The handle given out is a host sync on the stream, as the host expects.
uint32_t OnSetSync(void* rec, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user)
{
    TestAddon* a = Rec(rec);
    a->Note("onSetSync", param, type);
    return a->svc->svcAddPlaybackCallback(a->handle, type, proc, user);
}
void OnRemoveSync(void* rec, uint32_t sync) { Rec(rec)->Note("onRemoveSync", sync); }
uint32_t OnSetFlags(void* rec, uint32_t flags)
{
    Rec(rec)->Note("onSetFlags", flags);
    return flags & ~HOST_FLAG_LOOP;
}
uint32_t OnAttribute(void* rec, uint32_t attrib, float* value, uint32_t set)
{
    TestAddon* a = Rec(rec);
    a->Note("onAttribute", attrib, set);
    if (attrib != kAddonAttribute) {
        a->svc->svcSetError(HOST_ERR_BAD_TYPE);
        return 0;
    }
    if (set)
        a->custom = *value;
    else
        *value = a->custom;
    return 1;
}

// Slots go by position, and null ones have no hook here. OnSetPosition and OnGetPosition share a
// signature, so swapping them would still compile.
const ChannelHooks kHooks = {2,       OnFree,        OnGetLength,   nullptr,    nullptr,
                             OnGetInfo, OnCheckPosition, OnSetPosition, OnGetPosition, OnSetSync,
                             OnRemoveSync, nullptr,   OnSetFlags,    OnAttribute, nullptr};

} // namespace

uint32_t MakeTestAddon(TestAddon* addon, uint32_t flags)
{
    addon->svc = ORVA_GetAddonServices();
    addon->handle = addon->svc->svcCreateStream(44100, 2, flags, AddonProc, addon, &kHooks);
    addon->data.handle = addon->handle;
    if (addon->handle) {
        // The lock must be stored before the region is released: Note counts a hook that finds it
        // null as a failure.
        addon->lock = addon->svc->svcGetChannelLock(addon->handle);
        // Born held (flags word 2): let go once the record is set up.
        MPExitCriticalRegion(addon->lock[0]);
        addon->svc->svcLockHeld(0);
    }
    return addon->handle;
}
