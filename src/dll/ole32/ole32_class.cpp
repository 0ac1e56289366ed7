// ole32.dll: initialisation, which loads every built-in module that serves COM classes,
// class lookup over com_class_table, and CoCreateInstance on top of the serving module's
// DllGetClassObject and class factory.
#include "dll/ole32/ole32.h"

#include "vm/call.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <cstring>

namespace ruk::dll::ole32 {

namespace {

// Finds the module that serves a COM class and has it create the object. _CoInitialize loads the
// modules named in com_class_table, and _CoGetClassObject relies on that: it searches the same
// table and calls the loaded module's DllGetClassObject. _CoCreateInstance gets a class factory
// that way, asks it for the object and releases it again. co_create_instance is the entrance for
// host ids, which it first copies to the guest stack. Results are HRESULTs, whose failures are
// negative as signed numbers.
constexpr uint32_t CLSCTX_INPROC_SERVER = 1;

constexpr guid CLSID_AVIFile = {0x00020000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr guid CLSID_DirectDraw = {0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
constexpr guid CLSID_DirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
constexpr guid CLSID_DirectInput = {0x25E609E0, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr guid CLSID_DirectInput8 = {0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr guid CLSID_DirectSound = {0x47D4D946, 0x62E8, 0x11CF, {0x93, 0xBC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr guid CLSID_DirectSound8 = {0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
constexpr guid CLSID_AMMultiMediaStream = {0x49C47CE5, 0x9BA4, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
constexpr guid CLSID_AsyncReader = {0xE436EBB5, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr guid CLSID_AudioRender = {0xE30629D1, 0x27E5, 0x11CE, {0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66}};
constexpr guid CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr guid CLSID_VideoRenderer = {0x70E102B0, 0x5556, 0x11CE, {0x97, 0xC0, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr guid CLSID_WAVEParser = {0xD51BD5A1, 0x7548, 0x11CF, {0xA5, 0x20, 0x00, 0x80, 0xC7, 0x7E, 0xF5, 0x8A}};
constexpr guid CLSID_FFmpegDSFilter = {0xB0EB2D5C, 0x7474, 0x4A05, {0x9D, 0xB4, 0x36, 0x59, 0xF7, 0x08, 0x1A, 0x27}};
constexpr guid CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

vm::process_context* current_process()
{
    return vm::process_get_current();
}

} // namespace

// Loops stop at the row whose module is null, so that row must stay last. A module has one row for
// each class it serves, as quartz.dll with seven; a new class needs its row here and a matching
// array size in the header.
const com_class_row com_class_table[16] = {
    {u"avifil32.dll", &CLSID_AVIFile},
    {u"ddraw.dll", &CLSID_DirectDraw},
    {u"ddraw.dll", &CLSID_DirectDraw7},
    {u"dinput.dll", &CLSID_DirectInput},
    {u"dinput8.dll", &CLSID_DirectInput8},
    {u"dsound.dll", &CLSID_DirectSound},
    {u"dsound.dll", &CLSID_DirectSound8},
    {u"quartz.dll", &CLSID_AMMultiMediaStream},
    {u"quartz.dll", &CLSID_AsyncReader},
    {u"quartz.dll", &CLSID_AudioRender},
    {u"quartz.dll", &CLSID_FilterGraph},
    {u"quartz.dll", &CLSID_VideoRenderer},
    {u"quartz.dll", &CLSID_WAVEParser},
    {u"quartz.dll", &CLSID_FFmpegDSFilter},
    {u"wbemprox.dll", &CLSID_WbemLocator},
    {nullptr, nullptr},
};

// Has to run before _CoGetClassObject, which aborts if a listed module is not loaded. A module
// that fails to load aborts here.
uint32_t _CoInitialize(uint32_t pvReserved)
{
    if (pvReserved != 0) {
        LOG_E("pvReserved=0x%08x\n", pvReserved);
        vm::win32_abort(__FILE__, __LINE__);
    }
    vm::process_context* process = current_process();
    for (const com_class_row* row = com_class_table; row->module != nullptr; ++row) {
        // Skips modules already present, which covers both repeated rows and repeated calls: the
        // second ddraw.dll row finds what the first one loaded.
        if (vm::process_find_module(process, row->module) != nullptr) {
            continue;
        }
        if (vm::process_load_module(process, vm::thread_get_current(), row->module) == nullptr) {
            LOG_E("failed to load %S\n", row->module);
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return com::S_OK;
}

uint32_t _CoInitializeEx(uint32_t pvReserved, uint32_t dwCoInit)
{
    TODO_NOTE("dwCoInit=0x%08x\n", dwCoInit);
    return _CoInitialize(pvReserved);
}

void _CoUninitialize()
{
    TODO_NOTE("need to uninitialize\n");
}

uint32_t _CoGetClassObject(guest_ptr<const guid> rclsid, uint32_t dwClsContext, uint32_t pServerInfo,
                           guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    // Only the in-process bit is tested, so a combined mask such as 0x17 passes.
    if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        TODO_STOP("dwClsContext=%d\n", dwClsContext);
    }
    if (pServerInfo != 0) {
        TODO_STOP("pServerInfo=0x%08x\n", pServerInfo);
    }
    guid clsid;
    // The class id is copied to the host because the table search compares it here. The interface
    // id and the result pointer are only checked for access, since the module receives their guest
    // addresses.
    if (!com::guid_read(rclsid, &clsid) || riid.get() == nullptr || ppv.get() == nullptr) {
        return com::E_INVALIDARG;
    }
    const com_class_row* row = com_class_table;
    // Ends on the matching row or on the end row; the null module of the latter tells that the
    // class is unknown.
    while (row->module != nullptr && !com::guid_equal(row->clsid, &clsid)) {
        ++row;
    }
    if (row->module == nullptr) {
        return com::REGDB_E_CLASSNOTREG;
    }
    vm::module_context* module = vm::process_find_module(current_process(), row->module);
    if (module == nullptr) {
        LOG_E("failed to find %S\n", row->module);
        vm::win32_abort(__FILE__, __LINE__);
    }
    uint32_t entry = vm::module_get_proc_address(module, "DllGetClassObject");
    // Both 0 and 0xFFFFFFFF count as a missing export.
    if (entry == 0 || entry == 0xFFFFFFFFu) {
        // The serving module offers no classes yet: the class is as good as unregistered.
        LOG_E("failed to find DllGetClassObject()\n");
        return com::REGDB_E_CLASSNOTREG;
    }
    // The module may be guest code, so it is given guest addresses, not host pointers.
    const uint64_t args[3] = {rclsid.address(), riid.address(), ppv.address()};
    uint32_t result = vm::thread_acall_stdcall(vm::thread_get_current(), entry, 3, args);
    // The sign bit marks failure: 0x80004002 is negative here, while S_FALSE, 1, counts as
    // success.
    if (static_cast<int32_t>(result) < 0) {
        // The module's refusal is the app's to handle, as on Windows.
        LOG_W("failed to call DllGetClassObject(hr=0x%08x)\n", result);
        // The pointer is fetched again after the call, and the word is cleared so that the caller
        // is not left with a stale object.
        if (uint32_t* out = ppv.get()) {
            *out = 0;
        }
    }
    return result;
}

uint32_t co_create_instance(const guid& clsid, uint32_t pUnkOuter, uint32_t dwClsContext, const guid& iid,
                            guest_ptr<uint32_t> ppv)
{
    // Two ids of 16 bytes each, the class at offset 0 and the interface at offset 16. Guest stack
    // memory gives both the guest address that _CoCreateInstance expects.
    auto* ids = static_cast<guid*>(vm::thread_stack_alloc(vm::thread_get_current(), 2 * sizeof(guid)));
    if (ids == nullptr) {
        return com::E_OUTOFMEMORY;
    }
    ids[0] = clsid;
    ids[1] = iid;
    uint8_t* base = ppv.memory_base();
    return _CoCreateInstance(guest_ptr<const guid>(base, vm::host_to_guest(base, &ids[0])), pUnkOuter, dwClsContext,
                             guest_ptr<const guid>(base, vm::host_to_guest(base, &ids[1])), ppv);
}

// On success the object's address is at ppv, written by the factory itself. Bad ids or an unusable
// ppv are refused before any module is called.
uint32_t _CoCreateInstance(guest_ptr<const guid> rclsid, uint32_t pUnkOuter, uint32_t dwClsContext,
                           guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid clsid;
    guid iid;
    uint32_t* out = ppv.get();
    if (!com::guid_read(rclsid, &clsid) || !com::guid_read(riid, &iid) || out == nullptr) {
        return com::E_INVALIDARG;
    }
    vm::thread_context* thread = vm::thread_get_current();
    // The factory pointer and the id of IClassFactory pass through guest memory, because
    // _CoGetClassObject hands their addresses on to the module.
    auto* factory_slot = static_cast<uint32_t*>(vm::thread_stack_alloc(thread, 4));
    auto* factory_iid = static_cast<guid*>(vm::thread_stack_alloc(thread, 16));
    if (factory_slot == nullptr || factory_iid == nullptr) {
        return com::E_OUTOFMEMORY;
    }
    *factory_slot = 0;
    *factory_iid = com::IID_IClassFactory;
    uint8_t* base = rclsid.memory_base();
    uint32_t result = _CoGetClassObject(rclsid, dwClsContext, 0,
                                        guest_ptr<const guid>(base, vm::host_to_guest(base, factory_iid)),
                                        guest_ptr<uint32_t>(base, vm::host_to_guest(base, factory_slot)));
    if (static_cast<int32_t>(result) < 0) {
        // An unknown class is the app's to handle, as on Windows.
        *out = 0;
        return result;
    }
    uint32_t factory = *factory_slot;
    // Method 3 is CreateInstance, the first after the three of IUnknown. It receives the outer
    // object, the wanted interface and the place for the result.
    result = com::call_guest_method<3>(factory, pUnkOuter, riid.address(), ppv.address());
    if (static_cast<int32_t>(result) < 0) {
        char text[64];
        com::guid_format_log(iid, text);
        LOG_W("failed to create instance %s\n", text);
        // Fetched again because the factory's code has run since the first lookup.
        if ((out = ppv.get()) != nullptr) {
            *out = 0;
        }
    }
    // Done after success and failure alike, as the factory reference belongs to this function; a
    // created object has its own reference.
    com::call_release(factory);
    return result;
}

} // namespace ruk::dll::ole32
