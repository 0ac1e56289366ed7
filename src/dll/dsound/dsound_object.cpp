// dsound.dll: DirectSoundCreate(8), DirectSoundEnumerateA, DllGetClassObject, the process's
// class factory and the DirectSound object. The object holds no state: it makes and
// duplicates buffers and answers the device questions of its one device with fixed values.
#include "dll/dsound/dsound.h"

#include "dll/guest_args.h"
#include "dll/ole32/ole32.h"
#include "dll/todo.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/dllmain.h"
#include "vm/call.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32/teb.h"

namespace ruk::dll::dsound {

namespace {

// The implementation record of a DirectSound object: its count alone.
const com::com_impl_type directsound_impl = {"IDirectSound", nullptr};

// A new interface object of `itf` on `impl` with one reference, its guest address at `out`.
uint32_t hand_out(const com::com_interface& itf, uint32_t impl, uint32_t* out)
{
    com::com_context* context = com::com_interface_create(itf, impl);
    if (context == nullptr) {
        return DSERR_OUTOFMEMORY;
    }
    const uint32_t address = vm::process_host_to_guest(context);
    // The count is raised before the address goes out, so the caller receives the one reference as
    // its own and must release it. On the failure path above, `out` is left unwritten.
    com::com_addref(address);
    *out = address;
    return DS_OK;
}

// The device of DirectSoundCreate: true for no GUID, GUID_NULL or the default playback
// device; `readable` false when the GUID cannot be read.
bool device_guid_read(guest_ptr<const guid> lpcGuid, guid* out, bool* readable)
{
    *readable = true;
    // A null pointer is a valid request for the default device, so it is settled before any read
    // is tried. `out` becomes GUID_NULL, and the caller sees the same result as for a GUID_NULL it
    // passed itself.
    if (lpcGuid.is_null()) {
        *out = GUID_NULL;
        return true;
    }
    // An unreadable GUID also returns false, so the return value alone does not tell it from a
    // readable GUID of another device. Callers have to look at `readable` first.
    if (!com::guid_read(lpcGuid, out)) {
        *readable = false;
        return false;
    }
    return com::guid_equal(out, &GUID_NULL) || com::guid_equal(out, &DSDEVID_DefaultPlayback);
}

// DirectSoundCreate's road through CoCreateInstance: the class's factory makes the object.
uint32_t create_through_com(const guid& clsid, const guid& iid, guest_ptr<uint32_t> ppv, uint32_t pUnkOuter)
{
    // The result of the COM call goes back unchanged. `pUnkOuter` is passed on as given; the test
    // for it in this module is in IDirectSoundFactory_CreateInstance.
    return ole32::co_create_instance(clsid, pUnkOuter, 1 /* CLSCTX_INPROC_SERVER */, iid, ppv);
}

// The per-process block: the guest address of the factory.
struct process_block {
    // Set once at process attach and read by _DllGetClassObject. It is a 32-bit guest address and
    // not a host pointer, so it can be handed to the COM helpers as it is.
    uint32_t factory;
    // Zeroed with the rest of the block at attach; with it the block is 8 bytes long.
    uint32_t reserved;
};

} // namespace

// ---- Flat exports ----

uint32_t _DirectSoundCreate(guest_ptr<const guid> lpcGuid, guest_ptr<uint32_t> ppDS, uint32_t pUnkOuter)
{
    guid device;
    bool readable;
    const bool usable = device_guid_read(lpcGuid, &device, &readable);
    if (!readable || ppDS.get() == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if (!usable) {
        TODO_STOP("lpcGuid != NULL\n");
    }
    // Class and interface are fixed by the export, so the factory is asked for exactly
    // IID_IDirectSound and picks that table. The device GUID is not passed along, since only the
    // default device gets this far.
    return create_through_com(CLSID_DirectSound, IID_IDirectSound, ppDS, pUnkOuter);
}

// Same steps as _DirectSoundCreate, but with the class and interface ids of version 8, so the
// caller gets an object with the IDirectSound8 table. Keep the argument checks of the two in step.
uint32_t _DirectSoundCreate8(guest_ptr<const guid> lpcGuid, guest_ptr<uint32_t> ppDS8, uint32_t pUnkOuter)
{
    guid device;
    bool readable;
    const bool usable = device_guid_read(lpcGuid, &device, &readable);
    if (!readable || ppDS8.get() == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    if (!usable) {
        TODO_STOP("lpcGuid != NULL\n");
    }
    return create_through_com(CLSID_DirectSound8, IID_IDirectSound8, ppDS8, pUnkOuter);
}

// Reports a single device by calling the guest's callback once, synchronously, on the current
// thread. The callback's own result is not looked at, as there is no second device whose listing
// it could stop.
uint32_t _DirectSoundEnumerateA(uint32_t lpDSEnumCallback, uint32_t lpContext)
{
    static constexpr char description[] = "Primary Sound Driver";
    TODO_NOTE("lpDSEnumCallback=0x%08x, lpContext=0x%08x\n", lpDSEnumCallback, lpContext);
    if (lpDSEnumCallback == 0) {
        return DSERR_INVALIDPARAM;
    }
    // The strings are put on the thread's stack because the callback is guest code and needs guest
    // addresses; the host's `description` array cannot be passed to it directly.
    vm::thread_context* thread = vm::thread_get_current();
    auto* module = static_cast<char*>(vm::thread_stack_alloc(thread, 8));
    auto* text = static_cast<char*>(vm::thread_stack_alloc(thread, 24));
    if (module == nullptr || text == nullptr) {
        return DSERR_OUTOFMEMORY;
    }
    // Zeroing makes the module name an empty string. The description takes 20 characters and a
    // terminator, 21 bytes, so it fits the 24 allotted; a longer text needs a larger allocation
    // above.
    libc::memset(module, 0, 8);
    libc::memset(text, 0, 24);
    libc::memcpy(text, description, sizeof description);
    // The 4 is the number of callback arguments that follow: a null GUID pointer for the primary
    // device, the description, the module name and the caller's context. Each is widened to 64
    // bits explicitly, so the count and the casts must change together with the list.
    vm::call_guest_stdcall(thread, lpDSEnumCallback, 4, uint64_t{0}, uint64_t{vm::process_host_to_guest(text)},
                           uint64_t{vm::process_host_to_guest(module)}, uint64_t{lpContext});
    return DS_OK;
}

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid clsid;
    if (!com::guid_read(rclsid, &clsid)) {
        return DSERR_INVALIDPARAM;
    }
    // Both class ids are served by the same factory. Which version the object has is decided
    // later, by the interface id given to CreateInstance and not by the class id.
    if (!com::guid_equal(&clsid, &CLSID_DirectSound) && !com::guid_equal(&clsid, &CLSID_DirectSound8)) {
        LOG_E("invalid class id\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The block exists only between process attach and detach, so this call depends on
    // dsound_module_entry having run for the current process.
    auto* block = static_cast<process_block*>(vm::win32_get_process_data(vm::process_get_current(), module_id));
    if (block == nullptr) {
        LOG_E("failed to find %s\n", "dsound.dll");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return com::com_factory_query_interface(block->factory, riid, ppv);
}

// ---- The class factory ----

uint32_t IDirectSoundFactory_CreateInstance(com::com_this<IDirectSoundFactory> thiz, uint32_t pUnkOuter,
                                            guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    guid iid;
    uint32_t* out = ppv.get();
    if (out == nullptr || !com::guid_read(riid, &iid)) {
        return DSERR_INVALIDPARAM;
    }
    // The interface id alone picks the table: IID_IDirectSound gives IDirectSound,
    // IID_IDirectSound8 gives IDirectSound8. Any other id leaves `itf` null and is refused before
    // anything is allocated.
    const com::com_interface* itf = com::guid_equal(&iid, &IID_IDirectSound)    ? &IDirectSound::info
                                    : com::guid_equal(&iid, &IID_IDirectSound8) ? &IDirectSound8::info
                                                                                : nullptr;
    if (itf == nullptr) {
        LOG_E("invalid interface id\n");
        return E_NOINTERFACE;
    }
    // Each call makes a new implementation record, so two created objects do not share a count.
    // The bare record size is enough because the object adds no fields of its own; an object with
    // state would need a larger size here.
    const uint32_t impl = com::com_impl_create(directsound_impl, sizeof(com::com_impl_record));
    if (impl == 0) {
        TODO_STOP(todo_for{"create"}, "failed to create class object\n");
    }
    if (hand_out(*itf, impl, out) != DS_OK) {
        LOG_E("failed to create %s instance\n", itf->name);
        vm::win32_abort(__FILE__, __LINE__);
    }
    return S_OK;
}

// ---- IDirectSound and IDirectSound8 ----

// IUnknown and the object's own interfaces (an IDirectSound8 object is an IDirectSound too);
// anything else E_NOINTERFACE.
template <typename Table>
uint32_t IDirectSound_QueryInterface(com::com_this<Table, DSERR_INVALIDPARAM> thiz, guest_ptr<const guid> riid,
                                     guest_ptr<uint32_t> ppvObject)
{
    guid iid;
    uint32_t* out = ppvObject.get();
    if (out == nullptr || !com::guid_read(riid, &iid)) {
        return DSERR_INVALIDPARAM;
    }
    const com::com_interface* itf = nullptr;
    // IUnknown is answered with the table the object was reached through. On an IDirectSound8
    // object, IID_IDirectSound falls to the second test and gets the older table; on an
    // IDirectSound object, IID_IDirectSound8 matches neither and is refused.
    if (com::guid_equal(&iid, &com::IID_IUnknown) || com::guid_equal(&iid, Table::info.iid)) {
        itf = &Table::info;
    } else if (com::guid_equal(&iid, &IID_IDirectSound)) {
        itf = &IDirectSound::info;
    }
    if (itf == nullptr) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_NOTE(todo_for{"_QueryInterface"}, "%s\n", text);
        *out = 0;
        return E_NOINTERFACE;
    }
    // The new interface object is put on the existing implementation, not on a fresh one as in
    // CreateInstance, so both interfaces belong to the same DirectSound object.
    return hand_out(*itf, thiz->address, out);
}

template <typename Table>
uint32_t IDirectSound_CreateSoundBuffer(com::com_this<Table, DSERR_INVALIDPARAM> thiz,
                                        guest_ptr<const dsbufferdesc> lpcDSBufferDesc,
                                        guest_ptr<uint32_t> lplpDirectSoundBuffer, uint32_t pUnkOuter)
{
    return _CreateSoundBuffer(thiz.address(), lpcDSBufferDesc, lplpDirectSoundBuffer, pUnkOuter);
}

// Common end of both CreateSoundBuffer instantiations, kept outside the template because nothing
// in it depends on the interface table. The descriptor and output pointer are passed unread to
// buffer_create, whose result is returned.
uint32_t _CreateSoundBuffer(uint32_t thiz, guest_ptr<const dsbufferdesc> lpcDSBufferDesc,
                            guest_ptr<uint32_t> lplpDirectSoundBuffer, uint32_t pUnkOuter)
{
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    return buffer_create(lpcDSBufferDesc, lplpDirectSoundBuffer);
}

template <typename Table>
uint32_t IDirectSound_GetCaps(com::com_this<Table, DSERR_INVALIDPARAM> thiz, guest_ptr<dscaps> pDSCaps)
{
    dscaps* caps = pDSCaps.get();
    // The caller must fill in the size field beforehand; a structure of any other size is refused
    // and left untouched.
    if (caps == nullptr || caps->size != sizeof(dscaps)) {
        return DSERR_INVALIDPARAM;
    }
    *caps = {};
    // The reset above also cleared the size the caller had set, so it is written back. Fields not
    // assigned below are reported as zero.
    caps->size = sizeof(dscaps);
    caps->flags = DSCAPS_ALL_SOFTWARE;
    caps->min_secondary_sample_rate = DSBFREQUENCY_MIN;
    caps->max_secondary_sample_rate = DSBFREQUENCY_MAX;
    caps->primary_buffers = 1;
    caps->max_hw_mixing_all_buffers = 1;
    caps->max_hw_mixing_static_buffers = 1;
    caps->max_hw_mixing_streaming_buffers = 1;
    return DS_OK;
}

template <typename Table>
uint32_t IDirectSound_DuplicateSoundBuffer(com::com_this<Table, DSERR_INVALIDPARAM> thiz, uint32_t pDSBufferOriginal,
                                           guest_ptr<uint32_t> ppDSBufferDuplicate)
{
    return buffer_duplicate(pDSBufferOriginal, ppDSBufferDuplicate);
}

// Accepts any window and level and keeps neither, so no later call can behave differently because
// of the level chosen here.
template <typename Table>
uint32_t IDirectSound_SetCooperativeLevel(com::com_this<Table, DSERR_INVALIDPARAM> thiz, uint32_t hwnd,
                                          uint32_t dwLevel)
{
    LOG_W("%s: [STUB] return DS_OK (hWnd=0x%08x, dwLevel=0x%08x)\n", "_SetCooperativeLevel", hwnd, dwLevel);
    return DS_OK;
}

uint32_t IDirectSound_Compact(com::com_this<IDirectSound, DSERR_INVALIDPARAM> thiz)
{
    LOG_W("%s: [STUB] return DS_OK\n", "_Compact");
    return DS_OK;
}

// The answer is a constant: a value given earlier to SetSpeakerConfig is only logged there and
// does not come back here.
uint32_t IDirectSound_GetSpeakerConfig(com::com_this<IDirectSound, DSERR_INVALIDPARAM> thiz,
                                       guest_ptr<uint32_t> pdwSpeakerConfig)
{
    uint32_t* out = pdwSpeakerConfig.get();
    if (out == nullptr) {
        return DSERR_INVALIDPARAM;
    }
    *out = DSSPEAKER_STEREO_WIDE;
    LOG_W("%s: [STUB] return DS_OK (*pdwSpeakerConfig=0x%08x)\n", "_GetSpeakerConfig", *out);
    return DS_OK;
}

uint32_t IDirectSound_SetSpeakerConfig(com::com_this<IDirectSound, DSERR_INVALIDPARAM> thiz, uint32_t dwSpeakerConfig)
{
    LOG_W("%s: [STUB] return DS_OK (dwSpeakerConfig=0x%08x)\n", "_SetSpeakerConfig", dwSpeakerConfig);
    return DS_OK;
}

// Has no effect on the object, which is usable straight from the factory. A null GUID succeeds,
// and so does any readable one, including devices the create exports do not take; only an
// unreadable GUID fails.
template <typename Table>
uint32_t IDirectSound_Initialize(com::com_this<Table, DSERR_INVALIDPARAM> thiz, guest_ptr<const guid> pcGuidDevice)
{
    if (pcGuidDevice.is_null()) {
        LOG_W("%s: [STUB] return S_OK (lpGUID=NULL)\n", "_Initialize");
        return DS_OK;
    }
    guid device;
    if (!com::guid_read(pcGuidDevice, &device)) {
        return DSERR_INVALIDPARAM;
    }
    char text[64];
    com::guid_format_log(device, text);
    LOG_W("%s: [STUB] return DS_OK (lpGUID=%s)\n", "_Initialize", text);
    return DS_OK;
}

// The template bodies are in this source file, so code elsewhere can link only to the versions
// instantiated here. A new templated method needs a line for each of the two interfaces.
template uint32_t IDirectSound_QueryInterface<IDirectSound>(com::com_this<IDirectSound, DSERR_INVALIDPARAM>,
                                                            guest_ptr<const guid>, guest_ptr<uint32_t>);
template uint32_t IDirectSound_QueryInterface<IDirectSound8>(com::com_this<IDirectSound8, DSERR_INVALIDPARAM>,
                                                             guest_ptr<const guid>, guest_ptr<uint32_t>);
template uint32_t IDirectSound_CreateSoundBuffer<IDirectSound>(com::com_this<IDirectSound, DSERR_INVALIDPARAM>,
                                                               guest_ptr<const dsbufferdesc>, guest_ptr<uint32_t>,
                                                               uint32_t);
template uint32_t IDirectSound_CreateSoundBuffer<IDirectSound8>(com::com_this<IDirectSound8, DSERR_INVALIDPARAM>,
                                                                guest_ptr<const dsbufferdesc>, guest_ptr<uint32_t>,
                                                                uint32_t);
template uint32_t IDirectSound_GetCaps<IDirectSound>(com::com_this<IDirectSound, DSERR_INVALIDPARAM>,
                                                     guest_ptr<dscaps>);
template uint32_t IDirectSound_GetCaps<IDirectSound8>(com::com_this<IDirectSound8, DSERR_INVALIDPARAM>,
                                                      guest_ptr<dscaps>);
template uint32_t IDirectSound_DuplicateSoundBuffer<IDirectSound>(com::com_this<IDirectSound, DSERR_INVALIDPARAM>,
                                                                  uint32_t, guest_ptr<uint32_t>);
template uint32_t IDirectSound_DuplicateSoundBuffer<IDirectSound8>(com::com_this<IDirectSound8, DSERR_INVALIDPARAM>,
                                                                   uint32_t, guest_ptr<uint32_t>);
template uint32_t IDirectSound_SetCooperativeLevel<IDirectSound>(com::com_this<IDirectSound, DSERR_INVALIDPARAM>,
                                                                 uint32_t, uint32_t);
template uint32_t IDirectSound_SetCooperativeLevel<IDirectSound8>(com::com_this<IDirectSound8, DSERR_INVALIDPARAM>,
                                                                  uint32_t, uint32_t);
template uint32_t IDirectSound_Initialize<IDirectSound>(com::com_this<IDirectSound, DSERR_INVALIDPARAM>,
                                                        guest_ptr<const guid>);
template uint32_t IDirectSound_Initialize<IDirectSound8>(com::com_this<IDirectSound8, DSERR_INVALIDPARAM>,
                                                         guest_ptr<const guid>);

// ---- Attach ----

int dsound_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    vm::process_context* process = vm::thread_get_process(thread);
    // On attach the block is stored in the process data last, after the factory exists. A failure
    // before that returns -1 with the block freed and no pointer to it left behind.
    if (reason == DLL_PROCESS_ATTACH) {
        auto* block = static_cast<process_block*>(vm::process_alloc(process, sizeof(process_block)));
        if (block == nullptr) {
            LOG_E("failed to allocate IDirectSoundFactory context\n");
            return -1;
        }
        *block = {};
        com::com_factory_context* factory = com::com_factory_create(IDirectSoundFactory::info);
        if (factory == nullptr) {
            vm::process_free(process, block);
            return -1;
        }
        // The factory is kept by guest address, the form _DllGetClassObject passes on.
        block->factory = vm::process_host_to_guest(factory);
        vm::win32_set_process_data(process, module_id, block);
    } else if (reason == DLL_PROCESS_DETACH) {
        void* block = vm::win32_get_process_data(process, module_id);
        // The slot is cleared before the block is freed, so a lookup cannot find a released block.
        // The null test covers a process in which attach never stored one.
        vm::win32_set_process_data(process, module_id, nullptr);
        if (block != nullptr) {
            vm::process_free(process, block, 1, 0xFEEEFEEE);
        }
    }
    // Reached for every reason, thread notifications included, unless attach failed above; the
    // common COM entry then decides the result.
    return com::com_module_entry(thread, module, reason);
}

} // namespace ruk::dll::dsound
