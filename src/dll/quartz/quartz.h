// quartz.dll: the DirectShow classes, their tables and what the files of the module share.
//
// Every object is a class-model object of ruk/com.h; what a filter, pin, allocator or sample
// knows on the host side (its peers, its file, its thread, its sound slot, the event queue)
// is the payload of its object, found from the interface pointer the guest passes, so that
// nothing the guest can write leads to host memory. Objects call each other only through
// their guest vtables (call_guest_method), so that the built-in filters and filters of the
// app are interchangeable.
#pragma once

#include "dll/guest_args.h"
#include "ruk/com.h"
#include "ruk/win32/dshow.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ruk::vm {
struct sound_slot;
struct thread_context;
struct module_context;
} // namespace ruk::vm

namespace ruk::dll::quartz {

using com::guid;
using namespace win32;

// One variable for the whole module; each file that includes this header refers to the same
// definition.
extern uint32_t module_id;

// ---- Shared helpers (quartz_module.cpp) ---------------------------------------------------

// The payload of an object: a shared host record, so that a pin can outlive its filter.
template <typename T>
using box = std::shared_ptr<T>;
// Deletes the heap-held shared_ptr, which drops one share; the record itself goes with its last
// share. T may still be an incomplete type here, because a shared_ptr keeps the deleter it was
// given when the record was made. That is what lets the tables below name cores that are only
// forward-declared. T must be the type make_box was used with, since the void pointer carries no
// check.
template <typename T>
void free_box(void* payload)
{
    delete static_cast<box<T>*>(payload);
}
template <typename T>
void* make_box(const box<T>& core)
{
    // Puts a copy of the box on the heap, so the object owns a share of its own next to the
    // caller's. Each call needs one matching free_box<T>, which the class tables name as their
    // payload release.
    return new box<T>(core);
}
// The record behind a resolved `this`.
template <typename T, typename This>
T* core_of(const This& thiz)
{
    // The raw pointer holds no share, so it is good only while the object or another box keeps the
    // record alive. A caller that may release the object in the meantime, or that waits, needs
    // core_box. NULL means that the object has no payload.
    auto* b = thiz.template payload<box<T>>();
    return b != nullptr ? b->get() : nullptr;
}
// Like core_of, but returns a share by value, so the record outlives the object for as long as the
// caller holds the result. An object without payload gives an empty box, which the caller must
// test before use.
template <typename T, typename This>
box<T> core_box(const This& thiz)
{
    auto* b = thiz.template payload<box<T>>();
    return b != nullptr ? *b : box<T>();
}

// Guest <-> host.
uint8_t* memory_base();
// The way back from host_of: guest memory and vtables hold 32-bit guest addresses, so a host
// pointer has to be converted before the guest sees it.
uint32_t guest_of(const void* host);
template <typename T>
T* host_of(uint32_t address, uint32_t count = 1)
{
    // The base is asked for at each call and not stored, so the address is resolved against the
    // memory base in force at that moment. The result must be tested for NULL before it is used.
    return guest_ptr<T>(memory_base(), address).get(count);
}

// The QueryInterface answer of every quartz object: `pointer` into *ppv with a reference on
// the object when `pointer` is nonzero; else the W line, *ppv = 0 and E_NOINTERFACE.
uint32_t answer_query(const com::com_object& object, uint32_t pointer, const guid& iid, guest_ptr<uint32_t> ppv);
// Brings the IID into a host copy first, so the comparisons that follow work on a value that guest
// code cannot change in between.
bool read_iid(guest_ptr<const guid> riid, guid* out);
// QueryInterface through the guest vtable with the IID in scratch: the interface or 0.
uint32_t query_guest(uint32_t object, const guid& iid, uint32_t* result = nullptr);
// The two-interface AddRef bodies: the object's count, raised.
uint32_t class2_addref(const com::com_object& object);
// Goes in the AddRef slot of the first vtable of the two-interface classes. It works on
// self.object(), the object as a whole, and not on a count of the interface.
template <typename Table>
uint32_t com_class2_addref(com::com_this<Table, 0> self)
{
    return class2_addref(self.object());
}
// The same step for the second vtable. Both interfaces share one count, so a reference taken
// through IAsyncReader, for example, also keeps the pin's IPin pointer alive, and a Release
// through either vtable can balance it.
template <typename Table>
uint32_t com_class2_addref_second(com::com_this<Table, 0> self)
{
    return class2_addref(self.object());
}
// CoTaskMemAlloc and CoTaskMemFree of ole32.
uint32_t task_alloc(uint32_t bytes);
// Guest code and this module use the same ole32 allocator, so a block from task_alloc may be freed
// by the app with CoTaskMemFree and the other way round.
void task_free(uint32_t address);
// Sleeps the calling guest thread.
void sleep_ms(uint32_t ms);
// The value is 32 bits wide and wraps, so elapsed time must be taken as an unsigned difference:
// from 0xFFFFFFF0 to 0x10 are 0x20 ticks. Comparing two readings directly gives the wrong order
// across the wrap.
uint32_t tick_count();
// Creates an object of `cls` with `payload`; 0 when it could not be made (the payload freed).
uint32_t create_object(const com::com_class_type& cls, void* payload);
// The decoder filter's DllGetClassObject in this process, 0 when it was not loaded.
uint32_t decoder_class_object();

// ---- Declarations of the tables' bodies -----------------------------------------------------

struct CFilterGraphFactory;
struct CAsyncReaderFactory;
struct CAudioRenderFactory;
struct CVideoRendererFactory;
struct CWaveParserFactory;
struct CAMMultiMediaStreamFactory;
struct CFilterGraph;
struct CAsyncReader;
struct CAsyncReaderPin;
struct CAsyncReaderEnumPins;
struct CAudioRender;
struct CAudioRenderPin;
struct CAudioRenderEnumPins;
struct CAudioRenderEnumMediaTypes;
struct CAudioRenderMemAllocator;
struct CAudioRenderMediaSample;
struct CVideoRenderer;
struct CVideoRendererPin;
struct CVideoRendererEnumPins;
struct CVideoRendererEnumMediaTypes;
struct CVideoRendererMemAllocator;
struct CVideoRendererMediaSample;
struct CWaveParser;
struct CWaveParserPin;
struct CWaveParserEnumPins;
struct CWaveParserEnumMediaTypes;

// The type of `thiz` in the bodies below, with the class table as parameter. Bodies and tables
// need each other: a signature names its class, and the class lists the addresses of its bodies.
// The forward declarations above break that circle, so a new class needs one before its first body
// is declared.
template <typename T>
using self = com::com_this<T>;
using gguid = guest_ptr<const guid>;
using gword = guest_ptr<uint32_t>;

int quartz_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);
uint32_t _DllGetClassObject(gguid rclsid, gguid riid, gword ppv);
// Has the shape of a window procedure, so its result is the answer to the message and not an
// HRESULT.
uint32_t __DirectShowVideoWindowProc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam);

// Factories (quartz_module.cpp).
template <typename Factory>
uint32_t Factory_IClassFactory_QueryInterface(self<Factory> thiz, gguid riid, gword ppv);
// One template serves the six factory classes; the Factory argument is what tells them apart, as
// the factories carry no payload. The interface asked for is passed in riid, the same pair of
// arguments that the constructors below take.
template <typename Factory>
uint32_t Factory_IClassFactory_CreateInstance(self<Factory> thiz, uint32_t pUnkOuter, gguid riid, gword ppv);
template <typename Factory>
uint32_t Factory_IClassFactory_LockServer(self<Factory> thiz, int32_t fLock);

// Constructors, each ending with its object's QueryInterface(riid, ppv).
uint32_t create_filter_graph(gguid riid, gword ppv);
// A constructor ends with QueryInterface, so a riid the new object does not offer makes the call
// fail even though the object could be built. In that case no pointer reaches the caller, and the
// object must not be left behind.
uint32_t create_async_reader(gguid riid, gword ppv);
uint32_t create_audio_render(gguid riid, gword ppv);
uint32_t create_video_renderer(gguid riid, gword ppv);
uint32_t create_wave_parser(gguid riid, gword ppv);

