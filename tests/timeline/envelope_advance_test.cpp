// Moving an envelope on: nodes reached, where it stands, and repeating.
#include <gtest/gtest.h>

#include <vector>

#include "timeline/envelope.h"

namespace {

struct Advance {
    const char* name;
    uint32_t typeFlags;
    uint64_t startPosition;
    size_t startNode;
    uint64_t frames;
    uint32_t reached;
    uint64_t position;
    long currentNode;  // -1: past the last node
};

TEST(EnvelopeAdvance, ReachesNodesAndRepeats)
{
    std::vector<EnvelopeNode> nodes = {{100, 1.0f, 0}, {100, 0.5f, 0}, {300, 0.0f, 0}};
    const Advance cases[] = {
        {"short of the first node", 0, 0, 0, 99, 0, 99, 0},
        {"exactly onto a node passes its twin too", 0, 0, 0, 100, 2, 100, 2},
        {"past the last node", 0, 0, 0, 1000, 3, 300, -1},
        {"nothing to advance", 0, 0, 0, 0, 0, 0, 0},
        {"repeat wraps to the start", ENV_REPEAT, 0, 0, 300, 3, 0, 0},
        {"repeat goes round again", ENV_REPEAT, 0, 0, 450, 5, 150, 2},
        {"from the middle", 0, 150, 2, 100, 0, 250, 2},
    };
    for (const Advance& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope envelope{};
        envelope.nodes = nodes.data();
        envelope.nodeCount = uint32_t(nodes.size());
        envelope.typeFlags = c.typeFlags | ENV_VOLUME;
        envelope.current = nodes.data() + c.startNode;
        envelope.position = c.startPosition;
        EXPECT_EQ(EnvelopeAdvance(envelope, c.frames), c.reached);
        EXPECT_EQ(envelope.position, c.position);
        EXPECT_EQ(envelope.current ? envelope.current - nodes.data() : -1, c.currentNode);
    }
}

TEST(EnvelopeAdvance, PastTheEndNothingMoves)
{
    EnvelopeNode node{50, 1.0f, 0};
    Envelope envelope{};
    envelope.nodes = &node;
    envelope.nodeCount = 1;
    envelope.current = nullptr;
    envelope.position = 50;
    EXPECT_EQ(EnvelopeAdvance(envelope, 1000), 0u);
    EXPECT_EQ(envelope.position, 50u);
}

// Regression: a repeating envelope with every node at 0 never lets time
// pass; advancing it must still end.
// It would take no time to go round: it ends as if it did not repeat, at
// its last node's value, instead of standing at its first node, where the
// distance 0 would cut every block to nothing.
TEST(EnvelopeAdvance, RepeatingEnvelopeOfNoLengthStops)
{
    EnvelopeNode nodes[] = {{0, 1.0f, 0}, {0, 0.5f, 0}};
    Envelope envelope{};
    envelope.nodes = nodes;
    envelope.nodeCount = 2;
    envelope.typeFlags = ENV_REPEAT | ENV_PANNING;
    envelope.current = nodes;
    EXPECT_EQ(EnvelopeAdvance(envelope, 1000), 2u);
    EXPECT_EQ(envelope.current, nullptr);
    EXPECT_EQ(envelope.position, 0u);
    EXPECT_EQ(EnvelopeValue(envelope, 0), 0.5f);
}

}  // namespace
