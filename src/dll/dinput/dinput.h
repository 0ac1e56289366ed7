// dinput.dll: DirectInput up to version 7 (the DirectInput objects IDirectInputA and
// IDirectInput7A, their class factory and creators) and the device record that dinput8's
// devices share: the system keyboard and the system mouse.
//
// A device is an interface-model object: the guest sees com_contexts over a 4-byte
// implementation record, and everything the device keeps (its data format, the pointer
// position of its last reading, what it last reported as data) is the record's host
// payload, a `dinput_device_record`, found through the interface pointer's check. The mouse reads
// the VM's input state, the keyboard user32's key state of the process mapped to DIK codes.
#pragma once

#include "ruk/com.h"
#include "ruk/win32/dinput.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace ruk::dll::dinput {

using com::guid;
using namespace ruk::win32;

extern uint32_t module_id;

// ---- Devices ------------------------------------------------------------------------------

// One object of a device's data format: its GUID (GUID_NULL for a format object without
// one) and the DIOBJECTDATAFORMAT words.
struct format_object {
    guid type;
    uint32_t offset;
    uint32_t type_bits;
    uint32_t flags;
};

// The host record of one device.
struct dinput_device_record {
    std::mutex lock;    // around everything below: one device may be used by several guest threads
    guid device;        // GUID_SysKeyboard or GUID_SysMouse
    uint32_t event = 0; // the handle of SetEventNotification (never signalled)
    uint32_t format_flags = 0;
    uint32_t data_size = 0;
    std::vector<format_object> objects;
    int32_t previous_x = 0; // the pointer position of the last GetDeviceState (mouse)
    int32_t previous_y = 0;
    // What GetDeviceData reported last: the keys (DIK codes), the pointer and buttons 0 and 1.
    uint8_t reported_keys[256] = {};
    int32_t reported_x = 0;
    int32_t reported_y = 0;
    uint8_t reported_buttons[2] = {};
    uint32_t sequence = 0;
};

// The implementation type of every device of dinput and dinput8.
extern const com::com_impl_type device_impl;

// A new implementation record of a device (count 0) whose payload is a new
// dinput_device_record for the device GUID with its default data format: its guest address.
// Any device but the system keyboard and mouse stops.
uint32_t dinput_device_record_create(const guid& device);
// A new device object of the interface `itf` (IDirectInputDeviceA or IDirectInputDevice8A) on
// a new record for the device GUID, count 0: its guest address.
uint32_t create_device_context(const com::com_interface& itf, const guid& device);
uint32_t create_IDirectInputDeviceA_context(const guid& device);

// The keyboard as DIK codes: 0x80 for every key held down in the process's key state.
void keyboard_state(uint8_t keys[256]);

// The bodies of the device methods on the record, shared by both device interfaces.
uint32_t device_set_data_format(dinput_device_record* record, guest_ptr<const guest_didataformat> lpdf);
uint32_t device_get_device_state(dinput_device_record* record, uint32_t cbData, guest_ptr<uint8_t> lpvData);
uint32_t device_get_device_data(dinput_device_record* record, uint32_t cbObjectData, guest_ptr<uint8_t> rgdod,
                                guest_ptr<uint32_t> pdwInOut, uint32_t dwFlags);
uint32_t device_set_event_notification(dinput_device_record* record, uint32_t hEvent);
uint32_t device_set_property(uint32_t rguidProp, uint32_t pdiph);
uint32_t device_set_cooperative_level(uint32_t hwnd, uint32_t dwFlags);

