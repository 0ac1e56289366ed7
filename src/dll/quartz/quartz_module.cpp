// quartz.dll: the module's attach and detach (the decoder filter "Z:\ffmpegds.ax"),
// DllGetClassObject, the class factories and the helpers the other files share.
#include "dll/quartz/quartz.h"

#include "dll/kernel32/kernel32.h"
#include "dll/ole32/ole32.h"
#include "dll/todo.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/call.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <map>

namespace ruk::dll::quartz {

namespace {

// The per-process block: the decoder filter DLL and its DllGetClassObject.
struct process_block {
    // Both values are set together or both stay 0, so a nonzero entry point implies a module
    // handle that detach has to free.
    uint32_t module = 0;
    uint32_t get_class_object = 0;
};
// Guards the map below, which holds one block per guest process, keyed by the address of its
// context.
std::mutex blocks_mutex;
std::map<const vm::process_context*, process_block> blocks;

} // namespace

// ---- Helpers --------------------------------------------------------------------------------

uint8_t* memory_base()
{
    // Depends on the calling thread's current process, so the result must not be kept for use
    // under another one.
    return vm::process_get_base(vm::process_get_current());
}

uint32_t guest_of(const void* host)
{
    return vm::host_to_guest(memory_base(), host);
}

bool read_iid(guest_ptr<const guid> riid, guid* out)
{
    return com::guid_read(riid, out);
}

// Shared tail of the QueryInterface methods: the caller picks the interface address, or 0 for
// none. The output is checked first, so a bad ppv gives E_POINTER even for an unknown interface,
// and a refused query leaves 0 in it.
uint32_t answer_query(const com::com_object& object, uint32_t pointer, const guid& iid, guest_ptr<uint32_t> ppv)
{
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    if (pointer == 0) {
        TODO_NOTE(todo_for{"_QueryInterface"}, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n", iid.data1,
              iid.data2, iid.data3, iid.data4[0], iid.data4[1], iid.data4[2], iid.data4[3], iid.data4[4],
              iid.data4[5], iid.data4[6], iid.data4[7]);
        *out = 0;
        return E_NOINTERFACE;
    }
    *out = pointer;
    // The count belongs to the object and not to the interface, so a pointer from any entry is
    // balanced by one release.
    vm::atomic_add(object.count(), 1);
    return S_OK;
}

// Asks a guest object for an interface and returns its address with a reference the caller must
// release, or 0 on failure. The optional result receives the HRESULT, which is E_POINTER when the
// object is 0 or no scratch space was available.
uint32_t query_guest(uint32_t object, const guid& iid, uint32_t* result)
{
    guest_stack_scratch scratch;
    uint32_t iid_at = 0;
    uint32_t out_at = 0;
    // The callee takes guest addresses, so the IID and the output word are placed on the guest
    // stack for the length of the call.
    auto* iid_host = scratch.get<guid>(&iid_at);
    auto* out = scratch.get<uint32_t>(&out_at);
    if (iid_host == nullptr || out == nullptr || object == 0) {
        if (result != nullptr) {
            *result = E_POINTER;
        }
        return 0;
    }
    *iid_host = iid;
    const uint32_t hr = com::call_query_interface(object, iid_at, out_at);
    if (result != nullptr) {
        *result = hr;
    }
    // The output word is read only after success; on failure its content is not relied on.
    return static_cast<int32_t>(hr) < 0 ? 0 : *out;
}

uint32_t class2_addref(const com::com_object& object)
{
    return com::com_class_addref_object(object);
}

// A request for 0 bytes allocates nothing and returns 0, which task_free accepts and ignores, so
// an empty buffer needs no special case in callers.
uint32_t task_alloc(uint32_t bytes)
{
    return bytes == 0 ? 0 : ole32::_CoTaskMemAlloc(bytes);
}

void task_free(uint32_t address)
{
    if (address != 0) {
        ole32::_CoTaskMemFree(address);
    }
}

void sleep_ms(uint32_t ms)
{
    kernel32::_Sleep(ms);
}

uint32_t tick_count()
{
    return kernel32::_GetTickCount();
}

// Takes ownership of the payload whatever happens: the new object keeps it, or it is freed here
// through the class's own function. Callers must not free it after a 0 result.
uint32_t create_object(const com::com_class_type& cls, void* payload)
{
    uint32_t object = com::com_class_create(cls, payload);
    if (object == 0 && payload != nullptr && cls.free_payload != nullptr) {
        cls.free_payload(payload);
    }
    return object;
}

// Returns 0 both when the process has no block and when its block was recorded without a decoder,
// so callers have one test for "not available".
uint32_t decoder_class_object()
{
    std::lock_guard lock(blocks_mutex);
    auto found = blocks.find(vm::process_get_current());
    return found != blocks.end() ? found->second.get_class_object : 0;
}

// ---- Attach and detach ------------------------------------------------------------------------

int quartz_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    const vm::process_context* process = vm::process_get_current();
    if (reason == DLL_PROCESS_ATTACH) {
        process_block block;
        guest_stack_scratch scratch;
        uint32_t name_at = 0;
        // One guest buffer serves twice: first for the path, then for the export name once the
        // load call has finished with the path.
        auto* name = static_cast<char*>(scratch.alloc(260, &name_at));
        if (name != nullptr) {
            libc::strcpy(name, "Z:\\ffmpegds.ax");
            // Its absence is the normal case: no load is tried, so nothing logs an error.
            const guest_ptr<const char> path(memory_base(), name_at);
            const uint32_t handle =
                kernel32::_GetFileAttributesA(path) != 0xFFFFFFFFu ? kernel32::_LoadLibraryA(path) : 0;
            if (handle == 0) {
                LOG_D("no decoder filter: %s\n", "Z:\\ffmpegds.ax");
            } else {
                libc::strcpy(name, "DllGetClassObject");
                const uint32_t entry = kernel32::_GetProcAddress(handle, name_at);
                if (entry != 0) {
                    block.module = handle;
                    block.get_class_object = entry;
                } else {
                    // A library without the export is of no use here, so it is unloaded and the
                    // block keeps its two zeros.
                    kernel32::_FreeLibrary(handle);
                }
            }
        }
        // Locked only now, because loading a library runs its entry code, which should not happen
        // under this mutex. The block is stored even when empty.
        std::lock_guard lock(blocks_mutex);
        blocks[process] = block;
        return 0;
    }
    if (reason == DLL_PROCESS_DETACH) {
        uint32_t decoder = 0;
        {
            // The entry is removed under the lock and the library freed after it, so no lookup can
            // find the entry point once unloading starts.
            std::lock_guard lock(blocks_mutex);
            auto found = blocks.find(process);
            if (found != blocks.end()) {
                decoder = found->second.module;
                blocks.erase(found);
            }
        }
        if (decoder != 0) {
            kernel32::_FreeLibrary(decoder);
        }
        return com::com_module_entry(thread, module, reason);
    }
    return 0;
}

