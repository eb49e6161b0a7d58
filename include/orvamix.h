/**
 * @file orvamix.h
 * @brief ORVAmix: mixer and split streams for liborva.
 *
 * A mixer stream mixes any number of decoding source channels into one host
 * stream; a split stream is one of several streams that read one decoding
 * source channel through a shared buffer. Both are ordinary liborva channels:
 * play them with ORVA_ChannelPlay(), read them with ORVA_ChannelGetData(),
 * free them with ORVA_StreamFree().
 *
 * @par Results and errors
 * Every function sets liborva's per-thread error code (ORVA_ErrorGetCode()):
 * #HOST_ERR_OK on success. On failure a function returning a handle or a
 * success flag returns 0; one returning a position, a level word, a byte
 * count or a flags word returns all bits set (-1), except
 * ORVA_Split_StreamGetAvailable(), which returns 0. Where a host function
 * fails inside one of these functions, the host's error code stands unless
 * the function's documentation names another. Nothing is logged.
 *
 * @par Threads
 * Every function may be called from any thread, also while another thread
 * frees the same handles (a freed handle then fails with
 * #HOST_ERR_BAD_HANDLE). A source's functions take its mixer's lock, which
 * the host also holds while the mixer produces data; the library's callbacks
 * that run while mixing (syncs with #HOST_SYNC_IMMEDIATE or #MSYNC_OFFSET)
 * run with that lock held and may call any function of this header. A mixer
 * freed from inside its own production is freed when that production
 * returns; repositioning it from there fails with #HOST_ERR_UNAVAILABLE
 * (reposition it after the read returns).
 *
 * @par Units
 * Positions and lengths are bytes: of the mixer's output format for output
 * positions, start delays, length limits and envelope nodes, of the source's
 * format for source positions.
 *
 * @par Version
 * The library is built for liborva 2.4. Loaded beside a host of another
 * version it writes "ORVAmix: Incorrect ORVA version (2.4 is required)" to
 * standard error once, refuses to create mixers (#HOST_ERR_WRONG_VERSION)
 * and keeps its options at their defaults; split streams still work.
 */
#ifndef ORVAMIX_H
#define ORVAMIX_H

#include <stdint.h>

#include "orva.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @cond INTERNAL */
#if defined(ORVAMIX_BUILDING)
#define ORVAMIX_API __attribute__((visibility("default")))
#else
#define ORVAMIX_API
#endif
/** @endcond */

/**
 * @name Mixer creation flags
 * For ORVA_Mixer_StreamCreate(), in the same word as the host's stream flags
 * (#HOST_FLAG_DECODING, #HOST_FLAG_FLOAT, ...). #MIXF_REFILL, #MIXF_AUTO_END
 * and #MIXF_FILL can be changed later with ORVA_ChannelFlags().
 * @{
 */
#define MIXF_REFILL 0x1000            /**< refill a stalled playing mixer at once when a source is added or unpaused (dropped from a decoding mixer) */
#define MIXF_POSITION_HISTORY 0x2000  /**< keep #CFG_HISTORY_LENGTH ms of position history (a playing mixer keeps at least its playback buffer's length anyway), for ORVA_Mixer_ChannelGetPositionEx() and #MATTR_LATENCY */
#define MIXF_AUTO_END 0x10000         /**< end the stream in the first cycle that has no active source */
#define MIXF_FILL 0x20000             /**< always deliver the full length asked, silence where nothing plays (but for the bound on one read's input, see ORVA_Mixer_StreamCreate()) */
/** @} */

/**
 * @name Source flags
 * For ORVA_Mixer_StreamAddChannel(), ORVA_Mixer_StreamAddChannelEx() and
 * ORVA_Mixer_ChannelFlags(). #SRCF_MATRIX and #SRCF_FOLD_DOWN are fixed at
 * attachment; the others can be changed.
 * @{
 */