// The rows of either device interface (Table is the interface's table).
template <typename Table>
uint32_t IDirectInputDevice_SetProperty(com::com_this<Table, DIERR_INVALIDPARAM> thiz, uint32_t rguidProp,
                                        uint32_t pdiph)
{
    return device_set_property(rguidProp, pdiph);
}
template <typename Table> uint32_t IDirectInputDevice_Acquire(com::com_this<Table, DIERR_INVALIDPARAM> thiz)
{
    return DI_OK; // a device reads the input state at any time
}
template <typename Table> uint32_t IDirectInputDevice_Unacquire(com::com_this<Table, DIERR_INVALIDPARAM> thiz)
{
    return DI_OK;
}
template <typename Table>
uint32_t IDirectInputDevice_GetDeviceState(com::com_this<Table, DIERR_INVALIDPARAM> thiz, uint32_t cbData,
                                           guest_ptr<uint8_t> lpvData)
{
    return device_get_device_state(thiz.template payload<dinput_device_record>(), cbData, lpvData);
}
template <typename Table>
uint32_t IDirectInputDevice_GetDeviceData(com::com_this<Table, DIERR_INVALIDPARAM> thiz, uint32_t cbObjectData,
                                          guest_ptr<uint8_t> rgdod, guest_ptr<uint32_t> pdwInOut, uint32_t dwFlags)
{
    return device_get_device_data(thiz.template payload<dinput_device_record>(), cbObjectData, rgdod, pdwInOut,
                                  dwFlags);
}
template <typename Table>
uint32_t IDirectInputDevice_SetDataFormat(com::com_this<Table, DIERR_INVALIDPARAM> thiz,
                                          guest_ptr<const guest_didataformat> lpdf)
{
    return device_set_data_format(thiz.template payload<dinput_device_record>(), lpdf);
}
template <typename Table>
uint32_t IDirectInputDevice_SetEventNotification(com::com_this<Table, DIERR_INVALIDPARAM> thiz, uint32_t hEvent)
{
    return device_set_event_notification(thiz.template payload<dinput_device_record>(), hEvent);
}
template <typename Table>
uint32_t IDirectInputDevice_SetCooperativeLevel(com::com_this<Table, DIERR_INVALIDPARAM> thiz, uint32_t hwnd,
                                                uint32_t dwFlags)
{
    return device_set_cooperative_level(hwnd, dwFlags);
}

// The device interface of dinput: 18 slots.
struct IDirectInputDeviceA
    : com::interface_table<
          IDirectInputDeviceA, "dinput", "IDirectInputDeviceA", IID_IDirectInputDeviceA, 18,
          com::no_body<"QueryInterface">, com::shared_addref, com::shared_release, com::no_body<"GetCapabilities">,
          com::no_body<"EnumObjects">, com::no_body<"GetProperty">,
          com::method<"SetProperty", &IDirectInputDevice_SetProperty<IDirectInputDeviceA>>,
          com::method<"Acquire", &IDirectInputDevice_Acquire<IDirectInputDeviceA>>,
          com::method<"Unacquire", &IDirectInputDevice_Unacquire<IDirectInputDeviceA>>,
          com::method<"GetDeviceState", &IDirectInputDevice_GetDeviceState<IDirectInputDeviceA>>,
          com::method<"GetDeviceData", &IDirectInputDevice_GetDeviceData<IDirectInputDeviceA>>,
          com::method<"SetDataFormat", &IDirectInputDevice_SetDataFormat<IDirectInputDeviceA>>,
          com::method<"SetEventNotification", &IDirectInputDevice_SetEventNotification<IDirectInputDeviceA>>,
          com::method<"SetCooperativeLevel", &IDirectInputDevice_SetCooperativeLevel<IDirectInputDeviceA>>,
          com::no_body<"GetObjectInfo">, com::no_body<"GetDeviceInfo">, com::no_body<"RunControlPanel">,
          com::no_body<"Initialize">> {};

// ---- DirectInput objects ------------------------------------------------------------------

// The `this` of the IDirectInputA rows, which fill the first eight slots of IDirectInputA and
// IDirectInput7A objects alike: a live object of either interface, refused with `Refusal` (and
// the runtime's E line) as com_this refuses.
template <uint32_t Refusal = DIERR_INVALIDPARAM> class direct_input_this {
public:
    using thunk_refusable = void;

    static direct_input_this from_word(uint32_t word);
    bool accepted() const { return accepted_; }
    static constexpr uint32_t refusal() { return Refusal; }
    const com::com_object& object() const { return object_; }

private:
    com::com_object object_;
    bool accepted_ = false;
};
// Resolves an interface pointer of an IDirectInputA or IDirectInput7A object.
bool resolve_direct_input(uint32_t word, com::com_object* out);
template <uint32_t Refusal> direct_input_this<Refusal> direct_input_this<Refusal>::from_word(uint32_t word)
{
    direct_input_this self;
    self.accepted_ = resolve_direct_input(word, &self.object_);
    return self;
}