// ---- DllGetClassObject and the factories --------------------------------------------------------

namespace {

// Factories carry no payload, so a failed creation leaves nothing to clean up. The query then
// hands the caller its pointer.
uint32_t make_factory(const com::com_class_type& cls, gguid riid, gword ppv)
{
    uint32_t factory = create_object(cls, nullptr);
    if (factory == 0) {
        return E_OUTOFMEMORY;
    }
    return com::com_class_factory_query_interface(factory, riid, ppv);
}

} // namespace

// Checks ppv before anything else and clears it, so the later error returns leave a null pointer
// behind. The decoder's class is forwarded to its own DLL; the others are matched against the
// table of built-in factories.
uint32_t _DllGetClassObject(gguid rclsid, gguid riid, gword ppv)
{
    guid clsid;
    guid iid;
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = 0;
    if (!com::guid_read(rclsid, &clsid) || !com::guid_read(riid, &iid)) {
        return E_INVALIDARG;
    }
    // Handled before the interface test below, so the decoder's DLL decides for itself which
    // interfaces its factory offers.
    if (com::guid_equal(&clsid, &CLSID_FFmpegDSFilter)) {
        const uint32_t entry = decoder_class_object();
        if (entry == 0) {
            LOG_D("ffmpeg_w32codec is not loaded\n");
            return E_NOINTERFACE;
        }
        guest_stack_scratch scratch;
        uint32_t clsid_at = 0;
        // The entry point reads the class ID through a guest address, so the host copy is written
        // back to the guest stack. riid and ppv are already guest addresses and pass through
        // unchanged.
        auto* copy = scratch.get<guid>(&clsid_at);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *copy = clsid;
        return vm::thread_call_stdcall(vm::thread_get_current(), entry, 3, uint64_t{clsid_at},
                                       uint64_t{riid.address()}, uint64_t{ppv.address()});
    }
    // The built-in factories offer only these two interfaces, so any other request is refused
    // before a factory is created.
    if (!com::guid_equal(&iid, &com::IID_IClassFactory) && !com::guid_equal(&iid, &com::IID_IUnknown)) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_NOTE("riid=%s\n", text);
        return E_NOINTERFACE;
    }
    const std::pair<const guid*, const com::com_class_type*> classes[] = {
        {&CLSID_AMMultiMediaStream, &CAMMultiMediaStreamFactory::info},
        {&CLSID_AsyncReader, &CAsyncReaderFactory::info},
        {&CLSID_AudioRender, &CAudioRenderFactory::info},
        {&CLSID_FilterGraph, &CFilterGraphFactory::info},
        {&CLSID_VideoRenderer, &CVideoRendererFactory::info},
        {&CLSID_WAVEParser, &CWaveParserFactory::info},
    };
    // Compares in table order and stops at the first match; a new class needs a row here and a
    // branch in CreateInstance.
    for (const auto& [id, cls] : classes) {
        if (com::guid_equal(&clsid, id)) {
            return make_factory(*cls, riid, ppv);
        }
    }
    char text[64];
    com::guid_format_log(clsid, text);
    LOG_W("%s: class not available: rclsid=%s\n", "_DllGetClassObject", text);
    return CLASS_E_CLASSNOTAVAILABLE;
}

