/**
 * @file orva.h
 * @brief liborva: a small audio library for decoding, streaming and playing
 * sound.
 *
 * Plain C interface, usable from C and C++.
 *
 * @par Results and errors
 * Every function sets the calling thread's error code (ORVA_ErrorGetCode()):
 * #HOST_ERR_OK on success, otherwise one of the HOST_ERR_ codes. On failure a
 * function that returns a handle or a success flag returns 0; one that
 * returns a byte count, a position, a level word or a flags word returns all
 * bits set (-1).
 *
 * @par Threads
 * Every function may be called from any thread, also while another thread
 * frees the same handle (it then fails with #HOST_ERR_BAD_HANDLE). No lock of
 * the library is held while it calls the application's sync procedures; it
 * holds the stream's own lock while it calls a stream procedure.
 *
 * @par Handles
 * A channel handle holds a table index + 1 in its low 20 bits and the slot's
 * generation (12 bits) above; it is never 0, and a freed slot waits behind
 * at least 256 others before it is used again, with the next generation, so
 * a stale handle fails with #HOST_ERR_BAD_HANDLE. Sync handles come from one
 * counter (never 0) shared by all channels.
 */
#ifndef ORVA_H
#define ORVA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#if defined(ORVA_BUILDING_HOST)
#define ORVA_API __attribute__((visibility("default")))
#else
#define ORVA_API
#endif
/** @endcond */

/** The version of this header and of the library: 2.4.1.0, one byte each for
    major, minor, revision and build (ORVA_GetVersion()). */
#define ORVA_VERSION 0x02040100u

/**
 * @name Error codes
 * The values of ORVA_ErrorGetCode().
 * @{
 */
#define HOST_ERR_OK 0            /**< success */
#define HOST_ERR_NO_MEMORY 1     /**< a memory allocation failed */
#define HOST_ERR_FILE_OPEN 2     /**< the file could not be opened or read */
#define HOST_ERR_DRIVER 3        /**< the output device's driver failed */
#define HOST_ERR_BAD_HANDLE 5    /**< not a valid handle (or no such sync) */
#define HOST_ERR_BAD_FORMAT 6    /**< unsupported sample format or channel count */
#define HOST_ERR_BAD_POSITION 7  /**< the position cannot be reached */
#define HOST_ERR_INIT 8          /**< ORVA_Init() has not been called for the device */
#define HOST_ERR_START 9         /**< the device could not be started */
#define HOST_ERR_ALREADY 14      /**< already initialised, or the channel is already in use */
#define HOST_ERR_IN_USE 14       /**< the channel already belongs to another owner */
#define HOST_ERR_NOT_FILE 17     /**< the stream is not a file stream */
#define HOST_ERR_BAD_TYPE 19     /**< an illegal type (attribute, sync type) */
#define HOST_ERR_BAD_PARAM 20    /**< an illegal parameter */
#define HOST_ERR_NO_DEVICE 23    /**< no such device */
#define HOST_ERR_NOT_PLAYING 24  /**< the channel is not playing */
#define HOST_ERR_UNAVAILABLE 37  /**< the requested data or feature is not available */
#define HOST_ERR_NOT_DECODING 38 /**< the channel is (or is not) a decoding channel, as required */
#define HOST_ERR_FILE_FORMAT 41  /**< unsupported file format */
#define HOST_ERR_SPEAKER_PAIR 42 /**< the speaker assignment does not fit */
#define HOST_ERR_WRONG_VERSION 43 /**< an add-on was built for another version of the library */
#define HOST_ERR_ENDED 45        /**< the channel has reached its end */
#define HOST_ERR_BUSY 46         /**< the device is busy: channels still play on it */
#define HOST_ERR_OTHER (-1)      /**< another failure */
/** @} */

/**
 * @name Configuration options
 * For ORVA_GetConfig() / ORVA_SetConfig(); add-ons answer options of their
 * own through the same functions.
 * @{
 */
#define HOST_CONFIG_PLAY_BUFFER 0   /**< playback buffer length, ms (default 500, 10 .. 5000); read when a stream is created */
#define HOST_CONFIG_UPDATE_PERIOD 1 /**< playback buffer update period, ms (default 100, 5 .. 1000) */
#define HOST_CONFIG_VOL_CURVE 7     /**< volume curve: 0 = linear (default), 1 = logarithmic */
#define HOST_CONFIG_PAN_CURVE 8     /**< pan curve: 0 = linear (default), 1 = logarithmic */
/** Pointer-valued option (ORVA_SetConfigPtr() / ORVA_GetConfigPtr()): the
    name of the PortAudio host API to prefer when enumerating real devices (a
    string, copied; null = any). */
#define HOST_CONFIG_DEVICE_API 0x100
/** @} */

