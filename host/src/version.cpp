#include "orva.h"

#ifndef ORVA_HOST_VERSION
#define ORVA_HOST_VERSION ORVA_VERSION
#endif

extern "C" ORVA_API uint32_t ORVA_GetVersion(void)
{
    return ORVA_HOST_VERSION;
}
