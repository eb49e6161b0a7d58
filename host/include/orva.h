/*
 * liborva: a small audio library for decoding, streaming and playing sound.
 *
 * Plain C interface, usable from C and C++. Every function sets the calling
 * thread's error code (ORVA_ErrorGetCode): HOST_ERR_OK on success, otherwise
 * one of the HOST_ERR_ codes below. On failure a function that returns a
 * handle or a success flag returns 0; one that returns a byte count, a
 * position, a level word or a flags word returns all bits set (-1).
 *
 * Every function may be called from any thread.
 *
 * Handles: a channel handle holds a table index + 1 in its low 20 bits and
 * the slot's generation (12 bits) above; it is never 0, and a freed slot
 * waits behind at least 256 others before it is used again, with the next
 * generation, so a stale handle fails with HOST_ERR_BAD_HANDLE. Sync
 * handles come from one counter (never 0) shared by all channels.
 */
#ifndef ORVA_H
#define ORVA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVA_BUILDING_HOST)
#define ORVA_API __attribute__((visibility("default")))
#else
#define ORVA_API
#endif

/* Version 2.4.x.x: major, minor, revision, build, one byte each. */
#define ORVA_VERSION 0x02040100u

/* ---- Error codes (ORVA_ErrorGetCode) ---------------------------------- */
#define HOST_ERR_OK 0            /* success */
#define HOST_ERR_NO_MEMORY 1     /* a memory allocation failed */
#define HOST_ERR_FILE_OPEN 2     /* the file could not be opened or read */
#define HOST_ERR_DRIVER 3        /* the output device's driver failed */
#define HOST_ERR_BAD_HANDLE 5    /* not a valid handle (or no such sync) */
#define HOST_ERR_BAD_FORMAT 6    /* unsupported sample format or channel count */
#define HOST_ERR_BAD_POSITION 7  /* the position cannot be reached */
#define HOST_ERR_INIT 8          /* ORVA_Init has not been called for the device */
#define HOST_ERR_START 9         /* the device could not be started */
#define HOST_ERR_ALREADY 14      /* already initialised, or the channel is already in use */
#define HOST_ERR_IN_USE 14       /* the channel already belongs to another owner */
#define HOST_ERR_NOT_FILE 17     /* the stream is not a file stream */
#define HOST_ERR_BAD_TYPE 19     /* an illegal type (attribute, sync type) */
#define HOST_ERR_BAD_PARAM 20    /* an illegal parameter */
#define HOST_ERR_NO_DEVICE 23    /* no such device */
#define HOST_ERR_NOT_PLAYING 24  /* the channel is not playing */
#define HOST_ERR_UNAVAILABLE 37  /* the requested data or feature is not available */
#define HOST_ERR_NOT_DECODING 38 /* the channel is (or is not) a decoding channel, as required */
#define HOST_ERR_FILE_FORMAT 41  /* unsupported file format */
#define HOST_ERR_SPEAKER_PAIR 42 /* the speaker assignment does not fit */
#define HOST_ERR_WRONG_VERSION 43
#define HOST_ERR_ENDED 45        /* the channel has reached its end */
#define HOST_ERR_BUSY 46         /* the device is busy: channels still play on it */
#define HOST_ERR_OTHER (-1)      /* another failure */

/* ---- Configuration options (ORVA_GetConfig / ORVA_SetConfig) ------------ */
#define HOST_CONFIG_PLAY_BUFFER 0   /* playback buffer length, ms (default 500, 10..5000) */
#define HOST_CONFIG_UPDATE_PERIOD 1 /* playback buffer update period, ms (default 100, 5..1000) */
#define HOST_CONFIG_VOL_CURVE 7     /* volume curve: 0 = linear (default), 1 = logarithmic */
#define HOST_CONFIG_PAN_CURVE 8     /* pan curve: 0 = linear (default), 1 = logarithmic */
/* Pointer-valued option (ORVA_SetConfigPtr / ORVA_GetConfigPtr): the name of
   the PortAudio host API to prefer when enumerating real devices (a string,
   copied; null = any). */
