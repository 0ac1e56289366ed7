// dinput8.dll: DirectInput 8: DirectInput8Create (through CoCreateInstance),
// DllGetClassObject and the class factory, the DirectInput objects IDirectInput8A and
// IDirectInput8W, and the device interface IDirectInputDevice8A over dinput's device record.
#pragma once

#include "dll/dinput/dinput.h"

#include <cstdint>

namespace ruk::dll::dinput8 {

using com::guid;
using namespace ruk::win32;
using dinput::IDirectInputDevice_Acquire;
using dinput::IDirectInputDevice_GetDeviceData;
using dinput::IDirectInputDevice_GetDeviceState;
using dinput::IDirectInputDevice_SetCooperativeLevel;
using dinput::IDirectInputDevice_SetDataFormat;
using dinput::IDirectInputDevice_SetEventNotification;
using dinput::IDirectInputDevice_SetProperty;
using dinput::IDirectInputDevice_Unacquire;

// Declares dinput8's COM interfaces as tables that list the vtable slots in order, each slot
// either bound to a function or marked as having no body. The device table instantiates dinput's
// device functions for its own type, so the two modules share one device implementation. The class
// factory's CreateInstance chooses between the builders of the A and W objects, and
// IDirectInput8A's CreateDevice uses the device builder. Because a table takes the addresses of
// its functions, these are declared ahead of it.
extern uint32_t module_id;

// The device interface of dinput8: 32 slots, the 18 of IDirectInputDeviceA first.
struct IDirectInputDevice8A
    : com::interface_table<
          IDirectInputDevice8A, "dinput8", "IDirectInputDevice8A", IID_IDirectInputDevice8A, 32,
          com::no_body<"QueryInterface">, com::shared_addref, com::shared_release, com::no_body<"GetCapabilities">,
          com::no_body<"EnumObjects">, com::no_body<"GetProperty">,
          com::method<"SetProperty", &IDirectInputDevice_SetProperty<IDirectInputDevice8A>>,
          com::method<"Acquire", &IDirectInputDevice_Acquire<IDirectInputDevice8A>>,
          com::method<"Unacquire", &IDirectInputDevice_Unacquire<IDirectInputDevice8A>>,
          com::method<"GetDeviceState", &IDirectInputDevice_GetDeviceState<IDirectInputDevice8A>>,
          com::method<"GetDeviceData", &IDirectInputDevice_GetDeviceData<IDirectInputDevice8A>>,
          com::method<"SetDataFormat", &IDirectInputDevice_SetDataFormat<IDirectInputDevice8A>>,
          com::method<"SetEventNotification", &IDirectInputDevice_SetEventNotification<IDirectInputDevice8A>>,
          com::method<"SetCooperativeLevel", &IDirectInputDevice_SetCooperativeLevel<IDirectInputDevice8A>>,
          com::no_body<"GetObjectInfo">, com::no_body<"GetDeviceInfo">, com::no_body<"RunControlPanel">,
          com::no_body<"Initialize">, com::no_body<"CreateEffect">, com::no_body<"EnumEffects">,
          com::no_body<"GetEffectInfo">, com::no_body<"GetForceFeedbackState">,
          com::no_body<"SendForceFeedbackCommand">, com::no_body<"EnumCreatedEffectObjects">, com::no_body<"Escape">,
          com::no_body<"Poll">, com::no_body<"SendDeviceData">, com::no_body<"EnumEffectsInFile">,
          com::no_body<"WriteEffectToFile">, com::no_body<"BuildActionMap">, com::no_body<"SetActionMap">,
          com::no_body<"GetImageInfo">> {};

// Breaks a circle: the table needs the addresses of the two functions below, and their first
// parameter names the table's type.
struct IDirectInput8A;
// An unreadable `rguid` or a null output pointer gives DIERR_INVALIDPARAM. On success the caller
// owns the device's single reference.
uint32_t IDirectInput8A_CreateDevice(com::com_this<IDirectInput8A, DIERR_INVALIDPARAM> thiz,
                                     guest_ptr<const guid> rguid, guest_ptr<uint32_t> lplpDirectInputDevice,
                                     uint32_t pUnkOuter);
// `dwDevClass` may be a device class or a full DirectInput 8 device type. `lpCallback` is a guest
// address, called as stdcall with the device instance and `pvRef`.
uint32_t IDirectInput8A_EnumDevices(com::com_this<IDirectInput8A, DIERR_INVALIDPARAM> thiz, uint32_t dwDevClass,
                                    uint32_t lpCallback, uint32_t pvRef, uint32_t dwFlags);

// The position of an entry is its vtable slot, so entries must not be reordered, and the 11 must
// match the list. The rows also enter the export count: 2 flat exports, 5 factory rows, 11 for
// this interface, 11 for IDirectInput8W and 32 for the device make 61.
struct IDirectInput8A
    : com::interface_table<IDirectInput8A, "dinput8", "IDirectInput8A", IID_IDirectInput8A, 11,
                           com::no_body<"QueryInterface">, com::shared_addref, com::shared_release,
                           com::method<"CreateDevice", &IDirectInput8A_CreateDevice>,
                           com::method<"EnumDevices", &IDirectInput8A_EnumDevices>, com::no_body<"GetDeviceStatus">,
                           com::no_body<"RunControlPanel">, com::no_body<"Initialize">, com::no_body<"FindDevice">,
                           com::no_body<"EnumDevicesBySemantics">, com::no_body<"ConfigureDevices">> {};
// Has the same slots in the same order as IDirectInput8A, but only AddRef and Release are bound to
// a function.
struct IDirectInput8W
    : com::interface_table<IDirectInput8W, "dinput8", "IDirectInput8W", IID_IDirectInput8W, 11,
                           com::no_body<"QueryInterface">, com::shared_addref, com::shared_release,
                           com::no_body<"CreateDevice">, com::no_body<"EnumDevices">, com::no_body<"GetDeviceStatus">,
                           com::no_body<"RunControlPanel">, com::no_body<"Initialize">, com::no_body<"FindDevice">,
                           com::no_body<"EnumDevicesBySemantics">, com::no_body<"ConfigureDevices">> {};

// The builders of the objects (count 0; their guest addresses) and of a class factory (0 when
// it cannot be made).
uint32_t create_IDirectInput8A_context();
uint32_t create_IDirectInput8W_context();
// Takes an id already copied out of guest memory; the caller does the guid_read and adds the first
// reference.
uint32_t create_IDirectInputDevice8A_context(const guid& device);
uint32_t create_IDirectInput8Factory_context();

struct IDirectInput8Factory;
// Accepts IID_IDirectInput8A and IID_IDirectInput8W; another id gives E_NOINTERFACE. The object
// written to `ppv` carries one reference, owned by the caller.
uint32_t IDirectInput8Factory_CreateInstance(com::com_this<IDirectInput8Factory, DIERR_INVALIDPARAM> thiz,
                                             uint32_t pUnkOuter, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
// Only CreateInstance is dinput8's own; factory_table supplies the other factory rows.
struct IDirectInput8Factory : com::factory_table<IDirectInput8Factory, "dinput8", "IDirectInput8Factory",
                                                 &IDirectInput8Factory_CreateInstance> {};

// `dwVersion` must be exactly 0x0800, `hinst` is ignored, and `riidltf` selects the A or W
// interface.
uint32_t _DirectInput8Create(uint32_t hinst, uint32_t dwVersion, guest_ptr<const guid> riidltf,
                             guest_ptr<uint32_t> ppvOut, uint32_t punkOuter);
// Serves the single class id CLSID_DirectInput8 and answers with its class factory.
uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);

} // namespace ruk::dll::dinput8