// The filter graph (quartz_graph.cpp, quartz_control.cpp, quartz_events.cpp).
using graph_this = self<CFilterGraph>;
// Stands in the QueryInterface slot of all nine vtables of the graph, so each of its interfaces
// leads to the others. The answer depends on riid alone and not on the interface the call came
// through.
uint32_t CFilterGraph_QueryInterface(graph_this thiz, gguid riid, gword ppv);
// Also shared by the nine vtables: the graph has one count, and the last Release through whichever
// interface ends it.
uint32_t CFilterGraph_Release(com::com_this<CFilterGraph, 0> thiz);
uint32_t CFilterGraph_IGraphBuilder_AddFilter(graph_this thiz, uint32_t pFilter, uint32_t pName);
uint32_t CFilterGraph_IGraphBuilder_RemoveFilter(graph_this thiz, uint32_t pFilter);
// Starts from an output pin that already exists, while RenderFile starts from a file name. The
// AddSourceFilter and Connect slots of the table have no body; the host side has
// graph_add_source_filter and graph_connect for those steps.
uint32_t CFilterGraph_IGraphBuilder_Render(graph_this thiz, uint32_t ppinOut);
uint32_t CFilterGraph_IGraphBuilder_RenderFile(graph_this thiz, uint32_t lpcwstrFile, uint32_t lpcwstrPlayList);
// Takes no start time, unlike the IMediaFilter version below. The two have different stack sizes
// under stdcall, so they cannot share a body.
uint32_t CFilterGraph_IMediaControl_Run(graph_this thiz);
// Stands in two vtables, IMediaControl and IMediaFilter. Both methods take no argument beyond
// `this`, so one body fits both slots, and a change made here shows through either interface.
uint32_t CFilterGraph_IMediaControl_Pause(graph_this thiz);
uint32_t CFilterGraph_IMediaControl_Stop(graph_this thiz);
uint32_t CFilterGraph_IMediaControl_GetState(graph_this thiz, uint32_t msTimeout, gword pfs);
// The start time is a 64-bit reference time and takes two 32-bit stack slots of the guest call;
// DirectShow counts it in units of 100 ns, so one second is 10,000,000.
uint32_t CFilterGraph_IMediaFilter_Run(graph_this thiz, uint64_t tStart);
uint32_t CFilterGraph_IMediaSeeking_GetTimeFormat(graph_this thiz, guest_ptr<guid> pFormat);
uint32_t CFilterGraph_IBasicAudio_put_Volume(graph_this thiz, int32_t lVolume);
uint32_t CFilterGraph_IVideoWindow_put_WindowStyle(graph_this thiz, uint32_t value);
// Takes the same 32 bits that the renderer's body declares as signed: the automation value for
// true, -1, arrives here as 0xFFFFFFFF and there as -1. Test for nonzero and do not compare with
// 1.
uint32_t CFilterGraph_IVideoWindow_put_AutoShow(graph_this thiz, uint32_t value);
uint32_t CFilterGraph_IVideoWindow_put_Visible(graph_this thiz, uint32_t value);
uint32_t CFilterGraph_IVideoWindow_put_Owner(graph_this thiz, uint32_t value);
uint32_t CFilterGraph_IVideoWindow_put_MessageDrain(graph_this thiz, uint32_t value);
uint32_t CFilterGraph_IVideoWindow_SetWindowPosition(graph_this thiz, int32_t left, int32_t top, int32_t width,
                                                     int32_t height);
uint32_t CFilterGraph_IMediaEvent_GetEventHandle(graph_this thiz, gword hEvent);
// Used by both the IMediaEvent and the IMediaEventEx vtable, so the two interfaces take events
// from the same graph: an event fetched through one is not there for the other. The code and its
// two parameters go out through three separate pointers.
uint32_t CFilterGraph_IMediaEvent_GetEvent(graph_this thiz, gword lEventCode, gword lParam1, gword lParam2,
                                           uint32_t msTimeout);
// Shared by the same two vtables. The timeout comes in as unsigned milliseconds, where the Win32
// value for waiting without limit is 0xFFFFFFFF, so adding it to a tick count would overflow.
uint32_t CFilterGraph_IMediaEvent_WaitForCompletion(graph_this thiz, uint32_t msTimeout, gword pEvCode);
uint32_t CFilterGraph_IMediaEvent_FreeEventParams(graph_this thiz, uint32_t code, uint32_t param1, uint32_t param2);
uint32_t CFilterGraph_IMediaEventEx_SetNotifyWindow(graph_this thiz, uint32_t hwnd, uint32_t lMsg,
                                                    uint32_t lInstanceData);
// The way in for events: a filter reports through the graph's IMediaEventSink, and the app
// collects through IMediaEvent. Calls can come from a filter's own thread while the app waits in
// GetEvent, so the two sides must meet under a lock.
uint32_t CFilterGraph_IMediaEventSink_Notify(graph_this thiz, uint32_t code, uint32_t param1, uint32_t param2);
// The internal operations whose rows carry no host function.
uint32_t graph_add_source_filter(const com::com_object& graph, uint32_t lpcwstrFileName, uint32_t lpcwstrFilterName,
                                 uint32_t* filter);
// Takes the two pins as guest pointers and no graph. The Connect slot of IGraphBuilder has no
// body, so a guest call of that slot does not arrive here.
uint32_t graph_connect(uint32_t ppinOut, uint32_t ppinIn);

// The file reader (quartz_reader.cpp).
uint32_t CAsyncReader_QueryInterface(self<CAsyncReader> thiz, gguid riid, gword ppv);
// The filter has a Release of its own, while its pin uses the shared one. Both vtables of the
// filter point to this body.
uint32_t CAsyncReader_Release(com::com_this<CAsyncReader, 0> thiz);
uint32_t CAsyncReader_IBaseFilter_GetClassID(self<CAsyncReader> thiz, guest_ptr<guid> pClassID);
uint32_t CAsyncReader_IBaseFilter_Stop(self<CAsyncReader> thiz);
uint32_t CAsyncReader_IBaseFilter_Pause(self<CAsyncReader> thiz);
uint32_t CAsyncReader_IBaseFilter_Run(self<CAsyncReader> thiz, uint64_t tStart);
uint32_t CAsyncReader_IBaseFilter_GetState(self<CAsyncReader> thiz, uint32_t msTimeout, gword State);
// Hands out the reader's pins through an enumerator made from CAsyncReaderEnumPins; the pin_list
// in it stores bare pointers, so the pins must stay alive as long as the enumerator is in use.
uint32_t CAsyncReader_IBaseFilter_EnumPins(self<CAsyncReader> thiz, gword ppEnum);
uint32_t CAsyncReader_IBaseFilter_JoinFilterGraph(self<CAsyncReader> thiz, uint32_t pGraph, uint32_t pName);
uint32_t CAsyncReader_IFileSourceFilter_Load(self<CAsyncReader> thiz, uint32_t pszFileName, uint32_t pmt);
uint32_t CAsyncReader_IFileSourceFilter_GetCurFile(self<CAsyncReader> thiz, uint32_t ppszFileName, uint32_t pmt);
uint32_t CAsyncReaderPin_QueryInterface(self<CAsyncReaderPin> thiz, gguid riid, gword ppv);
// The reader's pin starts connections and does not accept them: ReceiveConnection is a slot
// without body in its table.
uint32_t CAsyncReaderPin_IPin_Connect(self<CAsyncReaderPin> thiz, uint32_t pReceivePin, uint32_t pmt);
uint32_t CAsyncReaderPin_IPin_ConnectedTo(self<CAsyncReaderPin> thiz, gword ppPin);
uint32_t CAsyncReaderPin_IPin_QueryPinInfo(self<CAsyncReaderPin> thiz, guest_ptr<pin_info> pInfo);
uint32_t CAsyncReaderPin_IPin_QueryDirection(self<CAsyncReaderPin> thiz, gword pPinDir);
// Position and length come with the call, so a read does not depend on where an earlier one ended.
// The position takes two stack slots and is unsigned here, so a negative one from the guest shows
// up as a very large value.
uint32_t CAsyncReaderPin_IAsyncReader_SyncRead(self<CAsyncReaderPin> thiz, uint64_t llPosition, int32_t lLength,
                                               uint32_t pBuffer);