/**
 * @name Stream and sample flags
 * For ORVA_StreamCreate(), ORVA_StreamCreateFile() and ORVA_ChannelFlags().
 * Neither #HOST_FLAG_8BIT nor #HOST_FLAG_FLOAT: 16-bit signed samples.
 * @{
 */
#define HOST_FLAG_8BIT 0x1         /**< 8-bit unsigned samples */
#define HOST_FLAG_LOOP 0x4         /**< start over at the end of the data */
#define HOST_FLAG_3D 0x8           /**< stored, not used by this library */
#define HOST_FLAG_SOFTWARE 0x10    /**< stored, not used by this library */
#define HOST_FLAG_FX 0x80          /**< stored, not used by this library */
#define HOST_FLAG_FLOAT 0x100      /**< 32-bit float samples (wins over #HOST_FLAG_8BIT) */
#define HOST_FLAG_AUTO_FREE 0x40000 /**< a played channel is freed when it stops at its end */
#define HOST_FLAG_DECODING 0x200000 /**< decoding channel: read with ORVA_ChannelGetData(), not played */
#define HOST_FLAG_SPEAKER_MASK 0x3F000000u /**< speaker assignment bits (stored, not used by this library) */
/** @} */

/**
 * @name ORVA_StreamCreateFile() sources
 * @{
 */
#define HOST_FILE_NAME 0   /**< file is a path name */
#define HOST_FILE_MEMORY 1 /**< file points at a file image in memory of length bytes */
/** @} */

/** A stream procedure adds this to its byte count when the stream has ended. */
#define HOST_PROC_ENDED 0x80000000u

/**
 * @name ORVA_ChannelGetData() length option bits
 * @{
 */
#define HOST_DATA_AVAILABLE 0x20000000u   /**< report the bytes that can be read now, read nothing */
#define HOST_DATA_FLOAT 0x40000000u       /**< deliver the data converted to 32-bit float */
#define HOST_DATA_LENGTH_MASK 0x0FFFFFFFu /**< the byte count part of length */
/** @} */

/**
 * @name Channel types
 * The values of ORVA_CHANNELINFO::ctype.
 * @{
 */
#define HOST_CHANTYPE_SAMPLE 1          /**< a sample */
#define HOST_CHANTYPE_STREAM 2          /**< a stream with an application procedure */
#define HOST_CHANTYPE_FILE 0x10000      /**< ORed with the file format below for file streams */
#define HOST_CHANTYPE_WAV 0x10001       /**< a WAV file stream */
#define HOST_CHANTYPE_AIFF 0x10002      /**< an AIFF file stream */
#define HOST_CHANTYPE_FLAC 0x10003      /**< a FLAC file stream */
#define HOST_CHANTYPE_OGG 0x10004       /**< an Ogg Vorbis file stream */
#define HOST_CHANTYPE_OPUS 0x10005      /**< an Opus file stream */
#define HOST_CHANTYPE_MP3 0x10006       /**< an MP3 file stream */
#define HOST_CHANTYPE_OTHER_FILE 0x100FF /**< a file stream of another format */
#define HOST_CHANTYPE_MIXER 0x10800     /**< a mixer stream (set by the mixer add-on) */
#define HOST_CHANTYPE_SPLIT 0x10801     /**< a split stream (set by the split add-on) */
/** @} */

/**
 * @name Channel states
 * The results of ORVA_ChannelIsActive().
 * @{
 */
#define HOST_STATE_STOPPED 0 /**< stopped, ended, or not a channel */
#define HOST_STATE_PLAYING 1 /**< playing (a decoding channel: its last read was answered in full) */
#define HOST_STATE_STALLED 2 /**< playing, but its data ran out before its end */
#define HOST_STATE_PAUSED 3  /**< paused */
/** @} */

/**
 * @name Attributes
 * For ORVA_ChannelGetAttribute() / ORVA_ChannelSetAttribute().
 * @{
 */
#define HOST_ATTR_RATE 1             /**< sample rate in Hz (100 .. 1000000); default the stream's rate */
#define HOST_ATTR_VOLUME 2           /**< 0 .. 10; default 1 */
#define HOST_ATTR_PANNING 3          /**< -1 .. +1; default 0 */
#define HOST_ATTR_RESAMPLE_QUALITY 8 /**< 0 .. 6; default 1 */
/** @} */

/**
 * @name Position modes
 * Low 8 bits the unit, the rest flags.
 * @{
 */
