// user32: LoadImage and the loaders over it (bitmaps, icons, cursors), LoadStringA, and the accelerator stubs.
//
// Resources are found in the module whose image holds the instance handle, by type and by name (an integer id up to
// 0xFFFF or a UTF-16 name), first language under the name. They lie in guest memory and are untrusted: each is read
// through a guest pointer for its whole size and never past it; a header, colour table or pixel block that runs past
// the resource fails the load with ERROR_RESOURCE_DATA_NOT_FOUND, a missing resource with
// ERROR_RESOURCE_NAME_NOT_FOUND.
#pragma once

#include "dll/guest_args.h"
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

// A resource name as the module's lookup takes it: an id up to 0xFFFF, or a UTF-16 name (an ANSI name argument
// through the current code page).
class resource_name {
public:
    explicit resource_name(uint16_t id) : value_(id) {}
    template <typename Char>
    explicit resource_name(const guest_name<Char>& name) : value_(name.value())
    {
        if (!name.is_id()) {
            text_ = name.utf16();
        }
    }

    // The argument as the guest passed it: the id, or the guest address of the name.
    uint32_t value() const { return value_; }
    bool is_id() const { return value_ < NAME_ID_LIMIT; }
    // The name of a name that is not an id; NULL for an id.
    const char16_t* text() const { return is_id() ? nullptr : text_.c_str(); }

private:
    uint32_t value_;
    std::u16string text_;
};

// A resource of the module: its guest address and size; false when there is none.
bool find_module_resource(vm::module_context* module, uintptr_t type, const resource_name& name, uint32_t* address,
                          uint32_t* size);

uint32_t _LoadImageW(uint32_t hInst, const guest_name<char16_t>& name, uint32_t type, int32_t cxDesired,
                     int32_t cyDesired, uint32_t fuLoad);
uint32_t _LoadImageA(uint32_t hInst, const guest_name<char>& name, uint32_t type, int32_t cxDesired, int32_t cyDesired,
                     uint32_t fuLoad);
uint32_t _LoadBitmapA(uint32_t hInstance, const guest_name<char>& lpBitmapName);
uint32_t _LoadIconA(uint32_t hInstance, const guest_name<char>& lpIconName);
uint32_t _LoadIconW(uint32_t hInstance, const guest_name<char16_t>& lpIconName);
uint32_t _LoadCursorA(uint32_t hInstance, const guest_name<char>& lpCursorName);
uint32_t _LoadCursorW(uint32_t hInstance, const guest_name<char16_t>& lpCursorName);
int32_t _LoadStringA(uint32_t hInstance, uint32_t uID, guest_ptr<char> lpBuffer, int32_t nBufferMax);
uint32_t _CreateAcceleratorTableA(guest_ptr<const void> lpaccl, int32_t cEntries);
uint32_t _LoadAcceleratorsA(uint32_t hInstance, const guest_name<char>& lpTableName);
uint32_t _LoadAcceleratorsW(uint32_t hInstance, const guest_name<char16_t>& lpTableName);
int32_t _TranslateAcceleratorA(uint32_t hWnd, uint32_t hAccTable, guest_ptr<const void> lpMsg);
int32_t _TranslateAcceleratorW(uint32_t hWnd, uint32_t hAccTable, guest_ptr<const void> lpMsg);

} // namespace ruk::dll::user32
