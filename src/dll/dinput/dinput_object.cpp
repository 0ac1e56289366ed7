// dinput.dll: the creators DirectInputCreateA and DirectInputCreateEx (through
// CoCreateInstance), DllGetClassObject and the class factory, the DirectInput objects
// IDirectInputA and IDirectInput7A with CreateDevice and EnumDevices, and what dinput8's
// objects share of them (the object record, device enumeration, the road through
// CoCreateInstance).
#include "dll/dinput/dinput.h"

#include "dll/ole32/ole32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/call.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::dinput {

namespace {

// Turns DirectInput creation requests into COM objects and enumerates a fixed pair of devices, a
// mouse and a keyboard. The flat creators check their arguments and go through
// ole32::co_create_instance, while the class factory matches the requested interface id against a
// two-row table whose makers build the object. A maker returns an object with no reference taken,
// so the code that hands it to the guest must call com_addref first. The helpers that take a class
// id, maker table, interface or version8 flag serve dinput8 too.
constexpr uint32_t CLSCTX_INPROC_SERVER = 1;

// Slots of IDirectInput7A in vtable order, each under the name of its export row: eight from
// IDirectInputA, then one each from IDirectInput2A and IDirectInput7A. The first eight therefore
// share IDirectInputA's bodies.
constexpr const char* DIRECT_INPUT7_ROWS[] = {
    "IDirectInputA::QueryInterface",  "IDirectInputA::AddRef",      "IDirectInputA::Release",
    "IDirectInputA::CreateDevice",    "IDirectInputA::EnumDevices", "IDirectInputA::GetDeviceStatus",
    "IDirectInputA::RunControlPanel", "IDirectInputA::Initialize",  "IDirectInput2A::FindDevice",
    "IDirectInput7A::CreateDeviceEx",
};

// The instance of one device as EnumDevices hands it to the callback.
void describe(guest_dideviceinstancea* instance, bool version8, bool keyboard)
{
    // The same guest buffer serves both devices, so clearing it drops what the first callback may
    // have left there and zeroes the fields not set below.
    libc::memset(instance, 0, sizeof *instance);
    instance->dwSize = sizeof *instance;
    instance->guidInstance = keyboard ? GUID_SysKeyboard : GUID_SysMouse;
    instance->guidProduct = instance->guidInstance;
    if (keyboard) {
        // The low byte holds the type and the next byte the subtype: an enhanced keyboard is
        // 0x0403 in the old numbering and 0x0413 in DirectInput 8's.
        instance->dwDevType = version8 ? DI8DEVTYPE_KEYBOARD | (DI8DEVTYPEKEYBOARD_PCENH << 8)
                                       : DIDEVTYPE_KEYBOARD | (DIDEVTYPEKEYBOARD_PCENH << 8);
    } else {
        instance->dwDevType = version8 ? DI8DEVTYPE_MOUSE | (DI8DEVTYPEMOUSE_UNKNOWN << 8)
                                       : DIDEVTYPE_MOUSE | (DIDEVTYPEMOUSE_UNKNOWN << 8);
    }
    const char* name = keyboard ? "Keyboard" : "Mouse";
    // The + 1 copies the terminating zero as well.
    libc::memcpy(instance->tszInstanceName, name, libc::strlen(name) + 1);
    libc::memcpy(instance->tszProductName, name, libc::strlen(name) + 1);
}

} // namespace

// One implementation type stands behind each object that create_direct_input builds, dinput8's
// included; only the interface differs.
const com::com_impl_type direct_input_impl = {"IDirectInput", nullptr};

// The 10 must equal the number of names in DIRECT_INPUT7_ROWS. The address of this object also
// serves as an identity, because resolve_direct_input compares owners by pointer.
const com::com_interface direct_input7_interface = {u"dinput.dll", "IDirectInput7A", &IID_IDirectInput7A,
                                                    DIRECT_INPUT7_ROWS, 10};

// Names no interface to com_resolve and checks the owner here instead, since objects of both
// IDirectInputA and IDirectInput7A reach the shared bodies. After a false result `out` may already
// be filled in and must not be used.
bool resolve_direct_input(uint32_t word, com::com_object* out)
{
    if (!com::com_resolve(word, com::com_model::interface_model, nullptr, out)) {
        return false;
    }
    if (out->owner != &IDirectInputA::info && out->owner != &direct_input7_interface) {
        LOG_E("invalid COM object 0x%08x\n", word);
        return false;
    }
    return true;
}

// Builds the object in two steps, the implementation record and then the context of `itf` over it,
// and returns the guest address of the context.
uint32_t create_direct_input(const com::com_interface& itf)
{
    const uint32_t impl = com::com_impl_create(direct_input_impl, sizeof(com::com_impl_record));
    if (impl == 0) {
        TODO_STOP(todo_for{"create"}, "failed to create class object\n");
    }
    com::com_context* context = com::com_interface_create(itf, impl);
    if (context == nullptr) {
        TODO_STOP(todo_for{"create"}, "failed to create class object\n");
    }
    return vm::process_host_to_guest(context);
}