#define HOST_POS_BYTES 0               /**< bytes */
#define HOST_POS_FRAMES 1              /**< whole sample frames */
#define HOST_POS_RESTART 0x80          /**< a unit handed to add-on streams unchanged */
#define HOST_POS_UNIT_MASK 0xFFu       /**< the unit part of a mode */
#define HOST_POS_NO_FADE_IN 0x800000u  /**< flag: no fade-in after the repositioning (add-on streams) */
#define HOST_POS_FORWARD 0x20000000u   /**< flag: reach the position by producing and discarding data */
/** @} */

/**
 * @name Sync types and flags
 * For ORVA_ChannelSetSync().
 * @{
 */
#define HOST_SYNC_POS 0           /**< param: a byte position in the channel's data */
#define HOST_SYNC_END 2           /**< the end of the channel's data */
#define HOST_SYNC_STALLED 6       /**< data 0: stalled, 1: resumed */
#define HOST_SYNC_FREED 8         /**< the channel is being freed */
#define HOST_SYNC_ATTR_CHANGED 13 /**< an attribute changed; data = the attribute */
#define HOST_SYNC_TYPE_MASK 0x00FFFFFFu /**< the type part of a sync's type word */
#define HOST_SYNC_POSARG 0x10000000u    /**< flag: the callback gets the event's byte position as a fifth argument (#ORVA_SYNCPROC_POS) */
#define HOST_SYNC_IMMEDIATE 0x40000000u /**< flag: fire when the event is met while producing, not when heard */
#define HOST_SYNC_ONCE 0x80000000u      /**< flag: remove the sync after it has fired once */
/** @} */

/**
 * @name Level flags
 * For ORVA_ChannelGetLevelEx().
 * @{
 */
#define HOST_LEVEL_ONE 1  /**< one level: the peak (or RMS) over all channels */
#define HOST_LEVEL_TWO 2  /**< two levels: left (even channels) and right (odd channels) */
#define HOST_LEVEL_RMS 4  /**< RMS levels instead of peaks */
/** @} */

/**
 * @name Device initialisation flags and device numbers
 * For ORVA_Init() and ORVA_INFO::flags.
 * @{
 */
#define HOST_INIT_MONO 0x2            /**< one output channel instead of two */
#define HOST_INIT_KEEP_PAIRS 0x1000   /**< the device keeps speaker pairs 2 and 3 in place */
#define HOST_INIT_MANUAL 0x100000     /**< nothing advances until ORVA_DeviceRender() is called (device 0 only) */
#define HOST_DEVICE_KEEP_PAIRS 0x1000 /**< ORVA_INFO::flags: initialised with #HOST_INIT_KEEP_PAIRS */
#define HOST_DEVICE_MANUAL 0x2000     /**< ORVA_INFO::flags: a manual device */
#define HOST_DEVICE_NOSOUND 0         /**< device number of the "no sound" device */
#define HOST_DEVICE_DEFAULT (-1)      /**< ORVA_Init(): the default output device */
/** @} */

/**
 * @brief A stream procedure: produces a stream's data.
 * @param handle the stream
 * @param buffer where to write the data
 * @param length bytes wanted (whole frames)
 * @param user   the value given to ORVA_StreamCreate()
 * @return the bytes written, plus #HOST_PROC_ENDED when the stream has
 *         ended.
 *
 * Called with the stream's lock held: for a playing stream in the device's
 * update thread, for a decoding stream in the thread that reads it.
 */
typedef uint32_t ORVA_STREAMPROC(uint32_t handle, void* buffer, uint32_t length, void* user);

/**
 * @brief A sync procedure: told when a sync's event happens.
 * @param sync    the sync's handle
 * @param channel the channel it is set on
 * @param data    the event's data (see the sync types)
 * @param user    the value given when the sync was set
 *
 * Called without any lock of the library held; it may call any function.
 */
typedef void ORVA_SYNCPROC(uint32_t sync, uint32_t channel, uint32_t data, void* user);

/**
 * @brief The form a #HOST_SYNC_POSARG sync's procedure is called with: an
 * #ORVA_SYNCPROC with the event's 64-bit byte position as a fifth argument.
 */
typedef void ORVA_SYNCPROC_POS(uint32_t sync, uint32_t channel, uint32_t data, void* user, uint64_t pos);

/** @brief Channel information (ORVA_ChannelGetInfo()): eight 32-bit words. */
typedef struct ORVA_CHANNELINFO {
    uint32_t freq;        /**< sample rate, Hz */
    uint32_t chans;       /**< channel count */
    uint32_t flags;       /**< HOST_FLAG_ bits (add-on streams may add their own) */
    uint32_t ctype;       /**< HOST_CHANTYPE_ */
    uint32_t origres;     /**< bits per sample of the original file data (0 = unknown) */
    uint32_t device;      /**< the device the channel was created on */
    uint32_t sampleBytes; /**< bytes per sample of the channel's data: 1, 2 or 4 */
    uint32_t reserved;    /**< 0 */
} ORVA_CHANNELINFO;

