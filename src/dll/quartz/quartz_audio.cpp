// quartz.dll: the renderers' filter and input pin, and the audio renderer, which plays PCM
// through one sound slot on the wave volume channel. The video renderer (quartz_video.cpp)
// shares the filter and pin bodies.
#include "dll/quartz/quartz_renderer.h"

#include "devices/sound/sound.h"
#include "dll/todo.h"
#include "platform/log.h"
#include "vm/thread.h"

#include <cmath>

namespace ruk::dll::quartz {

namespace {

// Implements the filter and pin methods that the audio and video renderers share, as templates
// over the COM table type, plus the audio playback behind them. The filter and its pin are
// separate COM objects that each hold a share of one renderer_core, which carries the state, the
// sound slot, the upstream peer and the volume. Data comes in through the pin: ReceiveConnection
// builds the slot from the wave format, Receive copies frames into it, and EndOfStream drains it
// and then posts EC_COMPLETE to the graph. Control comes in through the filter: Run, Pause and
// Stop change the state that the loops in Receive and EndOfStream poll.
int32_t audio_render_wait(void* user_data)
{
    (void)user_data;
    vm::thread_sleep(vm::thread_get_current(), 1);
    return 0;
}

// Releases what the pin holds beyond its own record: the upstream pin, the sound slot.
void disconnect_pin(renderer_core& core)
{
    uint32_t peer;
    vm::sound_slot* slot;
    {
        // Both fields are taken and cleared under the lock, so a second call finds nothing and
        // each reference is given back once. Destroying the slot and releasing the peer wait until
        // the lock is dropped, because the release calls into another object that may call back
        // into this core.
        std::lock_guard lock(core.lock);
        peer = core.connected;
        core.connected = 0;
        slot = core.slot;
        core.slot = nullptr;
    }
    if (slot != nullptr) {
        vm::sound_slot_destroy(slot);
    }
    if (peer != 0) {
        com::call_release(peer);
    }
}

} // namespace

// Runs when the last share of the core goes, so it takes no lock. A slot is still here only if
// disconnect_pin did not run, since that function leaves the field null; the test prevents a
// second destroy.
renderer_core::~renderer_core()
{
    if (slot != nullptr) {
        vm::sound_slot_destroy(slot);
    }
    video_forget_surface(*this);
}

// Builds one core and the two objects around it. filter_out is written only on success, so a
// caller must test the result before using it.
uint32_t create_renderer(const com::com_class_type& filter_cls, const com::com_class_type& pin_cls,
                         const com::com_class_type& allocator_cls, const com::com_class_type& sample_cls, bool audio,
                         uint32_t* filter_out)
{
    // The filter and the pin each box this same core, so it outlives whichever of the two objects
    // goes first.
    auto core = std::make_shared<renderer_core>();
    core->audio = audio;
    uint32_t filter = create_object(filter_cls, make_box(core));
    uint32_t pin = filter != 0 ? create_object(pin_cls, make_box(core)) : 0;
    // A zero pin covers both failures, because the pin is only tried once the filter exists.
    if (pin == 0) {
        return E_OUTOFMEMORY;
    }
    // Renderer_Release gives this back as its last step.
    com::com_class_addref(pin); // the filter's reference
    core->filter = filter;
    core->pin = pin;
    // The core keeps the allocator until RendererPin_Release takes it out and releases it. A zero
    // is not treated as an error here; RendererPin_GetAllocator answers it with
    // VFW_E_NO_ALLOCATOR.
    core->allocator = make_allocator(allocator_cls, sample_cls, core, audio);
    *filter_out = filter;
    return S_OK;
}

// The caller gets its pointer only through the final QueryInterface, so the outcome for the
// requested riid is that call's result.
uint32_t create_audio_render(gguid riid, gword ppv)
{
    uint32_t filter = 0;
    const uint32_t result = create_renderer(CAudioRender::info, CAudioRenderPin::info, CAudioRenderMemAllocator::info,
                                            CAudioRenderMediaSample::info, true, &filter);
    if (result != S_OK) {
        return result;
    }
    return com::invoke<&Renderer_QueryInterface<CAudioRender>>(filter, riid, ppv);
}

// ---- The filter ---------------------------------------------------------------------------------

template <typename Table>
uint32_t Renderer_QueryInterface(self<Table> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    // The table type decides which second interface the object answers to; the other renderer's
    // interface is treated like an unknown one.
    const guid& second = std::is_same_v<Table, CAudioRender> ? IID_IBasicAudio : IID_IVideoWindow;
    uint32_t pointer = 0;
    if (com::guid_equal(&iid, &IID_IBaseFilter) || com::guid_equal(&iid, &com::IID_IUnknown)) {
        pointer = thiz->address;
    } else if (com::guid_equal(&iid, &second)) {
        // Interfaces of one object lie 32 bytes apart, so a filter at 0x1000 has its second
        // interface at 0x1020. The pin and the graph use the same stride.
        pointer = thiz->address + 32;
    }
    // An interface that matched nothing arrives here as pointer 0.
    return answer_query(thiz.object(), pointer, iid, ppv);
}

// Counts down in the plain way until the last reference, then also shuts down what the core still
// runs. The pin may outlive the filter, so the core is marked instead of being emptied.
template <typename Table>
uint32_t Renderer_Release(com::com_this<Table, 0> thiz)
{
    if (vm::atomic_get(thiz->count()) != 1) {
        return com::com_class_release_object(thiz.object());
    }
    // This share keeps the core usable after the object that boxes it has been released below.
    box<renderer_core> core = core_box<renderer_core>(thiz);
    uint32_t pin = 0;
    if (core) {
        std::lock_guard lock(core->lock);
        // Set before any thread is woken, so that a woken thread finds the renderer stopped. From
        // here on RendererPin_QueryPinInfo reports no filter and RendererPin_EndOfStream posts
        // nothing.
        core->filter_alive = false;
        core->state = STATE_STOPPED;
        pin = core->pin;
    }
    // thiz must not be touched after this call; the steps below work from the local share and the
    // copied pin.
    const uint32_t left = com::com_class_release_object(thiz.object());
    if (core) {
        core->wake.notify_all();
        video_forget_window(*core);
        disconnect_pin(*core);
        allocator_wake(core->allocator);
    }
    // Drops the reference taken in create_renderer. If the app still holds the pin, the pin lives
    // on with its share of the core.
    if (pin != 0) {
        com::com_class_release(pin);
    }
    return left;
}

// graph_add_filter asks for this id to choose the filter's slot in the graph.
template <typename Table>
uint32_t Renderer_GetClassID(self<Table> thiz, guest_ptr<guid> pClassID)
{
    guid* out = pClassID.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = std::is_same_v<Table, CAudioRender> ? CLSID_AudioRender : CLSID_VideoRenderer;
    return S_OK;
}

// The state changes under the lock, so a thread that tests it under the same lock before waiting
// on wake cannot miss the notification. The slot is stopped but kept, so the connection survives
// and a later Run can play through it again.
template <typename Table>
uint32_t Renderer_Stop(self<Table> thiz)
{
    renderer_core* core = core_of<renderer_core>(thiz);
    {
        std::lock_guard lock(core->lock);
        core->state = STATE_STOPPED;
        if (core->slot != nullptr) {
            vm::sound_slot_stop(core->slot);
        }
    }
    core->wake.notify_all();
    allocator_wake(core->allocator);
    return S_OK;
}

// Works from the stopped state too. Receive refuses samples only while stopped, so after Pause the
// upstream filter can already deliver into the slot.
template <typename Table>
uint32_t Renderer_Pause(self<Table> thiz)
{
    renderer_core* core = core_of<renderer_core>(thiz);
    {
        std::lock_guard lock(core->lock);
        if (core->slot != nullptr) {
            vm::sound_pause(core->slot);
        }
    }
    core->state = STATE_PAUSED;
    return S_OK;
}

// Only an immediate start is supported: a nonzero tStart aborts. The graph's run_all passes zero
// for both halves of the value.
template <typename Table>
uint32_t Renderer_Run(self<Table> thiz, uint64_t tStart)
{
    TODO_NOTE(todo_for{"_Run"}, "tStart=0x%016llx\n", static_cast<unsigned long long>(tStart));
    if (tStart != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    renderer_core* core = core_of<renderer_core>(thiz);
    // Turns milliseconds into the 100 ns units of sample times: tick 2000 becomes 20,000,000. The
    // widening to 64 bits comes before the multiplication because a 32-bit product would wrap
    // after 429,496 ms, about seven minutes. Receive measures elapsed time from this stamp.
    core->run_stamp = static_cast<int64_t>(uint64_t{tick_count()} * 10000);
    core->state = STATE_RUNNING;
    std::lock_guard lock(core->lock);
    if (core->slot != nullptr) {
        vm::sound_slot_play(core->slot, 0);
    }
    return S_OK;
}

// Answers at once with the stored state; msTimeout has no effect because the state changes inside
// Run, Pause and Stop themselves.
template <typename Table>
uint32_t Renderer_GetState(self<Table> thiz, uint32_t msTimeout, gword State)
{
    uint32_t* out = State.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = static_cast<uint32_t>(core_of<renderer_core>(thiz)->state.load());
    return S_OK;
}

// Each call makes a new enumerator over the renderer's single pin.
template <typename Table>
uint32_t Renderer_EnumPins(self<Table> thiz, gword ppEnum)
{
    uint32_t* out = ppEnum.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    const auto& cls = std::is_same_v<Table, CAudioRender> ? CAudioRenderEnumPins::info : CVideoRendererEnumPins::info;
    *out = make_pin_enum(cls, {core_of<renderer_core>(thiz)->pin});
    return *out != 0 ? S_OK : E_OUTOFMEMORY;
}

// The graph pointer is stored without a reference. The graph holds a reference on the filter, so
// one in the other direction would keep both alive for good. Removal from the graph passes 0,
// which clears the pointer before it can go stale.
template <typename Table>
uint32_t Renderer_JoinFilterGraph(self<Table> thiz, uint32_t pGraph, uint32_t pName)
{
    core_of<renderer_core>(thiz)->graph = pGraph;
    return S_OK;
}

uint32_t CAudioRender_IBasicAudio_put_Volume(self<CAudioRender> thiz, int32_t lVolume)
{
    renderer_core* core = core_of<renderer_core>(thiz);
    // lVolume is in hundredths of a decibel and the slot wants a linear amplitude factor. 0 gives
    // 1.0, and -2000 is -20 dB, which gives 10^-1 = 0.1.
    const float gain = static_cast<float>(std::pow(10.0, (lVolume / 100.0) / 20.0));
    std::lock_guard lock(core->lock);
    // Kept even without a slot, so that a volume set before the connection is applied when
    // ReceiveConnection creates one.
    core->volume = gain;
    if (core->slot != nullptr) {
        vm::sound_slot_set_volume(core->slot, gain);
    }
    return S_OK;
}

// ---- The pin ------------------------------------------------------------------------------------

template <typename Table>
uint32_t RendererPin_QueryInterface(self<Table> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    uint32_t pointer = 0;
    if (com::guid_equal(&iid, &IID_IPin) || com::guid_equal(&iid, &com::IID_IUnknown)) {
        pointer = thiz->address;
    } else if (com::guid_equal(&iid, &IID_IMemInputPin)) {
        // The streaming interface sits one 32-byte step after IPin, so both belong to one object
        // and share its reference count.
        pointer = thiz->address + 32;
    }
    return answer_query(thiz.object(), pointer, iid, ppv);
}

// The last release undoes the connection and gives up the allocator; the filter may be gone
// already, so only the core is used.
template <typename Table>
uint32_t RendererPin_Release(com::com_this<Table, 0> thiz)
{
    if (vm::atomic_get(thiz->count()) != 1) {
        return com::com_class_release_object(thiz.object());
    }
    // Taken before the release, because the object's own share goes with it.
    box<renderer_core> core = core_box<renderer_core>(thiz);
    const uint32_t left = com::com_class_release_object(thiz.object());
    if (core) {
        disconnect_pin(*core);
        video_forget_surface(*core);
        uint32_t allocator = core->allocator;
        // Cleared before the release, so a call that reaches the core meanwhile finds no allocator
        // instead of one being torn down.
        core->allocator = 0;
        if (allocator != 0) {
            com::com_class_release(allocator);
        }
    }
    return left;
}

// Every check on the audio path comes before the slot is created, so a refused type leaves the pin
// unchanged. graph_render counts on refusals: it offers the output pin to one input after another
// until one accepts.
template <typename Table>
uint32_t RendererPin_ReceiveConnection(self<Table> thiz, uint32_t pConnector, guest_ptr<const am_media_type> pmt)
{
    const am_media_type* type = pmt.get();
    if (type == nullptr || pConnector == 0) {
        return E_POINTER;
    }
    renderer_core* core = core_of<renderer_core>(thiz);
    // The video renderer shares only the pointer check above and applies its own rules to the
    // media type.
    if (!core->audio) {
        return video_receive_connection(core_box<renderer_core>(thiz), pConnector, *type);
    }
    if (!com::guid_equal(&type->majortype, &MEDIATYPE_Audio)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // A null subtype means the upstream pin left it open. It is accepted here, and the wave format
    // below then decides.
    if (!com::guid_equal(&type->subtype, &GUID_NULL_ID) && !com::guid_equal(&type->subtype, &MEDIASUBTYPE_PCM)) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (core->connected != 0) {
        return VFW_E_ALREADY_CONNECTED;
    }
    // Sixteen bytes reach exactly to the end of bits_per_sample, the last field read here, so a
    // plain PCM header without the trailing size field is accepted as well.
    if (!com::guid_equal(&type->formattype, &FORMAT_WaveFormatEx) || type->format_size < 16) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    const waveformatex* format = host_of<const waveformatex>(type->format);
    if (format == nullptr) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // PCM in wave formats is unsigned at 8 bits and signed at 16. Other depths, such as 24, are
    // refused.
    int32_t sample_format;
    if (format->bits_per_sample == 8) {
        sample_format = vm::SOUND_FORMAT_U8;
    } else if (format->bits_per_sample == 16) {
        sample_format = vm::SOUND_FORMAT_S16;
    } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    vm::sound_slot* slot = vm::sound_create_slot(static_cast<int32_t>(format->samples_per_sec), format->channels,
                                                 sample_format, vm::VOLUME_CHANNEL_WAVE);
    if (slot == nullptr) {
        LOG_W("%s: no sound slot\n", "_ReceiveConnection");
        return E_FAIL;
    }
    vm::sound_slot_set_callbacks(slot, nullptr, nullptr, &audio_render_wait, nullptr);
    // The pin owns this reference until disconnect_pin releases it.
    com::call_addref(pConnector);
    // Volume and slot are handled under one lock. A put_Volume running at the same time either
    // stored its gain before this point, and it is read here, or it finds the new slot and sets it
    // there.
    std::lock_guard lock(core->lock);
    vm::sound_slot_set_volume(slot, core->volume);
    core->slot = slot;
    // Receive divides by this to turn bytes into frames; 16-bit stereo has 4 bytes per frame.
    core->bytes_per_frame = slot->bytes_per_frame;
    core->connected = pConnector;
    return S_OK;
}

// S_OK means connected, and the caller then owns a reference on the peer. Without a connection the
// output is zeroed and the call fails; the graph's helpers use this result as their test.
template <typename Table>
uint32_t RendererPin_ConnectedTo(self<Table> thiz, gword ppPin)
{
    uint32_t* out = ppPin.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    const uint32_t peer = core_of<renderer_core>(thiz)->connected;
    if (peer == 0) {
        *out = 0;
        return VFW_E_NOT_CONNECTED;
    }
    com::call_addref(peer);
    *out = peer;
    return S_OK;
}

template <typename Table>
uint32_t RendererPin_QueryPinInfo(self<Table> thiz, guest_ptr<pin_info> pInfo)
{
    pin_info* info = pInfo.get();
    if (info == nullptr) {
        return E_POINTER;
    }
    renderer_core* core = core_of<renderer_core>(thiz);
    // A pin that outlived its filter reports 0 here instead of a dead pointer.
    info->filter = core->filter_alive ? core->filter : 0;
    info->dir = PINDIR_INPUT;
    info->name[0] = 0;
    return S_OK;
}

template <typename Table>
uint32_t RendererPin_QueryDirection(self<Table> thiz, gword pPinDir)
{
    uint32_t* out = pPinDir.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = PINDIR_INPUT;
    return S_OK;
}

// The enumerator is given no media types; what the pin accepts is decided in ReceiveConnection.
template <typename Table>
uint32_t RendererPin_EnumMediaTypes(self<Table> thiz, gword ppEnum)
{
    uint32_t* out = ppEnum.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    const auto& cls = std::is_same_v<Table, CAudioRenderPin> ? CAudioRenderEnumMediaTypes::info
                                                            : CVideoRendererEnumMediaTypes::info;
    *out = make_media_type_enum(cls);
    return *out != 0 ? S_OK : E_OUTOFMEMORY;
}

// Blocks the calling thread until the slot is empty, the renderer is stopped or the slot is gone,
// and then reports completion to the graph.
template <typename Table>
uint32_t RendererPin_EndOfStream(self<Table> thiz)
{
    box<renderer_core> core = core_box<renderer_core>(thiz);
    // What the slot holds is played first: the end goes out when the last sample was heard.
    {
        std::lock_guard lock(core->lock);
        if (core->slot != nullptr) {
            vm::sound_slot_flush(core->slot);
        }
    }
    // The slot is read anew under the lock on each pass because disconnect_pin may destroy it
    // between passes. The lock is free during the sleep, so Stop and a disconnect can get in.
    // Pausing does not end the loop while bytes are queued.
    for (;;) {
        vm::sound_slot* slot;
        {
            std::lock_guard lock(core->lock);
            slot = core->slot;
            if (slot == nullptr || core->state.load() == static_cast<int32_t>(STATE_STOPPED) ||
                vm::sound_slot_queued_bytes(slot) == 0) {
                break;
            }
        }
        vm::thread_sleep(vm::thread_get_current(), 5);
    }
    // A stop during the wait means the stream did not play to its end, so no event is posted. The
    // same holds once the filter has left its graph or been released.
    if (core->state.load() == static_cast<int32_t>(STATE_STOPPED) || core->graph == 0 || !core->filter_alive) {
        return S_OK;
    }
    uint32_t result = 0;
    const uint32_t sink = query_guest(core->graph, IID_IMediaEventSink, &result);
    if (sink == 0) {
        TODO_STOP("IFilterGraph::QueryInterface(%s) failed. (0x%08x)\n", "IID_IMediaEventSink", result);
    }
    // Slot 3 is Notify, the first method after the three of IUnknown. The filter pointer goes as
    // the second parameter; the graph records it, and WaitForCompletion compares it with its
    // renderer slots.
    result = com::call_guest_method<3>(sink, EC_COMPLETE, 0u, core->filter);
    com::call_release(sink);
    return result;
}

template <typename Table>
uint32_t RendererPin_GetAllocator(self<Table> thiz, gword ppAllocator)
{
    uint32_t* out = ppAllocator.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    const uint32_t allocator = core_of<renderer_core>(thiz)->allocator;
    if (allocator == 0) {
        return VFW_E_NO_ALLOCATOR;
    }
    // The caller receives a reference of its own; the core keeps the one it has.
    com::call_addref(allocator);
    *out = allocator;
    return S_OK;
}

template <typename Table>
uint32_t RendererPin_NotifyAllocator(self<Table> thiz, uint32_t pAllocator, int32_t bReadOnly)
{
    LOG_W("%s: [STUB] return S_OK\n", "_NotifyAllocator");
    return S_OK;
}

template <typename Table>
uint32_t RendererPin_GetAllocatorRequirements(self<Table> thiz, uint32_t pProps)
{
    LOG_W("%s: [STUB] return E_NOTIMPL\n", "_GetAllocatorRequirements");
    return E_NOTIMPL;
}

template <typename Table>
uint32_t RendererPin_Receive(self<Table> thiz, uint32_t pSample)
{
    box<renderer_core> core = core_box<renderer_core>(thiz);
    // Tested before anything else, so samples that arrive after a stop are refused without being
    // touched.
    if (core->state.load() == static_cast<int32_t>(STATE_STOPPED)) {
        if (!core->audio) {
            LOG_W("%s: a sample while stopped\n", "_Receive");
        }
        return VFW_E_WRONG_STATE;
    }
    if (pSample == 0) {
        return E_POINTER;
    }
    // The sample's methods write through guest addresses, so their outputs live on the guest
    // stack. Each has two views: the _at address goes to the call, and the host pointer reads the
    // result.
    guest_stack_scratch scratch;
    uint32_t buffer_at = 0;
    uint32_t times_at = 0;
    auto* buffer = scratch.get<uint32_t>(&buffer_at);
    // Room for two 64-bit times, the start at offset 0 and the end at offset 8.
    auto* times = static_cast<int64_t*>(scratch.alloc(16, &times_at));
    if (buffer == nullptr || times == nullptr) {
        return E_OUTOFMEMORY;
    }
    uint32_t result = com::call_guest_method<3>(pSample, buffer_at);
    if (static_cast<int32_t>(result) < 0) {
        TODO_STOP("IMediaSample::GetPointer() failed. (0x%08x)\n", result);
    }
    result = com::call_guest_method<5>(pSample, times_at, times_at + 8);
    if (static_cast<int32_t>(result) < 0) {
        TODO_STOP("IMediaSample::GetTime() failed. (0x%08x)\n", result);
    }
    const int64_t start = times[0];
    const int64_t end = times[1];
    if (!core->audio) {
        return video_receive(core, pSample, *buffer, start, end);
    }
    // The first sample waits for its time.
    if (core->last_end == 0 && start > 0) {
        // With a start of 5,000,000 this waits until 500 ms after Run. Later samples are not timed
        // here, because last_end is nonzero by then and the slot's queue sets the pace. Stopping
        // ends the wait.
        while (core->state.load() != static_cast<int32_t>(STATE_STOPPED) &&
               static_cast<int64_t>(uint64_t{tick_count()} * 10000) - core->run_stamp < start) {
            vm::thread_sleep(vm::thread_get_current(), 1);
        }
    }
    const int32_t length = static_cast<int32_t>(com::call_guest_method<11>(pSample));
    const int32_t size = static_cast<int32_t>(com::call_guest_method<4>(pSample));
    // Limits the byte count to between 0 and the buffer size: length 5000 with size 4096 gives
    // 4096, and a negative length or size gives 0.
    const int32_t bytes = length < 0 ? 0 : length > size ? (size < 0 ? 0 : size) : length;
    vm::sound_slot* slot = core->slot;
    const int32_t frame = core->bytes_per_frame;
    // Also protects the division below from a zero frame size. A sample shorter than one frame is
    // not queued.
    if (slot != nullptr && frame > 0 && bytes >= frame) {
        const uint8_t* data = host_of<const uint8_t>(*buffer, static_cast<uint32_t>(bytes));
        if (data == nullptr) {
            return E_POINTER;
        }
        const void* planes[1] = {data};
        // Only whole frames are passed on: 10 bytes at 4 bytes per frame make 2 frames, and the
        // last 2 bytes are left out.
        vm::sound_slot_put(slot, planes, bytes / frame);
    }
    // Zero is reserved for "no sample yet", so an end time of 0 is stored as 1. Otherwise the next
    // sample would be taken for the first one again.
    core->last_end = end != 0 ? end : 1;
    return S_OK;
}

// The template bodies exist only in this source file, so each must be instantiated here for other
// files to link against it. A new shared filter or pin method needs a row in the matching list.
#define QZ_RENDERER(T)                                                                                             \
    template uint32_t Renderer_QueryInterface<T>(self<T>, gguid, gword);                                           \
    template uint32_t Renderer_Release<T>(com::com_this<T, 0>);                                                    \
    template uint32_t Renderer_GetClassID<T>(self<T>, guest_ptr<guid>);                                            \
    template uint32_t Renderer_Stop<T>(self<T>);                                                                   \
    template uint32_t Renderer_Pause<T>(self<T>);                                                                  \
    template uint32_t Renderer_Run<T>(self<T>, uint64_t);                                                          \
    template uint32_t Renderer_GetState<T>(self<T>, uint32_t, gword);                                              \
    template uint32_t Renderer_EnumPins<T>(self<T>, gword);                                                        \
    template uint32_t Renderer_JoinFilterGraph<T>(self<T>, uint32_t, uint32_t);
QZ_RENDERER(CAudioRender)
QZ_RENDERER(CVideoRenderer)
#define QZ_RENDERER_PIN(T)                                                                                         \
    template uint32_t RendererPin_QueryInterface<T>(self<T>, gguid, gword);                                        \
    template uint32_t RendererPin_Release<T>(com::com_this<T, 0>);                                                 \
    template uint32_t RendererPin_ReceiveConnection<T>(self<T>, uint32_t, guest_ptr<const am_media_type>);         \
    template uint32_t RendererPin_ConnectedTo<T>(self<T>, gword);                                                  \
    template uint32_t RendererPin_QueryPinInfo<T>(self<T>, guest_ptr<pin_info>);                                   \
    template uint32_t RendererPin_QueryDirection<T>(self<T>, gword);                                               \
    template uint32_t RendererPin_EnumMediaTypes<T>(self<T>, gword);                                               \
    template uint32_t RendererPin_EndOfStream<T>(self<T>);                                                         \
    template uint32_t RendererPin_GetAllocator<T>(self<T>, gword);                                                 \
    template uint32_t RendererPin_NotifyAllocator<T>(self<T>, uint32_t, int32_t);                                  \
    template uint32_t RendererPin_GetAllocatorRequirements<T>(self<T>, uint32_t);                                  \
    template uint32_t RendererPin_Receive<T>(self<T>, uint32_t);
QZ_RENDERER_PIN(CAudioRenderPin)
QZ_RENDERER_PIN(CVideoRendererPin)

} // namespace ruk::dll::quartz