template <typename Factory>
uint32_t Factory_IClassFactory_QueryInterface(self<Factory> thiz, gguid riid, gword ppv)
{
    guid iid;
    if (!read_iid(riid, &iid)) {
        return E_POINTER;
    }
    // A factory has a single interface, so both accepted IDs give the same address, and 0 makes
    // answer_query refuse the rest.
    const bool ok = com::guid_equal(&iid, &com::IID_IClassFactory) || com::guid_equal(&iid, &com::IID_IUnknown);
    return answer_query(thiz.object(), ok ? thiz->address : 0, iid, ppv);
}

// One body for all factories; the branch is picked at compile time from the factory type. The new
// object's own query fills ppv, so the reference it takes belongs to the caller.
template <typename Factory>
uint32_t Factory_IClassFactory_CreateInstance(self<Factory> thiz, uint32_t pUnkOuter, gguid riid, gword ppv)
{
    (void)thiz;
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    uint32_t* out = ppv.get();
    // Both pointers are tested before the output is cleared, so a call with an unreadable riid
    // leaves *ppv as it was.
    if (out == nullptr || riid.get() == nullptr) {
        return E_POINTER;
    }
    *out = 0;
    if constexpr (std::is_same_v<Factory, CFilterGraphFactory>) {
        return create_filter_graph(riid, ppv);
    } else if constexpr (std::is_same_v<Factory, CAsyncReaderFactory>) {
        return create_async_reader(riid, ppv);
    } else if constexpr (std::is_same_v<Factory, CAudioRenderFactory>) {
        return create_audio_render(riid, ppv);
    } else if constexpr (std::is_same_v<Factory, CVideoRendererFactory>) {
        return create_video_renderer(riid, ppv);
    } else if constexpr (std::is_same_v<Factory, CWaveParserFactory>) {
        return create_wave_parser(riid, ppv);
    } else {
        // Makes the last branch explicit: instantiating this for a factory type without a branch
        // fails to compile instead of producing a multimedia stream.
        static_assert(std::is_same_v<Factory, CAMMultiMediaStreamFactory>);
        return create_mm_stream(riid, ppv);
    }
}

// Keeps no lock count: locking and unlocking both just log the flag and return S_OK.
template <typename Factory>
uint32_t Factory_IClassFactory_LockServer(self<Factory> thiz, int32_t fLock)
{
    (void)thiz;
    TODO_NOTE("fLock=%d\n", fLock);
    return S_OK;
}

// The template bodies exist only in this source file, so each factory type must be instantiated
// here for code elsewhere to link to its methods.
#define QZ_FACTORY(F)                                                                                               \
    template uint32_t Factory_IClassFactory_QueryInterface<F>(self<F>, gguid, gword);                              \
    template uint32_t Factory_IClassFactory_CreateInstance<F>(self<F>, uint32_t, gguid, gword);                    \
    template uint32_t Factory_IClassFactory_LockServer<F>(self<F>, int32_t);
QZ_FACTORY(CAMMultiMediaStreamFactory)
QZ_FACTORY(CAsyncReaderFactory)
QZ_FACTORY(CAudioRenderFactory)
QZ_FACTORY(CFilterGraphFactory)
QZ_FACTORY(CVideoRendererFactory)
QZ_FACTORY(CWaveParserFactory)
#undef QZ_FACTORY

} // namespace ruk::dll::quartz