/** @brief The current device's information (ORVA_GetInfo()): twelve 32-bit
    words. */
typedef struct ORVA_INFO {
    uint32_t freq;      /**< output rate, Hz (0 before ORVA_Init()) */
    uint32_t chans;     /**< output channels */
    uint32_t device;    /**< the device number */
    uint32_t bufferMs;  /**< #HOST_CONFIG_PLAY_BUFFER */
    uint32_t updateMs;  /**< #HOST_CONFIG_UPDATE_PERIOD */
    uint32_t latencyMs; /**< the device's own output latency */
    uint32_t minRate;   /**< the lowest rate a stream may have, Hz */
    uint32_t maxRate;   /**< the highest rate a stream may have, Hz */
    uint32_t initFlags; /**< the flags given to ORVA_Init() */
    uint32_t playing;   /**< channels playing on the device */
    uint32_t reserved;  /**< 0 */
    uint32_t flags;     /**< HOST_DEVICE_ bits (word 11) */
} ORVA_INFO;

/** @brief A device's description (ORVA_GetDeviceInfo()). */
typedef struct ORVA_DEVICEINFO {
    const char* name;   /**< null-terminated; valid while the library is loaded */
    const char* driver; /**< the driver or host API name */
    uint32_t isDefault; /**< 1 for the default output */
    uint32_t isInit;    /**< 1 when initialised */
    uint32_t maxChans;  /**< output channels the device offers */
} ORVA_DEVICEINFO;

/**
 * @brief The library's version.
 * @return #ORVA_VERSION: one byte each for major, minor, revision and build,
 *         most significant first. Never fails.
 */
ORVA_API uint32_t ORVA_GetVersion(void);

/**
 * @brief The calling thread's error code: the outcome of its latest call of
 * this library (or of an add-on).
 * @return a HOST_ERR_ code.
 */
ORVA_API int32_t ORVA_ErrorGetCode(void);

/**
 * @brief Reads a configuration option.
 * @param option a HOST_CONFIG_ option, or an add-on's option
 * @return the option's value, -1 on failure.
 *
 * Add-ons' configuration handlers are asked first.
 *
 * @par Errors
 * #HOST_ERR_BAD_PARAM (no such option).
 */
ORVA_API uint32_t ORVA_GetConfig(uint32_t option);

/**
 * @brief Sets a configuration option.
 * @param option a HOST_CONFIG_ option, or an add-on's option
 * @param value  the new value, within the option's range
 * @return 1 on success, 0 on failure.
 *
 * Add-ons' configuration handlers see every setting first.
 *
 * @par Errors
 * #HOST_ERR_BAD_PARAM (no such option, or a value outside its range).
 */
ORVA_API uint32_t ORVA_SetConfig(uint32_t option, uint32_t value);

/**
 * @brief Reads a pointer-valued configuration option.
 * @param option #HOST_CONFIG_DEVICE_API, or an add-on's pointer option
 * @return the option's value (null when it has none); null on failure.
 * @par Errors
 * #HOST_ERR_BAD_PARAM (no such option).
 */
ORVA_API const void* ORVA_GetConfigPtr(uint32_t option);

/**
 * @brief Sets a pointer-valued configuration option.
 * @param option #HOST_CONFIG_DEVICE_API, or an add-on's pointer option
 * @param value  the new value (for #HOST_CONFIG_DEVICE_API a string, copied,
 *               or null)
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_PARAM (no such option).
 */
ORVA_API uint32_t ORVA_SetConfigPtr(uint32_t option, const void* value);

/**
 * @brief Initialises an output device and makes it the calling thread's
 * current device.
 * @param device #HOST_DEVICE_NOSOUND (0), a real output (1 and up), or
 *               #HOST_DEVICE_DEFAULT
 * @param freq   output rate in Hz (0 = 44100; 100 .. 1000000)
 * @param flags  HOST_INIT_ flags
 * @return 1 on success, 0 on failure.
 *
 * Device 0 is "No sound": it plays in real time on the system clock and
 * discards the output, or, initialised with #HOST_INIT_MANUAL, advances only
 * in ORVA_DeviceRender(). Devices 1 and up are PortAudio's outputs (listed
 * once, on the first call that needs them). Output is 32-bit float, 2
 * channels (1 with #HOST_INIT_MONO). A device mixes in blocks of 10 ms (freq
 * / 100 frames). A real-time device has a render thread (paced by the clock
 * for device 0, by PortAudio's blocking writes otherwise) and an update
 * thread that refills the playback buffers every #HOST_CONFIG_UPDATE_PERIOD
 * ms; a manual device refills them before each block it renders. Threads
 * that never chose a device use the device initialised last (device 0
 * before any).
 *
 * @par Errors
 * #HOST_ERR_ALREADY (already initialised), #HOST_ERR_NO_DEVICE (no such
 * device, or no default output for -1), #HOST_ERR_BAD_PARAM
 * (#HOST_INIT_MANUAL on another device than 0, or a bad rate),
 * #HOST_ERR_DRIVER (PortAudio cannot open it), #HOST_ERR_START (it cannot be
 * started).
 */
