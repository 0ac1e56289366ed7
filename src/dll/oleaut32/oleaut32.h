// oleaut32.dll: BSTRs and the picture object. OleLoadPicture decodes an image from any
// IStream (ole32's own or the app's) into an IPicture object of the interface model of
// ruk/com.h; the decoded surface stays in host memory, keyed by the object's implementation
// record, and goes with the record's last reference. Everything else of oleaut32 has rows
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

// Drops the pictures of a detaching process, then the COM runtime's own records.
int oleaut32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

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
extern const com::com_interface_type picture_interface; // IPicture, 17 methods
extern const com::com_impl_type picture_impl;

// E_POINTER for an unreadable riid or lplpvObj or a NULL stream; CTL_E_INVALIDPICTURE, with
// *lplpvObj NULL, for a stream that holds no picture the decoder takes (unreadable, empty,
// damaged, another format, more pixels than the image pixel limit).
uint32_t _OleLoadPicture(uint32_t lpstream, int32_t lSize, int32_t fRunmode, guest_ptr<const guid> riid,
                         guest_ptr<uint32_t> lplpvObj);
// Sizes in HIMETRIC units of the screen's logical inch: (pixels x 2540 + 1270) / dpi.
uint32_t IPicture_get_Width(uint32_t thiz, guest_ptr<int32_t> pWidth);
uint32_t IPicture_get_Height(uint32_t thiz, guest_ptr<int32_t> pHeight);
uint32_t IPicture_Render(uint32_t thiz, uint32_t hdc, int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t xSrc,
                         int32_t ySrc, int32_t cxSrc, int32_t cySrc, uint32_t pRcWBounds);

// The decoded surface of the live picture `thiz`, or NULL (tests and benchmarks).
vm::surface_context* picture_surface(uint32_t thiz);

} // namespace ruk::dll::oleaut32
