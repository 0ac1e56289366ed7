// user32: LoadImage and the loaders over it (bitmaps, icons, cursors), LoadStringA, and the accelerator stubs.
//
// Resources are found in the module whose image holds the instance handle, by type and by name (an integer id up to
// 0xFFFF or a UTF-16 name), first language under the name. They lie in guest memory and are untrusted: each is read
// through a guest pointer for its whole size and never past it; a header, colour table or pixel block that runs past
// the resource fails the load with ERROR_RESOURCE_DATA_NOT_FOUND, a missing resource with
// ERROR_RESOURCE_NAME_NOT_FOUND.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/error.h"

#include <cstdint>
#include <string>

namespace ruk::vm {
struct module_context;
}

namespace ruk::dll::user32 {

constexpr uint32_t IMAGE_BITMAP = 0;
constexpr uint32_t IMAGE_ICON = 1;
constexpr uint32_t IMAGE_CURSOR = 2;
constexpr uint32_t LR_LOADFROMFILE = 0x0010;

// A resource of the module: its guest address and size; false when there is none. `name` is an id up to 0xFFFF or a
// host pointer to a NUL-terminated UTF-16 name.
bool find_module_resource(vm::module_context* module, uintptr_t type, uintptr_t name, uint32_t* address,
                          uint32_t* size);

// A resource-name argument: an id up to 0xFFFF (`*text` left empty) or the guest string at that address, ANSI or
// UTF-16; false, with `error` as the last error, when the string cannot be read.
bool read_resource_name(uint32_t value, bool ansi, std::u16string* text, uint32_t error);

uint32_t _LoadImageW(uint32_t hInst, uint32_t name, uint32_t type, int32_t cxDesired, int32_t cyDesired,
                     uint32_t fuLoad);
uint32_t _LoadImageA(uint32_t hInst, uint32_t name, uint32_t type, int32_t cxDesired, int32_t cyDesired,
                     uint32_t fuLoad);
uint32_t _LoadBitmapA(uint32_t hInstance, uint32_t lpBitmapName);
uint32_t _LoadIconA(uint32_t hInstance, uint32_t lpIconName);
uint32_t _LoadIconW(uint32_t hInstance, uint32_t lpIconName);
uint32_t _LoadCursorA(uint32_t hInstance, uint32_t lpCursorName);
uint32_t _LoadCursorW(uint32_t hInstance, uint32_t lpCursorName);
int32_t _LoadStringA(uint32_t hInstance, uint32_t uID, guest_ptr<char> lpBuffer, int32_t nBufferMax);
uint32_t _CreateAcceleratorTableA(guest_ptr<const void> lpaccl, int32_t cEntries);
uint32_t _LoadAcceleratorsA(uint32_t hInstance, uint32_t lpTableName);
uint32_t _LoadAcceleratorsW(uint32_t hInstance, uint32_t lpTableName);
int32_t _TranslateAcceleratorA(uint32_t hWnd, uint32_t hAccTable, guest_ptr<const void> lpMsg);
int32_t _TranslateAcceleratorW(uint32_t hWnd, uint32_t hAccTable, guest_ptr<const void> lpMsg);

} // namespace ruk::dll::user32