// The one implementation type of the DirectInput objects of both modules (a 4-byte record).
extern const com::com_impl_type direct_input_impl;
// A new DirectInput object of `itf` (count 0, on a new record): its guest address.
uint32_t create_direct_input(const com::com_interface& itf);
uint32_t create_IDirectInputA_context();
uint32_t create_IDirectInput7A_context();

// EnumDevices of the DirectInput objects of both versions: the mouse and the keyboard for
// every device type that takes them (DirectInput 8's classes and types when `version8`).
uint32_t enum_devices(bool version8, uint32_t dwDevType, uint32_t lpCallback, uint32_t pvRef, uint32_t dwFlags);

uint32_t IDirectInputA_AddRef(direct_input_this<0> thiz);
uint32_t IDirectInputA_Release(direct_input_this<0> thiz);
uint32_t IDirectInputA_CreateDevice(direct_input_this<> thiz, guest_ptr<const guid> rguid,
                                    guest_ptr<uint32_t> lplpDirectInputDevice, uint32_t pUnkOuter);
uint32_t IDirectInputA_EnumDevices(direct_input_this<> thiz, uint32_t dwDevType, uint32_t lpCallback, uint32_t pvRef,
                                   uint32_t dwFlags);

struct IDirectInputA
    : com::interface_table<IDirectInputA, "dinput", "IDirectInputA", IID_IDirectInputA, 8,
                           com::no_body<"QueryInterface">, com::method<"AddRef", &IDirectInputA_AddRef>,
                           com::method<"Release", &IDirectInputA_Release>,
                           com::method<"CreateDevice", &IDirectInputA_CreateDevice>,
                           com::method<"EnumDevices", &IDirectInputA_EnumDevices>, com::no_body<"GetDeviceStatus">,
                           com::no_body<"RunControlPanel">, com::no_body<"Initialize">> {};

// IDirectInput7A: the eight IDirectInputA rows, then "IDirectInput2A::FindDevice" and
// "IDirectInput7A::CreateDeviceEx" (rows without a body).
extern const com::com_interface direct_input7_interface;

struct IDirectInputFactory;
uint32_t IDirectInputFactory_CreateInstance(com::com_this<IDirectInputFactory, DIERR_INVALIDPARAM> thiz,
                                            uint32_t pUnkOuter, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
struct IDirectInputFactory
    : com::factory_table<IDirectInputFactory, "dinput", "IDirectInputFactory", &IDirectInputFactory_CreateInstance> {};

// A new class factory: its guest address, 0 when it cannot be made.
uint32_t create_IDirectInputFactory_context();

// The creators (DirectInputCreateA gives IDirectInputA; DirectInputCreateEx the interface
// asked for) and the class object.
uint32_t _DirectInputCreateA(uint32_t hinst, uint32_t dwVersion, guest_ptr<uint32_t> ppDI, uint32_t punkOuter);
uint32_t _DirectInputCreateEx(uint32_t hinst, uint32_t dwVersion, guest_ptr<const guid> riidltf,
                              guest_ptr<uint32_t> ppvOut, uint32_t punkOuter);
uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);

// DllGetClassObject of a DirectInput module, which serves the one class `served`: a new
// factory from `make_factory`, asked for the interface at `riid`.
uint32_t class_object(const guid& served, uint32_t (*make_factory)(), guest_ptr<const guid> rclsid,
                      guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
// A factory's CreateInstance (`api` names it in its lines): the object that the maker of the
// interface at `riid` makes, counted, in *ppv; E_NOINTERFACE for an interface no maker names.
struct instance_maker {
    const guid* iid;
    uint32_t (*make)();
};
uint32_t create_instance(const char* api, uint32_t pUnkOuter, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv,
                         const instance_maker (&makers)[2]);

// CoCreateInstance of `clsid` for the interface at `riid` (DIERR_INVALIDPARAM when it or
// `ppv` is not usable): the creators of both modules go this way.
uint32_t create_through_com(const guid& clsid, guest_ptr<const guid> riid, uint32_t punkOuter, guest_ptr<uint32_t> ppv);

} // namespace ruk::dll::dinput