#define SRCF_TAP 0x2000               /**< keep a data tap, for ORVA_Mixer_ChannelGetData() and the level functions */
#define SRCF_LEAD 0x4000              /**< the lead source (at most one per mixer): the mixer produces no more than it delivers */
#define SRCF_MATRIX 0x10000           /**< mix through a channel matrix (sources of at most 32 channels) */
#define SRCF_PAUSED 0x20000           /**< neither read nor mixed */
#define SRCF_FREE_ON_EXIT 0x40000     /**< free the channel when it leaves the mixer, and leave when it ends */
#define SRCF_FOLD_DOWN 0x400000       /**< fold a source wider than its destination down onto it */
#define SRCF_NO_FADE_IN 0x800000      /**< no fade-in at start, restart or resume */
#define SRCF_PAIR_MASK 0x0F000000     /**< the speaker pair field: pair 1 .. 15 (channels 2n-1 and 2n); 0 = none */
#define SRCF_PAIR_SHIFT 24            /**< the position of the speaker pair field */
#define SRCF_PAIR(n) ((uint32_t)(n) << SRCF_PAIR_SHIFT) /**< the flags that route a source to speaker pair n */
#define SRCF_PAIR_LEFT 0x10000000     /**< with a pair: a mono source feeds only the pair's first channel */
#define SRCF_PAIR_RIGHT 0x20000000    /**< with a pair: a mono source feeds only the pair's second channel */
/** @} */

/**
 * @brief The mixer's attribute: its output latency, in seconds.
 *
 * Through ORVA_ChannelGetAttribute() / ORVA_ChannelSetAttribute() on a
 * mixer: the seconds of a decoding mixer's output (created with
 * #MIXF_POSITION_HISTORY) that the application has read but not yet played,
 * so that source positions are reported as heard. Errors:
 * #HOST_ERR_UNAVAILABLE on a playing mixer or one without a history,
 * #HOST_ERR_BAD_PARAM for a negative, infinite or NaN value or one of more
 * bytes than 32 bits hold, #HOST_ERR_BAD_TYPE for any other attribute of a
 * mixer.
 */
#define MATTR_LATENCY 0x15000

/**
 * @name Envelope types and flag
 * The type word of ORVA_Mixer_ChannelSetEnvelope() and the type of
 * ORVA_Mixer_ChannelSetEnvelopePos() / ORVA_Mixer_ChannelGetEnvelopePos().
 * @{
 */
#define ENV_RATE 1         /**< frequency envelope: a factor on the source's rate (#HOST_ATTR_RATE); starts at 1 */
#define ENV_VOLUME 2       /**< volume envelope: a factor on the source's volume (#HOST_ATTR_VOLUME); starts at 1 */
#define ENV_PANNING 3      /**< pan envelope: added to the source's pan (#HOST_ATTR_PANNING), then kept within -1 .. +1; starts at 0 */
#define ENV_REPEAT 0x10000 /**< flag: after the last node the envelope starts again from position 0 */
/** @} */

/**
 * @name The library's own sync types and flag
 * For ORVA_Mixer_ChannelSetSync(), beside the host's sync types.
 * @{
 */
#define MSYNC_ENV_END 0x10200   /**< an envelope passed its last node (not for looping envelopes); param: the envelope type to watch, 0 = all; data: the envelope type */
#define MSYNC_ENV_NODE 0x10201  /**< an envelope passed a node; param: the envelope type to watch, 0 = all; data: (index of the last node passed, low 16 bits) * 65536 + envelope type */
#define MSYNC_OFFSET 0x01000000 /**< flag: call at once, while mixing, with the event's byte offset in the output being produced as a fifth argument (#ORVA_SYNCPROC_POS) */
/** @} */

/**
 * @name Library options
 * Read and set with ORVA_GetConfig() / ORVA_SetConfig(). Beside a host of
 * another version they cannot be reached and keep their defaults. A value
 * is read when the object using it is created: later changes leave existing
 * mixers, taps and split sources alone. Each option is at most
 * #CFG_MAX_LENGTH: ORVA_SetConfig() refuses a larger value with
 * #HOST_ERR_BAD_PARAM and keeps the option. A tap or split ring that would
 * not fit 32-bit ring positions at its length (very high rates and channel
 * counts) is refused with #HOST_ERR_NO_MEMORY.
 * @{
 */
#define CFG_TAP_LENGTH 0x10601        /**< a source tap's length: 1 .. 5 = that many host playback buffers (#HOST_CONFIG_PLAY_BUFFER), above 5 = ms (at least one host buffer on a playing mixer); at least one frame, at most 2^31 - 1 bytes; default 2; 0 is stored as 1 */
#define CFG_HISTORY_LENGTH 0x10602    /**< ms of a mixer's position history (#MIXF_POSITION_HISTORY); default 2000 */
#define CFG_SPLIT_RING_LENGTH 0x10610 /**< ms of a split source's shared buffer; default 2000; 0 is stored as 1 */
#define CFG_MAX_LENGTH 60000          /**< the largest value of each option above: a minute */
/** @} */