ORVA_API uint32_t ORVA_Init(int32_t device, uint32_t freq, uint32_t flags);

/**
 * @brief Frees the calling thread's current device.
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_INIT (the device is not initialised), #HOST_ERR_BUSY (channels
 * play or are paused on it).
 */
ORVA_API uint32_t ORVA_Free(void);

/**
 * @brief The calling thread's current device.
 * @return the device number, -1 on failure.
 * @par Errors
 * #HOST_ERR_INIT (the current device is not initialised).
 */
ORVA_API uint32_t ORVA_GetDevice(void);

/**
 * @brief Makes an initialised device the calling thread's current device.
 * @param device the device number
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_NO_DEVICE (no such device), #HOST_ERR_INIT (not initialised).
 */
ORVA_API uint32_t ORVA_SetDevice(uint32_t device);

/**
 * @brief Describes a device, initialised or not.
 * @param device the device number (0 = "No sound")
 * @param info   receives the description
 * @return 1 on success, 0 on failure (after the last device).
 * @par Errors
 * #HOST_ERR_BAD_PARAM (info is null), #HOST_ERR_NO_DEVICE (no such device).
 */
ORVA_API uint32_t ORVA_GetDeviceInfo(uint32_t device, ORVA_DEVICEINFO* info);

/**
 * @brief The calling thread's current device's information.
 * @param info receives it
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_PARAM (info is null), #HOST_ERR_INIT (the current device is
 * not initialised).
 */
ORVA_API uint32_t ORVA_GetInfo(ORVA_INFO* info);

/**
 * @brief Renders the next stretch of a manual device's output.
 * @param buffer receives 32-bit float samples of the device's channels,
 *               interleaved (null = discard)
 * @param length bytes to render, cut to whole frames
 * @return the bytes rendered; -1 on failure.
 *
 * Only for a device initialised with #HOST_INIT_MANUAL. Playback-time
 * callbacks run inside it, in the calling thread, after the 10 ms block that
 * reaches them.
 *
 * @par Errors
 * #HOST_ERR_INIT (no initialised current device), #HOST_ERR_UNAVAILABLE (not
 * a manual device).
 */
ORVA_API uint32_t ORVA_DeviceRender(void* buffer, uint32_t length);

/**
 * @brief Creates a stream whose data an application procedure produces.
 * @param freq  rate in Hz (100 .. 1000000)
 * @param chans channels (1 .. 64)
 * @param flags HOST_FLAG_ flags
 * @param proc  the stream procedure
 * @param user  handed to proc
 * @return the stream's handle, 0 on failure.
 *
 * A stream without #HOST_FLAG_DECODING is created on the calling thread's
 * current device, which must be initialised, and gets a playback buffer of
 * #HOST_CONFIG_PLAY_BUFFER ms (read at creation).
 *
 * @par Errors
 * #HOST_ERR_BAD_PARAM (a bad rate, or proc is null), #HOST_ERR_BAD_FORMAT (a
 * bad channel count), #HOST_ERR_INIT (the device is not initialised),
 * #HOST_ERR_NO_MEMORY.
 */
ORVA_API uint32_t ORVA_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags, ORVA_STREAMPROC* proc, void* user);

/**
 * @brief Creates a stream that decodes a file (WAV, AIFF, FLAC, Ogg Vorbis,
 * Opus, MP3).
 * @param mem    #HOST_FILE_NAME (file is a path) or #HOST_FILE_MEMORY (file
 *               is a file image in memory)
 * @param file   the path or the memory image
 * @param offset where the file's data starts (a memory image: in the block)
 * @param length the image's length in bytes (a path: 0 = to the end)
 * @param flags  HOST_FLAG_ flags: the sample format delivered, looping,
 *               decoding
 * @return the stream's handle, 0 on failure.
 *
 * A memory image is copied: the caller's block may go once the call
 * returns. A playing stream needs an initialised current device.
 *
 * @par Errors
 * #HOST_ERR_FILE_OPEN (cannot be opened or read), #HOST_ERR_FILE_FORMAT (not
 * a format it decodes), #HOST_ERR_BAD_PARAM, #HOST_ERR_INIT,
 * #HOST_ERR_NO_MEMORY.
 */
