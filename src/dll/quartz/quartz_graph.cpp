// quartz.dll: the filter graph object and its building: the five filter slots, AddFilter,
// RemoveFilter, Render, RenderFile and the final release. Every call into a filter, pin or
// enumerator goes through its guest vtable.
#include "dll/quartz/quartz_graph.h"

#include "dll/kernel32/kernel32.h"
#include "dll/ole32/ole32.h"
#include "dll/todo.h"
#include "platform/log.h"

namespace ruk::dll::quartz {

namespace {

// IBaseFilter, IPin, IEnumPins and IFileSourceFilter slots.
constexpr uint32_t FILTER_GET_CLASS_ID = 3;
constexpr uint32_t FILTER_ENUM_PINS = 10;
constexpr uint32_t FILTER_JOIN_FILTER_GRAPH = 13;
// Numbering restarts for each interface after IUnknown's three methods, so equal values here
// belong to different interfaces.
constexpr uint32_t PIN_CONNECT = 3;
constexpr uint32_t PIN_CONNECTED_TO = 6;
constexpr uint32_t PIN_QUERY_PIN_INFO = 8;
constexpr uint32_t PIN_QUERY_DIRECTION = 9;
constexpr uint32_t ENUM_NEXT = 3;
constexpr uint32_t ENUM_RESET = 5;
constexpr uint32_t FILE_SOURCE_LOAD = 3;

// Tests the sign bit, so success codes other than S_OK, such as S_FALSE, do not count as failures.
bool failed(uint32_t result)
{
    return static_cast<int32_t>(result) < 0;
}

// CoCreateInstance(clsid, IID_IBaseFilter): the filter or 0, *result the HRESULT.
uint32_t create_filter(const guid& clsid, uint32_t* result)
{
    // The new pointer is written through a guest address, so the output word has to lie on the
    // guest stack.
    guest_stack_scratch scratch;
    uint32_t out_at = 0;
    auto* out = scratch.get<uint32_t>(&out_at);
    if (out == nullptr) {
        *result = E_OUTOFMEMORY;
        return 0;
    }
    *result = ole32::co_create_instance(clsid, 0, 1, IID_IBaseFilter, guest_ptr<uint32_t>(memory_base(), out_at));
    return failed(*result) ? 0 : *out;
}

// The pin's PIN_INFO: false when QueryPinInfo failed.
bool pin_info_of(uint32_t pin, pin_info* info, uint32_t* result)
{
    guest_stack_scratch scratch;
    uint32_t info_at = 0;
    auto* host = scratch.get<pin_info>(&info_at);
    if (host == nullptr) {
        *result = E_OUTOFMEMORY;
        return false;
    }
    *result = com::call_guest_method<PIN_QUERY_PIN_INFO>(pin, info_at);
    // The caller's structure stays unchanged on failure; on success it receives a copy, because
    // the scratch memory ends with this function.
    if (failed(*result)) {
        return false;
    }
    *info = *host;
    return true;
}

// Only S_OK counts as connected. The peer's reference is released straight away, since callers
// want just the yes or no.
bool pin_connected(uint32_t pin)
{
    uint32_t peer = 0;
    if (call_out(pin, PIN_CONNECTED_TO, &peer) == S_OK) {
        if (peer != 0) {
            com::call_release(peer);
        }
        return true;
    }
    return false;
}

// The pins of `filter` in enumeration order, each with a reference the caller gives back.
bool pins_of(uint32_t filter, std::vector<uint32_t>* pins)
{
    uint32_t enumerator = 0;
    uint32_t result = call_out(filter, FILTER_ENUM_PINS, &enumerator);
    if (failed(result) || enumerator == 0) {
        TODO_STOP(todo_for{"_Render"}, "filter->EnumPins() failed. (0x%08x)\n", result);
    }
    // Starts from the first pin, whatever position the filter gave its enumerator.
    result = com::call_guest_method<ENUM_RESET>(enumerator);
    if (failed(result)) {
        TODO_STOP(todo_for{"_Render"}, "filter->IEnumPins::Reset() failed. (0x%08x)\n", result);
    }
    // The cap ends the loop for an enumerator that never reports its end.
    for (uint32_t guard = 0; guard < 256; ++guard) {
        guest_stack_scratch scratch;
        uint32_t pin_at = 0;
        auto* pin = scratch.get<uint32_t>(&pin_at);
        if (pin == nullptr) {
            break;
        }
        result = com::call_guest_method<ENUM_NEXT>(enumerator, 1u, pin_at, 0u);
        // S_FALSE is the normal end of the list; only a real failure is reported.
        if (result != S_OK) {
            if (failed(result)) {
                TODO_STOP(todo_for{"_Render"}, "filter->IEnumPins::Next() failed. (0x%08x)\n", result);
            }
            break;
        }
        // The reference that came from Next moves into the vector, and callers give it back
        // through release_all.
        pins->push_back(*pin);
    }
    com::call_release(enumerator);
    return true;
}

void release_all(const std::vector<uint32_t>& objects)
{
    for (uint32_t object : objects) {
        if (object != 0) {
            com::call_release(object);
        }
    }
}

} // namespace

// Calls a method whose single argument is an output pointer and copies the word back to the host.
// The word is copied even when the method fails, so callers check the result before trusting it.
// If the scratch memory runs out, *out is left as it was.
uint32_t call_out(uint32_t object, uint32_t slot, uint32_t* out)
{
    guest_stack_scratch scratch;
    uint32_t out_at = 0;
    auto* word = scratch.get<uint32_t>(&out_at);
    if (word == nullptr) {
        return E_OUTOFMEMORY;
    }
    const uint32_t result = com::call_guest_method_words(object, slot, 1, &out_at);
    *out = *word;
    return result;
}

// ---- The object -----------------------------------------------------------------------------------

uint32_t create_filter_graph(gguid riid, gword ppv)
{
    auto core = std::make_shared<graph_core>();
    // Manual reset: the handle has to stay signalled while events remain queued, and GetEvent
    // resets it when the last one goes.
    core->event = kernel32::_CreateEventA(guest_ptr<void>(), 1, 0, guest_ptr<const char>());
    // Automatic reset: each signal lets one wait in WaitForCompletion through, which then checks
    // the recorded completions.
    core->completion = kernel32::_CreateEventA(guest_ptr<void>(), 0, 0, guest_ptr<const char>());
    const uint32_t graph = create_object(CFilterGraph::info, make_box(core));
    if (graph == 0) {
        return E_OUTOFMEMORY;
    }
    return com::invoke<&CFilterGraph_QueryInterface>(graph, riid, ppv);
}

uint32_t CFilterGraph_QueryInterface(graph_this thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    // Several ids may share an entry. IUnknown, IGraphBuilder and IFilterGraph all lead to the
    // builder entry, so asking for IUnknown gives the same pointer from any interface, as COM
    // identity demands.
    const std::pair<const guid*, uint32_t> entries[] = {
        {&com::IID_IUnknown, GRAPH_BUILDER},        {&IID_IGraphBuilder, GRAPH_BUILDER},
        {&IID_IFilterGraph, GRAPH_BUILDER},         {&IID_IMediaControl, GRAPH_CONTROL},
        {&IID_IMediaEvent, GRAPH_EVENT},            {&IID_IMediaEventEx, GRAPH_EVENT_EX},
        {&IID_IMediaEventSink, GRAPH_EVENT_SINK},   {&IID_IMediaSeeking, GRAPH_SEEKING},
        {&IID_IMediaFilter, GRAPH_FILTER},          {&IID_IBasicAudio, GRAPH_BASIC_AUDIO},
        {&IID_IVideoWindow, GRAPH_VIDEO_WINDOW},
    };
    uint32_t pointer = 0;
    for (const auto& [id, entry] : entries) {
        if (com::guid_equal(&iid, id)) {
            // Entries are 32 bytes apart, so entry number 2 would lie 64 bytes after the object's
            // address. A requested id that is not in the table leaves the pointer at 0.
            pointer = thiz->address + 32 * entry;
            break;
        }
    }
    return answer_query(thiz.object(), pointer, iid, ppv);
}

uint32_t CFilterGraph_Release(graph_release thiz)
{
    // Only the last reference takes the graph apart; earlier releases just count down.
    if (vm::atomic_get(thiz->count()) != 1) {
        return com::com_class_release_object(thiz.object());
    }
    graph_core* core = graph_of(thiz.object());
    // Goes through graph_remove_filter and not a bare release, so that each filter is told to
    // forget the graph while the graph still exists.
    for (uint32_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (core->slots[slot] != 0) {
            graph_remove_filter(thiz.object(), core->slots[slot]);
        }
    }
    // Closed only after the filters have left, because Notify signals both handles.
    for (uint32_t* handle : {&core->event, &core->completion}) {
        if (*handle != 0) {
            kernel32::_CloseHandle(*handle);
            *handle = 0;
        }
    }
    // The payload (queue, completions) goes with the object.
    return com::com_class_release_object(thiz.object());
}

// ---- Building -------------------------------------------------------------------------------------

uint32_t graph_add_filter(const com::com_object& graph, uint32_t filter, uint32_t name)
{
    graph_core* core = graph_of(graph);
    if (filter == 0) {
        return E_POINTER;
    }
    guest_stack_scratch scratch;
    uint32_t clsid_at = 0;
    auto* clsid = scratch.get<guid>(&clsid_at);
    if (clsid == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The class id alone decides which slot the filter gets; the name is just passed on to the
    // filter.
    uint32_t result = com::call_guest_method<FILTER_GET_CLASS_ID>(filter, clsid_at);
    if (failed(result)) {
        TODO_STOP(todo_for{"_AddFilter"}, "IBaseFilter::GetClassID() failed. (0x%08x)\n", result);
    }
    uint32_t slot;
    if (com::guid_equal(clsid, &CLSID_AsyncReader)) {
        slot = SLOT_SOURCE;
    } else if (com::guid_equal(clsid, &CLSID_VideoRenderer)) {
        slot = SLOT_VIDEO_RENDERER;
    } else if (com::guid_equal(clsid, &CLSID_AudioRender)) {
        slot = SLOT_AUDIO_RENDERER;
    } else {
        // A filter of another class takes the first of two free places. If both are taken, the
        // second is chosen, and the check below then refuses the filter.
        slot = core->slots[SLOT_OTHER_FIRST] == 0 ? SLOT_OTHER_FIRST : SLOT_OTHER_SECOND;
    }
    // Tested before JoinFilterGraph, so a refused filter never learns of this graph.
    if (core->slots[slot] != 0) {
        LOG_W("%s: the graph holds a filter of that kind already (0x%08x)\n", "_AddFilter", core->slots[slot]);
        return E_FAIL;
    }
    result = com::call_guest_method<FILTER_JOIN_FILTER_GRAPH>(filter, graph.address + 32 * GRAPH_BUILDER, name);
    if (failed(result)) {
        TODO_STOP(todo_for{"_AddFilter"}, "IBaseFilter::JoinFilterGraph() failed. (0x%08x)\n", result);
    }
    if (slot == SLOT_VIDEO_RENDERER || slot == SLOT_AUDIO_RENDERER) {
        const bool video = slot == SLOT_VIDEO_RENDERER;
        // The reference that comes with this interface stays in the core, where the forwarding
        // methods use it, until graph_remove_filter releases it.
        const uint32_t itf = query_guest(filter, video ? IID_IVideoWindow : IID_IBasicAudio, &result);
        if (itf == 0) {
            TODO_STOP(todo_for{"_AddFilter"}, "IBaseFilter::QueryInterface(%s) failed. (0x%08x)\n",
                      video ? "IID_IVideoWindow" : "IID_IBasicAudio", result);
        }
        (video ? core->video_window : core->basic_audio) = itf;
    }
    // The graph takes a reference of its own and the caller keeps the one it had. Filling the slot
    // is the last step, so the control methods do not see a filter that is only half added.
    com::call_addref(filter);
    core->slots[slot] = filter;
    return S_OK;
}

uint32_t graph_remove_filter(const com::com_object& graph, uint32_t filter)
{
    graph_core* core = graph_of(graph);
    if (filter == 0) {
        return E_POINTER;
    }
    uint32_t slot = 0;
    // The search ends at SLOT_COUNT when this graph does not hold the filter, and that case is
    // answered with an error.
    while (slot < SLOT_COUNT && core->slots[slot] != filter) {
        ++slot;
    }
    if (slot == SLOT_COUNT) {
        LOG_E("invalid pointer 0x%08x\n", filter);
        return E_FAIL;
    }
    // Tells the filter to drop its uncounted graph pointer while the graph's reference still keeps
    // the filter alive.
    const uint32_t result = com::call_guest_method<FILTER_JOIN_FILTER_GRAPH>(filter, 0u, 0u);
    if (failed(result)) {
        TODO_STOP(todo_for{"_RemoveFilter"}, "IBaseFilter::JoinFilterGraph() failed. (0x%08x)\n", result);
    }
    uint32_t* itf = slot == SLOT_VIDEO_RENDERER   ? &core->video_window
                    : slot == SLOT_AUDIO_RENDERER ? &core->basic_audio
                                                  : nullptr;
    // The field is cleared before the release, so a call arriving meanwhile finds no renderer
    // instead of a dying one. The slot below follows the same order.
    if (itf != nullptr && *itf != 0) {
        const uint32_t held = *itf;
        *itf = 0;
        com::call_release(held);
    }
    core->slots[slot] = 0;
    // May be the filter's last reference, so nothing uses the filter after this.
    com::call_release(filter);
    return S_OK;
}

uint32_t CFilterGraph_IGraphBuilder_AddFilter(graph_this thiz, uint32_t pFilter, uint32_t pName)
{
    return graph_add_filter(thiz.object(), pFilter, pName);
}

uint32_t CFilterGraph_IGraphBuilder_RemoveFilter(graph_this thiz, uint32_t pFilter)
{
    return graph_remove_filter(thiz.object(), pFilter);
}

// Passes no media type, which leaves the two pins to agree on one.
uint32_t graph_connect(uint32_t ppinOut, uint32_t ppinIn)
{
    return com::call_guest_method<PIN_CONNECT>(ppinOut, ppinIn, 0u);
}

// Connects one output pin to the first filter that takes it, then does the same for each open
// output of that filter. A file source is thus joined to the decoder or parser, whose outputs are
// joined to the renderers. The recursion ends at the renderers, which have only an input pin. A
// failure leaves the connections made so far in place.
uint32_t graph_render(const com::com_object& graph, uint32_t pin)
{
    graph_core* core = graph_of(graph);
    if (pin == 0) {
        return E_POINTER;
    }
    // A connected pin counts as rendered, so repeating the call does nothing.
    if (pin_connected(pin)) {
        return S_OK;
    }
    pin_info info{};
    uint32_t result = 0;
    if (!pin_info_of(pin, &info, &result)) {
        TODO_STOP(todo_for{"_Render"}, "IPin::QueryPinInfo() failed. (0x%08x)\n", result);
    }
    if (info.dir != PINDIR_OUTPUT) {
        LOG_W("%s: pin_info->dir=%d\n", "_Render", info.dir);
        return E_INVALIDARG;
    }
    const uint32_t upstream = info.filter;

    // The standard filters the graph lacks, each once.
    struct wanted {
        uint32_t slot;
        const guid* clsid;
        const char* name;
    };
    // The first free-class slot gets the decoder filter if its class is available, otherwise the
    // WAVE parser. A filter the app put there earlier is kept instead of either.
    const bool decoder = decoder_class_object() != 0;
    if (!decoder && core->slots[SLOT_OTHER_FIRST] == 0) {
        LOG_D("no decoder filter: the WAVE parser stands in for it\n");
    }
    const wanted standard[] = {
        {SLOT_OTHER_FIRST, decoder ? &CLSID_FFmpegDSFilter : &CLSID_WAVEParser,
         decoder ? "CLSID_FFmpegDSFilter" : "CLSID_WAVEParser"},
        {SLOT_VIDEO_RENDERER, &CLSID_VideoRenderer, "CLSID_VideoRenderer"},
        {SLOT_AUDIO_RENDERER, &CLSID_AudioRender, "CLSID_AudioRender"},
    };
    for (const wanted& w : standard) {
        // Filters added by the app or by an earlier pass stay, so the recursive calls create
        // nothing twice.
        if (core->slots[w.slot] != 0) {
            continue;
        }
        const uint32_t filter = create_filter(*w.clsid, &result);
        if (filter == 0) {
            LOG_W("%s: CoCreateInstance(%s) failed. (0x%08x)\n", "_Render", w.name, result);
            return result;
        }
        result = graph_add_filter(graph, filter, 0);
        // Gives back the reference from creation. If adding worked, the graph holds its own; if it
        // failed, this lets the new filter go.
        com::call_release(filter);
        if (failed(result)) {
            LOG_W("%s: AddFilter(%s) failed. (0x%08x)\n", "_Render", w.name, result);
            return result;
        }
    }

    // The first candidate whose input pin takes the connection.
    bool connected = false;
    // The decoding slots come before the renderers, so a pin is offered to a decoder or parser
    // first and goes to a renderer only if those refuse.
    for (uint32_t slot : {SLOT_OTHER_FIRST, SLOT_OTHER_SECOND, SLOT_VIDEO_RENDERER, SLOT_AUDIO_RENDERER}) {
        const uint32_t candidate = core->slots[slot];
        // The pin's own filter is passed over so that it is not connected to itself. After a
        // success the remaining candidates are merely skipped.
        if (connected || candidate == 0 || candidate == upstream) {
            continue;
        }
        std::vector<uint32_t> pins;
        pins_of(candidate, &pins);
        for (uint32_t input : pins) {
            // An input that already has a peer is skipped. Skipping with continue also keeps every
            // pin in the vector for the release below.
            if (connected || pin_connected(input)) {
                continue;
            }
            pin_info input_info{};
            if (!pin_info_of(input, &input_info, &result)) {
                TODO_STOP(todo_for{"_Render"}, "IPin::QueryDirection() failed. (0x%08x)\n", result);
            }
            if (input_info.dir != PINDIR_INPUT) {
                continue;
            }
            // A refusal is expected here and just moves the search on to the next input.
            connected = graph_connect(pin, input) == S_OK;
        }
        release_all(pins);
    }
    uint32_t peer = 0;
    // Connect's success is not enough: the output pin itself must name a peer, because the
    // downstream step starts from that peer's filter.
    if (!connected || call_out(pin, PIN_CONNECTED_TO, &peer) != S_OK || peer == 0) {
        LOG_W("%s: no filter takes the pin 0x%08x\n", "_Render", pin);
        return VFW_E_CANNOT_RENDER;
    }
    pin_info peer_info{};
    const bool known = pin_info_of(peer, &peer_info, &result);
    // Released before the result is looked at, so the reference is given back whichever way
    // QueryPinInfo went.
    com::call_release(peer);
    if (!known) {
        TODO_STOP(todo_for{"_Render"}, "IPin::QueryDirection() failed. (0x%08x)\n", result);
    }

    // Downstream: every output pin still open is rendered in turn.
    std::vector<uint32_t> pins;
    // A pin whose filter is gone reports 0, and then nothing downstream is left to render.
    if (peer_info.filter != 0) {
        pins_of(peer_info.filter, &pins);
    }
    uint32_t outcome = S_OK;
    for (uint32_t output : pins) {
        // After a failure the other pins are skipped, and the first error becomes the result.
        if (failed(outcome) || pin_connected(output)) {
            continue;
        }
        pin_info output_info{};
        if (!pin_info_of(output, &output_info, &result)) {
            TODO_STOP(todo_for{"_Render"}, "IPin::QueryDirection() failed. (0x%08x)\n", result);
        }
        if (output_info.dir == PINDIR_OUTPUT) {
            outcome = graph_render(graph, output);
        }
    }
    release_all(pins);
    return outcome;
}

uint32_t CFilterGraph_IGraphBuilder_Render(graph_this thiz, uint32_t ppinOut)
{
    return graph_render(thiz.object(), ppinOut);
}

uint32_t graph_add_source_filter(const com::com_object& graph, uint32_t lpcwstrFileName, uint32_t lpcwstrFilterName,
                                 uint32_t* filter_out)
{
    graph_core* core = graph_of(graph);
    *filter_out = 0;
    // The graph has a single source slot, so a second source is not supported.
    if (core->slots[SLOT_SOURCE] != 0) {
        TODO_STOP(todo_for{"_AddSourceFilter"}, "thiz->obj->source != NULL\n");
    }
    uint32_t result = 0;
    const uint32_t filter = create_filter(CLSID_AsyncReader, &result);
    if (filter == 0) {
        TODO_STOP(todo_for{"_AddSourceFilter"}, "CoCreateInstance(CLSID_AsyncReader) failed. (0x%08x)\n", result);
    }
    const uint32_t source = query_guest(filter, IID_IFileSourceFilter, &result);
    if (source == 0) {
        TODO_STOP(todo_for{"_AddSourceFilter"}, "IBaseFilter::QueryInterface() failed. (0x%08x)\n", result);
    }
    {
        guest_stack_scratch scratch;
        uint32_t type_at = 0;
        auto* type = scratch.get<am_media_type>(&type_at);
        if (type == nullptr) {
            result = E_OUTOFMEMORY;
        } else {
            // Marks the file as a plain byte stream; recognising its contents is left to the
            // filters downstream.
            type->majortype = MEDIATYPE_Stream;
            // Loading comes before graph_add_filter, so a file that cannot be opened never takes
            // the source slot.
            result = com::call_guest_method<FILE_SOURCE_LOAD>(source, lpcwstrFileName, type_at);
        }
    }
    com::call_release(source);
    if (failed(result)) {
        com::call_release(filter);
        return result;
    }
    // On success the graph has its own reference and the one from creation passes to the caller
    // through filter_out. On the failure returns that reference is released here and filter_out
    // stays 0.
    result = graph_add_filter(graph, filter, lpcwstrFilterName);
    if (failed(result)) {
        com::call_release(filter);
        return result;
    }
    *filter_out = filter;
    return S_OK;
}

uint32_t CFilterGraph_IGraphBuilder_RenderFile(graph_this thiz, uint32_t lpcwstrFile, uint32_t lpcwstrPlayList)
{
    if (lpcwstrPlayList != 0) {
        guest_text<char16_t> list(memory_base(), lpcwstrPlayList);
        TODO_STOP("lpwstrPlayList=\"%S\"\n", list.c_str());
    }
    graph_core* core = graph_of(thiz.object());
    if (core->slots[SLOT_SOURCE] != 0) {
        TODO_STOP("source=0x%08x\n", core->slots[SLOT_SOURCE]);
    }
    if (lpcwstrFile == 0) {
        return E_POINTER;
    }
    uint32_t filter = 0;
    uint32_t result = graph_add_source_filter(thiz.object(), lpcwstrFile, 0, &filter);
    if (failed(result)) {
        return result;
    }
    std::vector<uint32_t> pins;
    pins_of(filter, &pins);
    // Starts as a failure, so a source without any output pin makes the whole call fail.
    result = E_FAIL;
    for (uint32_t pin : pins) {
        // One rendered output is enough; the remaining pins are passed over but stay in the
        // vector, to be released below.
        if (result == S_OK) {
            continue;
        }
        uint32_t dir = 0;
        const uint32_t asked = call_out(pin, PIN_QUERY_DIRECTION, &dir);
        if (failed(asked)) {
            TODO_STOP("IPin::QueryDirection() failed. (0x%08x)\n", asked);
        }
        // Input pins are ignored, because graph_render would refuse them as an invalid argument.
        if (dir == PINDIR_OUTPUT) {
            result = graph_render(thiz.object(), pin);
            if (failed(result)) {
                break;
            }
        }
    }
    release_all(pins);
    // Gives up the reference received from graph_add_source_filter; the source slot keeps the
    // filter alive.
    com::call_release(filter);
    return result;
}

} // namespace ruk::dll::quartz