/**
 * @name Split stream flag
 * For ORVA_Split_StreamCreate(), beside the host's stream flags.
 * @{
 */
#define SPLITF_NO_FETCH 0x1000        /**< the split never reads the source itself: it only gets what other splits read */
/** @} */

/**
 * @brief An envelope node: 16 bytes, an element of the array given to
 * ORVA_Mixer_ChannelSetEnvelope().
 */
typedef struct EnvelopeNode {
    uint64_t pos;    /**< position in bytes of mixer output from the envelope's position 0 */
    float value;     /**< the envelope's value at pos */
    uint32_t unused; /**< not read */
} EnvelopeNode;

/**
 * @brief The library's version.
 * @return 2.4.8.0 (0x02040800): one byte each for major, minor, revision
 *         and build, most significant first.
 *
 * Never fails (#HOST_ERR_OK), also beside a host of another version.
 */
ORVAMIX_API uint32_t ORVA_Mixer_GetVersion(void);

/**
 * @brief Creates a mixer stream.
 * @param freq  output rate in Hz (100 .. 1000000, checked by the host)
 * @param chans output channels (1 .. 64, checked by the host)
 * @param flags MIXF_ flags and host stream flags: #HOST_FLAG_DECODING for a
 *              mixer the application reads (#MIXF_REFILL is dropped from
 *              it), #HOST_FLAG_FLOAT or #HOST_FLAG_8BIT for the sample format
 * @return the mixer's handle, 0 on failure.
 *
 * The mixer is an ordinary channel: play, read and free it with the host's
 * functions. It has no length (#HOST_ERR_UNAVAILABLE). It can be set back to
 * byte 0, or moved forward with #HOST_POS_FORWARD from where it is (the
 * output in between is produced and discarded, so a move costs what
 * producing that output costs; once no source is left to play, none
 * attached or all ended or paused, the rest of the move is one jump, in
 * whole frames, and a mixer without #MIXF_FILL, having nothing to produce,
 * stays where it is); any other position gets
 * #HOST_ERR_BAD_POSITION, another unit #HOST_ERR_UNAVAILABLE.
 * ORVA_ChannelFlags() changes #MIXF_REFILL, #MIXF_AUTO_END and #MIXF_FILL; a
 * mixer never loops. Freeing it frees the sources attached with
 * #SRCF_FREE_ON_EXIT; the others are released to the application. A channel
 * that a mixer frees (a #SRCF_FREE_ON_EXIT source leaving it) goes once the
 * thread that makes it leave is out of every mixer's read and release and
 * every lock of the library, before the outermost call returns: freed from
 * a thread that holds nothing, a mixer's sources are gone when
 * ORVA_StreamFree() returns.
 *
 * One read's work is bounded by what its output needs: a cycle moves no
 * source through more than 4194304 (2^22) input frames. At rate ratios that
 * would need more (a source hundreds of times faster than the mixer, or a
 * mixer of such mixers) the read comes back short, also with #MIXF_FILL,
 * and later reads go on from there; a nested mixer or split that delivers
 * less than a block needs ends its source's turn (the source stalls) until
 * later reads have brought enough.
 *
 * @par Errors
 * #HOST_ERR_WRONG_VERSION (the host is not version 2.4),
 * #HOST_ERR_NO_MEMORY, or the host's own when it refuses the stream
 * (#HOST_ERR_BAD_PARAM, #HOST_ERR_BAD_FORMAT, #HOST_ERR_INIT for a playing
 * mixer on a device that is not initialised).
 */
ORVAMIX_API uint32_t ORVA_Mixer_StreamCreate(uint32_t freq, uint32_t chans, uint32_t flags);

