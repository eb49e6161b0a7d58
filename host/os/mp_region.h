/**
 * @file mp_region.h
 * @brief Operating-system critical regions: recursive locks with a timeout.
 *
 * A small layer of our own, linked into the host and into add-ons alike
 * (liborva_os.a in an installed tree); nothing of it is exported from the
 * shared libraries. A region created by one library can be entered by
 * another that links the same layer: add-ons enter the regions that
 * HostServices::svcGetChannelLock hands them.
 */
#ifndef MP_REGION_H
#define MP_REGION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @brief A critical region. */
typedef struct MPCriticalRegion* MPCriticalRegionID;

/**
 * @name Results and timeouts
 * @{
 */
#define MP_NO_ERR 0                 /**< success */
#define MP_ERR_TIMEOUT (-29290)     /**< the region is held by another thread */
#define MP_ERR_PARAM (-50)          /**< null or deleted region */
#define MP_WAIT_FOREVER 0x7fffffffu /**< wait without limit */
#define MP_NO_WAIT 0u               /**< only try */
/** @} */

/**
 * @brief Creates a recursive region.
 * @param region receives the region
 * @return #MP_NO_ERR, or #MP_ERR_PARAM when region is null.
 */
int32_t MPCreateCriticalRegion(MPCriticalRegionID* region);

/**
 * @brief Enters a region: the owning thread may enter again (counted).
 * @param region  the region
 * @param timeout milliseconds to wait: #MP_WAIT_FOREVER without limit,
 *                #MP_NO_WAIT only tries
 * @return #MP_NO_ERR, #MP_ERR_TIMEOUT (held by another thread for longer than
 *         timeout), #MP_ERR_PARAM.
 */
int32_t MPEnterCriticalRegion(MPCriticalRegionID region, uint32_t timeout);

/**
 * @brief Leaves a region once; the caller must own it.
 * @return #MP_NO_ERR, or #MP_ERR_PARAM (null).
 */
int32_t MPExitCriticalRegion(MPCriticalRegionID region);

/**
 * @brief Deletes a region that no thread holds.
 * @return #MP_NO_ERR, #MP_ERR_PARAM.
 */
int32_t MPDeleteCriticalRegion(MPCriticalRegionID region);

/**
 * @brief Tells race detectors that a region now serves a new owner.
 * @param region a region that no thread holds (null: nothing)
 *
 * The lock orders seen with the region so far are forgotten, as for a region
 * deleted and created again; a region kept for reuse never is deleted, since
 * a late waiter may still wake on it. Does nothing outside ThreadSanitizer
 * builds.
 */
void MPRenewCriticalRegion(MPCriticalRegionID region);

#ifdef __cplusplus
}
#endif
#endif