// Writes two separate 64-bit values: the size of the whole and the part that can be read now. Each
// has its own guest pointer, to be resolved and tested on its own.
uint32_t CAsyncReaderPin_IAsyncReader_Length(self<CAsyncReaderPin> thiz, guest_ptr<int64_t> pTotal,
                                             guest_ptr<int64_t> pAvailable);
uint32_t CAsyncReaderEnumPins_IEnumPins_QueryInterface(self<CAsyncReaderEnumPins> thiz, gguid riid, gword ppv);
uint32_t CAsyncReaderEnumPins_IEnumPins_Next(self<CAsyncReaderEnumPins> thiz, uint32_t cPins, gword ppPins,
                                             gword pcFetched);

// The enumerators and allocators that several filters share (quartz_samples.cpp).
// A pin enumerator's record: the pins it hands out in order.
struct pin_list {
    // Bare addresses without a reference of their own. A pin handed out to the guest needs a
    // reference added at that moment, because the caller will release it.
    std::vector<uint32_t> pins; // guest IPin pointers (the owner keeps them alive)
    // Index of the next entry of pins. It is atomic because guest threads can share an enumerator.
    // The atomic also makes the struct impossible to copy or move, so it has to be built in place
    // behind its box.
    std::atomic<uint32_t> position{0};
};
// The Table argument names the enumerator class, so the same body works for the reader, both
// renderers and the parser; what differs between their enumerators is the list in the payload.
template <typename Table>
uint32_t EnumPins_QueryInterface(self<Table> thiz, gguid riid, gword ppv);
template <typename Table>
uint32_t EnumPins_Next(self<Table> thiz, uint32_t cPins, gword ppPins, gword pcFetched);
template <typename Table>
uint32_t EnumPins_Reset(self<Table> thiz);
template <typename Table>
uint32_t EnumMediaTypes_QueryInterface(self<Table> thiz, gguid riid, gword ppv);
template <typename Table>
uint32_t EnumMediaTypes_Next(self<Table> thiz, uint32_t count, gword ppMediaTypes, gword pcFetched);
template <typename Table>
uint32_t EnumMediaTypes_Reset(self<Table> thiz);
// A new pin enumerator of `cls` over `pins`.
uint32_t make_pin_enum(const com::com_class_type& cls, std::vector<uint32_t> pins);
// Takes no list, unlike make_pin_enum: the media type enumerators have no payload release in their
// table, so a host record attached to one would not be freed with it.
uint32_t make_media_type_enum(const com::com_class_type& cls);

// What an allocator reads of the filter that owns it.
struct renderer_state {
    // Atomic because the allocator looks at it while calls on the filter change it, possibly from
    // another thread. The allocator holds the state through a box, so it can still read it after
    // the filter has gone.
    std::atomic<int32_t> state{0};
};
// Known here by name only. The allocator table needs no more than that, since free_box works on an
// incomplete type.
struct allocator_core;
// Makes the allocator of `cls` for a renderer pin (audio: a buffer below 4,096 bytes grows).
uint32_t make_allocator(const com::com_class_type& cls, const com::com_class_type& sample_cls,
                        const box<renderer_state>& owner, bool audio);
// Wakes the allocator's waiting GetBuffer calls (the owner stopped).
void allocator_wake(uint32_t allocator);
template <typename Table>
uint32_t MemAllocator_QueryInterface(self<Table> thiz, gguid riid, gword ppv);
template <typename Table>
uint32_t MemAllocator_SetProperties(self<Table> thiz, guest_ptr<const allocator_properties> pRequest,
                                    guest_ptr<allocator_properties> pActual);
template <typename Table>
uint32_t MemAllocator_Commit(self<Table> thiz);
// Decommit can meet a GetBuffer that is still waiting on another thread. DirectShow has such a
// wait end with an error, so the waiting side has to look at the allocator's state again after it
// wakes.
template <typename Table>
uint32_t MemAllocator_Decommit(self<Table> thiz);
// Can block until a sample comes free, so it must not be entered with a lock held that Release,
// Decommit or the filter's Stop needs. allocator_wake exists to end such a wait when the owner
// stops.
template <typename Table>
uint32_t MemAllocator_GetBuffer(self<Table> thiz, gword ppBuffer, uint32_t pStartTime, uint32_t pEndTime,
                                uint32_t dwFlags);
template <typename Table>
uint32_t MediaSample_QueryInterface(self<Table> thiz, gguid riid, gword ppv);
// The sample table uses this in place of com::shared::release, though its AddRef is the shared
// one. In DirectShow the last Release of a sample gives its buffer back to the allocator for
// reuse.
template <typename Table>
uint32_t MediaSample_Release(com::com_this<Table, 0> thiz);
template <typename Table>
uint32_t MediaSample_GetPointer(self<Table> thiz, gword ppBuffer);
// Returns the byte size itself and not an HRESULT, so a negative value would read as a size to
// some callers and as a failure to others. GetActualDataLength below works the same way.
template <typename Table>
uint32_t MediaSample_GetSize(self<Table> thiz);
template <typename Table>
uint32_t MediaSample_GetTime(self<Table> thiz, guest_ptr<int64_t> pStart, guest_ptr<int64_t> pEnd);
template <typename Table>
uint32_t MediaSample_SetTime(self<Table> thiz, guest_ptr<const int64_t> pStart, guest_ptr<const int64_t> pEnd);
template <typename Table>
uint32_t MediaSample_SetSyncPoint(self<Table> thiz, int32_t value);
template <typename Table>
uint32_t MediaSample_SetPreroll(self<Table> thiz, int32_t value);
template <typename Table>
uint32_t MediaSample_GetActualDataLength(self<Table> thiz);
// The length counts the bytes that are filled, as opposed to GetSize, which gives the room in the
// buffer. It is signed and comes from the guest, so both ends of the range 0 to GetSize matter.
template <typename Table>
uint32_t MediaSample_SetActualDataLength(self<Table> thiz, int32_t length);
template <typename Table>
uint32_t MediaSample_SetDiscontinuity(self<Table> thiz, int32_t value);
// Takes its two arguments as plain addresses, not as guest_ptr like SetTime, so they must be
// resolved with host_of before a value can be read.
template <typename Table>
uint32_t MediaSample_SetMediaTime(self<Table> thiz, uint32_t pStart, uint32_t pEnd);
// The buffer release step (the allocators' ReleaseBuffer, which no row leads to).
uint32_t allocator_release_buffer(uint32_t allocator, uint32_t sample);