/**
 * @brief Attaches a decoding channel to a mixer as a source, with a start
 * delay and a length limit.
 * @param mixer   the mixer's handle
 * @param channel a decoding channel (#HOST_FLAG_DECODING) of any rate,
 *                format and channel count, that belongs to no mixer; a
 *                mixer or split stream may be a source of another mixer
 * @param flags   SRCF_ flags
 * @param start   bytes of mixer output from now before the source is heard
 * @param length  bytes of mixer output the source plays at most (0 = no
 *                limit)
 * @return 1 on success, 0 on failure.
 *
 * The source is named by its own channel handle from then on. It leaves the
 * mixer with ORVA_Mixer_ChannelRemove(), when its channel is freed, when the
 * mixer is freed and, with #SRCF_FREE_ON_EXIT, once it has ended and been
 * heard. A failed attachment leaves nothing behind.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer, not a channel, the mixer itself or a
 * channel the mixer feeds), #HOST_ERR_NOT_DECODING, #HOST_ERR_IN_USE (the
 * channel is already a source), #HOST_ERR_BAD_FORMAT (a matrix source of
 * more than 32 channels), #HOST_ERR_SPEAKER_PAIR (the speaker pair does not
 * fit the mixer, or left/right with a source that is not mono),
 * #HOST_ERR_NO_MEMORY, or the host's error when the tap cannot be set up.
 */
ORVAMIX_API uint32_t ORVA_Mixer_StreamAddChannelEx(uint32_t mixer, uint32_t channel, uint32_t flags, uint64_t start,
                                                   uint64_t length);

/**
 * @brief Attaches a decoding channel to a mixer as a source, heard from now
 * on without a length limit.
 * @return 1 on success, 0 on failure.
 *
 * The same as ORVA_Mixer_StreamAddChannelEx() with start and length 0,
 * errors included.
 */
ORVAMIX_API uint32_t ORVA_Mixer_StreamAddChannel(uint32_t mixer, uint32_t channel, uint32_t flags);

/**
 * @brief Changes a source's flags.
 * @param handle the source's channel handle
 * @param flags  the new values of the flags in mask
 * @param mask   the flags to change (0 = only read them); changing any
 *               speaker bit replaces the whole speaker group (pair, left,
 *               right); #SRCF_MATRIX and #SRCF_FOLD_DOWN are not changed
 * @return the source's flags after the change, -1 on failure.
 *
 * Setting #SRCF_TAP creates the tap, clearing it frees the tap; setting
 * #SRCF_LEAD makes the source the mixer's only lead source; clearing
 * #SRCF_PAUSED refills a stalled playing mixer created with #MIXF_REFILL.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_SPEAKER_PAIR (the
 * pair does not fit), #HOST_ERR_OTHER (the tap cannot be set up). A failed
 * call stores no flag.
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelFlags(uint32_t handle, uint32_t flags, uint32_t mask);

/**
 * @brief Removes a source from its mixer.
 * @param handle the source's channel handle
 * @return 1 on success, 0 on failure.
 *
 * The channel stays the application's, unless it was attached with
 * #SRCF_FREE_ON_EXIT (it is then freed). Its syncs set through
 * ORVA_Mixer_ChannelSetSync() are removed; events of it still queued for
 * output are dropped. Called while the mixer is producing (from a sync
 * callback), the source leaves when its turn ends.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelRemove(uint32_t handle);

/**
 * @brief The mixer a source belongs to.
 * @param handle the source's channel handle
 * @return the mixer's handle, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetMixer(uint32_t handle);

/**
 * @brief Reads a matrix source's channel matrix.
 * @param handle the source's channel handle (attached with #SRCF_MATRIX)
 * @param matrix receives mixer channels rows of source channels floats each:
 *               matrix[out * sourceChans + in] is the weight of source
 *               channel in on mixer channel out; during a fade, the weights
 *               reached so far
 * @return 1 on success, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (not a
 * matrix source), #HOST_ERR_BAD_PARAM (matrix is null).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetMatrix(uint32_t handle, float* matrix);

/**
 * @brief Sets a matrix source's channel matrix at once.
 * @param handle the source's channel handle (attached with #SRCF_MATRIX)
 * @param matrix mixer channels rows of source channels floats each, in the
 *               layout of ORVA_Mixer_ChannelGetMatrix(); copied
 * @return 1 on success, 0 on failure.
 *
 * The same as ORVA_Mixer_ChannelSetMatrixEx() with time 0, errors included.
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetMatrix(uint32_t handle, const float* matrix);

/**
 * @brief Fades a matrix source's channel matrix to new weights.
 * @param handle the source's channel handle (attached with #SRCF_MATRIX)
 * @param matrix the target weights, mixer channels rows of source channels
 *               floats each, in the layout of ORVA_Mixer_ChannelGetMatrix();
 *               copied
 * @param time   seconds of the fade from the weights in force (0 = at once)
 * @return 1 on success, 0 on failure.
 *
 * The fade runs in the mixer's output time: every weight moves linearly
 * from where it is to its target. A new call replaces a running fade,
 * starting from the weights it has reached.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (not a
 * matrix source), #HOST_ERR_BAD_PARAM (matrix is null, a weight is not a
 * finite number, time is negative or not finite), #HOST_ERR_NO_MEMORY. A
 * failed call leaves the matrix as it was.
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetMatrixEx(uint32_t handle, const float* matrix, float time);

/**
 * @brief A source's position being heard.
 * @param handle the source's channel handle
 * @param mode   a host position mode (#HOST_POS_BYTES, #HOST_POS_FRAMES)
 * @return the source's position, in the mode's unit, that was mixed into the
 *         output now being heard; -1 on failure.
 *
 * For a playing mixer, the position mixed into the output the device is
 * playing now (every playing mixer keeps the position history this needs).
 * For a decoding mixer, the position mixed into the newest output it
 * produced, or, with a #MATTR_LATENCY, into the output that many seconds
 * before the newest.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), or the host's error when it
 * cannot convert the position to the mode (#HOST_ERR_BAD_PARAM).
 */
ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetPosition(uint32_t handle, uint32_t mode);

