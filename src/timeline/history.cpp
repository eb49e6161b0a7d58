/*
 * Keeps a doubly linked list of marks per source and turns output positions back into source
 * positions by interpolating between neighbouring marks. Recording appends at the newest end and
 * reuses the oldest mark once the history no longer needs it, so the list stops growing when marks
 * come at a steady pace. Queries take the output position being heard, walk from the newest mark
 * towards older ones, and read either the source position or the read count through the same
 * routine.
 */
#include "timeline/history.h"

#include <cstdlib>

#include "frame/frame.h"
#include "frame/records.h"

void RecordMark(MixerSource* source, uint32_t frames)
{
    if (source->mixer->historyBytes == 0) return;
    RecordMarkAt(source, frames, gHost->svcGetRawPosition(source->handle, 0) - uint32_t(source->frameBytes * source->lookahead));
}

void RecordMarkAt(MixerSource* source, uint32_t frames, uint64_t src)
{
    MixerStream* mixer = source->mixer;
    if (mixer->historyBytes == 0) return;
    const uint64_t out = gHost->svcGetRawPosition(mixer->handle, 0) + uint32_t(mixer->chans * mixer->bytesPerSample * frames);
    // What the resampler holds was read but is not mixed yet.
    const uint64_t read = source->readBytes - uint32_t(source->frameBytes * source->lookahead);
    PositionMark* newest = source->marksNewest;
    if (newest != nullptr && newest->outPos == out && newest->srcPos == src && newest->readMark == read) return;
    // A second jump at one output position replaces the first.
    if (newest != nullptr && newest->older != nullptr && newest->older->outPos == out) {
        newest->outPos = out;
        newest->srcPos = src;
        newest->readMark = read;
        return;
    }
    PositionMark* node;
    PositionMark* oldest = source->marksOldest;
    // The oldest mark is reused only when its successor already lies beyond the history, so one
    // mark before the window's edge remains to interpolate from. With historyBytes 1000 and marks
    // at 0, 400 and 900, a mark at 1401 reuses the one at 0 (1401 - 400 = 1001).
    if (oldest != nullptr && oldest->newer != nullptr && out - oldest->newer->outPos > mixer->historyBytes) {
        node = oldest;
        source->marksOldest = oldest->newer;
        source->marksOldest->older = nullptr;
    } else {
        node = static_cast<PositionMark*>(AllocZeroed(sizeof(PositionMark)));
        if (node == nullptr) return;
        if (source->marksNewest == nullptr) source->marksOldest = node;
    }
    node->older = source->marksNewest;
    node->newer = nullptr;
    if (source->marksNewest != nullptr) source->marksNewest->newer = node;
    source->marksNewest = node;
    node->outPos = out;
    node->srcPos = src;
    node->readMark = read;
}

void FreeMarks(MixerSource* source)
{
    for (PositionMark* mark = source->marksNewest; mark != nullptr;) {
        // The link is read first because it lies in the block being freed.
        PositionMark* older = mark->older;
        std::free(mark);
        mark = older;
    }
    source->marksNewest = nullptr;
    source->marksOldest = nullptr;
}

uint64_t MixerOutputPosition(const MixerStream* mixer)
{
    if (mixer->flags & HOST_FLAG_DECODING) {
        const uint64_t produced = gHost->svcGetRawPosition(mixer->handle, 0);
        // Clamped at 0, since the unsigned difference would wrap until the output exceeds the
        // latency.
        return produced > mixer->latencyBytes ? produced - mixer->latencyBytes : 0;
    }
    return gHost->svcGetRawPosition(mixer->handle, 1);
}

namespace {

// The value of a mark field at output position outPos: the newest mark at
// or before it, interpolated towards its newer neighbour, rounded down to a
// whole source frame. All bits set when exact and the history does not
// reach back.
uint64_t InterpolateMarks(const MixerSource* source, uint64_t PositionMark::*field, uint64_t outPos, bool exact)
{
    const PositionMark* m = source->marksNewest;
    while (m != nullptr && static_cast<int64_t>(m->outPos) > static_cast<int64_t>(outPos)) m = m->older;
    if (m == nullptr) {
        if (exact) return ~uint64_t{0};
        return source->marksOldest ? source->marksOldest->*field : 0;
    }
    // Past the newest mark nothing is extrapolated: its value holds until another is recorded.
    if (m == source->marksNewest) return m->*field;
    const PositionMark* n = m->newer;
    const double dOut = static_cast<double>(static_cast<int64_t>(outPos - m->outPos));
    const double dValue = static_cast<double>(static_cast<int64_t>(n->*field - m->*field));
    // Never zero: the walk passed n because it lies after outPos, and m does not.
    const double span = static_cast<double>(static_cast<int64_t>(n->outPos - m->outPos));
    // Marks 1000 to 4000 and 2000 to 4500 give 4250 at output 1500; with 8-byte frames that
    // becomes 4248.
    const double v = (dOut * dValue) / span + static_cast<double>(static_cast<int64_t>(m->*field));
    const int64_t pos = static_cast<int64_t>(v);
    return static_cast<uint64_t>(pos - pos % static_cast<int64_t>(source->frameBytes));
}

}  // namespace

uint64_t OutputToSourcePosition(const MixerSource* source, uint64_t outPos, bool exact)
{
    return InterpolateMarks(source, &PositionMark::srcPos, outPos, exact);
}

uint64_t ReadBytesNow(const MixerSource* source)
{
    return InterpolateMarks(source, &PositionMark::readMark, MixerOutputPosition(source->mixer), false);
}

uint64_t SourcePositionNow(const MixerSource* source)
{
    return OutputToSourcePosition(source, MixerOutputPosition(source->mixer), false);
}
