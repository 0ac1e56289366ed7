// DirectInput's constants, GUIDs and guest layouts (dinput and dinput8).
#pragma once

#include "ruk/win32/hresult.h"
#include "ruk/win32/layout.h"

#include <cstdint>

namespace ruk::win32 {

// Supplies what host code needs to serve guest DirectInput calls: ids to match the requested
// class, interface and device, flags to interpret arguments, and structs to overlay on guest
// memory. A guest describes its state buffer with a data format, whose header points to an array
// of object entries; each entry ties an axis, button or key to a byte offset. Buffered events then
// name their source by that same offset. Pointers are 32-bit guest addresses, and the sizes are
// checked after the structs.
constexpr uint32_t DI_OK = 0;
constexpr uint32_t DIERR_INVALIDPARAM = E_INVALIDARG;

// Class ids and interface ids.
inline constexpr guid CLSID_DirectInput = {
    0x25E609E0, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid CLSID_DirectInput8 = {
    0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid IID_IDirectInputA = {
    0x89521360, 0xAA8A, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid IID_IDirectInput7A = {
    0x9A4CB684, 0x236D, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};
inline constexpr guid IID_IDirectInput8A = {
    0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
// Differs from the ANSI id in the last digit of the first word, 31 against 30. Confusing them
// would hand out an interface with the wrong string width.
inline constexpr guid IID_IDirectInput8W = {
    0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
inline constexpr guid IID_IDirectInputDeviceA = {
    0x5944E680, 0xC92E, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid IID_IDirectInputDevice8A = {
    0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};

// Devices and the objects of their data formats.
inline constexpr guid GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_Button = {0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_Key = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr guid GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// DIDATAFORMAT flags and object types.
constexpr uint32_t DIDF_ABSAXIS = 1;
constexpr uint32_t DIDF_RELAXIS = 2;
constexpr uint32_t DIDFT_RELAXIS = 0x01;
// Covers both relative (1) and absolute (2) axes, so a non-zero overlap is a match; requiring
// equality would reject an axis of one kind. DIDFT_BUTTON likewise joins push (4) and toggle (8)
// buttons.
constexpr uint32_t DIDFT_AXIS = 0x03;
constexpr uint32_t DIDFT_PSHBUTTON = 0x04;
constexpr uint32_t DIDFT_BUTTON = 0x0C;
// The object's instance number occupies bits 8 to 23, so instance 0x1E of a button type is 0x1E0C.
// With all these bits set, any instance will do.
constexpr uint32_t DIDFT_ANYINSTANCE = 0x00FFFF00;
// Marks an entry that the device may lack without the whole format being refused.
constexpr uint32_t DIDFT_OPTIONAL = 0x80000000;

// Device types and classes (EnumDevices' dwDevType, DIDEVICEINSTANCE's dwDevType).
constexpr uint32_t DIDEVTYPE_DEVICE = 1;
constexpr uint32_t DIDEVTYPE_MOUSE = 2;
constexpr uint32_t DIDEVTYPE_KEYBOARD = 3;
constexpr uint32_t DIDEVTYPE_JOYSTICK = 4;
constexpr uint32_t DIDEVTYPE_HID = 0x00010000;
constexpr uint32_t DIDEVTYPEMOUSE_UNKNOWN = 1;
// Subtypes go in the second byte of dwDevType: this keyboard is 3 + (4 << 8) = 0x0403, and its
// DirectInput 8 counterpart is 0x13 + (4 << 8) = 0x0413.
constexpr uint32_t DIDEVTYPEKEYBOARD_PCENH = 4;
// DirectInput 8 enumeration accepts a class or a device type in the same argument. Classes end at
// 4 and types start at 0x11, so the value itself tells which was meant.
constexpr uint32_t DI8DEVCLASS_ALL = 0;
constexpr uint32_t DI8DEVCLASS_DEVICE = 1;
constexpr uint32_t DI8DEVCLASS_POINTER = 2;
constexpr uint32_t DI8DEVCLASS_KEYBOARD = 3;
constexpr uint32_t DI8DEVCLASS_GAMECTRL = 4;
constexpr uint32_t DI8DEVTYPE_DEVICE = 0x11;
constexpr uint32_t DI8DEVTYPE_MOUSE = 0x12;
constexpr uint32_t DI8DEVTYPE_KEYBOARD = 0x13;
constexpr uint32_t DI8DEVTYPE_SUPPLEMENTAL = 0x1C;
constexpr uint32_t DI8DEVTYPEMOUSE_UNKNOWN = 1;
constexpr uint32_t DI8DEVTYPEKEYBOARD_PCENH = 4;
constexpr uint32_t DIEDFL_FORCEFEEDBACK = 0x100;
// Returned by the guest's enumeration callback to end the listing early.
constexpr uint32_t DIENUM_STOP = 0;

// GetDeviceData.
constexpr uint32_t DIGDD_PEEK = 1;

#pragma pack(push, 4)
// DIOBJECTDATAFORMAT: pguid is a guest address (NULL: any object).
struct guest_diobjectdataformat {
    uint32_t pguid;
    // Byte offset within the guest's state buffer at which this object's value is stored; it has
    // to lie inside dwDataSize.
    uint32_t dwOfs;
    uint32_t dwType;
    uint32_t dwFlags;
};
struct guest_didataformat {
    uint32_t dwSize;    // 24
    uint32_t dwObjSize; // 16
    uint32_t dwFlags;
    uint32_t dwDataSize;
    uint32_t dwNumObjs;
    // Entry i is at rgodf + 16 * i, so a keyboard format with 256 keys spans 4096 bytes.
    uint32_t rgodf; // guest address of dwNumObjs DIOBJECTDATAFORMATs
};
// DIDEVICEOBJECTDATA; DirectInput 8's adds uAppData (20 bytes).
struct guest_dideviceobjectdata {
    uint32_t dwOfs;
    // For a button or key, bit 0x80 set means pressed and clear means released; for an axis it is
    // the movement or position.
    uint32_t dwData;
    uint32_t dwTimeStamp;
    // Events from different devices can be ordered by this number. It wraps, so compare by signed
    // difference rather than by size.
    uint32_t dwSequence;
};
// DIDEVICEINSTANCEA.
struct guest_dideviceinstancea {
    uint32_t dwSize; // 580
    guid guidInstance;
    guid guidProduct;
    uint32_t dwDevType;
    char tszInstanceName[260];
    char tszProductName[260];
    // The older DirectInput 3 form stops just before this field, at 560 bytes, so a caller giving
    // that dwSize has no room for it or the usage words.
    guid guidFFDriver;
    uint16_t wUsagePage;
    uint16_t wUsage;
};
#pragma pack(pop)
static_assert(sizeof(guest_diobjectdataformat) == 16);
static_assert(sizeof(guest_didataformat) == 24);
static_assert(sizeof(guest_dideviceobjectdata) == 16);
static_assert(sizeof(guest_dideviceinstancea) == 580);

// Keyboard scan codes (DIK_) of the keys the keyboard device reports.
constexpr uint8_t DIK_ESCAPE = 0x01;
// Digit d from 1 to 9 has code d + 1, so 9 is 0x0A; zero comes after nine, not before one.
constexpr uint8_t DIK_1 = 0x02; // DIK_1 .. DIK_9 follow, then DIK_0 (0x0B)
constexpr uint8_t DIK_0 = 0x0B;
constexpr uint8_t DIK_BACK = 0x0E;
constexpr uint8_t DIK_TAB = 0x0F;
constexpr uint8_t DIK_RETURN = 0x1C;
constexpr uint8_t DIK_LCONTROL = 0x1D;
// Letters follow the keyboard's rows, not the alphabet: S is 0x1F but B is 0x30, so A plus a
// letter index gives the wrong key.
constexpr uint8_t DIK_A = 0x1E;
constexpr uint8_t DIK_LSHIFT = 0x2A;
constexpr uint8_t DIK_RSHIFT = 0x36;
constexpr uint8_t DIK_LMENU = 0x38;
constexpr uint8_t DIK_SPACE = 0x39;
constexpr uint8_t DIK_F1 = 0x3B; // DIK_F1 .. DIK_F10 follow
// F10 is 0x44, and the run breaks there, so F11 and F12 need their own codes.
constexpr uint8_t DIK_F11 = 0x57;
constexpr uint8_t DIK_F12 = 0x58;
// Extended keys are the base scan code plus 0x80: left control 0x1D becomes 0x9D, and left Alt
// 0x38 becomes 0xB8. The navigation keys below follow the same rule.
constexpr uint8_t DIK_RCONTROL = 0x9D;
constexpr uint8_t DIK_RMENU = 0xB8;
constexpr uint8_t DIK_HOME = 0xC7;
constexpr uint8_t DIK_UP = 0xC8;
constexpr uint8_t DIK_PRIOR = 0xC9;
constexpr uint8_t DIK_LEFT = 0xCB;
constexpr uint8_t DIK_RIGHT = 0xCD;
constexpr uint8_t DIK_END = 0xCF;
constexpr uint8_t DIK_DOWN = 0xD0;
constexpr uint8_t DIK_NEXT = 0xD1;
constexpr uint8_t DIK_INSERT = 0xD2;
constexpr uint8_t DIK_DELETE = 0xD3;

} // namespace ruk::win32
