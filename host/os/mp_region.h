/*
 * Operating-system critical regions: recursive locks with a timeout.
 *
 * A small layer of our own, linked into the host and into add-ons alike;
 * nothing of it is exported from the shared libraries.
 */
#ifndef MP_REGION_H
#define MP_REGION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MPCriticalRegion* MPCriticalRegionID;

#define MP_NO_ERR 0
#define MP_ERR_TIMEOUT (-29290) /* the region is held by another thread */
#define MP_ERR_PARAM (-50)      /* null or deleted region */

#define MP_WAIT_FOREVER 0x7fffffffu /* wait without limit */
#define MP_NO_WAIT 0u               /* only try */

/* Creates a recursive region in *region. */
int32_t MPCreateCriticalRegion(MPCriticalRegionID* region);
/* Enters the region: the owning thread may enter again (counted). timeout is
   in milliseconds; MP_WAIT_FOREVER waits without limit, MP_NO_WAIT only tries. */
int32_t MPEnterCriticalRegion(MPCriticalRegionID region, uint32_t timeout);
/* Leaves the region once; the caller must own it. */
int32_t MPExitCriticalRegion(MPCriticalRegionID region);
/* Deletes a region that no thread holds. */
int32_t MPDeleteCriticalRegion(MPCriticalRegionID region);
/* A region that no thread holds starts serving a new owner: race detectors
   forget the lock orders seen with it so far, as for a region deleted and
   created again (a region kept for reuse never is, since a late waiter may
   still wake on it). Does nothing in other builds. */
void MPRenewCriticalRegion(MPCriticalRegionID region);

#ifdef __cplusplus
}
#endif
#endif
