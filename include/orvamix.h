/*
 * ORVAmix: mixer and split streams for liborva.
 *
 * A mixer stream mixes any number of decoding source channels into one host
 * stream; a split stream is one of several streams that read one decoding
 * source channel through a shared buffer. Both are ordinary liborva channels:
 * play them, read them with ORVA_ChannelGetData, free them with
 * ORVA_StreamFree.
 *
 * Every function sets liborva's per-thread error code (ORVA_ErrorGetCode):
 * HOST_ERR_OK on success. On failure a function returning a handle or a
 * success flag returns 0; one returning a position, a level word, a byte
 * count or a flags word returns all bits set (-1), except
 * ORVA_Split_StreamGetAvailable, which returns 0. Every function may be
 * called from any thread.
 *
 * Positions and lengths are bytes: of the mixer's output format for output
 * positions and envelope nodes, of the source's format for source positions.
 */
#ifndef ORVAMIX_H
#define ORVAMIX_H

#include <stdint.h>

#include "orva.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVAMIX_BUILDING)
#define ORVAMIX_API __attribute__((visibility("default")))
#else
#define ORVAMIX_API
#endif

/* Mixer creation flags (with host stream flags in the same word). */
#define MIXF_REFILL 0x1000            /* refill a stalled playing mixer when a source is added or unpaused */
#define MIXF_POSITION_HISTORY 0x2000  /* keep CFG_HISTORY_LENGTH ms of position history */
#define MIXF_AUTO_END 0x10000         /* end the stream in the first cycle with no active source */
#define MIXF_FILL 0x20000             /* always deliver the full length asked, silence where nothing plays */

/* Source flags. */
#define SRCF_TAP 0x2000               /* keep a data tap for ORVA_Mixer_ChannelGetData/Level */
#define SRCF_LEAD 0x4000              /* the lead source: the mixer produces no more than it delivers */
#define SRCF_MATRIX 0x10000           /* mix through a channel matrix */
#define SRCF_PAUSED 0x20000           /* not read nor mixed */
#define SRCF_FREE_ON_EXIT 0x40000     /* free the channel when it leaves the mixer; leave when it ends */
#define SRCF_FOLD_DOWN 0x400000       /* fold a source wider than its destination down */
#define SRCF_NO_FADE_IN 0x800000      /* no fade-in at start, restart or resume */
#define SRCF_PAIR_MASK 0x0F000000     /* speaker pair 1..15; 0 = none */
#define SRCF_PAIR_SHIFT 24
#define SRCF_PAIR(n) ((uint32_t)(n) << SRCF_PAIR_SHIFT)
#define SRCF_PAIR_LEFT 0x10000000     /* with a pair: a mono source feeds only the pair's first channel */
#define SRCF_PAIR_RIGHT 0x20000000    /* with a pair: a mono source feeds only the pair's second channel */

/* The mixer's attribute, through ORVA_ChannelGetAttribute/SetAttribute: the
   seconds of a decoding mixer's output (created with MIXF_POSITION_HISTORY)
   that the application has read but not yet played, so that source
   positions are reported as heard. HOST_ERR_UNAVAILABLE on a playing mixer or
   one without a history, HOST_ERR_BAD_PARAM for a negative value or NaN,
   HOST_ERR_BAD_TYPE for any other attribute of a mixer. */
#define MATTR_LATENCY 0x15000

/* Envelope types and flag. */
#define ENV_RATE 1
#define ENV_VOLUME 2
#define ENV_PANNING 3
#define ENV_REPEAT 0x10000

/* The library's own sync types and flag (ORVA_Mixer_ChannelSetSync). */
#define MSYNC_ENV_END 0x10200
#define MSYNC_ENV_NODE 0x10201
#define MSYNC_OFFSET 0x01000000       /* call at once with the event's offset in the output buffer */

/* Library options (ORVA_GetConfig / ORVA_SetConfig; beside a host of another
   version they cannot be reached and keep their defaults). A value is read
   when the object using it is created. */
#define CFG_TAP_LENGTH 0x10601        /* 1..5 = host playback buffers, above 5 = ms; default 2; 0 is stored as 1 */
#define CFG_HISTORY_LENGTH 0x10602    /* ms of position history; default 2000 */
#define CFG_SPLIT_RING_LENGTH 0x10610 /* ms of a split source's shared buffer; default 2000; 0 is stored as 1 */
/* The largest value of each of the three options (60000 ms); ORVA_SetConfig
   refuses a larger one with HOST_ERR_BAD_PARAM and keeps the option. A tap
   or split ring that would not fit 32 bits of bytes at such a length (very
   high rates and channel counts) is refused with HOST_ERR_NO_MEMORY. */