#define HOST_CONFIG_DEVICE_API 0x100

/* ---- Stream and sample flags ------------------------------------------ */
#define HOST_FLAG_8BIT 0x1         /* 8-bit unsigned samples */
#define HOST_FLAG_LOOP 0x4         /* start over at the end of the data */
#define HOST_FLAG_3D 0x8           /* stored, not used by this host */
#define HOST_FLAG_SOFTWARE 0x10    /* stored, not used by this host */
#define HOST_FLAG_FX 0x80          /* stored, not used by this host */
#define HOST_FLAG_FLOAT 0x100      /* 32-bit float samples */
#define HOST_FLAG_AUTO_FREE 0x40000 /* a played channel is freed when it stops at its end */
#define HOST_FLAG_DECODING 0x200000 /* decoding channel: read with ORVA_ChannelGetData, not played */
#define HOST_FLAG_SPEAKER_MASK 0x3F000000u /* speaker assignment bits (stored, not used by this host) */
/* Neither 8BIT nor FLOAT: 16-bit signed samples. */

/* ORVA_StreamCreateFile's mem argument */
#define HOST_FILE_NAME 0   /* file is a path name */
#define HOST_FILE_MEMORY 1 /* file points at a file image in memory of length bytes */

/* A stream procedure adds this to its byte count when the stream has ended. */
#define HOST_PROC_ENDED 0x80000000u

/* ---- ORVA_ChannelGetData length option bits ---------------------------- */
#define HOST_DATA_AVAILABLE 0x20000000u /* report the bytes that can be read now, read nothing */
#define HOST_DATA_FLOAT 0x40000000u     /* deliver the data converted to 32-bit float */
#define HOST_DATA_LENGTH_MASK 0x0FFFFFFFu /* the byte count part of length */

/* ---- Channel types (ORVA_CHANNELINFO.ctype) ----------------------------- */
#define HOST_CHANTYPE_SAMPLE 1
#define HOST_CHANTYPE_STREAM 2     /* a stream with an application procedure */
#define HOST_CHANTYPE_FILE 0x10000 /* ORed with the file format below for file streams */
#define HOST_CHANTYPE_WAV 0x10001
#define HOST_CHANTYPE_AIFF 0x10002
#define HOST_CHANTYPE_FLAC 0x10003
#define HOST_CHANTYPE_OGG 0x10004
#define HOST_CHANTYPE_OPUS 0x10005
#define HOST_CHANTYPE_MP3 0x10006
#define HOST_CHANTYPE_OTHER_FILE 0x100FF
#define HOST_CHANTYPE_MIXER 0x10800 /* set by the mixer add-on */
#define HOST_CHANTYPE_SPLIT 0x10801 /* set by the split add-on */

/* ---- Channel states (ORVA_ChannelIsActive) ------------------------------ */
#define HOST_STATE_STOPPED 0
#define HOST_STATE_PLAYING 1
#define HOST_STATE_STALLED 2
#define HOST_STATE_PAUSED 3

/* ---- Attributes --------------------------------------------------------- */
#define HOST_ATTR_RATE 1             /* sample rate in Hz (100 .. 1000000); default the stream's rate */
#define HOST_ATTR_VOLUME 2           /* 0 .. 10; default 1 */
#define HOST_ATTR_PANNING 3          /* -1 .. +1; default 0 */
#define HOST_ATTR_RESAMPLE_QUALITY 8 /* 0 .. 6; default 1 */

/* ---- Position modes: low 8 bits the unit, the rest flags ---------------- */
#define HOST_POS_BYTES 0
#define HOST_POS_FRAMES 1          /* whole sample frames */
#define HOST_POS_RESTART 0x80      /* a unit handed to add-on streams unchanged */
#define HOST_POS_UNIT_MASK 0xFFu
#define HOST_POS_NO_FADE_IN 0x800000u
#define HOST_POS_FORWARD 0x20000000u /* reach the position by producing and discarding data */

