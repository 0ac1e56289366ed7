// user32: icon and cursor objects, the system cursors, DrawIcon and DrawIconEx, and the cursor calls.
//
// An icon is the payload of a USER object of type 29, a cursor of type 30: an array of `icon_image` records in host
// memory, one per image. An image names its pixels by guest address and size inside the module image (an RT_ICON
// resource, or an RT_CURSOR resource past its 4-byte hotspot) and is checked against that size when it is loaded and
// again when it is drawn; its colour and mask bitmaps are made on its first draw and released with the object. An
// image may instead carry ready-made bitmaps and no data (the OEM icons), or neither (the sixteen system cursors,
// which draw nothing). The host shows its own mouse pointer: the current cursor is only remembered.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::vm {
struct module_context;
}

namespace ruk::dll::user32 {

constexpr uint32_t DI_NORMAL = 0x0003;
constexpr uint32_t DI_DEFAULTSIZE = 0x0008;
// The size DI_DEFAULTSIZE stands for (SM_CXICON and SM_CYICON).
constexpr int32_t DEFAULT_ICON_SIZE = 32;

// One image of an icon or cursor (host memory).
struct icon_image {
    uint32_t color;   // colour bitmap; 0 until the image is first drawn
    uint32_t mask;    // mask bitmap; 0 until the image is first drawn
    uint32_t data;    // guest address of the BITMAPINFOHEADER, 0 for an image without data
    uint32_t size;    // bytes from `data` to the end of the resource
    int32_t width;    // pixel size of the image (the header's height halved)
    int32_t height;
    uint8_t system;   // 1 for the system cursors, meaningful in the first image
};

// The layout of an icon or cursor image's pixels: header, colour table, XOR pixels, AND mask, all inside `size`.
struct icon_layout {
    int32_t width;
    int32_t height;       // the image's rows (the header's height halved)
    uint32_t bit_count;
    uint32_t color_count; // colour table entries
    uint32_t xor_offset;
    uint32_t xor_pitch;
    uint32_t and_offset;
    uint32_t and_pitch;
};
// Checks an image's bytes; false when the header is no plain BITMAPINFOHEADER or any part runs past `size`.
bool read_icon_layout(const uint8_t* data, uint32_t size, icon_layout* out);

// Creates an icon (type 29) or cursor (type 30) object from one image or from the 14-byte entries of an
// RT_GROUP_ICON / RT_GROUP_CURSOR resource after its header (`data` and `size` guest address and byte count). A null
// module makes a system cursor without data. 0 with ERROR_RESOURCE_NAME_NOT_FOUND when an entry's image is missing,
// ERROR_RESOURCE_DATA_NOT_FOUND when an image's bytes do not hold what its header says.
uint32_t load_icon_object(vm::module_context* module, uint32_t data, uint32_t size, bool group);
uint32_t load_cursor_object(vm::module_context* module, uint32_t data, uint32_t size, bool group);
// An icon object with one image of the given bitmaps (taken over by the object), of the given size.
uint32_t make_bitmap_icon(uint32_t color, uint32_t mask, int32_t width, int32_t height);
// Creates the sixteen system cursors into the process's stock slots; 0 or -1.
int create_system_cursors(uint32_t slots[16]);
// The stock slot (0..15) of an OCR_ id, -1 for another id.
int32_t system_cursor_index(uint32_t id);
// Sets the ShowCursor counter back to 0 (each VM start).
void reset_show_cursor_count();

uint32_t _CreateIcon(uint32_t hInstance, int32_t nWidth, int32_t nHeight, uint32_t cPlanes, uint32_t cBitsPixel,
                     guest_ptr<const void> lpbANDbits, guest_ptr<const void> lpbXORbits);
uint32_t _CreateIconIndirect(guest_ptr<const void> piconinfo);
uint32_t _CreateCursor(uint32_t hInst, int32_t xHotSpot, int32_t yHotSpot, int32_t nWidth, int32_t nHeight,
                       guest_ptr<const void> pvANDPlane, guest_ptr<const void> pvXORPlane);
uint32_t _LoadCursorFromFileA(guest_ptr<const char> lpFileName);
uint32_t _DestroyIcon(uint32_t hIcon);
uint32_t _DestroyCursor(uint32_t hCursor);
uint32_t _DrawIconEx(uint32_t hdc, int32_t xLeft, int32_t yTop, uint32_t hIcon, int32_t cxWidth, int32_t cyWidth,
                     uint32_t istepIfAniCur, uint32_t hbrFlickerFreeDraw, uint32_t diFlags);
uint32_t _DrawIcon(uint32_t hDC, int32_t X, int32_t Y, uint32_t hIcon);
uint32_t _SetCursor(uint32_t hCursor);
uint32_t _GetCursor();
int32_t _ShowCursor(uint32_t bShow);
uint32_t _SetCursorPos(int32_t X, int32_t Y);
uint32_t _GetCursorPos(guest_ptr<int32_t> lpPoint);
uint32_t _ClipCursor(guest_ptr<const int32_t> lpRect);
uint32_t _GetClipCursor(guest_ptr<int32_t> lpRect);

} // namespace ruk::dll::user32