#define CFG_MAX_LENGTH 60000

/* Split flags. */
#define SPLITF_NO_FETCH 0x1000        /* the split never reads the source itself */

/* An envelope node: 16 bytes. */
typedef struct EnvelopeNode {
    uint64_t pos;   /* bytes of mixer output */
    float value;
    uint32_t unused;
} EnvelopeNode;

/* The library's version, 2.4.8.0 (0x02040800): one byte each for major,
   minor, revision and build. Never fails, also beside a host of another
   version (which makes the library write one line to standard error at load
   and refuse to create mixers). */
ORVAMIX_API uint32_t ORVA_Mixer_GetVersion(void);

/* Creates a mixer stream: freq Hz, chans channels, MIXF_ and host stream
   flags (HOST_FLAG_DECODING for a mixer the application reads; MIXF_REFILL
   is dropped from a decoding mixer). Returns the mixer's handle, 0 on
   failure. Errors: HOST_ERR_WRONG_VERSION (the host is not version 2.4),
   HOST_ERR_NO_MEMORY, or the host's own when it refuses the stream.
   The mixer is an ordinary channel: play, read and free it with the host's
   functions. It has no length (HOST_ERR_UNAVAILABLE). It can be set back to
   byte 0, or moved forward with HOST_POS_FORWARD from where it is (the
   output in between is produced and discarded, so a move costs what
   producing that output costs; once no source is left to play, none
   attached or all ended or paused, the rest of the move is one jump, in
   whole frames; a mixer without MIXF_FILL then stays where it is, having
   nothing to produce); any other position gets
   HOST_ERR_BAD_POSITION, another unit HOST_ERR_UNAVAILABLE. ORVA_ChannelFlags
   changes MIXF_REFILL, MIXF_AUTO_END and MIXF_FILL; a mixer never loops.
   Freeing it frees the sources attached with SRCF_FREE_ON_EXIT. */
ORVAMIX_API uint32_t ORVA_Mixer_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags);

/* Attaches a decoding channel to a mixer, starting start bytes of output from
   now and playing length bytes (0 = no limit). Errors: HOST_ERR_BAD_HANDLE,
   HOST_ERR_NOT_DECODING, HOST_ERR_IN_USE, HOST_ERR_BAD_FORMAT,
   HOST_ERR_SPEAKER_PAIR, HOST_ERR_NO_MEMORY. */
ORVAMIX_API uint32_t ORVA_Mixer_StreamAddChannelEx(uint32_t mixer, uint32_t channel, uint32_t flags, uint64_t start,
                                                   uint64_t length);
ORVAMIX_API uint32_t ORVA_Mixer_StreamAddChannel(uint32_t mixer, uint32_t channel, uint32_t flags);
/* Changes the source flags in mask; returns the flags after the change, -1 on
   failure. Errors: HOST_ERR_BAD_HANDLE, HOST_ERR_SPEAKER_PAIR. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask);
/* Removes a source from its mixer. Errors: HOST_ERR_BAD_HANDLE. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelRemove(uint32_t handle);
/* The mixer a source belongs to. Errors: HOST_ERR_BAD_HANDLE. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetMixer(uint32_t handle);

/* Dense matrices: mixer channels rows of source channels floats each
   (matrix[out * sourceChans + in]). Errors: HOST_ERR_BAD_HANDLE,
   HOST_ERR_UNAVAILABLE (not a matrix source), HOST_ERR_BAD_PARAM. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetMatrix(uint32_t handle, float* matrix);
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetMatrix(uint32_t handle, const float* matrix);
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetMatrixEx(uint32_t handle, const float* matrix, float time);

/* The source's position being heard, in a host position mode; -1 on failure. */
ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetPosition(uint32_t handle, uint32_t mode);
/* The same at the output position delay bytes before the newest produced byte. */
ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetPositionEx(uint32_t handle, uint32_t mode, uint32_t delay);
/* Repositions a source channel (host position modes). */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetPosition(uint32_t handle, uint64_t pos, uint32_t mode);

