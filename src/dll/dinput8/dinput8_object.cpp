// dinput8.dll: DirectInput8Create, DllGetClassObject and the class factory, and the
// DirectInput objects IDirectInput8A (CreateDevice, EnumDevices) and IDirectInput8W.
#include "dll/dinput8/dinput8.h"

#include "platform/log.h"
#include "vm/process.h"
#include "vm/win32.h"

namespace ruk::dll::dinput8 {

// Feeds dinput8's class id, interface tables and version rule to the helpers in dinput that do the
// work. DirectInput8Create goes through CoCreateInstance, DllGetClassObject hands out the class
// factory, and the factory's CreateInstance picks the A or W builder. Builders return objects
// without a reference, so one is added just before an address reaches the guest.
uint32_t create_IDirectInput8A_context()
{
    return dinput::create_direct_input(IDirectInput8A::info);
}

uint32_t create_IDirectInput8W_context()
{
    return dinput::create_direct_input(IDirectInput8W::info);
}

// The device record is dinput's; only the interface table placed over it differs.
uint32_t create_IDirectInputDevice8A_context(const guid& device)
{
    return dinput::create_device_context(IDirectInputDevice8A::info, device);
}

uint32_t create_IDirectInput8Factory_context()
{
    com::com_factory_context* factory = com::com_factory_create(IDirectInput8Factory::info);
    return factory != nullptr ? vm::process_host_to_guest(factory) : 0;
}

uint32_t _DirectInput8Create(uint32_t /*hinst*/, uint32_t dwVersion, guest_ptr<const guid> riidltf,
                             guest_ptr<uint32_t> ppvOut, uint32_t punkOuter)
{
    // An exact match, unlike dinput's upper bound: 0x0700 passes there but not here.
    if (dwVersion != 0x0800) {
        TODO_STOP("dwVersion=0x%04x\n", dwVersion);
    }
    return dinput::create_through_com(CLSID_DirectInput8, riidltf, punkOuter, ppvOut);
}

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    return dinput::class_object(CLSID_DirectInput8, create_IDirectInput8Factory_context, rclsid, riid, ppv);
}

uint32_t IDirectInput8Factory_CreateInstance(com::com_this<IDirectInput8Factory, DIERR_INVALIDPARAM> /*thiz*/,
                                             uint32_t pUnkOuter, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    // Both rows lead to create_direct_input, so an A and a W object differ only in their
    // interface.
    return dinput::create_instance("_CreateInstance", pUnkOuter, riid, ppv,
                                   {{&IID_IDirectInput8A, create_IDirectInput8A_context},
                                    {&IID_IDirectInput8W, create_IDirectInput8W_context}});
}

uint32_t IDirectInput8A_CreateDevice(com::com_this<IDirectInput8A, DIERR_INVALIDPARAM> /*thiz*/,
                                     guest_ptr<const guid> rguid, guest_ptr<uint32_t> lplpDirectInputDevice,
                                     uint32_t pUnkOuter)
{
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    guid device;
    uint32_t* out = lplpDirectInputDevice.get();
    // Both checks come before the device is built, so DIERR_INVALIDPARAM leaves no object behind.
    if (!com::guid_read(rguid, &device) || out == nullptr) {
        return DIERR_INVALIDPARAM;
    }
    const uint32_t object = create_IDirectInputDevice8A_context(device);
    // Takes the count from 0 to 1 on the guest's behalf.
    com::com_addref(object);
    *out = object;
    return DI_OK;
}

uint32_t IDirectInput8A_EnumDevices(com::com_this<IDirectInput8A, DIERR_INVALIDPARAM> /*thiz*/, uint32_t dwDevClass,
                                    uint32_t lpCallback, uint32_t pvRef, uint32_t dwFlags)
{
    // `true` selects DirectInput 8's type codes and turns off the handling of the old HID bit.
    return dinput::enum_devices(true, dwDevClass, lpCallback, pvRef, dwFlags);
}

} // namespace ruk::dll::dinput8
