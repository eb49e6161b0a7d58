// The mixer's output-time event queue: events met while mixing wait here
// until the host's playback reaches the output position where they are heard.
// The queue (events, eventCount) is guarded by the registry lock; the
// application's callback runs with no lock held.
#include "timeline/events.h"

#include <cstdlib>

#include "frame/frame.h"
#include "frame/registry.h"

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


void DropEventsFrom(MixerStream* mixer, uint64_t pos)
{
    EnterRegistry();
    for (uint32_t i = 0; i < mixer->eventCount; ++i)
        if (mixer->events[i].source != 0 && mixer->events[i].outPos >= pos) mixer->events[i].source = 0;
    LeaveRegistry();
}


void DropAllEvents(MixerStream* mixer)
{
    DropEventsFrom(mixer, 0);
}


// The host may deliver this while another thread frees the mixer, so the
// mixer is found by its handle (a freed one is no longer registered), never
// through the user value.
void MixerEventProc(uint32_t, uint32_t channel, uint32_t data, void*)
{
    MixerStream* mixer = HoldMixer(channel);
    if (mixer == nullptr) return;
    EnterRegistry();
    MixerEvent event{};
    if (data < mixer->eventCount && !mixer->retired) {
        event = mixer->events[data];
        mixer->events[data].source = 0;
    }
    LeaveRegistry();
    ReleaseMixer(mixer);
    if (event.source == 0 || event.source == kEventSourceGone || !event.proc) return;
    event.proc(event.sync, event.source, event.data, event.user);
}