// The renderers (quartz_audio.cpp, quartz_video.cpp).
template <typename Table>
uint32_t Renderer_QueryInterface(self<Table> thiz, gguid riid, gword ppv);
// From here on one template body serves CAudioRender and CVideoRenderer. A change applies to both,
// and behaviour that only one of them should have must be chosen by Table or by the core.
template <typename Table>
uint32_t Renderer_GetClassID(self<Table> thiz, guest_ptr<guid> pClassID);
template <typename Table>
uint32_t Renderer_Stop(self<Table> thiz);
template <typename Table>
uint32_t Renderer_Pause(self<Table> thiz);
template <typename Table>
uint32_t Renderer_Run(self<Table> thiz, uint64_t tStart);
template <typename Table>
uint32_t Renderer_GetState(self<Table> thiz, uint32_t msTimeout, gword State);
template <typename Table>
uint32_t Renderer_EnumPins(self<Table> thiz, gword ppEnum);
template <typename Table>
uint32_t Renderer_JoinFilterGraph(self<Table> thiz, uint32_t pGraph, uint32_t pName);
// Stands in both vtables of a renderer. Its own body replaces the shared release, so teardown of
// the filter belongs here; the core is freed separately, when its last box goes.
template <typename Table>
uint32_t Renderer_Release(com::com_this<Table, 0> thiz);
template <typename Table>
uint32_t RendererPin_QueryInterface(self<Table> thiz, gguid riid, gword ppv);
template <typename Table>
uint32_t RendererPin_Release(com::com_this<Table, 0> thiz);
// The only way into a connection for a renderer pin, as its Connect slot has no body. The other
// pin passes itself and the proposed media type, whose structure lies in guest memory and refers
// to a format block by another guest address.
template <typename Table>
uint32_t RendererPin_ReceiveConnection(self<Table> thiz, uint32_t pConnector, guest_ptr<const am_media_type> pmt);
template <typename Table>
uint32_t RendererPin_ConnectedTo(self<Table> thiz, gword ppPin);
template <typename Table>
uint32_t RendererPin_QueryPinInfo(self<Table> thiz, guest_ptr<pin_info> pInfo);
template <typename Table>
uint32_t RendererPin_QueryDirection(self<Table> thiz, gword pPinDir);
template <typename Table>
uint32_t RendererPin_EnumMediaTypes(self<Table> thiz, gword ppEnum);
// Ends the stream for this pin. The caller is the upstream filter, often on its streaming thread,
// so samples already received may still be waiting when it arrives.
template <typename Table>
uint32_t RendererPin_EndOfStream(self<Table> thiz);
// Offers the pin's own allocator. The upstream side is free to choose another one and says which
// through NotifyAllocator, so the pin must not assume that samples come from the allocator it
// offered.
template <typename Table>
uint32_t RendererPin_GetAllocator(self<Table> thiz, gword ppAllocator);
template <typename Table>
uint32_t RendererPin_NotifyAllocator(self<Table> thiz, uint32_t pAllocator, int32_t bReadOnly);
template <typename Table>
uint32_t RendererPin_GetAllocatorRequirements(self<Table> thiz, uint32_t pProps);
// The sample is a guest interface pointer and can belong to an allocator of the app, so its data
// and times are to be had through its vtable and not by looking for a sample_core.
template <typename Table>
uint32_t RendererPin_Receive(self<Table> thiz, uint32_t pSample);
// The level is signed, in hundredths of a decibel in DirectShow: 0 is full volume and -10000
// silence. A body that treats it as a linear scale would be wrong over most of the range.
uint32_t CAudioRender_IBasicAudio_put_Volume(self<CAudioRender> thiz, int32_t lVolume);
uint32_t CVideoRenderer_IVideoWindow_put_WindowStyle(self<CVideoRenderer> thiz, uint32_t value);
uint32_t CVideoRenderer_IVideoWindow_put_AutoShow(self<CVideoRenderer> thiz, int32_t value);
uint32_t CVideoRenderer_IVideoWindow_put_Visible(self<CVideoRenderer> thiz, int32_t value);
uint32_t CVideoRenderer_IVideoWindow_put_Owner(self<CVideoRenderer> thiz, uint32_t value);
uint32_t CVideoRenderer_IVideoWindow_put_MessageDrain(self<CVideoRenderer> thiz, uint32_t value);
uint32_t CVideoRenderer_IVideoWindow_SetWindowPosition(self<CVideoRenderer> thiz, int32_t left, int32_t top,
                                                       int32_t width, int32_t height);

// The WAVE parser (quartz_wave.cpp).
uint32_t CWaveParser_IBaseFilter_QueryInterface(self<CWaveParser> thiz, gguid riid, gword ppv);
// The parser's filter has a Release of its own, while its AddRef and its pins use the shared
// bodies.
uint32_t CWaveParser_IBaseFilter_Release(com::com_this<CWaveParser, 0> thiz);
uint32_t CWaveParser_IBaseFilter_GetClassID(self<CWaveParser> thiz, guest_ptr<guid> pClassID);
uint32_t CWaveParser_IBaseFilter_Stop(self<CWaveParser> thiz);
uint32_t CWaveParser_IBaseFilter_Pause(self<CWaveParser> thiz);
uint32_t CWaveParser_IBaseFilter_Run(self<CWaveParser> thiz, uint64_t tStart);
uint32_t CWaveParser_IBaseFilter_GetState(self<CWaveParser> thiz, uint32_t msTimeout, gword State);
uint32_t CWaveParser_IBaseFilter_EnumPins(self<CWaveParser> thiz, gword ppEnum);
uint32_t CWaveParser_IBaseFilter_JoinFilterGraph(self<CWaveParser> thiz, uint32_t pGraph, uint32_t pName);
uint32_t CWaveParserPin_IPin_QueryInterface(self<CWaveParserPin> thiz, gguid riid, gword ppv);
// The parser has a single pin class with bodies for both Connect and ReceiveConnection, so each
// body has to find out from its object which side of the parser it stands for.
uint32_t CWaveParserPin_IPin_Connect(self<CWaveParserPin> thiz, uint32_t pReceivePin, uint32_t pmt);
uint32_t CWaveParserPin_IPin_ReceiveConnection(self<CWaveParserPin> thiz, uint32_t pConnector,
                                               guest_ptr<const am_media_type> pmt);
// Among the pin classes of this header only the parser's has a body for Disconnect; on the reader
// and renderer pins the slot is empty.
uint32_t CWaveParserPin_IPin_Disconnect(self<CWaveParserPin> thiz);
uint32_t CWaveParserPin_IPin_ConnectedTo(self<CWaveParserPin> thiz, gword ppPin);
uint32_t CWaveParserPin_IPin_QueryPinInfo(self<CWaveParserPin> thiz, guest_ptr<pin_info> pInfo);
uint32_t CWaveParserPin_IPin_QueryDirection(self<CWaveParserPin> thiz, gword pPinDir);
uint32_t CWaveParserPin_IPin_EnumMediaTypes(self<CWaveParserPin> thiz, gword ppEnum);
uint32_t CWaveParserPin_IPin_EndOfStream(self<CWaveParserPin> thiz);

// ---- The tables -----------------------------------------------------------------------------

using com::method;
using com::no_body;
using com::rowless;

// Three slots at once. They must come first in an interface, because COM callers find
// QueryInterface, AddRef and Release at indices 0, 1 and 2 of each vtable.
#define QZ_IUNKNOWN(QI, ADDREF, RELEASE) method<"QueryInterface", QI>, method<"AddRef", ADDREF>, method<"Release", RELEASE>
// The four IDispatch slots, which follow IUnknown at indices 3 to 6 in the automation interfaces.
// They have no body but must be listed, or the methods after them would move up by four.
#define QZ_IDISPATCH no_body<"GetTypeInfoCount">, no_body<"GetTypeInfo">, no_body<"GetIDsOfNames">, no_body<"Invoke">

// Five slots: IUnknown and the two of IClassFactory. The nullptr stands where other tables name
// free_box, so a factory object has no host record to free. Self is the derived class, which gives
// each factory its own instantiations and its own row names.
template <typename Self, dll::fixed_string Name>
using factory_table =
    com::class_table<Self, "quartz", Name, 0, nullptr,
                     com::class_interface<"IClassFactory", com::IID_IClassFactory, 5,
                                          method<"QueryInterface", &Factory_IClassFactory_QueryInterface<Self>>,
                                          com::shared_addref, com::shared_release,
                                          method<"CreateInstance", &Factory_IClassFactory_CreateInstance<Self>>,
                                          method<"LockServer", &Factory_IClassFactory_LockServer<Self>>>>;

// The six factories differ only in type and name. Name must repeat the struct's name, as the
// template cannot derive it from Self. Each has its constructor among the create_ functions, this
// one in create_mm_stream.
struct CAMMultiMediaStreamFactory : factory_table<CAMMultiMediaStreamFactory, "CAMMultiMediaStreamFactory"> {};
struct CAsyncReaderFactory : factory_table<CAsyncReaderFactory, "CAsyncReaderFactory"> {};
struct CAudioRenderFactory : factory_table<CAudioRenderFactory, "CAudioRenderFactory"> {};
struct CFilterGraphFactory : factory_table<CFilterGraphFactory, "CFilterGraphFactory"> {};
struct CVideoRendererFactory : factory_table<CVideoRendererFactory, "CVideoRendererFactory"> {};
struct CWaveParserFactory : factory_table<CWaveParserFactory, "CWaveParserFactory"> {};

