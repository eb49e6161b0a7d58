/**
 * @file orva-addon.h
 * @brief liborva's add-on interface: what an add-on library (one that
 * creates streams of its own kinds) gets from the host, and what it hands
 * back.
 *
 * The add-on obtains the service table once with ORVA_GetAddonServices() and
 * creates its streams through HostServices::svcCreateStream, passing a
 * ChannelHooks table whose slots the host calls for everything it cannot
 * answer itself.
 *
 * @par Threads
 * The host calls a stream's procedure and every hook with region word 0 of
 * the stream's lock pair held (HostServices::svcGetChannelLock), in whatever
 * thread needs the stream's data or asks the question. The region is
 * recursive: a hook may call the host again on the same stream. The
 * critical regions of mp_region.h are compiled into each library that uses
 * them (the installed liborva_os.a); they are not exported from liborva.
 */
#ifndef ORVA_ADDON_H
#define ORVA_ADDON_H

#include "orva.h"
#include "mp_region.h"

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief A configuration handler, registered with
 * HostServices::svcRegisterConfigHandler.
 * @param option the option asked for or set
 * @param mode   #HOST_CONFIG_MODE_SET set: set the option to *value; clear:
 *               store the option's value in *value. #HOST_CONFIG_MODE_PTR
 *               set: the option is pointer-valued (value points at a
 *               const void*), otherwise at a 32-bit word
 * @param value  the value's place
 * @return 1 when it answered the option, 0 to leave it to the next handler
 *         or the host.
 *
 * Runs in whatever thread calls the host's configuration functions. A
 * handler that refuses a value it is set to answers 1 with an error code
 * set (HostServices::svcSetError): the host's call then fails with that
 * error. Otherwise it sets no error code.
 */
typedef uint32_t HOST_CONFIGPROC(uint32_t option, uint32_t mode, void* value);

/**
 * @name Configuration handler modes
 * @{
 */
#define HOST_CONFIG_MODE_SET 1u /**< the option is being set */
#define HOST_CONFIG_MODE_PTR 2u /**< the option is pointer-valued */
/** @} */

/**
 * @brief Sync type flag for a sync an add-on sets for itself.
 *
 * With ORVA_ChannelSetSync() on any channel, or
 * HostServices::svcAddPlaybackCallback on the add-on's own stream: the
 * application cannot remove such a sync (ORVA_ChannelRemoveSync() fails
 * with #HOST_ERR_BAD_HANDLE, as for a sync never issued); the add-on
 * removes it with HostServices::svcRemoveSync. The flag reaches an add-on
 * stream's onSetSync with the type, so that the syncs the hook makes for it
 * can carry it too.
 */
#define HOST_SYNC_ADDON 0x08000000u

/**
 * @brief The callbacks of an add-on stream, handed to
 * HostServices::svcCreateStream; the table must live as long as its
 * streams.
 *
 * A null slot is absent: the host answers for itself (or fails, for what it
 * cannot answer). `rec` is the stream's user value. Every slot runs with the
 * stream's region word 0 held.
 */
typedef struct ChannelHooks {
    uint32_t flags; /**< the kind of stream: 2 mixers, 3 split streams */
    /** 1: the stream is being freed (ORVA_StreamFree()); release what it owns. */
    void (*onFree)(void* rec);
    /** 2: the stream's length in the position mode; all bits set with an error code when it has none. */
    uint64_t (*onGetLength)(void* rec, uint32_t mode);
    void* slot3; /**< 3, unused */
    void* slot4; /**< 4, unused */
    /** 5: adjusts the information ORVA_ChannelGetInfo() reports. */
    void (*onGetInfo)(void* rec, ORVA_CHANNELINFO* info);
    /** 6: whether the stream can move to pos in the mode (1) or not (0, with an error code); before the host's own change. */
    uint32_t (*onCheckPosition)(void* rec, uint64_t pos, uint32_t mode);
    /** 7: moves the stream to pos; returns the byte position the host counts from, all bits set on failure. */
    uint64_t (*onSetPosition)(void* rec, uint64_t pos, uint32_t mode);
    /** 8: converts the host's byte position pos to the stream's position in the mode; all bits set on failure. */
    uint64_t (*onGetPosition)(void* rec, uint64_t pos, uint32_t mode);
    /** 9: takes every ORVA_ChannelSetSync() request on the stream; returns the sync's handle, 0 on failure. The
        handle is a host sync on the stream (svcAddPlaybackCallback), so that the host knows which removals find
        a sync. */
    uint32_t (*onSetSync)(void* rec, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user);
    /** 10: hears of every ORVA_ChannelRemoveSync() on the stream. */
    void (*onRemoveSync)(void* rec, uint32_t sync);
    void* slot11; /**< 11, unused */
    /** 12: ORVA_ChannelFlags() with the flags wanted; returns the flags to keep. */
    uint32_t (*onSetFlags)(void* rec, uint32_t flags);
    /** 13: reads (set 0) or sets (set 1) an attribute other than the host's; 1 on success, 0 with an error code. */
    uint32_t (*onAttribute)(void* rec, uint32_t attrib, float* value, uint32_t set);
    void* slot14; /**< 14, unused */
} ChannelHooks;