/* ---- Syncs ------------------------------------------------------------- */
#define HOST_SYNC_POS 0           /* param: a byte position in the channel's data */
#define HOST_SYNC_END 2           /* the end of the channel's data */
#define HOST_SYNC_STALLED 6       /* data 0: stalled, 1: resumed */
#define HOST_SYNC_FREED 8         /* the channel is being freed */
#define HOST_SYNC_ATTR_CHANGED 13 /* an attribute changed; data = the attribute */
#define HOST_SYNC_TYPE_MASK 0x00FFFFFFu
#define HOST_SYNC_POSARG 0x10000000u   /* the callback gets the event's byte position as a fifth argument */
#define HOST_SYNC_IMMEDIATE 0x40000000u /* fire when the event is met while producing, not when heard */
#define HOST_SYNC_ONCE 0x80000000u      /* remove the sync after it has fired once */

/* ---- Level flags (ORVA_ChannelGetLevelEx) ------------------------------ */
#define HOST_LEVEL_ONE 1  /* one level: the peak (or RMS) over all channels */
#define HOST_LEVEL_TWO 2  /* two levels: left (even channels) and right (odd channels) */
#define HOST_LEVEL_RMS 4  /* RMS levels instead of peaks */

/* ---- Device initialisation flags and device information ----------------- */
#define HOST_INIT_MONO 0x2
#define HOST_INIT_KEEP_PAIRS 0x1000 /* the device keeps speaker pairs 2 and 3 in place */
#define HOST_INIT_MANUAL 0x100000   /* nothing advances until ORVA_DeviceRender is called */
#define HOST_DEVICE_KEEP_PAIRS 0x1000 /* ORVA_INFO.flags: initialised with HOST_INIT_KEEP_PAIRS */
#define HOST_DEVICE_MANUAL 0x2000     /* ORVA_INFO.flags: a manual device */
#define HOST_DEVICE_NOSOUND 0         /* device number of the "no sound" device */
#define HOST_DEVICE_DEFAULT (-1)      /* ORVA_Init: the default output device */

typedef uint32_t ORVA_STREAMPROC(uint32_t handle, void* buffer, uint32_t length, void* user);
typedef void ORVA_SYNCPROC(uint32_t sync, uint32_t channel, uint32_t data, void* user);
/* The form a HOST_SYNC_POSARG sync's procedure is called with. */
typedef void ORVA_SYNCPROC_POS(uint32_t sync, uint32_t channel, uint32_t data, void* user, uint64_t pos);

/* Channel information: eight 32-bit words. */
typedef struct ORVA_CHANNELINFO {
    uint32_t freq;     /* sample rate, Hz */
    uint32_t chans;    /* channel count */
    uint32_t flags;    /* HOST_FLAG_ bits (add-on streams may add their own) */
    uint32_t ctype;    /* HOST_CHANTYPE_ */
    uint32_t origres;  /* bits per sample of the original file data (0 = unknown) */
    uint32_t device;   /* the device the channel was created on */
    uint32_t sampleBytes; /* bytes per sample of the channel's data: 1, 2 or 4 */
    uint32_t reserved; /* 0 */
} ORVA_CHANNELINFO;

/* The current device's information: twelve 32-bit words. */
typedef struct ORVA_INFO {
    uint32_t freq;      /* output rate, Hz (0 before ORVA_Init) */
    uint32_t chans;     /* output channels */
    uint32_t device;    /* the device number */
    uint32_t bufferMs;  /* HOST_CONFIG_PLAY_BUFFER */
    uint32_t updateMs;  /* HOST_CONFIG_UPDATE_PERIOD */
    uint32_t latencyMs; /* the device's own output latency */
    uint32_t minRate;
    uint32_t maxRate;
    uint32_t initFlags; /* the flags given to ORVA_Init */
    uint32_t playing;   /* channels playing on the device */
    uint32_t reserved;
    uint32_t flags;     /* HOST_DEVICE_ bits (word 11) */
} ORVA_INFO;

typedef struct ORVA_DEVICEINFO {
    const char* name;   /* null-terminated; valid until ORVA_Free of all devices */
    const char* driver; /* the driver or host API name */
    uint32_t isDefault; /* 1 for the default output */
    uint32_t isInit;    /* 1 when initialised */
    uint32_t maxChans;  /* output channels the device offers */
} ORVA_DEVICEINFO;