// The multimedia stream (quartz_mmstream.cpp): entry 0 is IMultiMediaStream, entry 1
// IAMMultiMediaStream; both vtables are bound to the nineteen IAMMultiMediaStream rows, the
// only rows of the class (export_rows).
struct mmstream_core;
// Declared ahead of its table because the signatures below already use self<CAMMultiMediaStream>.
struct CAMMultiMediaStream;
uint32_t create_mm_stream(gguid riid, gword ppv);
uint32_t CAMMultiMediaStream_QueryInterface(self<CAMMultiMediaStream> thiz, gguid riid, gword ppv);
uint32_t CAMMultiMediaStream_Release(com::com_this<CAMMultiMediaStream, 0> thiz);
uint32_t CAMMultiMediaStream_GetInformation(self<CAMMultiMediaStream> thiz, gword pdwFlags, gword pStreamType);
uint32_t CAMMultiMediaStream_Seek(self<CAMMultiMediaStream> thiz, uint64_t SeekTime);
uint32_t CAMMultiMediaStream_GetEndOfStreamEventHandle(self<CAMMultiMediaStream> thiz, uint32_t phEOS);
uint32_t CAMMultiMediaStream_Initialize(self<CAMMultiMediaStream> thiz, uint32_t StreamType, uint32_t dwFlags,
                                        uint32_t pFilterGraph);
uint32_t CAMMultiMediaStream_AddMediaStream(self<CAMMultiMediaStream> thiz, uint32_t pStreamObject, gguid PurposeId,
                                            uint32_t dwFlags, uint32_t ppNewStream);
// The twelve slots that both vtables begin with: three of IUnknown and nine of IMultiMediaStream.
// As one macro they cannot drift apart, and IAMMultiMediaStream adds its seven further slots to
// reach 19. Both vtables therefore share the same AddRef body, where the other two-interface
// classes use a second one.
#define QZ_IMULTIMEDIASTREAM                                                                                         \
    QZ_IUNKNOWN(&CAMMultiMediaStream_QueryInterface, &com_class2_addref<CAMMultiMediaStream>,                       \
                &CAMMultiMediaStream_Release),                                                                       \
        method<"GetInformation", &CAMMultiMediaStream_GetInformation>, no_body<"GetMediaStream">,                   \
        no_body<"EnumMediaStreams">, no_body<"GetState">, no_body<"SetState">, no_body<"GetTime">,                  \
        no_body<"GetDuration">, method<"Seek", &CAMMultiMediaStream_Seek>,                                          \
        method<"GetEndOfStreamEventHandle", &CAMMultiMediaStream_GetEndOfStreamEventHandle>
using mmstream_first = com::class_interface<"IAMMultiMediaStream", IID_IMultiMediaStream, 12, QZ_IMULTIMEDIASTREAM>;
using mmstream_second =
    com::class_interface<"IAMMultiMediaStream", IID_IAMMultiMediaStream, 19, QZ_IMULTIMEDIASTREAM,
                         method<"Initialize", &CAMMultiMediaStream_Initialize>, no_body<"GetFilterGraph">,
                         no_body<"GetFilter">, method<"AddMediaStream", &CAMMultiMediaStream_AddMediaStream>,
                         no_body<"OpenFile">, no_body<"OpenMoniker">, no_body<"Render">>;
// The interface order fixes the entry numbers: a pointer to entry 0 offers twelve slots and one to
// entry 1 nineteen. QueryInterface must answer IAMMultiMediaStream with entry 1, or a call of
// Initialize would run past the end of the shorter vtable.
struct CAMMultiMediaStream
    : com::class_table<CAMMultiMediaStream, "quartz", "CAMMultiMediaStream", 24, &free_box<mmstream_core>,
                       mmstream_first, mmstream_second> {
    // Chooses the rows of the longer interface only. The first interface carries the same
    // interface and method names, so listing both would repeat twelve rows. The three arguments
    // must equal those given to class_table above; others would name a different instantiation
    // with rows of its own.
    static constexpr const auto& export_rows =
        mmstream_second::parts<CAMMultiMediaStream, "quartz", "CAMMultiMediaStream">::rows;
};
#undef QZ_IMULTIMEDIASTREAM

// The payload of both the reader filter and its pin, each holding its own box, so the record is
// freed only after both objects are gone.
struct reader_core;
// Entry 0 is IBaseFilter and entry 1 IFileSourceFilter. The slot counts, 15 and 5, include the
// three of IUnknown. QueryInterface and Release are the same in both vtables, and the two AddRef
// templates raise the same count.
struct CAsyncReader
    : com::class_table<
          CAsyncReader, "quartz", "CAsyncReader", 0, &free_box<reader_core>,
          com::class_interface<"IBaseFilter", IID_IBaseFilter, 15,
                               QZ_IUNKNOWN(&CAsyncReader_QueryInterface, &com_class2_addref<CAsyncReader>,
                                           &CAsyncReader_Release),
                               method<"GetClassID", &CAsyncReader_IBaseFilter_GetClassID>,
                               method<"Stop", &CAsyncReader_IBaseFilter_Stop>,
                               method<"Pause", &CAsyncReader_IBaseFilter_Pause>,
                               method<"Run", &CAsyncReader_IBaseFilter_Run>,
                               method<"GetState", &CAsyncReader_IBaseFilter_GetState>, no_body<"SetSyncSource">,
                               no_body<"GetSyncSource">, method<"EnumPins", &CAsyncReader_IBaseFilter_EnumPins>,
                               no_body<"FindPin">, no_body<"QueryFilterInfo">,
                               method<"JoinFilterGraph", &CAsyncReader_IBaseFilter_JoinFilterGraph>,
                               no_body<"QueryVendorInfo">>,
          com::class_interface<"IFileSourceFilter", IID_IFileSourceFilter, 5,
                               QZ_IUNKNOWN(&CAsyncReader_QueryInterface, &com_class2_addref_second<CAsyncReader>,
                                           &CAsyncReader_Release),
                               method<"Load", &CAsyncReader_IFileSourceFilter_Load>,
                               method<"GetCurFile", &CAsyncReader_IFileSourceFilter_GetCurFile>>> {};
// Entry 0 is IPin, entry 1 IAsyncReader. The pin delivers data on request: the reading side calls
// SyncRead and Length, and no slot here pushes samples. The request queue slots have no body, so
// synchronous reads are the way to get data.
struct CAsyncReaderPin
    : com::class_table<
          CAsyncReaderPin, "quartz", "CAsyncReaderPin", 0, &free_box<reader_core>,
          com::class_interface<"IPin", IID_IPin, 18,
                               QZ_IUNKNOWN(&CAsyncReaderPin_QueryInterface, &com_class2_addref<CAsyncReaderPin>,
                                           com::shared::release),
                               method<"Connect", &CAsyncReaderPin_IPin_Connect>, no_body<"ReceiveConnection">,
                               no_body<"Disconnect">, method<"ConnectedTo", &CAsyncReaderPin_IPin_ConnectedTo>,
                               no_body<"ConnectionMediaType">,
                               method<"QueryPinInfo", &CAsyncReaderPin_IPin_QueryPinInfo>,
                               method<"QueryDirection", &CAsyncReaderPin_IPin_QueryDirection>, no_body<"QueryId">,
                               no_body<"QueryAccept">, no_body<"EnumMediaTypes">,
                               no_body<"QueryInternalConnections">, no_body<"EndOfStream">, no_body<"BeginFlush">,
                               no_body<"EndFlush">, no_body<"NewSegment">>,
          com::class_interface<"IAsyncReader", IID_IAsyncReader, 11,
                               QZ_IUNKNOWN(&CAsyncReaderPin_QueryInterface,
                                           &com_class2_addref_second<CAsyncReaderPin>, com::shared::release),
                               no_body<"RequestAllocator">, no_body<"Request">, no_body<"WaitForNext">,
                               no_body<"SyncReadAligned">, method<"SyncRead", &CAsyncReaderPin_IAsyncReader_SyncRead>,
                               method<"Length", &CAsyncReaderPin_IAsyncReader_Length>, no_body<"BeginFlush">,
                               no_body<"EndFlush">>> {};

