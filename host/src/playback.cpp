// Output devices and playing channels.
#include "host.h"

#include <cstring>

uint32_t CurrentDeviceNumber() { return 0; }
bool CurrentDeviceReady(uint32_t*, uint32_t*) { return false; }
bool CreatePlayback(Channel*) { return false; }
void StopPlaybackForFree(Channel*) {}
uint32_t PlaybackState(Channel*) { return HOST_STATE_STOPPED; }
uint64_t PlayedPosition(Channel*) { return 0; }
uint64_t PlayedRaw(Channel*) { return 0; }
void PlaybackSetDataBase(Channel*, uint64_t) {}
uint32_t PlaybackAvailable(Channel*) { return 0; }
uint32_t PlaybackPeek(Channel*, void*, uint32_t) { return 0; }
void PlaybackRepositioned(Channel*) {}
void FreePlayback(Channel*) {}

extern "C" {
ORVA_API uint32_t ORVA_GetInfo(ORVA_INFO* info)
{
    if (!info) return Fail(HOST_ERR_BAD_PARAM, 0u);
    std::memset(info, 0, sizeof *info);
    return Fail(HOST_ERR_INIT, 0u);
}
ORVA_API uint32_t ORVA_GetDevice(void) { return Fail(HOST_ERR_INIT, kFail32); }
ORVA_API uint32_t ORVA_SetDevice(uint32_t) { return Fail(HOST_ERR_INIT, 0u); }
}