/* Envelopes: type ENV_RATE, ENV_VOLUME or ENV_PANNING (| ENV_REPEAT); null
   nodes or count 0 removes. Errors: HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_TYPE,
   HOST_ERR_NO_MEMORY. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetEnvelope(uint32_t handle, uint32_t type, const EnvelopeNode* nodes,
                                                   uint32_t count);
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetEnvelopePos(uint32_t handle, uint32_t type, uint64_t pos);
ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetEnvelopePos(uint32_t handle, uint32_t type, float* value);

/* Syncs on a source, fired when the event is heard (or at once with
   HOST_SYNC_IMMEDIATE / MSYNC_OFFSET). Errors: HOST_ERR_BAD_HANDLE,
   HOST_ERR_BAD_TYPE, HOST_ERR_NO_MEMORY. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc,
                                               void* user);
ORVAMIX_API uint32_t ORVA_Mixer_ChannelRemoveSync(uint32_t handle, uint32_t sync);

/* A source's tapped data and levels at the point being heard. Errors:
   HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_PLAYING, HOST_ERR_UNAVAILABLE. */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetData(uint32_t handle, void* buffer, uint32_t length);
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetLevel(uint32_t handle);
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetLevelEx(uint32_t handle, float* levels, float length, uint32_t flags);

/* Creates a split stream of a decoding source channel: one of any number of
   streams that read the source once, through one shared buffer of
   CFG_SPLIT_RING_LENGTH ms, each at its own pace. The split has the
   source's rate and sample format (HOST_FLAG_8BIT and HOST_FLAG_FLOAT in
   flags are ignored). channelMap lists source channel numbers (0 = the
   first; repeats allowed) ended by a negative value; null = all channels in
   order. flags: HOST_FLAG_DECODING for a split the application reads,
   HOST_FLAG_LOOP to set the source back to its start when this split meets
   its end, SPLITF_NO_FETCH for a split that only gets what others read; the
   other host flags pass to the host. A new split starts with the next data
   read from the source. The split is an ordinary channel: play, read and free
   it with the host's functions. Its length and positions are the source's
   (in the source's bytes), a seek of it moves the source for every split of
   it, and its syncs watch the source and fire when the split's output
   reaches the event. Freeing the source frees its splits. Returns the split's
   handle, 0 on failure. Errors: HOST_ERR_NOT_DECODING (the source is not a
   decoding channel), HOST_ERR_BAD_PARAM (a map entry is not a channel of the
   source), HOST_ERR_NO_MEMORY, or the host's own (a bad handle; a refused
   stream, such as one of no channels). */
ORVAMIX_API uint32_t ORVA_Split_StreamCreate(uint32_t source, uint32_t flags, const int32_t* channelMap);
/* With count 0: the number of split streams of source. Otherwise writes up to
   count of their handles, oldest first, to splits and returns how many it
   wrote. -1 on failure. Errors: HOST_ERR_BAD_HANDLE (source never had a
   split, or is gone), HOST_ERR_BAD_PARAM (splits is null with count > 0). */
ORVAMIX_API uint32_t ORVA_Split_StreamGetSplits(uint32_t source, uint32_t* splits, uint32_t count);
/* The source channel of a split stream, 0 on failure. Errors: HOST_ERR_BAD_HANDLE. */
ORVAMIX_API uint32_t ORVA_Split_StreamGetSource(uint32_t split);
/* Bytes of source data buffered: for a source, all that its shared buffer
   holds (at most the buffer's length less one frame); for a split, what it
   has not read yet (in the source's bytes, whatever the split's map).
   0 on failure. Errors: HOST_ERR_BAD_HANDLE. */
ORVAMIX_API uint32_t ORVA_Split_StreamGetAvailable(uint32_t handle);
/* Restarts a split at the newest buffered data, dropping what it had not
   read; for a source handle, restarts all its splits at the same point.
   Returns 1, 0 on failure. Errors: HOST_ERR_BAD_HANDLE (not a split or a
   source with splits, or the host refused), HOST_ERR_NO_MEMORY. */
ORVAMIX_API uint32_t ORVA_Split_StreamReset(uint32_t handle);
/* Restarts a split offset bytes of source data before the newest buffered
   data: as far back as the buffer holds, in whole source frames. 0 is
   ORVA_Split_StreamReset of the split. A source handle is handed to the
   host as it is. Returns 1, 0 on failure. Errors: HOST_ERR_BAD_HANDLE. */
ORVAMIX_API uint32_t ORVA_Split_StreamResetEx(uint32_t split, uint32_t offset);

#ifdef __cplusplus
}
#endif
#endif
