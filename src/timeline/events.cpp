// The mixer's output-time event queue: events met while mixing wait here
// until the host's playback reaches the output position where they are heard.
// The queue (events, eventCount) is guarded by the registry lock; the
// application's callback runs with no lock held.
#include "timeline/events.h"

#include <cstdlib>

#include "frame/frame.h"

bool QueueMixerEvent(MixerStream* mixer, const MixerEvent& event, uint64_t pos)
{
    EnterRegistry();
    uint32_t index = 0;
    while (index < mixer->eventCount && mixer->events[index].source != 0) ++index;
    if (index == mixer->eventCount) {
        auto* grown = index == UINT32_MAX ? nullptr
                                          : static_cast<MixerEvent*>(std::realloc(mixer->events, (size_t(index) + 1) * sizeof(MixerEvent)));
        if (!grown) {
            LeaveRegistry();
            return false;
        }
        mixer->events = grown;
        ++mixer->eventCount;
    }
    mixer->events[index] = event;
    LeaveRegistry();
    if (gHost->svcQueuePlaybackCallback(mixer->handle, mixer->eventSync, pos, index)) return true;
    // The host will never deliver it: free the entry, or it would hold its
    // source in the mixer for ever.
    EnterRegistry();
    mixer->events[index].source = 0;
    LeaveRegistry();
    return false;
}


void DropSourceEvents(MixerStream* mixer, uint32_t source)
{
    EnterRegistry();
    for (uint32_t i = 0; i < mixer->eventCount; ++i)
        if (mixer->events[i].source == source) mixer->events[i].source = kEventSourceGone;
    LeaveRegistry();
}


bool HasQueuedEvents(MixerStream* mixer, uint32_t source)
{
    bool queued = false;
    EnterRegistry();
    for (uint32_t i = 0; i < mixer->eventCount && !queued; ++i) queued = mixer->events[i].source == source;
    LeaveRegistry();
    return queued;
}


void DropAllEvents(MixerStream* mixer)
{
    EnterRegistry();
    for (uint32_t i = 0; i < mixer->eventCount; ++i) mixer->events[i] = MixerEvent{};
    LeaveRegistry();
}


void MixerEventProc(uint32_t, uint32_t, uint32_t data, void* user)
{
    auto* mixer = static_cast<MixerStream*>(user);
    EnterRegistry();
    if (data >= mixer->eventCount) {
        LeaveRegistry();
        return;
    }
    MixerEvent event = mixer->events[data];
    mixer->events[data].source = 0;
    LeaveRegistry();
    if (event.source == 0 || event.source == kEventSourceGone || !event.proc) return;
    event.proc(event.sync, event.source, event.data, event.user);
}
