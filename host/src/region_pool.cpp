// Lock pairs of channels. An add-on keeps the pointer svcGetChannelLock gave
// it and may be waiting on the pair while another thread frees the channel,
// so pairs are never deleted: a freed channel's pair goes back to a pool and
// serves a later channel. A waiter that wakes holding a recycled pair finds
// its channel gone when it checks again, and lets go.
#include "host.h"

#include <deque>
#include <mutex>

namespace {

struct RegionPool {
    std::mutex mutex;
    std::deque<MPCriticalRegionID*> free;
};

RegionPool& Pool()
{
    static RegionPool* pool = new RegionPool; // lives as long as the process: pairs may be waited on at exit
    return *pool;
}

// Freed pairs wait behind this many others before they serve again, so a
// late waiter (a thread that found the channel's record and waits for its
// lock while the channel is freed) practically never holds a pair that
// already belongs to a new channel; a thousand pairs are a few tens of KiB.
constexpr size_t kRecycleDelay = 1024;

} // namespace

MPCriticalRegionID* AcquireRegionPair()
{
    {
        std::lock_guard<std::mutex> lock(Pool().mutex);
        if (Pool().free.size() > kRecycleDelay) {
            MPCriticalRegionID* pair = Pool().free.front();
            Pool().free.pop_front();
            // A new channel's locks: orders seen with the old channel's are
            // no lock-order evidence for this one.
            MPRenewCriticalRegion(pair[0]);
            MPRenewCriticalRegion(pair[1]);
            return pair;
        }
    }
    auto* pair = new (std::nothrow) MPCriticalRegionID[2]{nullptr, nullptr};
    if (!pair) return nullptr;
    if (MPCreateCriticalRegion(&pair[0]) != MP_NO_ERR || MPCreateCriticalRegion(&pair[1]) != MP_NO_ERR) {
        MPDeleteCriticalRegion(pair[0]);
        delete[] pair;
        return nullptr;
    }
    return pair;
}

void ReleaseRegionPair(MPCriticalRegionID* pair)
{
    if (!pair) return;
    std::lock_guard<std::mutex> lock(Pool().mutex);
    Pool().free.push_back(pair);
}
