// Lock pairs of freed channels serve later channels. Locks of two channels
// taken in either order across many channels' lives form no lock-order cycle
// of one channel pair: the TSan build reports one if a recycled pair keeps
// the old channel's lock orders.
#include <random>
#include <set>

#include "lifetime_support.h"
#include "orva-addon.h"

namespace {

TEST_F(LifetimeTest, RecycledLockPairsCarryNoLockOrder)
{
    const HostServices* host = ORVA_GetAddonServices();
    std::minstd_rand random(1);
    std::set<MPCriticalRegionID*> pairs;
    constexpr int kRounds = 1500;  // more channels than the pool holds back
    for (int round = 0; round < kRounds; ++round) {
        const uint32_t a = EndlessStream(44100, 2), b = EndlessStream(44100, 2);
        MPCriticalRegionID* first = host->svcGetChannelLock(a);
        MPCriticalRegionID* second = host->svcGetChannelLock(b);
        ASSERT_TRUE(first && second);
        pairs.insert(first);
        pairs.insert(second);
        if (random() % 2) std::swap(first, second);
        MPEnterCriticalRegion(first[0], MP_WAIT_FOREVER);
        MPEnterCriticalRegion(second[0], MP_WAIT_FOREVER);
        MPExitCriticalRegion(second[0]);
        MPExitCriticalRegion(first[0]);
        ORVA_StreamFree(a);
        ORVA_StreamFree(b);
    }
    // The pairs were recycled, so the same addresses saw both orders.
    EXPECT_LT(pairs.size(), size_t(kRounds));
}

}  // namespace
