// quartz.dll: the filter graph's host record, shared by its building, control and event files.
#pragma once

#include "dll/quartz/quartz.h"

namespace ruk::dll::quartz {

// The five filter slots, in slot order.
enum graph_slot : uint32_t {
    SLOT_SOURCE = 0,
    SLOT_OTHER_FIRST = 1,
    SLOT_OTHER_SECOND = 2,
    SLOT_VIDEO_RENDERER = 3,
    SLOT_AUDIO_RENDERER = 4,
    SLOT_COUNT = 5,
};

struct graph_event {
    uint32_t code;
    uint32_t param1;
    uint32_t param2;
};

struct graph_core {
    uint32_t slots[SLOT_COUNT] = {}; // IBaseFilter of each slot (the graph's reference)
    uint32_t video_window = 0;       // IVideoWindow of the video renderer
    uint32_t basic_audio = 0;        // IBasicAudio of the audio renderer
    uint32_t event = 0;              // manual reset: signalled while events are queued
    uint32_t completion = 0;         // auto reset: set at each EC_COMPLETE
    std::mutex lock;                 // the queue, the renderers that completed, the window
    std::deque<graph_event> queue;
    std::set<uint32_t> completed;    // filters that posted EC_COMPLETE since the last Stop
    uint32_t notify_window = 0;
    uint32_t notify_message = 0;
    uint32_t notify_data = 0;
};

inline graph_core* graph_of(const com::com_object& object)
{
    auto* b = static_cast<box<graph_core>*>(object.payload);
    return b != nullptr ? b->get() : nullptr;
}

// Host form of the graph's own operations that other operations use.
uint32_t graph_add_filter(const com::com_object& graph, uint32_t filter, uint32_t name);
uint32_t graph_remove_filter(const com::com_object& graph, uint32_t filter);
uint32_t graph_render(const com::com_object& graph, uint32_t pin);
// Forgets the completions (at Stop).
void graph_clear_completions(graph_core& core);

// Calls through a guest interface with a scratch out-word: the result, *out the word.
uint32_t call_out(uint32_t object, uint32_t slot, uint32_t* out);

} // namespace ruk::dll::quartz
