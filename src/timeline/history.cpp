#include "timeline/history.h"

#include <cstdlib>

#include "frame/frame.h"
#include "frame/records.h"

void RecordMark(MixerSource* source, uint32_t frames)
{
    MixerStream* mixer = source->mixer;
    if (mixer->historyBytes == 0) return;
    const uint64_t out = gHost->svcGetRawPosition(mixer->handle, 0) + uint32_t(mixer->chans * mixer->bytesPerSample * frames);
    const uint64_t src = gHost->svcGetRawPosition(source->handle, 0) - uint32_t(source->frameBytes * source->lookahead);
    PositionMark* newest = source->marksNewest;
    if (newest != nullptr && newest->outPos == out && newest->srcPos == src) return;
    // A second jump at one output position replaces the first.
    if (newest != nullptr && newest->older != nullptr && newest->older->outPos == out) {
        newest->outPos = out;
        newest->srcPos = src;
        return;
    }
    PositionMark* node;
    PositionMark* oldest = source->marksOldest;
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
}

void FreeMarks(MixerSource* source)
{
    for (PositionMark* mark = source->marksNewest; mark != nullptr;) {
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
        return produced > mixer->latencyBytes ? produced - mixer->latencyBytes : 0;
    }
    return gHost->svcGetRawPosition(mixer->handle, 1);
}

uint64_t OutputToSourcePosition(const MixerSource* source, uint64_t outPos, bool exact)
{
    const PositionMark* m = source->marksNewest;
    while (m != nullptr && static_cast<int64_t>(m->outPos) > static_cast<int64_t>(outPos)) m = m->older;
    if (m == nullptr) {
        if (exact) return ~uint64_t{0};
        return source->marksOldest ? source->marksOldest->srcPos : 0;
    }
    if (m == source->marksNewest) return m->srcPos;
    const PositionMark* n = m->newer;
    const double dOut = static_cast<double>(static_cast<int64_t>(outPos - m->outPos));
    const double dSrc = static_cast<double>(static_cast<int64_t>(n->srcPos - m->srcPos));
    const double span = static_cast<double>(static_cast<int64_t>(n->outPos - m->outPos));
    const double v = (dOut * dSrc) / span + static_cast<double>(static_cast<int64_t>(m->srcPos));
    const int64_t pos = static_cast<int64_t>(v);
    return static_cast<uint64_t>(pos - pos % static_cast<int64_t>(source->frameBytes));
}

uint64_t SourcePositionNow(const MixerSource* source)
{
    return OutputToSourcePosition(source, MixerOutputPosition(source->mixer), false);
}
