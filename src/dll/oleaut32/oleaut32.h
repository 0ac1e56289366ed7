// oleaut32.dll: BSTRs and the picture object. OleLoadPicture decodes an image from any
// IStream (ole32's own or the app's) into an IPicture object of the interface model of
// ruk/com.h; the decoded surface stays in host memory as the payload of the object's
// implementation record, and goes with the record's last reference. Everything else of oleaut32 has rows
// without functions.
#pragma once

#include "ruk/com.h"

#include <cstdint>

namespace ruk::vm {
struct surface_context;
struct thread_context;
struct module_context;
} // namespace ruk::vm

namespace ruk::dll::oleaut32 {

using com::guid;

// The id the registration assigned.
extern uint32_t module_id;

// ---- BSTRs (oleaut32_bstr.cpp) ----
// A BSTR is the guest address of UTF-16 text preceded by its 32-bit byte count and followed
// by a 16-bit zero; its block of the process heap starts at the count. NULL when the length
// overflows or the heap is full.
uint32_t _SysAllocString(guest_ptr<const char16_t> psz);
uint32_t _SysAllocStringLen(guest_ptr<const char16_t> pch, uint32_t cch);
uint32_t _SysAllocStringByteLen(guest_ptr<const char> psz, uint32_t len);
void _SysFreeString(uint32_t bstr);
uint32_t _SysStringByteLen(uint32_t bstr);

// ---- Pictures (oleaut32_picture.cpp) ----
inline constexpr guid IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

struct IPicture; // the interface table, below
extern const com::com_impl_type picture_impl;

// E_POINTER for an unreadable riid or lplpvObj or a NULL stream; CTL_E_INVALIDPICTURE, with
// *lplpvObj NULL, for a stream that holds no picture the decoder takes (unreadable, empty,
// damaged, another format, more pixels than the image pixel limit).
uint32_t _OleLoadPicture(uint32_t lpstream, int32_t lSize, int32_t fRunmode, guest_ptr<const guid> riid,
                         guest_ptr<uint32_t> lplpvObj);
// Sizes in HIMETRIC units of the screen's logical inch: (pixels x 2540 + 1270) / dpi.
uint32_t IPicture_get_Width(com::com_this<IPicture> thiz, guest_ptr<int32_t> pWidth);
uint32_t IPicture_get_Height(com::com_this<IPicture> thiz, guest_ptr<int32_t> pHeight);
uint32_t IPicture_Render(com::com_this<IPicture> thiz, uint32_t hdc, int32_t x, int32_t y, int32_t cx, int32_t cy,
                         int32_t xSrc, int32_t ySrc, int32_t cxSrc, int32_t cySrc, uint32_t pRcWBounds);

// The picture interface, of which the size and Render are implemented.
struct IPicture
    : com::interface_table<IPicture, "oleaut32", "IPicture", IID_IPicture, 17, com::no_body<"QueryInterface">,
                           com::shared_addref, com::shared_release, com::no_body<"get_Handle">,
                           com::no_body<"get_hPal">, com::no_body<"get_Type">,
                           com::method<"get_Width", &IPicture_get_Width>,
                           com::method<"get_Height", &IPicture_get_Height>, com::method<"Render", &IPicture_Render>,
                           com::no_body<"set_hPal">, com::no_body<"get_CurDC">, com::no_body<"SelectPicture">,
                           com::no_body<"get_KeepOriginalFormat">, com::no_body<"put_KeepOriginalFormat">,
                           com::no_body<"PictureChanged">, com::no_body<"SaveAsFile">,
                           com::no_body<"get_Attributes">> {};

// The decoded surface of the live picture `thiz`, or NULL (tests and benchmarks).
vm::surface_context* picture_surface(uint32_t thiz);

} // namespace ruk::dll::oleaut32
