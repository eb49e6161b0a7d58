/*
 * liborva add-on interface: what an add-on library (one that creates streams
 * of its own kinds) gets from the host, and what it hands back.
 *
 * The add-on obtains the service table once with ORVA_GetAddonServices and
 * creates its streams through svcCreateStream, passing a ChannelHooks table
 * whose slots the host calls for everything it cannot answer itself.
 *
 * The host calls a stream's procedure and every hook with region word 0 of
 * the stream's lock pair held (svcGetChannelLock).
 */
#ifndef ORVA_ADDON_H
#define ORVA_ADDON_H

#include "orva.h"
#include "mp_region.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A configuration handler: mode bit 0 set = set the option to *value, clear =
   store the option's value in *value. Bit 1 set = the option is
   pointer-valued (value points at a const void*). Returns 1 when it answered
   the option, 0 to leave it to the next handler or the host. */
typedef uint32_t HOST_CONFIGPROC(uint32_t option, uint32_t mode, void* value);

#define HOST_CONFIG_MODE_SET 1u
#define HOST_CONFIG_MODE_PTR 2u

/* Slots of the hooks table; null = absent. `rec` is the stream's user value. */
typedef struct ChannelHooks {
    uint32_t flags; /* the kind of stream: 2 mixers, 3 split streams */
    void (*onFree)(void* rec);                                                  /* 1 */
    uint64_t (*onGetLength)(void* rec, uint32_t mode);                          /* 2 */
    void* slot3;                                                                /* 3, unused */
    void* slot4;                                                                /* 4, unused */
    void (*onGetInfo)(void* rec, ORVA_CHANNELINFO* info);                       /* 5 */
    uint32_t (*onCheckPosition)(void* rec, uint64_t pos, uint32_t mode);        /* 6 */
    uint64_t (*onSetPosition)(void* rec, uint64_t pos, uint32_t mode);          /* 7 */
    uint64_t (*onGetPosition)(void* rec, uint64_t pos, uint32_t mode);          /* 8 */
    uint32_t (*onSetSync)(void* rec, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user); /* 9 */
    void (*onRemoveSync)(void* rec, uint32_t sync);                             /* 10 */
    void* slot11;                                                               /* 11, unused */
    uint32_t (*onSetFlags)(void* rec, uint32_t flags);                          /* 12 */
    uint32_t (*onAttribute)(void* rec, uint32_t attrib, float* value, uint32_t set); /* 13 */
    void* slot14;                                                               /* 14, unused */
} ChannelHooks;

/* The host's services for add-ons, at fixed slot numbers. */
typedef struct HostServices {
    /* 0 */ void (*svcSetError)(int32_t code);
    /* 1 */ uint32_t (*svcRegisterConfigHandler)(HOST_CONFIGPROC* handler, uint32_t remove);
    /* 2 */ uint32_t (*svcCreateStream)(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc,
                                       void* user, const ChannelHooks* hooks);
    /* 3 */ void* slot3;
    /* 4 */ void* slot4;
    /* 5: the stream's two region words; null with HOST_ERR_BAD_HANDLE */
    /* 5 */ MPCriticalRegionID* (*svcGetChannelLock)(uint32_t handle);
    /* 6: a sync that fires only when queued through slot 7 */
    /* 6 */ uint32_t (*svcAddPlaybackCallback)(uint32_t handle, uint32_t type, ORVA_SYNCPROC* proc, void* user);
    /* 7: proc(sync, handle, data, user) runs when the channel's output reaches pos; 0 = sync gone.
       Decoding channel: at once when its produced count is at pos or beyond, else inside the read
       whose end reaches it. Playing channel: in the device's thread once the played count reaches
       pos. Immediate types (HOST_SYNC_IMMEDIATE in the sync's type): at once. Gone: removed, or a
       HOST_SYNC_ONCE sync that has run. */
    /* 7 */ uint32_t (*svcQueuePlaybackCallback)(uint32_t handle, uint32_t sync, uint64_t pos, uint32_t data);
    /* 8: which 0 = bytes produced, 1 = bytes played; all bits set on failure */
    /* 8 */ uint64_t (*svcGetRawPosition)(uint32_t handle, uint32_t which);
    /* 9: a byte position of the channel in the position mode; all bits set on failure */
    /* 9 */ uint64_t (*svcConvertPosition)(uint32_t handle, uint64_t bytes, uint32_t mode);
    /* 10: several attributes of one channel in one call, as ORVA_ChannelGetAttribute reads each
       (values[i] for attribs[i]); 1, or 0 with the error of the first that fails */
    /* 10 */ uint32_t (*svcGetAttributes)(uint32_t handle, const uint32_t* attribs, float* values, uint32_t count);
    /* 11..24 */ void* reserved[14];
    /* 25: float to 8-bit unsigned (bytesPerSample 1) or 16-bit signed (2), rounded to nearest, clipped */
    /* 25 */ void (*svcConvertFromFloat)(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample);
    /* 26: 8-bit or 16-bit samples to float, full scale to +-1.0; dst may equal src (in place) */
    /* 26 */ void (*svcConvertToFloat)(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample);
} HostServices;

ORVA_API const HostServices* ORVA_GetAddonServices(void);

#ifdef __cplusplus
}
#endif
#endif
