// quartz.dll: the filter graph's control (Run, Pause, Stop, GetState), its one seeking
// method and the renderer methods it passes on. The graph keeps no state of its own: every
// call goes to the filters of its slots.
#include "dll/quartz/quartz_graph.h"

#include "dll/todo.h"
#include "platform/log.h"

namespace ruk::dll::quartz {

namespace {

// Spreads each graph control call over the filters in the slots, skipping empty ones and calling
// through their guest vtables. Run and Pause go through the slots in ascending order; Stop goes in
// descending order and then forgets the recorded completions. GetState asks every filter in the
// slots and reports the most active answer. Volume and window calls go to a single renderer
// interface, which graph_add_filter stored when that renderer joined.
constexpr uint32_t FILTER_STOP = 4;
// These constants are vtable positions in IBaseFilter, counted after IUnknown's three methods and
// GetClassID at 3. A wrong number would call another method with unsuitable arguments.
constexpr uint32_t FILTER_PAUSE = 5;
constexpr uint32_t FILTER_RUN = 6;
constexpr uint32_t FILTER_GET_STATE = 7;

// An HRESULT fails when its top bit is set: 0x80004005 is negative as a signed value, while
// S_FALSE (1) counts as success.
bool failed(uint32_t result)
{
    return static_cast<int32_t>(result) < 0;
}

uint32_t run_all(graph_core& core)
{
    for (uint32_t filter : core.slots) {
        if (filter == 0) {
            continue;
        }
        // The 64-bit start time travels as two 32-bit words, both zero, which asks for an
        // immediate start.
        const uint32_t result = com::call_guest_method<FILTER_RUN>(filter, 0u, 0u);
        if (failed(result)) {
            TODO_STOP(todo_for{"_Run"}, "IBaseFilter::Run() failed. (0x%08x)\n", result);
        }
    }
    return S_OK;
}

} // namespace

uint32_t CFilterGraph_IMediaControl_Run(graph_this thiz)
{
    return run_all(*graph_of(thiz.object()));
}

uint32_t CFilterGraph_IMediaFilter_Run(graph_this thiz, uint64_t tStart)
{
    // run_all has no way to pass a start time on, so only zero can be honoured.
    if (tStart != 0) {
        TODO_STOP("tStart=%llu\n", static_cast<unsigned long long>(tStart));
    }
    return run_all(*graph_of(thiz.object()));
}

uint32_t CFilterGraph_IMediaControl_Pause(graph_this thiz)
{
    for (uint32_t filter : graph_of(thiz.object())->slots) {
        if (filter == 0) {
            continue;
        }
        const uint32_t result = com::call_guest_method<FILTER_PAUSE>(filter);
        if (failed(result)) {
            TODO_STOP(todo_for{"_Pause"}, "IBaseFilter::Pause() failed. (0x%08x)\n", result);
        }
    }
    return S_OK;
}

uint32_t CFilterGraph_IMediaControl_Stop(graph_this thiz)
{
    // Renderers first: a streaming thread that meets a stopped renderer idles, and its own
    // filter's Stop then ends it.
    graph_core* core = graph_of(thiz.object());
    // The test happens before the decrement, so the body sees SLOT_COUNT - 1 down to 0 and the
    // unsigned index never wraps inside it.
    for (uint32_t slot = SLOT_COUNT; slot-- > 0;) {
        const uint32_t filter = core->slots[slot];
        if (filter == 0) {
            continue;
        }
        const uint32_t result = com::call_guest_method<FILTER_STOP>(filter);
        // A filter that answers VFW_E_NO_ALLOCATOR counts as stopped, and the loop goes on to the
        // next one.
        if (failed(result) && result != VFW_E_NO_ALLOCATOR) {
            TODO_STOP(todo_for{"_Stop"}, "IBaseFilter::Stop() failed. (0x%08x)\n", result);
        }
    }
    // Done after every filter has stopped, so a completion posted while stopping is dropped too
    // and cannot end the wait of the next run. Events still in the queue stay there for GetEvent.
    graph_clear_completions(*core);
    return S_OK;
}

uint32_t CFilterGraph_IMediaControl_GetState(graph_this thiz, uint32_t msTimeout, gword pfs)
{
    uint32_t* out = pfs.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    // The states are ordered stopped 0, paused 1, running 2, and the highest one wins: a paused
    // source with a running renderer gives running. A graph without filters reports stopped.
    uint32_t combined = STATE_STOPPED;
    for (uint32_t filter : graph_of(thiz.object())->slots) {
        if (filter == 0) {
            continue;
        }
        guest_stack_scratch scratch;
        uint32_t state_at = 0;
        auto* state = scratch.get<uint32_t>(&state_at);
        if (state == nullptr) {
            return E_OUTOFMEMORY;
        }
        const uint32_t result = com::call_guest_method<FILTER_GET_STATE>(filter, msTimeout, state_at);
        if (failed(result)) {
            TODO_STOP(todo_for{"_GetState"}, "IBaseFilter::GetState() failed. (0x%08x)\n", result);
        }
        // The upper bound keeps a value outside the three known states from reaching the caller.
        if (*state > combined && *state <= STATE_RUNNING) {
            combined = *state;
        }
    }
    *out = combined;
    return S_OK;
}

uint32_t CFilterGraph_IMediaSeeking_GetTimeFormat(graph_this thiz, guest_ptr<guid> pFormat)
{
    guid* out = pFormat.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = TIME_FORMAT_MEDIA_TIME;
    LOG_W("%s: [STUB] return S_OK (*pFormat=TIME_FORMAT_MEDIA_TIME)\n", "_GetTimeFormat");
    return S_OK;
}

// ---- Forwarding ---------------------------------------------------------------------------------

namespace {

// A renderer interface the graph holds, or E_NOINTERFACE (logged) without one.
template <uint32_t Slot, typename... Words>
uint32_t forward(uint32_t itf, const char* name, Words... words)
{
    // graph_add_filter fills these pointers and graph_remove_filter zeroes them, so 0 means that
    // no such renderer is in the graph at present.
    if (itf == 0) {
        LOG_W("%s: no renderer to take the call\n", name);
        return E_NOINTERFACE;
    }
    return com::call_guest_method<Slot>(itf, words...);
}

} // namespace

// IBasicAudio derives from IDispatch, whose methods take slots 3 to 6, so its first own method is
// at 7.
uint32_t CFilterGraph_IBasicAudio_put_Volume(graph_this thiz, int32_t lVolume)
{
    return forward<7>(graph_of(thiz.object())->basic_audio, "_put_Volume", lVolume);
}

// In IVideoWindow the properties forwarded here come as put and get pairs starting at slot 7,
// which is why these setters have odd numbers.
uint32_t CFilterGraph_IVideoWindow_put_WindowStyle(graph_this thiz, uint32_t value)
{
    return forward<9>(graph_of(thiz.object())->video_window, "_put_WindowStyle", value);
}

uint32_t CFilterGraph_IVideoWindow_put_AutoShow(graph_this thiz, uint32_t value)
{
    return forward<13>(graph_of(thiz.object())->video_window, "_put_AutoShow", value);
}

uint32_t CFilterGraph_IVideoWindow_put_Visible(graph_this thiz, uint32_t value)
{
    return forward<19>(graph_of(thiz.object())->video_window, "_put_Visible", value);
}

uint32_t CFilterGraph_IVideoWindow_put_Owner(graph_this thiz, uint32_t value)
{
    return forward<29>(graph_of(thiz.object())->video_window, "_put_Owner", value);
}

uint32_t CFilterGraph_IVideoWindow_put_MessageDrain(graph_this thiz, uint32_t value)
{
    return forward<31>(graph_of(thiz.object())->video_window, "_put_MessageDrain", value);
}

// Slot 39 lies beyond the property pairs; the four values are passed on in the order received.
uint32_t CFilterGraph_IVideoWindow_SetWindowPosition(graph_this thiz, int32_t left, int32_t top, int32_t width,
                                                     int32_t height)
{
    return forward<39>(graph_of(thiz.object())->video_window, "_SetWindowPosition", left, top, width, height);
}

} // namespace ruk::dll::quartz