/**
 * @brief A source's position at an earlier point of the mixer's output.
 * @param handle the source's channel handle
 * @param mode   a host position mode (#HOST_POS_BYTES, #HOST_POS_FRAMES)
 * @param delay  bytes of mixer output before the newest byte produced
 * @return the source's position, in the mode's unit, that was mixed into the
 *         output delay bytes before the newest one; -1 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (the mixer
 * has no position history, or the point is older than the history),
 * #HOST_ERR_BAD_PARAM (delay is more than the mixer has produced), or the
 * host's error when it cannot convert the position.
 */
ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetPositionEx(uint32_t handle, uint32_t mode, uint32_t delay);

/**
 * @brief Repositions a source channel.
 * @param handle the source's channel handle
 * @param pos    the new position in the mode's unit
 * @param mode   a host position mode; with #HOST_POS_NO_FADE_IN (or a source
 *               attached with #SRCF_NO_FADE_IN) the source goes on at full
 *               volume, otherwise it fades in from the new position
 * @return 1 on success, 0 on failure.
 *
 * The host moves the channel; the source's resampler and gains start over
 * and its position history marks the jump, so positions follow it once the
 * jump is heard. Called from a sync callback during the source's own read
 * (a loop back at a position), the block being read is mixed as it was
 * read, and the rest of the source's share of that cycle comes from the new
 * position.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), or the host's error when it
 * refuses the position (#HOST_ERR_BAD_POSITION, #HOST_ERR_NOT_FILE,
 * #HOST_ERR_BAD_PARAM); nothing changes then.
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetPosition(uint32_t handle, uint64_t pos, uint32_t mode);

/**
 * @brief Sets or removes one of a source's envelopes.
 * @param handle the source's channel handle
 * @param type   #ENV_RATE, #ENV_VOLUME or #ENV_PANNING, optionally with
 *               #ENV_REPEAT
 * @param nodes  the nodes, in non-decreasing position order (a node before
 *               its predecessor is moved to the predecessor's position,
 *               making a jump); copied. Null removes the envelope.
 * @param count  the number of nodes; 0 removes the envelope
 * @return 1 on success, 0 on failure.
 *
 * An envelope changes its attribute without any call while the source
 * plays: the value runs in straight lines from node to node (before the
 * first node from the start value: 1 for rate and volume, 0 for pan), holds
 * the last node's value after it or, with #ENV_REPEAT, starts again from
 * position 0. Positions count bytes of mixer output mixed from this source
 * since the envelope was set; negative rate and volume values count as 0.
 * The envelope starts at position 0 (nodes at 0 are passed at once) and
 * takes effect in the mixer's next cycle, volume and pan through short
 * ramps. Volume and pan follow a sloping segment in one straight gain ramp
 * to its end node; the rate follows a sloping segment in steps of 20 ms (at
 * most 100 frames below 5050 Hz) and takes each node's value exactly once
 * past it. A jump (two nodes at one position, or a loop's restart) is
 * followed by volume and pan only through the next sloping segment.
 *
 * @par Threads
 * Any thread, also from a sync callback of the same mixer; takes the
 * mixer's lock (and waits while the mixer produces).
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_BAD_TYPE (another
 * type), #HOST_ERR_BAD_PARAM (a node value that is not a finite number, or
 * one of magnitude 2^62 or more), #HOST_ERR_NO_MEMORY. A failed call leaves the envelope
 * as it was.
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetEnvelope(uint32_t handle, uint32_t type, const EnvelopeNode* nodes,
                                                   uint32_t count);

/**
 * @brief Moves one of a source's envelopes to a position.
 * @param handle the source's channel handle
 * @param type   #ENV_RATE, #ENV_VOLUME or #ENV_PANNING, without flags
 * @param pos    bytes of mixer output after the envelope's position 0 (a
 *               looping envelope counts repetitions)
 * @return 1 on success, 0 on failure.
 *
 * No #MSYNC_ENV_NODE or #MSYNC_ENV_END sync fires for the nodes passed. An
 * envelope that was removed accepts the call without effect. Past the last
 * node of an envelope without #ENV_REPEAT it stays at that node. Any thread;
 * takes the mixer's lock.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_BAD_TYPE (another
 * type), #HOST_ERR_UNAVAILABLE (the envelope was never set).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetEnvelopePos(uint32_t handle, uint32_t type, uint64_t pos);

/**
 * @brief Where one of a source's envelopes stands, and its value there.
 * @param handle the source's channel handle
 * @param type   #ENV_RATE, #ENV_VOLUME or #ENV_PANNING, without flags
 * @param value  receives the envelope's current value; may be null
 * @return the envelope's position in mixer output frames (not bytes, unlike
 *         the position given to ORVA_Mixer_ChannelSetEnvelopePos()); -1 on
 *         failure. An envelope that was removed reports 0 and its start
 *         value. Any thread; takes the mixer's lock.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_BAD_TYPE (another
 * type), #HOST_ERR_UNAVAILABLE (the envelope was never set).
 */
