// The shared record of a source channel's splits: finding it, its lifetime
// (holds and the orphaned mark) and its lock, which stream procedures only
// try while control calls announce themselves and wait.
#include <sched.h>

#include <cstdlib>

#include "frame/frame.h"
#include "split/split.h"

void FreeSourceRecord(SplitSource* source)
{
    std::free(source->splits);
    std::free(source->buffer);
    MPDeleteCriticalRegion(source->lock);
    std::free(source);
}

bool SourceUnused(SplitSource* source)
{
    return SplitWord(source->orphaned).load() && source->splitCount == 0 && source->holds == 0;
}

SplitSource* FindSplitSource(uint32_t handle)
{
    for (uint32_t i = 0; i < gLib.splitSourceCount; ++i) {
        SplitSource* source = gLib.splitSources[i];
        if (source && source->handle == handle) return source;
    }
    return nullptr;
}

void ReleaseSplitSource(SplitSource* source)
{
    EnterRegistry();
    --source->holds;
    bool unused = SourceUnused(source);
    LeaveRegistry();
    if (unused) FreeSourceRecord(source);
}

uint32_t EnterSourceLock(SplitSource* source, uint32_t poll)
{
    if (!poll) {
        EnterRegion(source->lock);
        return 1;
    }
    for (;;) {
        if (TryEnterRegion(source->lock)) return 1;
        if (LockRequests(source)) return 0;
        sched_yield();
    }
}

void LeaveSourceLock(SplitSource* source) { LeaveRegion(source->lock); }

void AnnounceAndLock(SplitSource* source)
{
    SplitWord(source->lockRequests).fetch_add(1);
    EnterSourceLock(source, 0);
}

void UnlockAndWithdraw(SplitSource* source)
{
    LeaveSourceLock(source);
    SplitWord(source->lockRequests).fetch_sub(1);
}