ORVA_API uint32_t ORVA_StreamCreateFile(uint32_t mem, const void* file, uint64_t offset, uint64_t length, uint32_t flags);

/**
 * @brief Frees a stream.
 * @param handle the stream
 * @return 1 on success, 0 on failure.
 *
 * Its #HOST_SYNC_FREED syncs fire first, while the handle still answers
 * (when the call is made inside another stream's procedure, they wait until
 * that procedure has returned: see ORVA_ChannelSetSync()); then an add-on
 * stream releases what it owns. The call waits for a read of the stream in
 * progress in another thread.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a stream, or already being freed).
 */
ORVA_API uint32_t ORVA_StreamFree(uint32_t handle);

/**
 * @brief Frees a tracker music channel: this library has none.
 * @return 0, always, with #HOST_ERR_BAD_HANDLE.
 */
ORVA_API uint32_t ORVA_MusicFree(uint32_t handle);

/**
 * @brief Describes a channel.
 * @param handle the channel
 * @param info   receives the description
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_PARAM (info is null), #HOST_ERR_BAD_HANDLE.
 */
ORVA_API uint32_t ORVA_ChannelGetInfo(uint32_t handle, ORVA_CHANNELINFO* info);

/**
 * @brief The device a channel was created on.
 * @return the device number, -1 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE.
 */
ORVA_API uint32_t ORVA_ChannelGetDevice(uint32_t handle);

/**
 * @brief Reads a channel's data.
 * @param handle the channel
 * @param buffer receives the data
 * @param length bytes wanted, with option bits: #HOST_DATA_FLOAT (convert to
 *               32-bit float), #HOST_DATA_AVAILABLE (only report how many
 *               bytes can be read now)
 * @return the bytes delivered, -1 on failure.
 *
 * A decoding channel: one call of its stream procedure with the whole
 * request, cut to whole frames; a short answer is returned as it is, cut to
 * whole frames too (a part of a frame is dropped, so that the channels of
 * what follows stay in place). The
 * channel is #HOST_STATE_STALLED after a short answer without the end, and
 * #HOST_STATE_PLAYING again after the first read answered in full; its
 * #HOST_SYNC_STALLED syncs fire then (data 0 at the position where the data
 * ran out, 1 where it came back). Syncs met by the read fire inside it.
 * #HOST_DATA_AVAILABLE: the bytes to the end of a file stream, 0 for a
 * procedure stream (it has nothing waiting), the bytes in the playback
 * buffer of a playing channel. On a playing channel the call copies the next
 * bytes to be played from the playback buffer, consuming nothing.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_ENDED (the end has already been
 * delivered), #HOST_ERR_BAD_PARAM (buffer is null, whatever the length,
 * except with #HOST_DATA_AVAILABLE).
 */
ORVA_API uint32_t ORVA_ChannelGetData(uint32_t handle, void* buffer, uint32_t length);

/**
 * @brief A channel's state.
 * @return a HOST_STATE_ value; #HOST_STATE_STOPPED with #HOST_ERR_BAD_HANDLE
 *         for a bad handle.
 */
ORVA_API uint32_t ORVA_ChannelIsActive(uint32_t handle);

/**
 * @brief Starts or resumes playing a channel on its device.
 * @param handle  the channel
 * @param restart 1 = start over from the beginning (file and add-on streams
 *                are repositioned to 0; an add-on stream whose data cannot
 *                go back, such as a split of a procedure stream, drops what
 *                it had made and goes on with its newest data, as a
 *                procedure stream does)
 * @return 1 on success, 0 on failure.
 *
 * The playback buffer is filled at once. Volume v and pan p give a mono
 * channel v*(1-p) left (p > 0) and v*(1+p) right (p < 0), both v otherwise;
 * a channel's even channels are left, its odd ones right, each on the device
 * channel of its number; a mono device gets v times the mean of all
 * channels. #HOST_CONFIG_VOL_CURVE 1 makes the gain 10^(2(v-1)) below v = 1,
 * #HOST_CONFIG_PAN_CURVE 1 the far side 10^(-2|p|) (0 at |p| = 1). A channel
 * whose #HOST_ATTR_RATE differs from the device's rate is converted with
 * libsoxr; #HOST_ATTR_RESAMPLE_QUALITY 0 low, 1 medium, 2-3 high, 4-6 very
 * high.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_DECODING (a decoding channel),
 * #HOST_ERR_INIT (its device is not initialised).
 */
ORVA_API uint32_t ORVA_ChannelPlay(uint32_t handle, uint32_t restart);

/**
 * @brief Pauses a playing channel.
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_DECODING (a decoding channel),
 * #HOST_ERR_NOT_PLAYING (not playing).
 */