ORVAMIX_API uint64_t ORVA_Mixer_ChannelGetEnvelopePos(uint32_t handle, uint32_t type, float* value);

/**
 * @brief Sets a sync on a source that fires when the event is heard.
 * @param handle the source's channel handle
 * @param type   a host sync type (#HOST_SYNC_POS, #HOST_SYNC_END, ...) or
 *               #HOST_SYNC_STALLED, #MSYNC_ENV_NODE or #MSYNC_ENV_END,
 *               optionally with #HOST_SYNC_ONCE, #HOST_SYNC_IMMEDIATE or
 *               #MSYNC_OFFSET
 * @param param  the type's parameter: a byte position in the source's data
 *               for #HOST_SYNC_POS, the envelope type to watch (0 = all)
 *               for the envelope syncs
 * @param proc   the callback: proc(sync, source, data, user), and with
 *               #MSYNC_OFFSET a fifth, 64-bit argument (#ORVA_SYNCPROC_POS,
 *               cast to #ORVA_SYNCPROC)
 * @param user   handed to proc
 * @return the sync's handle, 0 on failure.
 *
 * Events the host detects in the source's data are mapped to the point of
 * the mixer's output where they will be heard: the first output frame whose
 * read position reaches the event (through the resampler and any rate
 * envelope; an end can land one frame after the source's last frame). The
 * callback runs when the mixer's playback reaches it, in the device's
 * thread, outside every lock of the library; an event whose output the host
 * drops (ORVA_ChannelStop()) is dropped with it. With #HOST_SYNC_IMMEDIATE
 * (always on a decoding mixer) the callback runs as soon as the event is
 * mixed; with #MSYNC_OFFSET at once, with the event's byte offset in the
 * output buffer being produced (which can lie beyond the buffer: the event
 * is heard in a later cycle). Both run in the mixing thread inside the
 * mixer's cycle, with only the mixer's lock held (when the mixer is itself
 * read by another stream's procedure, such as a split stream of it, they
 * run once that procedure has returned). Events met while anything else
 * reads the source channel are not delivered.
 *
 * Events the library detects: #HOST_SYNC_STALLED gives data 0 when the
 * source ran out of data while active (at the frame where it ran out) and 1
 * when it delivers again (at the start of that cycle's output), once each;
 * #MSYNC_ENV_NODE and #MSYNC_ENV_END at the end of the block that passed the
 * node, the node's index being that of the last node passed (for a looping
 * envelope that has just started again, its last node). Each event reaches
 * the syncs that existed when it was met, each once.
 *
 * A callback may set and remove syncs of its source, remove or free the
 * source (it hears no more of it), reposition the source, or free the mixer
 * (the cycle then ends, the read returns nothing and the mixer is freed
 * when it returns); repositioning the mixer from there fails with
 * #HOST_ERR_UNAVAILABLE. A sync lives until ORVA_Mixer_ChannelRemoveSync(),
 * until it has fired once with #HOST_SYNC_ONCE (it is then gone: removing
 * it fails), or until the source leaves the mixer. Any thread; takes the
 * mixer's lock.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (type has
 * #HOST_SYNC_POSARG, or is #HOST_SYNC_FREED), #HOST_ERR_BAD_PARAM (proc is
 * null), #HOST_ERR_BAD_TYPE (the host refused the sync: an unknown type, or
 * a channel being freed), #HOST_ERR_NO_MEMORY. A failed call leaves nothing
 * behind.
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, ORVA_SYNCPROC* proc,
                                               void* user);

/**
 * @brief Removes a sync set with ORVA_Mixer_ChannelSetSync().
 * @param handle the source's channel handle
 * @param sync   the sync's handle
 * @return 1 on success, 0 on failure.
 *
 * An event of the sync already queued for output is still delivered. Any
 * thread, also from the sync's own callback; takes the mixer's lock.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source, or no such sync on it).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelRemoveSync(uint32_t handle, uint32_t sync);

/**
 * @brief A tapped source's data at the point being heard.
 * @param handle the source's channel handle (with #SRCF_TAP)
 * @param buffer receives the data
 * @param length bytes wanted, with the host's option bits of
 *               ORVA_ChannelGetData() (#HOST_DATA_FLOAT, ...); 0 or
 *               #HOST_DATA_AVAILABLE asks how many bytes are available (in
 *               the source's format), copying nothing
 * @return what ORVA_ChannelGetData() returns for the source's data from the
 *         frame now being heard, in the source's own format, rate and
 *         channels (up to the newest data the mixer has read from it); the
 *         bytes available for an availability query; -1 on failure.
 *
 * The tap holds the newest #CFG_TAP_LENGTH of what the mixer read from the
 * source, whatever the source's jumps (ORVA_Mixer_ChannelSetPosition()); the
 * data served starts at the frame being heard, as
 * ORVA_Mixer_ChannelGetPosition() reports it, or at the oldest data held if
 * that is newer. On a decoding mixer without #MATTR_LATENCY everything
 * produced counts as heard: the data served is the newest the mixer has
 * mixed, and the availability query reports what the tap holds of it.
 * Repositioning the mixer to its start empties the tap. Answers in any state
 * of the mixer.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (the
 * source has no tap), or the host's error for the read (#HOST_ERR_BAD_PARAM
 * for a null buffer).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetData(uint32_t handle, void* buffer, uint32_t length);

/**
 * @brief A tapped source's level at the point being heard.
 * @param handle the source's channel handle (with #SRCF_TAP)
 * @return the level word of ORVA_ChannelGetLevel() over the next 20 ms
 *         heard: left peak in the low 16 bits, right in the high 16 bits,
 *         0 .. 32768; 0 when a playing mixer is stalled (its buffer ran
 *         dry); -1 on failure.
 *
 * A decoding mixer that the host reports stalled (after a read it answered
 * short) is measured like a playing one: what it produced is data.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (the
 * source has no tap), #HOST_ERR_NOT_PLAYING (the mixer is stopped or
 * paused).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetLevel(uint32_t handle);

/**
 * @brief A tapped source's levels at the point being heard, measured as
 * ORVA_ChannelGetLevelEx() does.
 * @param handle the source's channel handle (with #SRCF_TAP)
 * @param levels receives one float with #HOST_LEVEL_ONE, else two with
 *               #HOST_LEVEL_TWO, else one per source channel (full scale 1.0)
 * @param length seconds to measure from the point being heard (above 0, at
 *               most 1)
 * @param flags  HOST_LEVEL_ flags
 * @return 1 on success (zero levels when a playing mixer is stalled), 0 on
 *         failure.
 *
 * A decoding mixer that the host reports stalled is measured like a playing
 * one.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a mixer source), #HOST_ERR_UNAVAILABLE (the
 * source has no tap), #HOST_ERR_NOT_PLAYING (the mixer is stopped or
 * paused), #HOST_ERR_BAD_PARAM (levels is null, or a bad length).
 */