// Shared shape of the four pin enumerators. The payload is a pin_list, so make_pin_enum must box
// exactly that type. Skip and Clone hold their places in the seven slots without a body.
template <typename Self, dll::fixed_string Name>
using enum_pins_table = com::class_table<
    Self, "quartz", Name, 0, &free_box<pin_list>,
    com::class_interface<"IEnumPins", IID_IEnumPins, 7,
                         QZ_IUNKNOWN(&EnumPins_QueryInterface<Self>, com::shared::addref, com::shared::release),
                         method<"Next", &EnumPins_Next<Self>>, no_body<"Skip">, method<"Reset", &EnumPins_Reset<Self>>,
                         no_body<"Clone">>>;
// The same seven-slot shape as the pin enumerators, but with nullptr as payload release: core_of
// gives NULL for these objects, and the bodies have to do without a host record.
template <typename Self, dll::fixed_string Name>
using enum_media_types_table = com::class_table<
    Self, "quartz", Name, 0, nullptr,
    com::class_interface<"IEnumMediaTypes", IID_IEnumMediaTypes, 7,
                         QZ_IUNKNOWN(&EnumMediaTypes_QueryInterface<Self>, com::shared::addref, com::shared::release),
                         method<"Next", &EnumMediaTypes_Next<Self>>, no_body<"Skip">,
                         method<"Reset", &EnumMediaTypes_Reset<Self>>, no_body<"Clone">>>;

struct CAsyncReaderEnumPins : enum_pins_table<CAsyncReaderEnumPins, "CAsyncReaderEnumPins"> {};

// The renderers: one shape for both, with the audio renderer's IBasicAudio and the video
// renderer's IVideoWindow as second interface.
struct renderer_core;
// The Second argument is a complete class_interface and becomes entry 1. Inside it the slots must
// use com_class2_addref_second and the same QueryInterface and Release as entry 0, so that both
// interfaces behave as one object. The payload is a renderer_core, the same type the pin table
// uses.
template <typename Self, dll::fixed_string Name, typename Second>
using renderer_table = com::class_table<
    Self, "quartz", Name, 0, &free_box<renderer_core>,
    com::class_interface<"IBaseFilter", IID_IBaseFilter, 15,
                         QZ_IUNKNOWN(&Renderer_QueryInterface<Self>, &com_class2_addref<Self>, &Renderer_Release<Self>),
                         method<"GetClassID", &Renderer_GetClassID<Self>>, method<"Stop", &Renderer_Stop<Self>>,
                         method<"Pause", &Renderer_Pause<Self>>, method<"Run", &Renderer_Run<Self>>,
                         method<"GetState", &Renderer_GetState<Self>>, no_body<"SetSyncSource">,
                         no_body<"GetSyncSource">, method<"EnumPins", &Renderer_EnumPins<Self>>, no_body<"FindPin">,
                         no_body<"QueryFilterInfo">, method<"JoinFilterGraph", &Renderer_JoinFilterGraph<Self>>,
                         no_body<"QueryVendorInfo">>,
    Second>;
// Input side of a renderer. IPin at entry 0 handles the connection and the end of the stream,
// IMemInputPin at entry 1 the allocator and the samples. Both vtables lead to one count and one
// renderer_core. ReceiveMultiple has no body, so samples come one at a time through Receive.
template <typename Self, dll::fixed_string Name>
using renderer_pin_table = com::class_table<
    Self, "quartz", Name, 0, &free_box<renderer_core>,
    com::class_interface<"IPin", IID_IPin, 18,
                         QZ_IUNKNOWN(&RendererPin_QueryInterface<Self>, &com_class2_addref<Self>,
                                     &RendererPin_Release<Self>),
                         no_body<"Connect">, method<"ReceiveConnection", &RendererPin_ReceiveConnection<Self>>,
                         no_body<"Disconnect">, method<"ConnectedTo", &RendererPin_ConnectedTo<Self>>,
                         no_body<"ConnectionMediaType">, method<"QueryPinInfo", &RendererPin_QueryPinInfo<Self>>,
                         method<"QueryDirection", &RendererPin_QueryDirection<Self>>, no_body<"QueryId">,
                         no_body<"QueryAccept">, method<"EnumMediaTypes", &RendererPin_EnumMediaTypes<Self>>,
                         no_body<"QueryInternalConnections">, method<"EndOfStream", &RendererPin_EndOfStream<Self>>,
                         no_body<"BeginFlush">, no_body<"EndFlush">, no_body<"NewSegment">>,
    com::class_interface<"IMemInputPin", IID_IMemInputPin, 9,
                         QZ_IUNKNOWN(&RendererPin_QueryInterface<Self>, &com_class2_addref_second<Self>,
                                     &RendererPin_Release<Self>),
                         method<"GetAllocator", &RendererPin_GetAllocator<Self>>,
                         method<"NotifyAllocator", &RendererPin_NotifyAllocator<Self>>,
                         method<"GetAllocatorRequirements", &RendererPin_GetAllocatorRequirements<Self>>,
                         method<"Receive", &RendererPin_Receive<Self>>, no_body<"ReceiveMultiple">,
                         no_body<"ReceiveCanBlock">>>;
// The ReleaseBuffer slot has no body, so a guest call does not return a buffer through it; the
// host side has allocator_release_buffer for that step. AddRef and Release are the shared ones, as
// nothing but the payload needs freeing.
template <typename Self, dll::fixed_string Name>
using allocator_table = com::class_table<
    Self, "quartz", Name, 0, &free_box<allocator_core>,
    com::class_interface<"IMemAllocator", IID_IMemAllocator, 9,
                         QZ_IUNKNOWN(&MemAllocator_QueryInterface<Self>, com::shared::addref, com::shared::release),
                         method<"SetProperties", &MemAllocator_SetProperties<Self>>, no_body<"GetProperties">,
                         method<"Commit", &MemAllocator_Commit<Self>>, method<"Decommit", &MemAllocator_Decommit<Self>>,
                         method<"GetBuffer", &MemAllocator_GetBuffer<Self>>, no_body<"ReleaseBuffer">>>;
struct sample_core;
// Nineteen slots, of which the setters mostly have bodies and several getters, such as IsSyncPoint
// and GetMediaTime, do not. AddRef is shared, but Release is the sample's own, so the two must
// agree on the same object count.
template <typename Self, dll::fixed_string Name>
using sample_table = com::class_table<
    Self, "quartz", Name, 0, &free_box<sample_core>,
    com::class_interface<"IMediaSample", IID_IMediaSample, 19,
                         QZ_IUNKNOWN(&MediaSample_QueryInterface<Self>, com::shared::addref,
                                     &MediaSample_Release<Self>),
                         method<"GetPointer", &MediaSample_GetPointer<Self>>,
                         method<"GetSize", &MediaSample_GetSize<Self>>, method<"GetTime", &MediaSample_GetTime<Self>>,
                         method<"SetTime", &MediaSample_SetTime<Self>>, no_body<"IsSyncPoint">,
                         method<"SetSyncPoint", &MediaSample_SetSyncPoint<Self>>, no_body<"IsPreroll">,
                         method<"SetPreroll", &MediaSample_SetPreroll<Self>>,
                         method<"GetActualDataLength", &MediaSample_GetActualDataLength<Self>>,
                         method<"SetActualDataLength", &MediaSample_SetActualDataLength<Self>>,
                         no_body<"GetMediaType">, no_body<"SetMediaType">, no_body<"IsDiscontinuity">,
                         method<"SetDiscontinuity", &MediaSample_SetDiscontinuity<Self>>, no_body<"GetMediaTime">,
                         method<"SetMediaTime", &MediaSample_SetMediaTime<Self>>>>;

