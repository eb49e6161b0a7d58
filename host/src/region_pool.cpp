// Lock pairs of channels. An add-on keeps the pointer svcGetChannelLock gave
// it and may be waiting on the pair while another thread frees the channel,
// so pairs are never deleted: a freed channel's pair goes back to a pool and
// serves a later channel. A waiter that wakes holding a recycled pair finds
// its channel gone when it checks again, and lets go.
#include "host.h"

#include <mutex>

namespace {

// A pair and its link in the pool's queue, so that a release needs no
// memory (a channel's release never fails).
struct PooledPair {
    MPCriticalRegionID regions[2];
    PooledPair* next;
};

struct RegionPool {
    std::mutex mutex;
    PooledPair* head = nullptr; // the oldest freed pair
    PooledPair* tail = nullptr;
    size_t count = 0;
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

PooledPair* PairOf(MPCriticalRegionID* regions) { return reinterpret_cast<PooledPair*>(regions); }

} // namespace

MPCriticalRegionID* AcquireRegionPair()
{
    {
        RegionPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.count > kRecycleDelay) {
            PooledPair* pair = pool.head;
            pool.head = pair->next;
            if (!pool.head) pool.tail = nullptr;
            --pool.count;
            pair->next = nullptr;
            // A new channel's locks: orders seen with the old channel's are
            // no lock-order evidence for this one.
            MPRenewCriticalRegion(pair->regions[0]);
            MPRenewCriticalRegion(pair->regions[1]);
            return pair->regions;
        }
    }
    auto* pair = new (std::nothrow) PooledPair{{nullptr, nullptr}, nullptr};
    if (!pair) return nullptr;
    if (MPCreateCriticalRegion(&pair->regions[0]) != MP_NO_ERR ||
        MPCreateCriticalRegion(&pair->regions[1]) != MP_NO_ERR) {
        MPDeleteCriticalRegion(pair->regions[0]);
        delete pair;
        return nullptr;
    }
    return pair->regions;
}

void ReleaseRegionPair(MPCriticalRegionID* regions)
{
    if (!regions) return;
    PooledPair* pair = PairOf(regions);
    RegionPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pair->next = nullptr;
    if (pool.tail)
        pool.tail->next = pair;
    else
        pool.head = pair;
    pool.tail = pair;
    ++pool.count;
}
