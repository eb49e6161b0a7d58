#include "mp_region.h"

#include <chrono>
#include <mutex>
#include <new>

struct MPCriticalRegion {
    std::recursive_timed_mutex mutex;
};

int32_t MPCreateCriticalRegion(MPCriticalRegionID* region)
{
    if (!region) return MP_ERR_PARAM;
    *region = new (std::nothrow) MPCriticalRegion;
    return *region ? MP_NO_ERR : MP_ERR_PARAM;
}

int32_t MPEnterCriticalRegion(MPCriticalRegionID region, uint32_t timeout)
{
    if (!region) return MP_ERR_PARAM;
    if (timeout == MP_WAIT_FOREVER) {
        region->mutex.lock();
        return MP_NO_ERR;
    }
    if (timeout == MP_NO_WAIT) return region->mutex.try_lock() ? MP_NO_ERR : MP_ERR_TIMEOUT;
    return region->mutex.try_lock_for(std::chrono::milliseconds(timeout)) ? MP_NO_ERR : MP_ERR_TIMEOUT;
}

int32_t MPExitCriticalRegion(MPCriticalRegionID region)
{
    if (!region) return MP_ERR_PARAM;
    region->mutex.unlock();
    return MP_NO_ERR;
}

int32_t MPDeleteCriticalRegion(MPCriticalRegionID region)
{
    if (!region) return MP_ERR_PARAM;
    delete region;
    return MP_NO_ERR;
}
