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