ORVA_API uint32_t ORVA_ChannelPause(uint32_t handle);

/**
 * @brief Stops a channel.
 * @return 1 on success, 0 on failure.
 *
 * Empties the playback buffer and drops the callbacks queued for it; a file
 * stream goes back to the position played, any other stream counts the
 * dropped bytes as passed (its produced count drops back to its played
 * count).
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_DECODING (a decoding channel).
 */
ORVA_API uint32_t ORVA_ChannelStop(uint32_t handle);

/**
 * @brief Refills a playing channel's playback buffer now.
 * @param handle the channel
 * @param length ms of data to add at most (0 = as much as the buffer holds)
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_DECODING (a decoding channel).
 */
ORVA_API uint32_t ORVA_ChannelUpdate(uint32_t handle, uint32_t length);

/**
 * @brief Changes a channel's flags.
 * @param handle the channel
 * @param flags  the new values of the flags in mask
 * @param mask   the flags to change (0 = only read them)
 * @return the channel's flags after the change, -1 on failure.
 *
 * Only #HOST_FLAG_LOOP and #HOST_FLAG_AUTO_FREE change on a plain stream; an
 * add-on stream decides through its onSetFlags hook, and the host keeps its
 * answer but the sample format and the decoding bit. The result is the
 * flags kept.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_BAD_PARAM (another flag of a plain stream).
 */
ORVA_API uint32_t ORVA_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask);

/**
 * @brief Reads a channel's attribute.
 * @param handle the channel
 * @param attrib a HOST_ATTR_ attribute, or an add-on stream's own
 * @param value  receives the value
 * @return 1 on success, 0 on failure.
 *
 * Attributes other than the library's four go to an add-on stream's
 * onAttribute hook.
 *
 * @par Errors
 * #HOST_ERR_BAD_PARAM (value is null), #HOST_ERR_BAD_HANDLE,
 * #HOST_ERR_BAD_TYPE (another attribute), or the add-on's error.
 */
ORVA_API uint32_t ORVA_ChannelGetAttribute(uint32_t handle, uint32_t attrib, float* value);

/**
 * @brief Sets a channel's attribute.
 * @param handle the channel
 * @param attrib a HOST_ATTR_ attribute, or an add-on stream's own
 * @param value  the new value, within the attribute's range
 * @return 1 on success, 0 on failure.
 *
 * Every successful set fires the channel's #HOST_SYNC_ATTR_CHANGED syncs at
 * once, in the setting thread, with the attribute as data (whether or not
 * the value changed).
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_BAD_PARAM (NaN or out of range),
 * #HOST_ERR_BAD_TYPE (another attribute), or the add-on's error.
 */
ORVA_API uint32_t ORVA_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value);

/**
 * @brief A channel's length.
 * @param handle the channel
 * @param mode   a position mode (the unit)
 * @return the length in the mode's unit, -1 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_FILE (neither a file stream nor an
 * add-on stream with a length), #HOST_ERR_BAD_PARAM (an unknown unit), or
 * the add-on's error.
 */
ORVA_API uint64_t ORVA_ChannelGetLength(uint32_t handle, uint32_t mode);

/**
 * @brief A channel's position.
 * @param handle the channel
 * @param mode   a position mode (the unit)
 * @return the bytes produced of a decoding channel, the data position played
 *         of a playing one, in the mode's unit; -1 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_BAD_PARAM (an unknown unit), or the
 * add-on's error.
 */
ORVA_API uint64_t ORVA_ChannelGetPosition(uint32_t handle, uint32_t mode);

/**
 * @brief Repositions a file stream or an add-on stream.
 * @param handle the channel
 * @param pos    the new position in the mode's unit (bytes are cut to whole
 *               frames)
 * @param mode   a position mode, with flags for add-on streams
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_FILE (another kind of stream),
 * #HOST_ERR_BAD_POSITION (beyond the end, also where a position's bytes
 * overflow 64 bits, or refused), #HOST_ERR_BAD_PARAM
 * (an unknown unit), or the add-on's error.
 */
ORVA_API uint32_t ORVA_ChannelSetPosition(uint32_t handle, uint64_t pos, uint32_t mode);

/**
 * @brief Converts seconds of a channel's data to bytes.
 * @return the bytes of the whole frames in that time, -1 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_BAD_PARAM (a negative, NaN or huge time).
 */
ORVA_API uint64_t ORVA_ChannelSeconds2Bytes(uint32_t handle, double seconds);

/**
 * @brief Converts bytes of a channel's data to seconds.
 * @return the seconds; negative on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE.
 */
ORVA_API double ORVA_ChannelBytes2Seconds(uint32_t handle, uint64_t bytes);