/**
 * @name Sync delivery and locks
 *
 * No sync procedure runs while its thread holds a lock: a sync met while the
 * thread is inside a stream procedure or hook (the host holds the stream's
 * region word 0), or while the add-on holds a lock of its own that it
 * reported through HostServices::svcLockHeld, waits until the thread has left
 * them all, and runs then, before the outermost call returns. So a sync met
 * in a read that a stream procedure makes runs after that procedure, with
 * nothing held.
 * @{
 */
/**
 * ChannelHooks::flags bit: syncs met while the host holds this stream's
 * region wait as above. A stream without it (a mixer, flags word 2) runs the
 * syncs met while its procedure reads its sources inside that procedure,
 * with its region held (its mixing-time callbacks); a split stream (flags
 * word 3) has it. Streams without hooks behave as with it.
 */
#define HOST_HOOKS_DEFER_SYNCS 0x1u
/**
 * ChannelHooks::flags bit: HostServices::svcCreateStream returns with the new
 * stream's region word 0 (HostServices::svcGetChannelLock) entered once by
 * the calling thread and counted as held (HostServices::svcLockHeld), so that
 * no read, hook or release reaches the add-on's record before the add-on has
 * finished setting it up; the add-on then leaves the region and reports it.
 * Mixers and split streams (flags words 2 and 3) have it.
 */
#define HOST_HOOKS_CREATE_HELD 0x2u
/**
 * Sync flag for add-ons (ORVA_ChannelSetSync()): the procedure runs where the
 * event is met, whatever the thread holds. It may wait for no lock but its
 * own add-on's recursive ones (which that thread may hold already), and
 * reaches application code only through HostServices::svcQueuePlaybackCallback,
 * whose callback then waits as above.
 */
#define HOST_SYNC_INLINE 0x20000000u

/**
 * @brief A call that waits until its thread holds no lock
 * (HostServices::svcRunUnlocked).
 *
 * The add-on fills proc and user and keeps the record in place, unchanged,
 * until proc has been called; the host needs no memory of its own for it,
 * so that handing over a call never fails. The host uses next and order
 * while the call waits.
 */
typedef struct HostUnlockedCall {
    void (*proc)(void* user);      /**< called once, with user, in the thread that handed the call over */
    void* user;                    /**< proc's argument */
    struct HostUnlockedCall* next; /**< the host's: the next call waiting in the thread */
    uint64_t order;                /**< the host's: where the call stands among the syncs waiting */
} HostUnlockedCall;
/** @} */

/**
 * @brief The host's services for add-ons, at fixed slot numbers
 * (ORVA_GetAddonServices()). Every service may be called from any thread.
 */
