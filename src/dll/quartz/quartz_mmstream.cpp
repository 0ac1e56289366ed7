// quartz.dll: the multimedia stream, a thin holder of a filter graph. Initialize creates a
// graph or adopts the app's, and keeps the graph's IMediaEventEx so that the app can wait on
// the end-of-stream event (the graph's event handle); the primary video and audio purposes
// are accepted without creating a stream. What the object holds lives in its payload; the
// object's fields (stream type, flags, the two interface addresses) mirror it for the guest.
#include "dll/quartz/quartz.h"

#include "dll/ole32/ole32.h"
#include "dll/todo.h"
#include "platform/log.h"
#include "vm/process.h"

namespace ruk::dll::quartz {

// Host state behind one stream object, created empty by create_mm_stream. The lock covers all four
// values, and a zero event means that no Initialize has completed yet. Calls into the graph's
// interfaces are made after the lock is dropped, on values copied out under it.
struct mmstream_core {
    std::mutex lock;
    int32_t stream_type = 0;
    uint32_t flags = 0;
    uint32_t graph = 0; // IGraphBuilder, one reference held
    uint32_t event = 0; // IMediaEventEx, one reference held
};

namespace {

constexpr uint32_t MMSSF_ALL = 7; // MMSSF_HASCLOCK | MMSSF_SUPPORTSEEK | MMSSF_ASYNCHRONOUS
// Method index counted from zero: IUnknown's three entries and IDispatch's four come first, so
// GetEventHandle, the first method of IMediaEvent itself, is at 3 + 4 = 7.
constexpr uint32_t EVENT_GET_EVENT_HANDLE = 7;

#pragma pack(push, 4)
// Guest-visible layout, so order and widths must stay as they are. The interface addresses are
// 32-bit values widened into 64-bit fields: 4 + 4 + 8 + 8 = 24 bytes, with graph at offset 8 and
// event at 16.
struct mmstream_fields {
    int32_t stream_type;
    uint32_t flags;
    uint64_t graph;
    uint64_t event;
};
#pragma pack(pop)
static_assert(sizeof(mmstream_fields) == 24);

template <typename This>
mmstream_core* core_of_stream(const This& thiz)
{
    return core_of<mmstream_core>(thiz);
}

// Copies one way, from payload to guest fields; nothing here reads the fields back. Callers hold
// core.lock, so the guest's copy changes together with the payload.
void mirror(const com::com_object& object, const mmstream_core& core)
{
    auto* fields = reinterpret_cast<mmstream_fields*>(object.fields());
    fields->stream_type = core.stream_type;
    fields->flags = core.flags;
    fields->graph = core.graph;
    fields->event = core.event;
}

// An HRESULT fails when its top bit is set, which the signed cast turns into a negative number:
// 0x80004005 fails, while 0 and 1 both count as success.
bool failed(uint32_t result)
{
    return static_cast<int32_t>(result) < 0;
}

} // namespace

uint32_t create_mm_stream(gguid riid, gword ppv)
{
    // create_object disposes of the boxed payload itself when it cannot make the object, so the
    // failure path has nothing left to free.
    const uint32_t object = create_object(CAMMultiMediaStream::info, make_box(std::make_shared<mmstream_core>()));
    if (object == 0) {
        return E_OUTOFMEMORY;
    }
    // Entry 1 answers the creation; the object count goes from 0 to 1.
    return com::invoke<&CAMMultiMediaStream_QueryInterface>(object + 32, riid, ppv);
}

// The object has two interface entries, one at its start and one 32 bytes in. IUnknown resolves to
// the start whichever entry was asked, which keeps the COM rule that an object has one identity
// pointer.
uint32_t CAMMultiMediaStream_QueryInterface(self<CAMMultiMediaStream> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    const uint32_t object = thiz->address;
    // Stays 0 for an interface the object lacks; answer_query turns that into E_NOINTERFACE and
    // takes no reference.
    uint32_t pointer = 0;
    if (com::guid_equal(&iid, &IID_IAMMultiMediaStream)) {
        pointer = object + 32;
    } else if (com::guid_equal(&iid, &IID_IMultiMediaStream) || com::guid_equal(&iid, &com::IID_IUnknown)) {
        pointer = object;
    }
    return answer_query(thiz.object(), pointer, iid, ppv);
}

// While other references remain this is a plain decrement. When the count is 1, the held
// interfaces are detached from the payload first, because the object and its payload may be gone
// after the final release call.
uint32_t CAMMultiMediaStream_Release(com::com_this<CAMMultiMediaStream, 0> thiz)
{
    if (vm::atomic_get(thiz->count()) != 1) {
        return com::com_class_release_object(thiz.object());
    }
    // The last reference: the graph's interfaces go before the object.
    uint32_t event = 0;
    uint32_t graph = 0;
    if (mmstream_core* core = core_of_stream(thiz)) {
        // The addresses are moved to locals and zeroed under the lock, then released outside it:
        // the graph may be the app's own object, and its Release should not run with this lock
        // held.
        std::lock_guard lock(core->lock);
        event = core->event;
        graph = core->graph;
        core->event = 0;
        core->graph = 0;
        mirror(thiz.object(), *core);
    }
    if (event != 0) {
        com::call_release(event);
    }
    if (graph != 0) {
        com::call_release(graph);
    }
    return com::com_class_release_object(thiz.object());
}

// Takes one snapshot under the lock and then fills whichever outputs were given. A zero address
// skips that output; a nonzero one that gives no host pointer returns E_POINTER, by which time the
// flags may already have been written.
uint32_t CAMMultiMediaStream_GetInformation(self<CAMMultiMediaStream> thiz, gword pdwFlags, gword pStreamType)
{
    mmstream_core* core = core_of_stream(thiz);
    uint32_t flags = 0;
    int32_t type = 0;
    if (core != nullptr) {
        std::lock_guard lock(core->lock);
        flags = core->flags;
        type = core->stream_type;
    }
    if (pdwFlags.address() != 0) {
        uint32_t* out = pdwFlags.get();
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = flags;
    }
    if (pStreamType.address() != 0) {
        uint32_t* out = pStreamType.get();
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = static_cast<uint32_t>(type);
    }
    return S_OK;
}

// The position goes to the log and nowhere else: the graph is not touched, and the caller is told
// the seek succeeded.
uint32_t CAMMultiMediaStream_Seek(self<CAMMultiMediaStream> thiz, uint64_t SeekTime)
{
    (void)thiz;
    LOG_W("%s: [STUB] return S_OK (SeekTime=%llu)\n", "_Seek", static_cast<unsigned long long>(SeekTime));
    return S_OK;
}

// The graph's event interface writes the handle straight to phEOS, and its result is returned
// unchanged. The address is read under the lock, but the guest call is made outside it.
uint32_t CAMMultiMediaStream_GetEndOfStreamEventHandle(self<CAMMultiMediaStream> thiz, uint32_t phEOS)
{
    mmstream_core* core = core_of_stream(thiz);
    uint32_t event = 0;
    if (core != nullptr) {
        std::lock_guard lock(core->lock);
        event = core->event;
    }
    if (event == 0) {
        return E_UNEXPECTED; // not initialized: there is no graph yet
    }
    return com::call_guest_method<EVENT_GET_EVENT_HANDLE>(event, phEOS);
}

uint32_t CAMMultiMediaStream_Initialize(self<CAMMultiMediaStream> thiz, uint32_t StreamType, uint32_t dwFlags,
                                        uint32_t pFilterGraph)
{
    // Only a zero stream type with zero flags gets past this point, so the type stored further
    // down is 0.
    if (StreamType != 0 || dwFlags != 0) {
        TODO_STOP(todo_for{"_Initialize"}, "StreamType=%d, dwFlags=0x%08x\n", static_cast<int32_t>(StreamType),
                  dwFlags);
    }
    mmstream_core* core = core_of_stream(thiz);
    if (core == nullptr) {
        return E_UNEXPECTED;
    }
    uint32_t graph = pFilterGraph;
    if (graph != 0) {
        // An adopted graph gets a reference of its own, matching the one a newly created graph
        // arrives with. Release can then drop exactly one in both cases.
        com::call_addref(graph);
    } else {
        // The creation call writes its result through a guest address, so the word has to be in
        // guest memory. It is copied to graph before the scratch goes out of scope.
        guest_stack_scratch scratch;
        uint32_t out_at = 0;
        auto* out = scratch.get<uint32_t>(&out_at);
        if (out == nullptr) {
            return E_OUTOFMEMORY;
        }
        const uint32_t result = ole32::co_create_instance(CLSID_FilterGraph, 0, 1, IID_IGraphBuilder,
                                                          guest_ptr<uint32_t>(memory_base(), out_at));
        if (failed(result)) {
            TODO_STOP(todo_for{"_Initialize"}, "CoCreateInstance(%s, %s) failed. (0x%08x)\n", "CLSID_FilterGraph",
                      "IID_IGraphBuilder", result);
        }
        graph = *out;
    }
    uint32_t result = 0;
    // The query returns with a reference already taken, and core->event becomes its owner.
    const uint32_t event = query_guest(graph, IID_IMediaEventEx, &result);
    if (event == 0) {
        TODO_STOP(todo_for{"_Initialize"}, "IGraphBuilder::QueryInterface(%s) failed. (0x%08x)\n", "IID_IMediaEventEx",
                  result);
    }
    // A second Initialize replaces the graph: the one it held is released.
    uint32_t old_graph = 0;
    uint32_t old_event = 0;
    {
        // Both addresses are swapped in one locked step, so a reader never pairs the old graph
        // with the new event. The new references are taken before the old ones are dropped:
        // passing the same graph again moves its count from, say, 2 to 3 and back to 2, never
        // through 0.
        std::lock_guard lock(core->lock);
        old_graph = core->graph;
        old_event = core->event;
        core->graph = graph;
        core->event = event;
        core->stream_type = static_cast<int32_t>(StreamType);
        core->flags = MMSSF_ALL;
        mirror(thiz.object(), *core);
    }
    if (old_event != 0) {
        com::call_release(old_event);
    }
    if (old_graph != 0) {
        com::call_release(old_graph);
    }
    return S_OK;
}

// Only the purpose decides the result. The two primary purposes return S_OK with nothing stored in
// the object; an unreadable purpose gives E_POINTER.
uint32_t CAMMultiMediaStream_AddMediaStream(self<CAMMultiMediaStream> thiz, uint32_t pStreamObject, gguid PurposeId,
                                            uint32_t dwFlags, uint32_t ppNewStream)
{
    (void)thiz;
    if (pStreamObject != 0) {
        TODO_STOP(todo_for{"_AddMediaStream"}, "pStreamObject=0x%08x\n", pStreamObject);
    }
    if (ppNewStream != 0) {
        TODO_STOP(todo_for{"_AddMediaStream"}, "ppNewStream != NULL\n");
    }
    TODO_NOTE(todo_for{"_AddMediaStream"}, "dwFlags=0x%08x\n", dwFlags);
    guid purpose;
    if (!read_iid(PurposeId, &purpose)) {
        return E_POINTER;
    }
    if (com::guid_equal(&purpose, &MSPID_PrimaryVideo)) {
        TODO_NOTE(todo_for{"_AddMediaStream"}, "MSPID_PrimaryVideo\n");
        return S_OK;
    }
    if (com::guid_equal(&purpose, &MSPID_PrimaryAudio)) {
        TODO_NOTE(todo_for{"_AddMediaStream"}, "MSPID_PrimaryAudio\n");
        return S_OK;
    }
    // Any other purpose ends here; no value is returned after this line because the stop does not
    // come back.
    TODO_STOP(todo_for{"_AddMediaStream"}, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", purpose.data1,
              purpose.data2, purpose.data3, purpose.data4[0], purpose.data4[1], purpose.data4[2], purpose.data4[3],
              purpose.data4[4], purpose.data4[5], purpose.data4[6], purpose.data4[7]);
}

} // namespace ruk::dll::quartz