/**
 * @brief Sets a sync on a channel: a procedure called when an event happens.
 * @param handle the channel
 * @param type   a sync type (#HOST_SYNC_POS, #HOST_SYNC_END,
 *               #HOST_SYNC_STALLED, #HOST_SYNC_FREED,
 *               #HOST_SYNC_ATTR_CHANGED) with HOST_SYNC_ flags
 * @param param  the type's parameter (#HOST_SYNC_POS: a byte position)
 * @param proc   the procedure (#ORVA_SYNCPROC_POS, cast, with
 *               #HOST_SYNC_POSARG)
 * @param user   handed to proc
 * @return the sync's handle, 0 on failure.
 *
 * A #HOST_SYNC_POS sync at byte p fires in the read (or, on a playing
 * channel, when the data is played) that delivers byte p, or reaches the end
 * when p is the length; #HOST_SYNC_END when the end is reached. On a
 * decoding channel every sync fires inside the ORVA_ChannelGetData() that
 * meets it; on a playing one syncs with #HOST_SYNC_IMMEDIATE fire when the
 * data is made (in the thread that refills the buffer), the others in the
 * device's thread when the played position reaches them, in position order.
 * #HOST_SYNC_STALLED fires on a playing channel when its buffer runs dry
 * before the end (data 0) and when a block is played in full again (data
 * 1). #HOST_SYNC_FREED fires in ORVA_StreamFree(), while the handle still
 * answers. A one-time sync on a playing channel leaves when it fires; until
 * then a repositioning only drops its queued call. On an add-on stream with
 * an onSetSync hook that hook gets every request.
 *
 * No host lock is held while a sync runs. A sync met inside a read that
 * another stream's procedure makes (a split stream reading its source, a
 * procedure stream reading another channel) runs once that procedure has
 * returned, still inside the outermost call; so does a #HOST_SYNC_FREED sync
 * of a channel freed there, when the handle no longer answers. A mixer is
 * the exception: the syncs of its sources run inside its mixing cycle, in
 * the mixing thread, with the mixer's lock held (mixing-time callbacks,
 * which may call the library again).
 *
 * @par Errors
 * #HOST_ERR_BAD_PARAM (proc is null), #HOST_ERR_BAD_HANDLE,
 * #HOST_ERR_BAD_TYPE (another type), or the add-on's error.
 */
ORVA_API uint32_t ORVA_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc, void* user);

/**
 * @brief Removes a sync.
 * @param handle the channel
 * @param sync   the sync's handle
 * @return 1 on success, 0 on failure.
 *
 * A removed sync never fires again, except that a call another thread is
 * delivering at that very moment may still complete. On an add-on stream
 * with an onRemoveSync hook that hook hears of every removal, and the
 * host's own sync of that handle goes too. A sync an add-on set for itself
 * (#HOST_SYNC_ADDON) is not the application's to remove.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (no such channel or sync, also on an add-on stream,
 * or a sync an add-on set for itself).
 */
ORVA_API uint32_t ORVA_ChannelRemoveSync(uint32_t handle, uint32_t sync);

/**
 * @brief The peak levels of the data a channel is about to deliver or play.
 * @param handle the channel
 * @return the left level in the low 16 bits, the right in the high 16 bits,
 *         each 0 .. 32768 over 20 ms; -1 on failure.
 *
 * A decoding channel is read (as ORVA_ChannelGetData() does, syncs
 * included); a playing channel is measured in its playback buffer. A mono
 * channel reports its level on both sides; otherwise even channels are left
 * and odd ones right.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE, #HOST_ERR_NOT_PLAYING (a playing channel that is
 * neither playing nor stalled), #HOST_ERR_ENDED.
 */
ORVA_API uint32_t ORVA_ChannelGetLevel(uint32_t handle);

/**
 * @brief Levels of the data a channel is about to deliver or play, over a
 * chosen length.
 * @param handle the channel
 * @param levels receives one float with #HOST_LEVEL_ONE, two with
 *               #HOST_LEVEL_TWO, else one per channel; full scale 1.0
 * @param length seconds to measure (above 0, at most 1)
 * @param flags  HOST_LEVEL_ flags
 * @return 1 on success, 0 on failure.
 *
 * Measured as ORVA_ChannelGetLevel() reads, peaks or (#HOST_LEVEL_RMS) RMS
 * levels.
 *
 * @par Errors
 * #HOST_ERR_BAD_PARAM (levels is null or a bad length), #HOST_ERR_BAD_HANDLE,
 * #HOST_ERR_NOT_PLAYING, #HOST_ERR_ENDED.
 */
ORVA_API uint32_t ORVA_ChannelGetLevelEx(uint32_t handle, float* levels, float length, uint32_t flags);

#ifdef __cplusplus
}
#endif
#endif