ORVAMIX_API uint32_t ORVA_Mixer_ChannelGetLevelEx(uint32_t handle, float* levels, float length, uint32_t flags);

/**
 * @brief Creates a split stream of a decoding source channel.
 * @param source     a decoding channel
 * @param flags      #HOST_FLAG_DECODING for a split the application reads,
 *                   #HOST_FLAG_LOOP to set the source back to its start when
 *                   this split meets its end, #SPLITF_NO_FETCH for a split
 *                   that only gets what others read; the other host flags
 *                   pass to the host (#HOST_FLAG_8BIT and #HOST_FLAG_FLOAT
 *                   are ignored: the split has the source's format)
 * @param channelMap source channel numbers (0 = the first; repeats allowed)
 *                   ended by a negative value; null = all channels in order
 * @return the split's handle, 0 on failure.
 *
 * A split is one of any number of streams that read the source once,
 * through one shared buffer of #CFG_SPLIT_RING_LENGTH ms, each at its own
 * pace. A new split starts with the next data read from the source. The
 * split is an ordinary channel: play, read and free it with the host's
 * functions. Its length and positions are the source's (in the source's
 * bytes), a seek of it moves the source for every split of it, and its syncs
 * watch the source and fire when the split's output reaches the event.
 * Freeing the source frees its splits; freed inside a mixer's read (from a
 * sync callback there), the splits go once the thread has left the read and
 * every lock of the library. Not affected by the host's version.
 *
 * @par Errors
 * #HOST_ERR_NOT_DECODING (the source is not a decoding channel),
 * #HOST_ERR_BAD_PARAM (a map entry is not a channel of the source),
 * #HOST_ERR_NO_MEMORY, or the host's own (a bad handle; a refused stream,
 * such as one of no channels).
 */
