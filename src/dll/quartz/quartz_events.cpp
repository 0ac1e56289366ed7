// quartz.dll: the filter graph's event queue. Filters post through IMediaEventSink; the app
// takes events with GetEvent, waits on the event handle or for completion: WaitForCompletion
// ends once every renderer with a connected pin has posted EC_COMPLETE.
#include "dll/quartz/quartz_graph.h"

#include "dll/kernel32/kernel32.h"
#include "dll/todo.h"
#include "dll/user32/user32_message.h"
#include "platform/log.h"

namespace ruk::dll::quartz {

namespace {

// Keeps the graph's event queue and the separate record of which filters have completed. Notify
// appends to the queue under the core's lock, signals the event handle and, for EC_COMPLETE, also
// stores the filter and signals a second event. GetEvent takes one entry at a time and resets the
// handle when the queue runs empty, so the handle tells whether events are waiting.
// WaitForCompletion looks only at the record of completed filters and removes nothing from the
// queue.
constexpr uint32_t WAIT_TIMEOUT = 0x102;
constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t FILTER_ENUM_PINS = 10;
constexpr uint32_t PIN_CONNECTED_TO = 6;
constexpr uint32_t ENUM_NEXT = 3;

// True when one of the filter's pins is connected.
bool has_connected_pin(uint32_t filter)
{
    uint32_t enumerator = 0;
    // A filter that cannot list its pins counts as unconnected, so WaitForCompletion does not wait
    // for it.
    if (call_out(filter, FILTER_ENUM_PINS, &enumerator) != S_OK || enumerator == 0) {
        return false;
    }
    bool connected = false;
    // The limit of 64 passes ends the search even if an enumerator never reports its end.
    for (uint32_t guard = 0; guard < 64 && !connected; ++guard) {
        guest_stack_scratch scratch;
        uint32_t pin_at = 0;
        auto* pin = scratch.get<uint32_t>(&pin_at);
        if (pin == nullptr || com::call_guest_method<ENUM_NEXT>(enumerator, 1u, pin_at, 0u) != S_OK) {
            break;
        }
        uint32_t peer = 0;
        if (call_out(*pin, PIN_CONNECTED_TO, &peer) == S_OK) {
            connected = true;
            // Only the answer matters, so the reference that came with the peer is given back at
            // once.
            if (peer != 0) {
                com::call_release(peer);
            }
        }
        com::call_release(*pin);
    }
    com::call_release(enumerator);
    return connected;
}

} // namespace

// Leaves the completion event alone. A signal left over from before costs a waiter one extra pass,
// because WaitForCompletion checks the set again after waking.
void graph_clear_completions(graph_core& core)
{
    std::lock_guard lock(core.lock);
    core.completed.clear();
}

uint32_t CFilterGraph_IMediaEventSink_Notify(graph_this thiz, uint32_t code, uint32_t param1, uint32_t param2)
{
    LOG_D("%s: code=0x%08x, param1=0x%08x, param2=0x%08x\n",
          "ruk::dll::quartz::com_CFilterGraph::com_IMediaEventSink::_Notify", code, param1, param2);
    graph_core* core = graph_of(thiz.object());
    uint32_t window;
    uint32_t message;
    uint32_t data;
    {
        std::lock_guard lock(core->lock);
        core->queue.push_back(graph_event{code, param1, param2});
        if (code == EC_COMPLETE) {
            // For EC_COMPLETE, param2 is the filter that finished. The set holds it once, however
            // often it reports.
            core->completed.insert(param2);
        }
        // Signalled inside the lock so that it cannot fall between GetEvent's check for an empty
        // queue and its reset, which would leave an event queued with the handle off.
        kernel32::_SetEvent(core->event);
        window = core->notify_window;
        message = core->notify_message;
        data = core->notify_data;
    }
    if (code == EC_COMPLETE) {
        // Follows the insertion, so a thread woken by it finds the filter already recorded.
        kernel32::_SetEvent(core->completion);
    }
    // Posted after the lock is dropped, from copies taken under it. The message carries only the
    // app's own data; the event itself has to be fetched with GetEvent.
    if (window != 0) {
        user32::_PostMessageW(window, message, 0, data);
    }
    return S_OK;
}

uint32_t CFilterGraph_IMediaEvent_GetEventHandle(graph_this thiz, gword hEvent)
{
    uint32_t* out = hEvent.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = graph_of(thiz.object())->event;
    return S_OK;
}

uint32_t CFilterGraph_IMediaEvent_GetEvent(graph_this thiz, gword lEventCode, gword lParam1, gword lParam2,
                                           uint32_t msTimeout)
{
    uint32_t* code = lEventCode.get();
    uint32_t* param1 = lParam1.get();
    uint32_t* param2 = lParam2.get();
    // Checked before the queue is touched, so a null pointer cannot cost the app an event.
    if (code == nullptr || param1 == nullptr || param2 == nullptr) {
        return E_POINTER;
    }
    graph_core* core = graph_of(thiz.object());
    // Waits without the lock; Notify needs that lock to add the event being waited for.
    const uint32_t wait = kernel32::_WaitForSingleObject(core->event, msTimeout);
    if (wait == WAIT_TIMEOUT) {
        return E_ABORT;
    }
    if (wait != 0) {
        TODO_STOP("WaitForSingleObject() failed. (0x%08x)\n", wait);
    }
    std::lock_guard lock(core->lock);
    if (core->queue.empty()) {
        // Another consumer took it meanwhile.
        kernel32::_ResetEvent(core->event);
        return E_ABORT;
    }
    const graph_event event = core->queue.front();
    core->queue.pop_front();
    // With three events queued, the handle stays signalled through two calls, and the third resets
    // it.
    if (core->queue.empty()) {
        kernel32::_ResetEvent(core->event);
    }
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

uint32_t CFilterGraph_IMediaEvent_WaitForCompletion(graph_this thiz, uint32_t msTimeout, gword pEvCode)
{
    uint32_t* out = pEvCode.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    graph_core* core = graph_of(thiz.object());
    // The renderers that must finish: those whose pin is connected.
    std::vector<uint32_t> renderers;
    for (uint32_t slot : {SLOT_VIDEO_RENDERER, SLOT_AUDIO_RENDERER}) {
        // graph_render adds both standard renderers whatever the file holds. A video renderer left
        // unconnected by a sound file gets no end of stream, so waiting for it would not end.
        if (core->slots[slot] != 0 && has_connected_pin(core->slots[slot])) {
            renderers.push_back(core->slots[slot]);
        }
    }
    const uint32_t start = tick_count();
    for (;;) {
        {
            std::lock_guard lock(core->lock);
            // At least one completion is required even when the renderer list is empty; otherwise
            // a graph with nothing connected would count as finished at once.
            bool done = !core->completed.empty();
            for (uint32_t renderer : renderers) {
                done = done && core->completed.count(renderer) != 0;
            }
            if (done) {
                *out = EC_COMPLETE;
                return S_OK;
            }
        }
        uint32_t wait_ms = INFINITE;
        if (msTimeout != INFINITE) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
            // 0x10 gives 32 ms. The set is checked before the time, so a timeout of 0 still works
            // as a single poll.
            const uint32_t spent = tick_count() - start;
            if (spent >= msTimeout) {
                return E_ABORT;
            }
            wait_ms = msTimeout - spent;
        }
        // The event resets itself when a wait succeeds. Waking proves only that some filter
        // finished, so the loop tests the whole list again; a timeout also goes round and ends at
        // the check above.
        const uint32_t wait = kernel32::_WaitForSingleObject(core->completion, wait_ms);
        if (wait != 0 && wait != WAIT_TIMEOUT) {
            TODO_STOP("failed to wait\n");
        }
    }
}

uint32_t CFilterGraph_IMediaEvent_FreeEventParams(graph_this thiz, uint32_t code, uint32_t param1, uint32_t param2)
{
    // None of the events the graph queues carries memory of its own.
    return S_OK;
}

uint32_t CFilterGraph_IMediaEventEx_SetNotifyWindow(graph_this thiz, uint32_t hwnd, uint32_t lMsg,
                                                    uint32_t lInstanceData)
{
    graph_core* core = graph_of(thiz.object());
    std::lock_guard lock(core->lock);
    // The three values change under one lock, so Notify copies a matching set. A window of 0 turns
    // posting off.
    core->notify_window = hwnd;
    core->notify_message = lMsg;
    core->notify_data = lInstanceData;
    return S_OK;
}

} // namespace ruk::dll::quartz