// IBasicAudio has eleven slots: three of IUnknown, four of IDispatch and four of its own, with
// put_Volume at index 7 as the one that has a body.
struct CAudioRender
    : renderer_table<CAudioRender, "CAudioRender",
                     com::class_interface<"IBasicAudio", IID_IBasicAudio, 11,
                                          QZ_IUNKNOWN(&Renderer_QueryInterface<CAudioRender>,
                                                      &com_class2_addref_second<CAudioRender>,
                                                      &Renderer_Release<CAudioRender>),
                                          QZ_IDISPATCH, method<"put_Volume", &CAudioRender_IBasicAudio_put_Volume>,
                                          no_body<"get_Volume">, no_body<"put_Balance">, no_body<"get_Balance">>> {};
struct CAudioRenderPin : renderer_pin_table<CAudioRenderPin, "CAudioRenderPin"> {};
struct CAudioRenderEnumPins : enum_pins_table<CAudioRenderEnumPins, "CAudioRenderEnumPins"> {};
struct CAudioRenderEnumMediaTypes : enum_media_types_table<CAudioRenderEnumMediaTypes, "CAudioRenderEnumMediaTypes"> {};
struct CAudioRenderMemAllocator : allocator_table<CAudioRenderMemAllocator, "CAudioRenderMemAllocator"> {};
struct CAudioRenderMediaSample : sample_table<CAudioRenderMediaSample, "CAudioRenderMediaSample"> {};

// IVideoWindow: 46 slots, of which the forwarded ones carry bodies where a table names them.
#define QZ_IVIDEOWINDOW(QI, ADDREF, RELEASE, STYLE, AUTOSHOW, VISIBLE, OWNER, DRAIN, POSITION)                        \
    QZ_IUNKNOWN(QI, ADDREF, RELEASE), QZ_IDISPATCH, no_body<"put_Caption">, no_body<"get_Caption">,                  \
        method<"put_WindowStyle", STYLE>, no_body<"get_WindowStyle">, no_body<"put_WindowStyleEx">,                   \
        no_body<"get_WindowStyleEx">, method<"put_AutoShow", AUTOSHOW>, no_body<"get_AutoShow">,                     \
        no_body<"put_WindowState">, no_body<"get_WindowState">, no_body<"put_BackgroundPalette">,                    \
        no_body<"get_BackgroundPalette">, method<"put_Visible", VISIBLE>, no_body<"get_Visible">,                    \
        no_body<"put_Left">, no_body<"get_Left">, no_body<"put_Width">, no_body<"get_Width">, no_body<"put_Top">,    \
        no_body<"get_Top">, no_body<"put_Height">, no_body<"get_Height">, method<"put_Owner", OWNER>,                \
        no_body<"get_Owner">, method<"put_MessageDrain", DRAIN>, no_body<"get_MessageDrain">,                        \
        no_body<"get_BorderColor">, no_body<"put_BorderColor">, no_body<"get_FullScreenMode">,                       \
        no_body<"put_FullScreenMode">, no_body<"SetWindowForeground">, no_body<"NotifyOwnerMessage">,                \
        method<"SetWindowPosition", POSITION>, no_body<"GetWindowPosition">, no_body<"GetMinIdealImageSize">,        \
        no_body<"GetMaxIdealImageSize">, no_body<"GetRestorePosition">, no_body<"HideCursor">,                       \
        no_body<"IsCursorHidden">

// IVideoWindow is entry 1 here and entry 8 in the filter graph. Both go through QZ_IVIDEOWINDOW,
// so the 46 slots stay in the same order, but each names its own bodies. The macro arguments are
// positional; two bodies with equal signatures swapped by mistake would still compile.
struct CVideoRenderer
    : renderer_table<CVideoRenderer, "CVideoRenderer",
                     com::class_interface<"IVideoWindow", IID_IVideoWindow, 46,
                                          QZ_IVIDEOWINDOW(&Renderer_QueryInterface<CVideoRenderer>,
                                                          &com_class2_addref_second<CVideoRenderer>,
                                                          &Renderer_Release<CVideoRenderer>,
                                                          &CVideoRenderer_IVideoWindow_put_WindowStyle,
                                                          &CVideoRenderer_IVideoWindow_put_AutoShow,
                                                          &CVideoRenderer_IVideoWindow_put_Visible,
                                                          &CVideoRenderer_IVideoWindow_put_Owner,
                                                          &CVideoRenderer_IVideoWindow_put_MessageDrain,
                                                          &CVideoRenderer_IVideoWindow_SetWindowPosition)>> {};
struct CVideoRendererPin : renderer_pin_table<CVideoRendererPin, "CVideoRendererPin"> {};
struct CVideoRendererEnumPins : enum_pins_table<CVideoRendererEnumPins, "CVideoRendererEnumPins"> {};
struct CVideoRendererEnumMediaTypes
    : enum_media_types_table<CVideoRendererEnumMediaTypes, "CVideoRendererEnumMediaTypes"> {};
struct CVideoRendererMemAllocator : allocator_table<CVideoRendererMemAllocator, "CVideoRendererMemAllocator"> {};
struct CVideoRendererMediaSample : sample_table<CVideoRendererMediaSample, "CVideoRendererMediaSample"> {};

// Payload of the parser filter and of its pins alike, through separate boxes, so a pin that the
// app still holds keeps the record after the filter has gone.
struct wave_core;
// A single interface, so the shared AddRef is enough and no second AddRef body is needed.
struct CWaveParser
    : com::class_table<
          CWaveParser, "quartz", "CWaveParser", 0, &free_box<wave_core>,
          com::class_interface<"IBaseFilter", IID_IBaseFilter, 15,
                               QZ_IUNKNOWN(&CWaveParser_IBaseFilter_QueryInterface, com::shared::addref,
                                           &CWaveParser_IBaseFilter_Release),
                               method<"GetClassID", &CWaveParser_IBaseFilter_GetClassID>,
                               method<"Stop", &CWaveParser_IBaseFilter_Stop>,
                               method<"Pause", &CWaveParser_IBaseFilter_Pause>,
                               method<"Run", &CWaveParser_IBaseFilter_Run>,
                               method<"GetState", &CWaveParser_IBaseFilter_GetState>,
                               no_body<"SetSyncSource">, no_body<"GetSyncSource">,
                               method<"EnumPins", &CWaveParser_IBaseFilter_EnumPins>, no_body<"FindPin">,
                               no_body<"QueryFilterInfo">,
                               method<"JoinFilterGraph", &CWaveParser_IBaseFilter_JoinFilterGraph>,
                               no_body<"QueryVendorInfo">>> {};
// Only IPin and no IMemInputPin: upstream filters cannot push samples into the parser, which has
// to fetch its input itself from the pin it is connected to.
struct CWaveParserPin
    : com::class_table<
          CWaveParserPin, "quartz", "CWaveParserPin", 0, &free_box<wave_core>,
          com::class_interface<"IPin", IID_IPin, 18,
                               QZ_IUNKNOWN(&CWaveParserPin_IPin_QueryInterface, com::shared::addref,
                                           com::shared::release),
                               method<"Connect", &CWaveParserPin_IPin_Connect>,
                               method<"ReceiveConnection", &CWaveParserPin_IPin_ReceiveConnection>,
                               method<"Disconnect", &CWaveParserPin_IPin_Disconnect>,
                               method<"ConnectedTo", &CWaveParserPin_IPin_ConnectedTo>, no_body<"ConnectionMediaType">,
                               method<"QueryPinInfo", &CWaveParserPin_IPin_QueryPinInfo>,
                               method<"QueryDirection", &CWaveParserPin_IPin_QueryDirection>, no_body<"QueryId">,
                               no_body<"QueryAccept">, method<"EnumMediaTypes", &CWaveParserPin_IPin_EnumMediaTypes>,
                               no_body<"QueryInternalConnections">,
                               method<"EndOfStream", &CWaveParserPin_IPin_EndOfStream>, no_body<"BeginFlush">,
                               no_body<"EndFlush">, no_body<"NewSegment">>> {};
