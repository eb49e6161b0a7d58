// The mixer's output-time event queue: each event is delivered once, an
// event of a source that has left is dropped, and free entries are reused.
#include <vector>

#include "mixer_fixture.h"

namespace {

// Each call of Record becomes one Delivery in gDelivered, in call order. The tests build events
// with Event, place them in a mixer's queue by hand or through QueueMixerEvent, and compare the
// list with what should have arrived. The list outlives a single test, so SetUp empties it.
struct Delivery {
    uint32_t sync, channel, data;
    void* user;
};
std::vector<Delivery> gDelivered;

void Record(uint32_t sync, uint32_t channel, uint32_t data, void* user)
{
    gDelivered.push_back({sync, channel, data, user});
}

// The sync is derived from data, so a delivery can be traced to its event: Event(77, 1) arrives as
// sync 0x5001.
MixerEvent Event(uint32_t source, uint32_t data)
{
    MixerEvent event{};
    event.source = source;
    event.data = data;
    event.sync = 0x5000 + data;
    event.type = 0x10201;
    event.param = 3;
    event.proc = Record;
    event.user = &gDelivered;
    return event;
}

class EventQueue : public ManualDevice {
protected:
    void SetUp() override { gDelivered.clear(); }
};

TEST_F(EventQueue, DeliversOnceAndDropsEventsOfDepartedSources)
{
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING));
    mixer->events = static_cast<MixerEvent*>(AllocZeroed(3 * sizeof(MixerEvent)));
    mixer->eventCount = 3;
    mixer->events[0] = Event(77, 1);
    mixer->events[1] = Event(88, 2);
    mixer->events[2] = Event(77, 3);
    EXPECT_TRUE(HasQueuedEvents(mixer, 88));
    DropSourceEvents(mixer, 88);
    EXPECT_FALSE(HasQueuedEvents(mixer, 88));
    // The mark differs from 0, which stands for a free entry, so a dropped entry stays taken until
    // its callback has come round.
    EXPECT_EQ(mixer->events[1].source, kEventSourceGone);
    EXPECT_TRUE(HasQueuedEvents(mixer, 77));

    // The second pass over 0 to 2 finds the entries already freed, and 3 and 0xFFFFFFFF lie
    // outside the three entries, so none of these calls may deliver. Entry 1 is freed without a
    // delivery, which leaves two.
    for (uint32_t index : {0u, 1u, 2u, 0u, 1u, 2u, 3u, 0xFFFFFFFFu}) MixerEventProc(mixer->eventSync, mixer->handle, index, mixer);
    ASSERT_EQ(gDelivered.size(), 2u);
    EXPECT_EQ(gDelivered[0].sync, 0x5001u);
    EXPECT_EQ(gDelivered[0].channel, 77u);  // named by the source, not the mixer
    EXPECT_EQ(gDelivered[0].data, 1u);
    EXPECT_EQ(gDelivered[0].user, &gDelivered);
    EXPECT_EQ(gDelivered[1].data, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(mixer->events[i].source, 0u) << i;
    EXPECT_FALSE(HasQueuedEvents(mixer, 77));
}

TEST_F(EventQueue, PlayingMixerDeliversWhenTheOutputIsHeard)
{
    uint32_t handle = Create(44100, 2, MIXF_FILL);
    MixerStream* mixer = MixerRecord(handle);
    ASSERT_NE(mixer->eventSync, 0u);
    ASSERT_NE(ORVA_ChannelPlay(handle, 0), 0u) << ORVA_ErrorGetCode();

    ASSERT_TRUE(QueueMixerEvent(mixer, Event(77, 1), 4000));
    ASSERT_TRUE(QueueMixerEvent(mixer, Event(88, 2), 4000));
    // Three renders reach 5292 bytes, so this event is still waiting at the end and keeps entry 2
    // occupied.
    ASSERT_TRUE(QueueMixerEvent(mixer, Event(77, 3), 40000));
    EXPECT_EQ(mixer->eventCount, 3u);
    DropSourceEvents(mixer, 88);

    // The device renders floats, but the mixer is 16-bit stereo: 441 frames are 441 * 4 = 1764
    // bytes of its output.
    std::vector<float> out(2 * 441);
    ASSERT_NE(ORVA_DeviceRender(out.data(), out.size() * sizeof(float)), 0u);  // 1764 bytes heard
    EXPECT_TRUE(gDelivered.empty());
    ASSERT_NE(ORVA_DeviceRender(out.data(), out.size() * sizeof(float)), 0u);  // 3528
    EXPECT_TRUE(gDelivered.empty());
    ASSERT_NE(ORVA_DeviceRender(out.data(), out.size() * sizeof(float)), 0u);  // 5292: past 4000
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0].channel, 77u);
    EXPECT_EQ(gDelivered[0].data, 1u);

    // Both due entries are free again; the next event takes the first of them.
    EXPECT_EQ(mixer->events[0].source, 0u);
    EXPECT_EQ(mixer->events[1].source, 0u);
    ASSERT_TRUE(QueueMixerEvent(mixer, Event(99, 4), 0));
    // The count is of entries, not of waiting events, so reusing entry 0 leaves it at 3.
    EXPECT_EQ(mixer->eventCount, 3u);
    EXPECT_EQ(mixer->events[0].source, 99u);
}

TEST_F(EventQueue, EventTheHostRefusesLeavesItsEntryFree)
{
    // A decoding mixer has no playback callback to queue on.
    MixerStream* mixer = MixerRecord(Create(44100, 2, HOST_FLAG_DECODING));
    EXPECT_FALSE(QueueMixerEvent(mixer, Event(77, 1), 0));
    // The entry was added before the host refused. Its source must go back to 0, or
    // HasQueuedEvents would report an event that can never be delivered.
    ASSERT_EQ(mixer->eventCount, 1u);
    EXPECT_EQ(mixer->events[0].source, 0u);
    EXPECT_FALSE(HasQueuedEvents(mixer, 77));
}

TEST_F(EventQueue, RestartDropsEveryQueuedEvent)
{
    uint32_t handle = Create(44100, 2, MIXF_FILL);
    MixerStream* mixer = MixerRecord(handle);
    ASSERT_NE(ORVA_ChannelPlay(handle, 0), 0u);
    // Nothing is rendered in this test, so only the move to 0 can empty these entries.
    ASSERT_TRUE(QueueMixerEvent(mixer, Event(77, 1), 1 << 20));
    ASSERT_TRUE(QueueMixerEvent(mixer, Event(78, 2), 1 << 20));
    ASSERT_NE(ORVA_ChannelSetPosition(handle, 0, HOST_POS_BYTES), 0u) << ORVA_ErrorGetCode();
    EXPECT_EQ(mixer->eventCount, 2u);  // the queue keeps its size
    EXPECT_FALSE(HasQueuedEvents(mixer, 77));
    EXPECT_FALSE(HasQueuedEvents(mixer, 78));
    EXPECT_EQ(mixer->produced, 0u);
}

}  // namespace