ORVAMIX_API uint32_t ORVA_Split_StreamCreate(uint32_t source, uint32_t flags, const int32_t* channelMap);

/**
 * @brief Lists a source's split streams.
 * @param source the source channel
 * @param splits receives up to count handles, oldest first
 * @param count  the room in splits; 0 only counts
 * @return with count 0, the number of split streams of source; otherwise how
 *         many handles it wrote; -1 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (source never had a split, or is gone),
 * #HOST_ERR_BAD_PARAM (splits is null with count above 0).
 */
ORVAMIX_API uint32_t ORVA_Split_StreamGetSplits(uint32_t source, uint32_t* splits, uint32_t count);

/**
 * @brief The source channel of a split stream.
 * @param split the split's handle
 * @return the source's handle, 0 on failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a split stream).
 */
ORVAMIX_API uint32_t ORVA_Split_StreamGetSource(uint32_t split);

/**
 * @brief Bytes of source data buffered for a source or a split.
 * @param handle a source with splits, or a split stream
 * @return for a source, all that its shared buffer holds (at most the
 *         buffer's length less one frame); for a split, what it has not
 *         read yet (in the source's bytes, whatever the split's map); 0 on
 *         failure.
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (neither).
 */
ORVAMIX_API uint32_t ORVA_Split_StreamGetAvailable(uint32_t handle);

/**
 * @brief Restarts a split at the newest buffered data.
 * @param handle a split stream, or a source with splits
 * @return 1 on success, 0 on failure.
 *
 * The split drops what it had not read; for a source handle, all its splits
 * restart at the same point.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a split nor a source with splits, or the host
 * refused), #HOST_ERR_NO_MEMORY.
 */
ORVAMIX_API uint32_t ORVA_Split_StreamReset(uint32_t handle);

/**
 * @brief Restarts a split some bytes before the newest buffered data.
 * @param split  the split's handle
 * @param offset bytes of source data before the newest buffered data: as far
 *               back as the buffer holds, in whole source frames; 0 is
 *               ORVA_Split_StreamReset() of the split
 * @return 1 on success, 0 on failure.
 *
 * A source handle is handed to the host as it is.
 *
 * @par Errors
 * #HOST_ERR_BAD_HANDLE (not a split stream, or the host refused).
 */
ORVAMIX_API uint32_t ORVA_Split_StreamResetEx(uint32_t split, uint32_t offset);

#ifdef __cplusplus
}
#endif
#endif