/* ---- Library ----------------------------------------------------------- */
ORVA_API uint32_t ORVA_GetVersion(void);
ORVA_API int32_t ORVA_ErrorGetCode(void);
ORVA_API uint32_t ORVA_GetConfig(uint32_t option);               /* -1 on failure */
ORVA_API uint32_t ORVA_SetConfig(uint32_t option, uint32_t value);
ORVA_API const void* ORVA_GetConfigPtr(uint32_t option);         /* null on failure */
ORVA_API uint32_t ORVA_SetConfigPtr(uint32_t option, const void* value);

/* ---- Devices -----------------------------------------------------------
 * Device 0 is "No sound": it plays in real time on the system clock and
 * discards the output, or, initialised with HOST_INIT_MANUAL, advances only
 * in ORVA_DeviceRender. Devices 1 and up are PortAudio's outputs (listed
 * once, on the first call that needs them). Output is 32-bit float, 2
 * channels (1 with HOST_INIT_MONO), at freq Hz (0 = 44100; 100 .. 1000000,
 * else HOST_ERR_BAD_PARAM). A device mixes in blocks of 10 ms (freq / 100
 * frames). A real-time device has a render thread (paced by the clock for
 * device 0, by PortAudio's blocking writes otherwise) and an update thread
 * that refills the playback buffers every HOST_CONFIG_UPDATE_PERIOD ms; a
 * manual device refills them before each block it renders.
 * ORVA_Init errors: HOST_ERR_ALREADY (already initialised), HOST_ERR_NO_DEVICE
 * (no such device, or no default output for -1), HOST_ERR_BAD_PARAM
 * (HOST_INIT_MANUAL on another device than 0, or a bad rate),
 * HOST_ERR_DRIVER (PortAudio cannot open it), HOST_ERR_START (cannot start).
 * ORVA_Init makes the device current for the calling thread; threads that
 * never chose one use the device initialised last (device 0 before any).
 * ORVA_Free frees the calling thread's current device: HOST_ERR_INIT when it
 * is not initialised, HOST_ERR_BUSY while channels play or are paused on it.
 * ORVA_GetDevice: HOST_ERR_INIT when the current device is not initialised.
 * ORVA_SetDevice: HOST_ERR_NO_DEVICE, HOST_ERR_INIT. */
ORVA_API uint32_t ORVA_Init(int32_t device, uint32_t freq, uint32_t flags);
ORVA_API uint32_t ORVA_Free(void);
ORVA_API uint32_t ORVA_GetDevice(void);               /* -1 on failure */
ORVA_API uint32_t ORVA_SetDevice(uint32_t device);
ORVA_API uint32_t ORVA_GetDeviceInfo(uint32_t device, ORVA_DEVICEINFO* info);
ORVA_API uint32_t ORVA_GetInfo(ORVA_INFO* info);
/* Manual devices only: mix the next length bytes of output (32-bit float,
   the device's channels, interleaved) into buffer (null = discard), cut to
   whole frames. Returns the bytes rendered; -1 with HOST_ERR_INIT (no
   initialised current device) or HOST_ERR_UNAVAILABLE (not a manual one).
   Playback-time callbacks run inside it, after the 10 ms block that
   reaches them. */
ORVA_API uint32_t ORVA_DeviceRender(void* buffer, uint32_t length);

/* ---- Streams -----------------------------------------------------------
 * freq 100 .. 1000000 Hz (else HOST_ERR_BAD_PARAM), chans 1 .. 64 (else
 * HOST_ERR_BAD_FORMAT); HOST_FLAG_FLOAT wins over HOST_FLAG_8BIT. A stream
 * without HOST_FLAG_DECODING is created on the current device, which must be
 * initialised (HOST_ERR_INIT), and gets a playback buffer of
 * HOST_CONFIG_PLAY_BUFFER ms (read at creation). A memory file image is
 * copied: the caller's block may go once ORVA_StreamCreateFile returns.
 * File errors: HOST_ERR_FILE_OPEN, HOST_ERR_FILE_FORMAT. */
