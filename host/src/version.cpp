/*
 * Reports the host version, which a build may predefine, and always succeeds.
 */
#include "host.h"
#include "orva.h"

#ifndef ORVA_HOST_VERSION
#define ORVA_HOST_VERSION ORVA_VERSION
#endif

extern "C" ORVA_API uint32_t ORVA_GetVersion(void)
{
    SetError(HOST_ERR_OK);
    return ORVA_HOST_VERSION;
}
