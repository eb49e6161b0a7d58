// The mixer's plain records: the mixer, its output-time events, its sources
// and everything a source holds. Every record is allocated zero-filled
// (AllocZeroed) and owned by the library; fields keep the documented order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orva-addon.h"
#include "orvamix.h"

struct MixerSource;
struct MixerStream;

// One accumulate kernel: adds count output frames of source into the mix.
// input: the first float frame to use; output: the first mix sample to add
// into; stride: the mixer's channel count.
using MixKernel = void (*)(MixerSource* source, const float* input, float* output, uint32_t stride, uint32_t count);

// One non-zero entry of a source's channel matrix. Rows follow each other,
// one per mixer channel, each ended by a cell whose input is 0.
struct MatrixCell {
    uint32_t input;  // source channel, counted from 1; 0 ends the row
    float level;     // current multiplier
    float step;      // per-frame change while a matrix fade runs, else 0
    float target;    // the value level reaches when the fade ends
};

// A shared set of polyphase filter rows; one allocation holding the header
// and 128 rows of taps (coefficient, delta) pairs.
struct FilterBank {
    FilterBank* next;
    uint32_t taps;
    uint32_t refCount;
    float cutoff;
    float rows[];  // 128 * taps * 2 floats (filterTable points here), then the
                   // same rows laid out for the kernels (ComputeLaneRows)
};

// One mark of a source's position history.
struct PositionMark {
    uint64_t outPos;  // bytes of mixer output
    uint64_t srcPos;  // bytes of the source's data
    PositionMark* older;
    PositionMark* newer;
    uint64_t readMark;  // the source's readBytes less its look-ahead: the tap's byte count at outPos
};

// A volume, pan or frequency envelope held in the source record. Node
// positions in the library's copy are output frames.
struct Envelope {
    EnvelopeNode* nodes;
    EnvelopeNode* current;
    uint32_t nodeCount;
    uint32_t typeFlags;
    uint64_t position;  // output frames
    float startValue;
};

// One sync set on a source through the library. handle is the application's:
// a callback on the source channel whose firing the library controls (the
// host runs the application's callback through it, when nothing is held).
struct SyncRecord {
    uint32_t handle;
    uint32_t type;
    uint32_t param;
    ORVA_SYNCPROC* proc;
    void* user;
    uint64_t serial;   // the source's syncSerial when it was set: a walk over
                       // the slots delivers only to syncs older than itself
    uint32_t forward;  // a host type's sync on the source channel that reports
                       // its events to the library; 0 for the library's types
};

// A source's data tap: a ring of what the source delivered, in its own format.
struct SourceTap {
    uint8_t* buffer;  // null = no tap
    uint32_t size;
    uint32_t writePos;
    uint32_t wrapped;
    uint32_t stream;
};

// Source state bits (MixerSource::state).
enum : uint32_t {
    SRCS_STALLED = 0x1,
    SRCS_RESTART = 0x2,
    SRCS_IN_CYCLE = 0x4,
    SRCS_REMOVE_PENDING = 0x8,
    SRCS_LENGTH_DONE = 0x10,
    SRCS_NESTED = 0x20,
    SRCS_REPOSITIONED = 0x40,  // repositioned by a callback during its own read
};

