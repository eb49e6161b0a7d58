#include "timeline/envelope.h"

float EnvelopeValue(const Envelope& envelope, uint32_t ahead)
{
    if (!envelope.nodes) return envelope.startValue;
    if (!envelope.current) return envelope.nodes[envelope.nodeCount - 1].value;
    const EnvelopeNode& node = *envelope.current;
    if (node.pos - envelope.position <= ahead) return node.value;
    // The segment runs from the previous node, or from 0 at startValue.
    const bool first = envelope.current == envelope.nodes;
    const uint64_t startPos = first ? 0 : envelope.current[-1].pos;
    const float startValue = first ? envelope.startValue : envelope.current[-1].value;
    const float along = float(envelope.position + ahead - startPos);
    return along * (node.value - startValue) / float(node.pos - startPos) + startValue;
}

uint32_t EnvelopeAdvance(Envelope& envelope, uint64_t frames)
{
    uint32_t reached = 0;
    while (envelope.current) {
        const uint64_t distance = envelope.current->pos - envelope.position;
        if (distance > frames) {
            envelope.position += frames;
            return reached;
        }
        envelope.position += distance;
        ++envelope.current;
        if (envelope.current == envelope.nodes + envelope.nodeCount) {
            const bool repeat = (envelope.typeFlags & ENV_REPEAT) != 0;
            envelope.current = repeat ? envelope.nodes : nullptr;
            if (repeat) envelope.position = 0;
            // A repeating envelope whose nodes all lie at 0 takes no time
            // to run through: stop at its start instead of going round forever.
            if (repeat && envelope.nodes[envelope.nodeCount - 1].pos == 0) return reached + 1;
        }
        frames -= distance;
        ++reached;
    }
    return reached;
}
