/* addon_stream: the smallest add-on. It creates a stream of its own kind
   through the host's add-on services, with a hooks table that reports a
   length, and enters the stream's lock the way an add-on's control calls
   do. Exits with 1 when anything is refused. */
#include <stdio.h>
#include <string.h>

#include "orva-addon.h"

static uint32_t Silence(uint32_t handle, void* buffer, uint32_t length, void* user)
{
    (void)handle;
    (void)user;
    memset(buffer, 0, length);
    return length;
}

static uint64_t OneSecond(void* rec, uint32_t mode)
{
    (void)rec;
    return (mode & HOST_POS_UNIT_MASK) == HOST_POS_FRAMES ? 8000 : 16000;
}

int main(void)
{
    static const ChannelHooks hooks = {.flags = 0, .onGetLength = OneSecond};
    const HostServices* host = ORVA_GetAddonServices();
    uint32_t stream = host->svcCreateStream(8000, 1, HOST_FLAG_DECODING, Silence, NULL, &hooks);
    MPCriticalRegionID* lock = stream ? host->svcGetChannelLock(stream) : NULL;
    if (!lock || MPEnterCriticalRegion(lock[0], MP_WAIT_FOREVER) != MP_NO_ERR) {
        fprintf(stderr, "addon_stream: refused (error %d)\n", (int)ORVA_ErrorGetCode());
        return 1;
    }
    uint64_t length = ORVA_ChannelGetLength(stream, HOST_POS_BYTES);
    MPExitCriticalRegion(lock[0]);
    ORVA_StreamFree(stream);
    printf("the add-on stream is %llu bytes long\n", (unsigned long long)length);
    return length == 16000 ? 0 : 1;
}
