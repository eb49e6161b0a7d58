#include "orvamix.h"

extern "C" ORVAMIX_API uint32_t ORVA_Mixer_GetVersion(void)
{
    return 0x02040800u;
}