typedef struct HostServices {
    /** 0: sets the calling thread's error code (ORVA_ErrorGetCode()). */
    void (*svcSetError)(int32_t code);
    /** 1: registers (remove 0) or removes (remove 1) a configuration handler; handlers are asked before the host. */
    uint32_t (*svcRegisterConfigHandler)(HOST_CONFIGPROC* handler, uint32_t remove);
    /** 2: creates a stream as ORVA_StreamCreate() does, with the add-on's hooks (copied pointer: the table must stay); 0 on failure with the host's error. */
    uint32_t (*svcCreateStream)(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user,
                                const ChannelHooks* hooks);
    void* slot3; /**< 3, unused */
    void* slot4; /**< 4, unused */
    /** 5: the stream's two region words: word 0 is held around the procedure and the hooks, word 1 is free for the add-on; null with #HOST_ERR_BAD_HANDLE. */
    MPCriticalRegionID* (*svcGetChannelLock)(uint32_t handle);
    /** 6: a sync on the channel that fires only when queued through slot 7; 0 on failure. */
    uint32_t (*svcAddPlaybackCallback)(uint32_t handle, uint32_t type, ORVA_SYNCPROC* proc, void* user);
    /** 7: queues proc(sync, handle, data, user) to run when the channel's output reaches pos; 0 = sync gone.
        Decoding channel: at once when its produced count is at pos or beyond, else inside the read whose end
        reaches it. Playing channel: in the device's thread once the played count reaches pos, or when the
        channel has played all its data and stops, whichever comes first. Immediate types
        (#HOST_SYNC_IMMEDIATE in the sync's type): at once. Gone: removed, or a #HOST_SYNC_ONCE sync that has
        run. */
    uint32_t (*svcQueuePlaybackCallback)(uint32_t handle, uint32_t sync, uint64_t pos, uint32_t data);
    /** 8: the channel's byte count: which 0 = bytes produced, 1 = bytes played; all bits set on failure. */
    uint64_t (*svcGetRawPosition)(uint32_t handle, uint32_t which);
    /** 9: a byte position of the channel in the position mode; all bits set on failure. */
    uint64_t (*svcConvertPosition)(uint32_t handle, uint64_t bytes, uint32_t mode);
    /** 10: ORVA_ChannelRemoveSync() for the add-on: also removes its own (#HOST_SYNC_ADDON) syncs. 1, or 0 with
        #HOST_ERR_BAD_HANDLE. */
    uint32_t (*svcRemoveSync)(uint32_t handle, uint32_t sync);
    /** 11: the calling thread has entered (entered 1) or left (entered 0) a lock of the add-on's own; syncs met
        meanwhile wait until it holds none (see #HOST_SYNC_INLINE), and may run inside the call that leaves the
        last one. Calls must pair up in each thread. */
    void (*svcLockHeld)(uint32_t entered);
    /** 12: a counted reference to the channel (a pin), or null with #HOST_ERR_BAD_HANDLE: the channel's
        record stays in memory until svcUnpinChannel, so that queries through the pin need no handle look-up;
        once the channel is freed they fail with #HOST_ERR_BAD_HANDLE. */
    void* (*svcPinChannel)(uint32_t handle);
    /** 13: lets go of a pin (null: nothing). */
    void (*svcUnpinChannel)(void* pin);
    /** 14: svcGetAttributes through a pin. */
    uint32_t (*svcPinnedGetAttributes)(void* pin, const uint32_t* attribs, float* values, uint32_t count);
    /** 15: ORVA_ChannelIsActive through a pin. */
    uint32_t (*svcPinnedIsActive)(void* pin);
    /** 16: ORVA_ChannelGetData through a pin. */
    uint32_t (*svcPinnedGetData)(void* pin, void* buffer, uint32_t length);
    /** 17: several attributes of one channel in one look-up, each read as ORVA_ChannelGetAttribute
        reads it (values[i] for attribs[i]); 1, or 0 with the error of the first that fails
        (#HOST_ERR_BAD_PARAM for null arrays). */
    uint32_t (*svcGetAttributes)(uint32_t handle, const uint32_t* attribs, float* values, uint32_t count);
    /** 18: svcGetRawPosition through a pin. */
    uint64_t (*svcPinnedGetRawPosition)(void* pin, uint32_t which);
    /** 19: calls call->proc(call->user) once the calling thread holds no lock: at once when it holds none,
        else when it leaves the last, before the outermost call returns, in order with the syncs waiting
        there. A lock here is a stream region the host holds for the thread (around a procedure, a hook or
        a release; a mixer's too, although it lets syncs through: flags word without #HOST_HOOKS_DEFER_SYNCS)
        or an add-on lock reported through svcLockHeld. For work that may take other streams' locks, such
        as freeing a channel whose release reaches other add-on streams, found while a lock is held. Never
        fails and allocates nothing (see HostUnlockedCall); a null call or proc: nothing. */
    void (*svcRunUnlocked)(HostUnlockedCall* call);
    void* reserved[5]; /**< 20 .. 24, unused */
    /** 25: float to 8-bit unsigned (bytesPerSample 1) or 16-bit signed (2), rounded to nearest, clipped. */
    void (*svcConvertFromFloat)(const float* src, void* dst, uint32_t samples, uint32_t bytesPerSample);
    /** 26: 8-bit or 16-bit samples to float, full scale to +-1.0; dst may equal src (in place). */
    void (*svcConvertToFloat)(float* dst, const void* src, uint32_t samples, uint32_t bytesPerSample);
} HostServices;

/**
 * @brief The host's service table for add-ons.
 * @return the table, valid while the library is loaded. Never fails.
 */
ORVA_API const HostServices* ORVA_GetAddonServices(void);

#ifdef __cplusplus
}
#endif
#endif