struct CWaveParserEnumPins : enum_pins_table<CWaveParserEnumPins, "CWaveParserEnumPins"> {};
struct CWaveParserEnumMediaTypes : enum_media_types_table<CWaveParserEnumMediaTypes, "CWaveParserEnumMediaTypes"> {};

// The filter graph: IFilterGraph is answered with the IGraphBuilder entry, whose vtable
// begins with the same eleven methods.
struct graph_core;
using graph_release = com::com_this<CFilterGraph, 0>;
// The IUnknown slots of the graph's vtables, kept in one place so that they cannot differ.
// IVideoWindow is the exception: it passes the same three bodies through its own macro, so a
// change here has to be repeated there.
#define QZ_GRAPH_IUNKNOWN QZ_IUNKNOWN(&CFilterGraph_QueryInterface, com::shared::addref, &CFilterGraph_Release)
// Nine vtables on one object, with graph_core as payload. Bodies may serve several entries:
// GetEvent stands under IMediaEvent and IMediaEventEx, Pause under IMediaControl and IMediaFilter.
// The number in each class_interface is the full slot count, so IMediaEventEx has 16: three, four,
// the six of IMediaEvent and three more. Empty slots must stay listed, since the guest calls by
// index.
struct CFilterGraph
    : com::class_table<
          CFilterGraph, "quartz", "CFilterGraph", 0, &free_box<graph_core>,
          com::class_interface<"IGraphBuilder", IID_IGraphBuilder, 18, QZ_GRAPH_IUNKNOWN,
                               method<"AddFilter", &CFilterGraph_IGraphBuilder_AddFilter>,
                               method<"RemoveFilter", &CFilterGraph_IGraphBuilder_RemoveFilter>,
                               no_body<"EnumFilters">, no_body<"FindFilterByName">, no_body<"ConnectDirect">,
                               no_body<"Reconnect">, no_body<"Disconnect">, no_body<"SetDefaultSyncSource">,
                               no_body<"Connect">, method<"Render", &CFilterGraph_IGraphBuilder_Render>,
                               method<"RenderFile", &CFilterGraph_IGraphBuilder_RenderFile>,
                               no_body<"AddSourceFilter">, no_body<"SetLogFile">, no_body<"Abort">,
                               no_body<"ShouldOperationContinue">>,
          com::class_interface<"IMediaControl", IID_IMediaControl, 16, QZ_GRAPH_IUNKNOWN, QZ_IDISPATCH,
                               method<"Run", &CFilterGraph_IMediaControl_Run>,
                               method<"Pause", &CFilterGraph_IMediaControl_Pause>,
                               method<"Stop", &CFilterGraph_IMediaControl_Stop>,
                               method<"GetState", &CFilterGraph_IMediaControl_GetState>, no_body<"RenderFile">,
                               no_body<"AddSourceFilter">, no_body<"get_FilterCollection">,
                               no_body<"get_RegFilterCollection">, no_body<"StopWhenReady">>,
          com::class_interface<"IMediaEvent", IID_IMediaEvent, 13, QZ_GRAPH_IUNKNOWN, QZ_IDISPATCH,
                               method<"GetEventHandle", &CFilterGraph_IMediaEvent_GetEventHandle>,
                               method<"GetEvent", &CFilterGraph_IMediaEvent_GetEvent>,
                               method<"WaitForCompletion", &CFilterGraph_IMediaEvent_WaitForCompletion>,
                               no_body<"CancelDefaultHandling">, no_body<"RestoreDefaultHandling">,
                               method<"FreeEventParams", &CFilterGraph_IMediaEvent_FreeEventParams>>,
          com::class_interface<"IMediaEventEx", IID_IMediaEventEx, 16, QZ_GRAPH_IUNKNOWN, QZ_IDISPATCH,
                               method<"GetEventHandle", &CFilterGraph_IMediaEvent_GetEventHandle>,
                               method<"GetEvent", &CFilterGraph_IMediaEvent_GetEvent>,
                               method<"WaitForCompletion", &CFilterGraph_IMediaEvent_WaitForCompletion>,
                               no_body<"CancelDefaultHandling">, no_body<"RestoreDefaultHandling">,
                               no_body<"FreeEventParams">,
                               method<"SetNotifyWindow", &CFilterGraph_IMediaEventEx_SetNotifyWindow>,
                               no_body<"SetNotifyFlags">, no_body<"GetNotifyFlags">>,
          com::class_interface<"IMediaEventSink", IID_IMediaEventSink, 4, QZ_GRAPH_IUNKNOWN,
                               method<"Notify", &CFilterGraph_IMediaEventSink_Notify>>,
          com::class_interface<"IMediaFilter", IID_IMediaFilter, 10, QZ_GRAPH_IUNKNOWN, rowless, no_body<"Stop">,
                               method<"Pause", &CFilterGraph_IMediaControl_Pause>,
                               method<"Run", &CFilterGraph_IMediaFilter_Run>, no_body<"GetState">,
                               no_body<"SetSyncSource">, no_body<"GetSyncSource">>,
          com::class_interface<"IMediaSeeking", IID_IMediaSeeking, 20, QZ_GRAPH_IUNKNOWN,
                               no_body<"GetCapabilities">, no_body<"CheckCapabilities">,
                               no_body<"IsFormatSupported">, no_body<"QueryPreferredFormat">,
                               method<"GetTimeFormat", &CFilterGraph_IMediaSeeking_GetTimeFormat>,
                               no_body<"IsUsingTimeFormat">, no_body<"SetTimeFormat">, no_body<"GetDuration">,
                               no_body<"GetStopPosition">, no_body<"GetCurrentPosition">,
                               no_body<"ConvertTimeFormat">, no_body<"SetPositions">, no_body<"GetPositions">,
                               no_body<"GetAvailable">, no_body<"SetRate">, no_body<"GetRate">,
                               no_body<"GetPreroll">>,
          com::class_interface<"IBasicAudio", IID_IBasicAudio, 11, QZ_GRAPH_IUNKNOWN, QZ_IDISPATCH,
                               method<"put_Volume", &CFilterGraph_IBasicAudio_put_Volume>, no_body<"get_Volume">,
                               no_body<"put_Balance">, no_body<"get_Balance">>,
          com::class_interface<"IVideoWindow", IID_IVideoWindow, 46,
                               QZ_IVIDEOWINDOW(&CFilterGraph_QueryInterface, com::shared::addref,
                                               &CFilterGraph_Release, &CFilterGraph_IVideoWindow_put_WindowStyle,
                                               &CFilterGraph_IVideoWindow_put_AutoShow,
                                               &CFilterGraph_IVideoWindow_put_Visible,
                                               &CFilterGraph_IVideoWindow_put_Owner,
                                               &CFilterGraph_IVideoWindow_put_MessageDrain,
                                               &CFilterGraph_IVideoWindow_SetWindowPosition)>> {};

// Entry numbers of the graph's interfaces.
enum graph_entry : uint32_t {
    // The values are the positions of the interfaces in CFilterGraph's list, counted from 0.
    // Nothing ties the two together at compile time: an interface inserted or moved there needs
    // the same change here, or QueryInterface would hand out a pointer to the wrong vtable.
    GRAPH_BUILDER = 0,
    GRAPH_CONTROL = 1,
    GRAPH_EVENT = 2,
    GRAPH_EVENT_EX = 3,
    GRAPH_EVENT_SINK = 4,
    GRAPH_FILTER = 5,
    GRAPH_SEEKING = 6,
    GRAPH_BASIC_AUDIO = 7,
    // The last of the nine entries; a new interface appended to the table would take 9.
    GRAPH_VIDEO_WINDOW = 8,
};

} // namespace ruk::dll::quartz