// One source channel plugged into a mixer. The gain block, the matrix cells
// and the filter history follow the record in the same allocation.
//
// Read positions and steps are fixed point in 1/131072 input frame. The
// position and the step carry 32 more fraction bits each (readFraction,
// stepFraction), so that a resampled source advances by the exact ratio at
// every output frame: P = readPos * 2^32 + readFraction and
// S = step * 2^32 + stepFraction.
struct MixerSource {
    MixerSource* next;
    MixerSource* prev;
    MixerStream* mixer;
    uint32_t handle;
    // The host's pin on the channel (null: none), taken at attach and let go
    // with the record: the turn's per-cycle queries go through it and need
    // no handle look-up.
    void* hostPin;
    float freqAttr;
    float volume;
    float pan;
    uint32_t hostFlags;
    uint32_t chans;
    uint32_t frameBytes;
    uint32_t flags;
    uint32_t chanOffset;
    uint32_t monoToPair;
    uint64_t delay;
    uint64_t lengthLeft;
    uint32_t state;
    uint32_t filterTaps;
    uint32_t sourceRate;
    uint32_t phaseShift;
    float* filterTable;
    MixKernel directKernel;
    MixKernel resampleKernel;
    uint32_t readPos;
    uint32_t readFraction;
    uint32_t step;
    uint32_t stepFraction;
    uint32_t lookahead;
    uint32_t rampLeft;
    double driftAccum;
    double stepRemainder;
    float* filterHistory;
    float* gains;
    float* gainSteps;
    MatrixCell* matrix;
    uint32_t matrixInputs;
    uint32_t matrixFadeLeft;
    Envelope freqEnvelope;
    Envelope volEnvelope;
    Envelope panEnvelope;
    uint32_t freeSync;
    uint32_t attribSync;
    uint32_t cycleFrames;
    PositionMark* marksNewest;
    PositionMark* marksOldest;
    SourceTap tap;
    SyncRecord** syncs;
    uint32_t syncSlots;
    // Where the current block stands, for placing events met during its
    // read: the source byte position of the block's origin (the frame that
    // readPos 0 names), the output frames of this cycle before the block,
    // and the bytes of the block's fetch request.
    uint64_t blockSrcPos;
    uint32_t blockOutFrames;
    uint32_t fetchBytes;
    uint64_t syncSerial;  // raised by every sync set on the source
    // Bytes the cycle has read from the source since it was attached, tap or
    // not: the byte count of everything ever written to a tap, so that marks
    // can say which ring byte was mixed where, across jumps of the source.
    uint64_t readBytes;
    // The release of a detached source's channel (SRCF_FREE_ON_EXIT), which
    // waits until the thread holds no lock and owns the record until then.
    HostUnlockedCall release;
};

// One entry of a mixer's output-time event queue.
struct MixerEvent {
    uint32_t source;  // 0 = free entry; 0xFFFFFFFF = the source has left
    uint32_t data;
    uint32_t sync;
    uint32_t type;
    uint32_t param;
    ORVA_SYNCPROC* proc;
    void* user;
    uint64_t outPos;  // the output byte position it is due at
};

inline constexpr uint32_t kEventSourceGone = 0xFFFFFFFFu;

// One mixer stream.
struct MixerStream {
    uint32_t handle;
    uint32_t flags;
    uint32_t deviceFlags;
    uint32_t chans;
    uint32_t bytesPerSample;
    uint32_t freq;
    uint32_t historyBytes;
    uint32_t bufferMs;
    uint32_t latencyBytes;
    uint64_t produced;
    MixerSource* sources;
    MixerEvent* events;
    uint32_t eventCount;
    uint32_t eventSync;
    MPCriticalRegionID* lock;  // the host's region words for the stream; [0] is the mixer's lock
    uint32_t cycleDepth;       // mixing cycles running on this mixer (a callback may start another)
    uint32_t freePending;      // freed from inside a cycle: released when the outermost cycle ends
    // Lifetime (registry lock): look-ups that use the record after leaving
    // the registry lock hold it (HoldMixer); the mixer's release retires it
    // from the registry, and whichever of the two lets go last frees it.
    uint32_t holds;
    uint32_t retired;
    // Set (mixer's lock held) while the library walks the source list: the
    // cycle, a restart. No source is freed meanwhile except by the walker;
    // a removal from inside (a callback in the walking thread) only marks
    // the source SRCS_REMOVE_PENDING.
    uint32_t walking;
    // The cycle's buffers (mixer's lock held), kept from cycle to cycle so
    // that reads after the first of their size allocate nothing: the block
    // scratch, and the float mix of a mixer whose samples are not floats.
    float* cycleScratch;
    size_t cycleScratchFloats;
    float* cycleMix;
    size_t cycleMixBytes;
};