ORVA_API uint32_t ORVA_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user);
ORVA_API uint32_t ORVA_StreamCreateFile(uint32_t mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags);
ORVA_API uint32_t ORVA_StreamFree(uint32_t handle);
ORVA_API uint32_t ORVA_MusicFree(uint32_t handle);   /* no tracker music here: always HOST_ERR_BAD_HANDLE */

/* ---- Channels ---------------------------------------------------------- */
ORVA_API uint32_t ORVA_ChannelGetInfo(uint32_t handle, ORVA_CHANNELINFO* info);
ORVA_API uint32_t ORVA_ChannelGetDevice(uint32_t handle); /* -1 on failure */
/* Decoding channels: one call of a stream procedure with the whole request,
   cut to whole frames; a short answer is returned as it is, cut to whole
   frames too (a part of a frame is dropped, so that the channels of what
   follows stay in place). A null buffer is refused (HOST_ERR_BAD_PARAM),
   also for a length of 0, except with HOST_DATA_AVAILABLE. -1 with
   HOST_ERR_ENDED once the end has been delivered. A decoding channel is
   STALLED after a short answer without the end, and PLAYING again after the
   first read answered in full; its HOST_SYNC_STALLED syncs fire then (data
   0 at the position where the data ran out, 1 where it came back).
   HOST_DATA_AVAILABLE: the bytes to the end of a file stream, 0 for a
   procedure stream (it has nothing waiting), the bytes in the playback
   buffer of a playing channel. On a playing channel the call copies the
   next bytes to be played from the playback buffer, consuming nothing. */
ORVA_API uint32_t ORVA_ChannelGetData(uint32_t handle, void* buffer, uint32_t length);
ORVA_API uint32_t ORVA_ChannelIsActive(uint32_t handle);  /* HOST_STATE_; STOPPED with an error for a bad handle */
/* Play: HOST_ERR_NOT_DECODING for a decoding channel, HOST_ERR_INIT when its
   device is not initialised; restart = start over from the beginning (file
   and add-on streams are repositioned to 0; an add-on stream whose data
   cannot go back, such as a split of a procedure stream, drops what it had
   made and goes on with its newest data, as a procedure stream does). The buffer is filled at once.
   Pause: HOST_ERR_NOT_PLAYING unless playing. Stop: empties the playback
   buffer and drops the callbacks queued for it; a file stream goes back to
   the position played, any other stream counts the dropped bytes as passed
   (its produced count drops back to its played count). Update: refill the
   playback buffer now with up to length ms of data (0 = as much as it
   holds). Flags: only HOST_FLAG_LOOP and HOST_FLAG_AUTO_FREE change on a
   plain stream (others: HOST_ERR_BAD_PARAM); an add-on stream's
   onSetFlags decides, and the host keeps its answer but the sample format
   and the decoding bit. The result is the flags kept.
   Mix: volume v and pan p give a mono source v*(1-p) left (p > 0) and
   v*(1+p) right (p < 0), both v otherwise; a source's even channels are
   left, its odd ones right, each on the device channel of its number; a
   mono device gets v times the mean of all channels. HOST_CONFIG_VOL_CURVE
   1 makes the gain 10^(2(v-1)) below v = 1, HOST_CONFIG_PAN_CURVE 1 the far
   side 10^(-2|p|) (0 at |p| = 1). A channel whose HOST_ATTR_RATE differs
   from the device's rate is converted with libsoxr; HOST_ATTR_RESAMPLE_QUALITY
   0 low, 1 medium, 2-3 high, 4-6 very high. */
ORVA_API uint32_t ORVA_ChannelPlay(uint32_t handle, uint32_t restart);
ORVA_API uint32_t ORVA_ChannelPause(uint32_t handle);
ORVA_API uint32_t ORVA_ChannelStop(uint32_t handle);
ORVA_API uint32_t ORVA_ChannelUpdate(uint32_t handle, uint32_t length);
ORVA_API uint32_t ORVA_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask); /* the new flags, -1 on failure */
/* Attributes other than the host's four go to an add-on stream's
   onAttribute (HOST_ERR_BAD_TYPE on other streams). Every successful set
   fires the channel's HOST_SYNC_ATTR_CHANGED syncs at once, in the setting
   thread, with the attribute as data (whether or not the value changed). */