uint32_t create_IDirectInputA_context()
{
    return create_direct_input(IDirectInputA::info);
}

uint32_t create_IDirectInput7A_context()
{
    return create_direct_input(direct_input7_interface);
}

// Failure comes back as 0, which class_object turns into E_OUTOFMEMORY.
uint32_t create_IDirectInputFactory_context()
{
    com::com_factory_context* factory = com::com_factory_create(IDirectInputFactory::info);
    return factory != nullptr ? vm::process_host_to_guest(factory) : 0;
}

// Shared by DirectInputCreateEx and DirectInput8Create. The interface id is copied out of guest
// memory first, and a null output pointer or unreadable id ends the call before COM is reached.
uint32_t create_through_com(const guid& clsid, guest_ptr<const guid> riid, uint32_t punkOuter, guest_ptr<uint32_t> ppv)
{
    guid iid;
    if (ppv.get() == nullptr || !com::guid_read(riid, &iid)) {
        return DIERR_INVALIDPARAM;
    }
    return ole32::co_create_instance(clsid, punkOuter, CLSCTX_INPROC_SERVER, iid, ppv);
}

uint32_t _DirectInputCreateA(uint32_t /*hinst*/, uint32_t dwVersion, guest_ptr<uint32_t> ppDI, uint32_t punkOuter)
{
    // The version is only checked, not used to choose an interface: 0x0300, 0x0500 and 0x0700 all
    // pass, 0x0800 does not.
    if (dwVersion > 0x0700) {
        TODO_STOP("dwVersion=0x%04x\n", dwVersion);
    }
    if (ppDI.get() == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    // This creator has no interface parameter, so it asks for IID_IDirectInputA itself, where
    // DirectInputCreateEx takes the id from the caller.
    return ole32::co_create_instance(CLSID_DirectInput, punkOuter, CLSCTX_INPROC_SERVER, IID_IDirectInputA, ppDI);
}

uint32_t _DirectInputCreateEx(uint32_t /*hinst*/, uint32_t dwVersion, guest_ptr<const guid> riidltf,
                              guest_ptr<uint32_t> ppvOut, uint32_t punkOuter)
{
    if (dwVersion > 0x0700) {
        TODO_STOP("dwVersion=0x%04x\n", dwVersion);
    }
    return create_through_com(CLSID_DirectInput, riidltf, punkOuter, ppvOut);
}

uint32_t class_object(const guid& served, uint32_t (*make_factory)(), guest_ptr<const guid> rclsid,
                      guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid clsid;
    if (!com::guid_read(rclsid, &clsid)) {
        return DIERR_INVALIDPARAM;
    }
    if (!com::guid_equal(&clsid, &served)) {
        LOG_E("invalid class id\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint32_t address = make_factory();
    if (address == 0) {
        return E_OUTOFMEMORY;
    }
    // The query must come before the release. On success it leaves the caller with a reference of
    // its own, and the release then drops the one held since creation; after a failed query the
    // release lets the factory go, and the query's error is returned.
    const uint32_t result = com::com_factory_query_interface(address, riid, ppv);
    com::com_factory_release(address);
    return result;
}

// CreateInstance for both modules. The first row whose id equals the requested one supplies the
// maker; `api` only names the method in the message.
uint32_t create_instance(const char* api, uint32_t pUnkOuter, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv,
                         const instance_maker (&makers)[2])
{
    if (pUnkOuter != 0) {
        TODO_STOP(todo_for{api}, "pUnkOuter=0x%08x\n", pUnkOuter);
    }
    guid iid;
    uint32_t* out = ppv.get();
    // Both pointers are checked before a maker runs, so a bad argument leaves no unowned object
    // behind.
    if (!com::guid_read(riid, &iid) || out == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    for (const instance_maker& maker : makers) {
        if (com::guid_equal(&iid, maker.iid)) {
            const uint32_t object = maker.make();
            // Raises the count from 0 to 1; that reference belongs to the guest.
            com::com_addref(object);
            *out = object;
            return S_OK;
        }
    }
    LOG_E("invalid interface id\n");
    return E_NOINTERFACE;
}

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    return class_object(CLSID_DirectInput, create_IDirectInputFactory_context, rclsid, riid, ppv);
}

uint32_t IDirectInputFactory_CreateInstance(com::com_this<IDirectInputFactory, DIERR_INVALIDPARAM> /*thiz*/,
                                            uint32_t pUnkOuter, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    return create_instance("_CreateInstance", pUnkOuter, riid, ppv,
                           {{&IID_IDirectInput7A, create_IDirectInput7A_context},
                            {&IID_IDirectInputA, create_IDirectInputA_context}});
}

uint32_t IDirectInputA_AddRef(direct_input_this<0> thiz)
{
    return com::com_addref_object(thiz.object());
}

uint32_t IDirectInputA_Release(direct_input_this<0> thiz)
{
    return com::com_release_interface(thiz.object());
}

uint32_t IDirectInputA_CreateDevice(direct_input_this<> /*thiz*/, guest_ptr<const guid> rguid,
                                    guest_ptr<uint32_t> lplpDirectInputDevice, uint32_t pUnkOuter)
{
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    guid device;
    uint32_t* out = lplpDirectInputDevice.get();
    // The id and the output pointer are both checked before the device is created, so a failed
    // call creates nothing.
    if (!com::guid_read(rguid, &device) || out == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    const uint32_t object = create_IDirectInputDeviceA_context(device);
    com::com_addref(object);
    *out = object;
    return DI_OK;
}

uint32_t IDirectInputA_EnumDevices(direct_input_this<> /*thiz*/, uint32_t dwDevType, uint32_t lpCallback,
                                   uint32_t pvRef, uint32_t dwFlags)
{
    return enum_devices(false, dwDevType, lpCallback, pvRef, dwFlags);
}

// Works in three steps: the type filter selects mouse, keyboard, both or neither, the flags may
// clear the selection, and the callback then runs once for each device left.
uint32_t enum_devices(bool version8, uint32_t dwDevType, uint32_t lpCallback, uint32_t pvRef, uint32_t dwFlags)
{
    const todo_for name{"_EnumDevices"};
    TODO_NOTE(name, "dwDevType=0x%08x, dwFlags=0x%08x\n", dwDevType, dwFlags);
    bool mouse = false;
    bool keyboard = false;
    // The old interface may set the HID bit on top of a type. 0x00010002 becomes 2 here and
    // selects the mouse; the HID test further down then clears it again.
    const uint32_t kind = version8 ? dwDevType : dwDevType & ~DIDEVTYPE_HID;
    // Old types and DirectInput 8 classes can share these tests because their values coincide: 0
    // is all, 2 the mouse or pointer class, 3 the keyboard. DirectInput 8 also accepts the full
    // types 0x12 and 0x13.
    if (kind == DI8DEVCLASS_ALL) {
        mouse = keyboard = true;
    } else if (kind == DIDEVTYPE_MOUSE || (version8 && kind == DI8DEVTYPE_MOUSE)) {
        mouse = true;
    } else if (kind == DIDEVTYPE_KEYBOARD || (version8 && kind == DI8DEVTYPE_KEYBOARD)) {
        keyboard = true;
    } else if (kind == DIDEVTYPE_DEVICE || kind == DIDEVTYPE_JOYSTICK ||
               (version8 && kind >= DI8DEVTYPE_DEVICE && kind <= DI8DEVTYPE_SUPPLEMENTAL)) {
        // no such device: there are no game controllers
    } else {
        TODO_STOP(name, "dwDevType=0x%08x\n", dwDevType);
    }
    // Neither device is a HID device of its own nor gives force feedback.
    if ((!version8 && (dwDevType & DIDEVTYPE_HID) != 0) || (dwFlags & DIEDFL_FORCEFEEDBACK) != 0) {
        mouse = keyboard = false;
    }
    // Tested before the empty selection, so a null callback is an error even when no device
    // matches.
    if (lpCallback == 0) {
        return DIERR_INVALIDPARAM;
    }
    if (!mouse && !keyboard) {
        return DI_OK;
    }
    vm::thread_context* thread = vm::thread_get_current();
    // The instance lives on the guest thread's stack because the guest callback has to read it
    // through a guest address. Without a current thread the result is E_OUTOFMEMORY as well.
    auto* instance = static_cast<guest_dideviceinstancea*>(
        thread != nullptr ? vm::thread_stack_alloc(thread, sizeof(guest_dideviceinstancea)) : nullptr);
    if (instance == nullptr) {
        return E_OUTOFMEMORY;
    }
    const uint64_t args[2] = {vm::process_host_to_guest(instance), pvRef};
    const bool devices[2] = {mouse, keyboard};
    // Index 0 is the mouse and 1 the keyboard, so the mouse is reported first.
    for (uint32_t i = 0; i < 2; ++i) {
        if (!devices[i]) {
            continue;
        }
        describe(instance, version8, i == 1);
        // DIENUM_STOP skips the remaining device but is no error; the caller still gets DI_OK.
        if (vm::thread_acall_stdcall(thread, lpCallback, 2, args) == DIENUM_STOP) {
            break;
        }
    }
    return DI_OK;
}

} // namespace ruk::dll::dinput
