/*
 * Wraps std::recursive_timed_mutex behind opaque pointers and result codes, so a thread must leave
 * a region as many times as it entered, and before the region is deleted.
 */
#include "mp_region.h"

#include <chrono>
#include <mutex>
#include <new>

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with this macro, Clang through __has_feature.
#define MP_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MP_TSAN 1
#endif
#endif
#ifdef MP_TSAN
#include <sanitizer/tsan_interface.h>
#endif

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
    // Taken as milliseconds, 0x7fffffff would give up after about 24.8 days.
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

void MPRenewCriticalRegion(MPCriticalRegionID region)
{
    if (!region) return;
#ifdef MP_TSAN
    void* mutex = region->mutex.native_handle();
    // Destroying and creating the same address resets only the sanitizer's record; the real mutex
    // is not touched.
    __tsan_mutex_destroy(mutex, 0);
    __tsan_mutex_create(mutex, 0);
#endif
}
