/*
 * Answers the version query with a constant, setting the thread's error code to HOST_ERR_OK.
 */
#include "frame/frame.h"

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_GetVersion(void)
{
    gHost->svcSetError(HOST_ERR_OK);
    return 0x02040800u;
}