ORVA_API uint32_t ORVA_ChannelGetAttribute(uint32_t handle, uint32_t attrib, float* value);
ORVA_API uint32_t ORVA_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value);
/* Lengths: file streams and add-on streams with onGetLength; others fail
   with HOST_ERR_NOT_FILE. Positions: the bytes produced of a decoding
   channel, the data position played of a playing one. SetPosition: file
   streams (HOST_ERR_BAD_POSITION beyond the end, also for a position
   whose bytes overflow 64 bits; byte positions are cut to
   whole frames) and add-on streams; HOST_ERR_NOT_FILE otherwise. An unknown
   unit gets HOST_ERR_BAD_PARAM. Seconds2Bytes counts whole frames; a
   negative or NaN time gets HOST_ERR_BAD_PARAM. */
ORVA_API uint64_t ORVA_ChannelGetLength(uint32_t handle, uint32_t mode);
ORVA_API uint64_t ORVA_ChannelGetPosition(uint32_t handle, uint32_t mode);
ORVA_API uint32_t ORVA_ChannelSetPosition(uint32_t handle, uint64_t pos, uint32_t mode);
ORVA_API uint64_t ORVA_ChannelSeconds2Bytes(uint32_t handle, double seconds);
ORVA_API double ORVA_ChannelBytes2Seconds(uint32_t handle, uint64_t bytes); /* negative on failure */
/* Syncs. A POS sync at byte p fires in the read (or, on a playing channel,
   when the data is played) that delivers byte p, or reaches the end when p
   is the length; END when the end is reached. On a decoding channel every
   sync fires inside the ORVA_ChannelGetData that meets it; on a playing one
   syncs with HOST_SYNC_IMMEDIATE fire when the data is made (in the thread
   that refills the buffer), the others in the device's thread when the
   played position reaches them, in position order. STALLED fires on a
   playing channel when its buffer runs dry before the end (data 0) and when
   a block is played in full again (data 1). FREED fires in ORVA_StreamFree,
   while the handle still answers. No host lock is held while a sync runs.
   Types other than these five: HOST_ERR_BAD_TYPE. A removed sync never
   fires again, except that a call another thread is delivering at that
   very moment may still complete. A one-time sync on a playing channel
   leaves when it fires; until then a repositioning only drops its queued
   call. On an add-on stream with onSetSync / onRemoveSync those hooks get
   every request; RemoveSync then also removes the host's own sync of that
   handle. A removal that finds no sync fails with HOST_ERR_BAD_HANDLE, as
   does the removal of a sync an add-on set for itself (orva-addon.h). */
ORVA_API uint32_t ORVA_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user);
ORVA_API uint32_t ORVA_ChannelRemoveSync(uint32_t handle, uint32_t sync);
/* Levels of the data a decoding channel is about to deliver (read from it,
   as ORVA_ChannelGetData does, syncs included) or a playing channel is
   about to play (from its playback buffer; HOST_ERR_NOT_PLAYING unless
   playing or stalled). GetLevel: peaks of 20 ms, 0 .. 32768; a mono
   channel reports its level on both sides; otherwise even channels are
   left and odd ones right. GetLevelEx: length seconds (above 0, at most 1,
   else HOST_ERR_BAD_PARAM); one level with HOST_LEVEL_ONE, two with
   HOST_LEVEL_TWO, else one per channel; full scale 1.0. */
ORVA_API uint32_t ORVA_ChannelGetLevel(uint32_t handle); /* left low 16 bits, right high 16 bits; -1 on failure */
ORVA_API uint32_t ORVA_ChannelGetLevelEx(uint32_t handle, float* levels, float length, uint32_t flags);

#ifdef __cplusplus
}
#endif
#endif
