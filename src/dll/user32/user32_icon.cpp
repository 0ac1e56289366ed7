// user32: icon and cursor objects, the system cursors, DrawIcon and DrawIconEx, and the cursor calls.
#include "dll/user32/user32_icon.h"

#include "devices/input/input.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_resource.h"
#include "platform/libc.h"
#include "vm/config.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <atomic>
#include <cstring>
#include <new>

namespace ruk::dll::user32 {

namespace {

// Resource type numbers: a group entry names its image by id, and the lookup in load_object asks
// for that id under one of these two types.
constexpr uintptr_t RT_CURSOR = 1;
constexpr uintptr_t RT_ICON = 3;
// Step between the entries of an icon or cursor group. The image's resource id is read from byte
// 12 of an entry.
constexpr uint32_t GROUP_ENTRY_SIZE = 14;
constexpr uint32_t HOTSPOT_SIZE = 4;
// The two raster operations of a masked draw: AND the mask into the target first, then XOR the
// colours on top.
constexpr uint32_t ROP_SRCAND = 0x008800C6;
constexpr uint32_t ROP_SRCINVERT = 0x00660046;
// Images larger than this on a side are refused as broken data.
constexpr int32_t MAX_ICON_SIDE = 4096;

// The OCR_ ids of the stock slots 0..15.
constexpr uint32_t SYSTEM_CURSOR_IDS[STOCK_CURSOR_COUNT] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                                                            32643, 32644, 32645, 32646, 32647, 32648, 32649, 32650};

// Display counter moved by _ShowCursor. It is atomic because guest threads may call it at the same
// time without taking the object lock.
std::atomic<int32_t> g_show_count{0};

// Holds the win32 object lock for a scope, so early returns inside the block release it too.
// Copying is deleted because a copy would unlock a second time.
struct object_lock {
    object_lock() { vm::win32_lock(); }
    ~object_lock() { vm::win32_unlock(); }
    object_lock(const object_lock&) = delete;
    object_lock& operator=(const object_lock&) = delete;
};

// Base that guest addresses are resolved against. It belongs to the current process, so the same
// guest address can mean other bytes when another process is running.
uint8_t* process_base()
{
    return vm::process_get_base(vm::process_get_current());
}

bool is_icon_type(uint32_t type)
{
    return type == vm::WIN32_OBJECT_ICON || type == vm::WIN32_OBJECT_CURSOR;
}

// The image records of a live icon or cursor object, or null.
icon_image* object_images(uint32_t handle, uint32_t* count)
{
    // The image count is not stored anywhere; it follows from the payload size divided by the
    // record size. A payload smaller than one record is refused, so on success there is at least
    // one image and index 0 is valid. On null, count is left as the caller set it.
    vm::win32_object* object = vm::win32_get_object(handle);
    if (object == nullptr || !is_icon_type(object->type) || object->payload_size < sizeof(icon_image)) {
        return nullptr;
    }
    *count = static_cast<uint32_t>(object->payload_size / sizeof(icon_image));
    // The payload starts directly behind the object header, hence object + 1.
    return reinterpret_cast<icon_image*>(object + 1);
}

// Releases the bitmaps the images made on their first draw.
int destroy_icon_object(uint32_t handle)
{
    uint32_t count = 0;
    icon_image* images = object_images(handle, &count);
    // The null test sits in the loop condition, so a handle that yields no images falls through to
    // the successful return.
    for (uint32_t i = 0; images != nullptr && i < count; ++i) {
        if (images[i].color != 0) {
            gdi32::_DeleteObject(images[i].color);
        }
        if (images[i].mask != 0) {
            gdi32::_DeleteObject(images[i].mask);
        }
        // The records were built with placement new in create_object, so they are destroyed by
        // hand here.
        images[i].~icon_image();
    }
    return 0;
}

// Creates an icon or cursor with count blank images and returns its handle, or 0.
// destroy_icon_object goes along as the destroy callback, which ties the bitmaps to the object's
// lifetime.
uint32_t create_object(uint32_t type, uint32_t count)
{
    const uint32_t handle =
        vm::win32_create_object(type, uint64_t{count} * sizeof(icon_image), nullptr, destroy_icon_object, nullptr);
    if (handle == 0) {
        LOG_E("failed to create icon object\n");
        return 0;
    }
    auto* images = reinterpret_cast<icon_image*>(vm::win32_get_object(handle) + 1);
    for (uint32_t i = 0; i < count; ++i) {
        // A blank record has no colour bitmap and no data address. _DrawIconEx takes that pair as
        // "no pixels" and draws nothing.
        new (&images[i]) icon_image{};
    }
    return handle;
}

// Fills an image from its bytes (address and size in guest memory); false when they are broken.
bool fill_image(icon_image* image, uint32_t address, uint32_t size)
{
    // A size of 0 gives null here and is refused below; load_object relies on that for cursors too
    // short to hold a hotspot.
    const uint8_t* bytes = size != 0 ? guest_ptr<const uint8_t>(process_base(), address).get(size) : nullptr;
    icon_layout layout{};
    if (bytes == nullptr || !read_icon_layout(bytes, size, &layout)) {
        return false;
    }
    // The guest address is kept, not a copy of the pixels. build_bitmaps resolves and checks it
    // again when the image is first drawn.
    image->data = address;
    image->size = size;
    image->width = layout.width;
    image->height = layout.height;
    return true;
}

// Shared loader for icons and cursors. With group set, data points at the entries and each one is
// looked up as a resource of its own; otherwise data is the single image. Every image must be
// valid, or the whole object is released and 0 returned.
uint32_t load_object(vm::module_context* module, uint32_t data, uint32_t size, bool group, bool cursor)
{
    const uint32_t type = cursor ? vm::WIN32_OBJECT_CURSOR : vm::WIN32_OBJECT_ICON;
    // No module means a system cursor: one image without pixels, marked so that
    // destroy_icon_handle leaves it alone.
    if (module == nullptr) {
        const uint32_t handle = create_object(type, 1);
        if (handle != 0) {
            uint32_t count = 0;
            object_images(handle, &count)[0].system = 1;
        }
        return handle;
    }
    // Leftover bytes after the last whole entry are ignored: a size of 30 gives 2 entries. Fewer
    // than 14 bytes give 0 and end in the error below.
    const uint32_t count = group ? size / GROUP_ENTRY_SIZE : 1;
    const uint8_t* entries =
        group && count != 0 ? guest_ptr<const uint8_t>(process_base(), data).get(count * GROUP_ENTRY_SIZE) : nullptr;
    if (count == 0 || (group && entries == nullptr)) {
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    const uint32_t handle = create_object(type, count);
    if (handle == 0) {
        return 0;
    }
    uint32_t ignored = 0;
    icon_image* images = object_images(handle, &ignored);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t address = data;
        uint32_t bytes = size;
        if (group) {
            const uint8_t* entry = entries + i * GROUP_ENTRY_SIZE;
            uint16_t words[4];
            // Copied out instead of cast, so the guest data needs no particular alignment. The
            // fourth word, at byte 6, is the colour depth.
            libc::memcpy(words, entry, sizeof words);
            uint16_t id;
            libc::memcpy(&id, entry + 12, sizeof id);
            if (cursor) {
                // Cursor entries hold width and height as words, with the height covering both
                // colour and mask rows, so it is halved. The & 31 keeps the shift within 32 bits:
                // depth 4 logs 16 colours, depth 32 logs 1.
                LOG_D("[%u] %u x %u (%u colors) ID:%u\n", i, words[0], words[1] / 2u, 1u << (words[3] & 31), id);
            } else {
                // Icon entries hold width and height as single bytes, unlike cursor entries.
                LOG_D("[%u] %u x %u (%u colors) ID:%u\n", i, entry[0], entry[1], 1u << (words[3] & 31), id);
            }
            if (!find_module_resource(module, cursor ? RT_CURSOR : RT_ICON, resource_name(id), &address, &bytes)) {
                LOG_E("failed to find resource (id=0x%04x)\n", id);
                // Drops the object together with the images already filled. The error is set after
                // the release so that it is the last one written.
                vm::win32_release_object(handle);
                set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
                return 0;
            }
        }
        // Cursor data begins with a 4-byte hotspot before the bitmap header. It is skipped and not
        // kept. Anything shorter becomes size 0, which fill_image refuses.
        if (cursor) {
            if (bytes < HOTSPOT_SIZE) {
                bytes = 0;
            } else {
                address += HOTSPOT_SIZE;
                bytes -= HOTSPOT_SIZE;
            }
        }
        if (!fill_image(&images[i], address, bytes)) {
            LOG_E("invalid icon image (index=%u)\n", i);
            vm::win32_release_object(handle);
            set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
    }
    return handle;
}

// Makes an image's colour and mask bitmaps from its bytes, read again (they lie in guest memory); false when they
// are broken now.
bool build_bitmaps(uint32_t hdc, icon_image* image)
{
    // Nothing checked at load time is reused: the guest may have changed the bytes since, so the
    // layout is worked out afresh from what is there now.
    const uint8_t* bytes = guest_ptr<const uint8_t>(process_base(), image->data).get(image->size);
    icon_layout layout{};
    if (bytes == nullptr || !read_icon_layout(bytes, image->size, &layout)) {
        return false;
    }
    gdi32::dib_info info;
    libc::memcpy(&info.header, bytes, sizeof info.header);
    // The stored height counts colour and mask rows together; the section needs the colour rows
    // only.
    info.header.height = layout.height;
    info.header.clr_used = 0;
    info.header.size_image = 0;
    // The table is sized for the full depth and zero-filled, because clr_used was set to 0,
    // meaning all entries. A 4-bit image with 2 stored colours gets 16 entries, of which the first
    // 8 bytes are copied.
    if (layout.bit_count <= 8) {
        info.colors.assign(size_t{1} << layout.bit_count, 0);
        libc::memcpy(info.colors.data(), bytes + sizeof info.header, layout.color_count * 4u);
    }
    uint32_t color_bits = 0;
    const uint32_t color = gdi32::create_dib_section(hdc, info, gdi32::DIB_RGB_COLORS, 0, 0, &color_bits);
    gdi32::dib_info mask_info;
    mask_info.header = info.header;
    mask_info.header.bit_count = 1;
    // A clear mask bit is black and a set one white, which is what the AND step of the draw needs.
    mask_info.colors = {0x00000000u, 0x00FFFFFFu};
    uint32_t mask_bits = 0;
    const uint32_t mask =
        color != 0 ? gdi32::create_dib_section(hdc, mask_info, gdi32::DIB_RGB_COLORS, 0, 0, &mask_bits) : 0;
    // Cannot overflow: read_icon_layout has shown that both pixel blocks fit within the 32-bit
    // image size.
    const uint32_t xor_bytes = layout.xor_pitch * static_cast<uint32_t>(layout.height);
    const uint32_t and_bytes = layout.and_pitch * static_cast<uint32_t>(layout.height);
    uint8_t* color_target = color_bits != 0 ? guest_ptr<uint8_t>(process_base(), color_bits).get(xor_bytes) : nullptr;
    uint8_t* mask_target = mask_bits != 0 ? guest_ptr<uint8_t>(process_base(), mask_bits).get(and_bytes) : nullptr;
    // Covers a failed section as well as pixel memory that cannot be reached. Whichever bitmap
    // exists is deleted and the image stays unchanged, so a later draw tries again.
    if (color_target == nullptr || mask_target == nullptr) {
        LOG_E("failed to create DIB section\n");
        if (color != 0) {
            gdi32::_DeleteObject(color);
        }
        if (mask != 0) {
            gdi32::_DeleteObject(mask);
        }
        return false;
    }
    // One copy per block is enough, since rows in the resource and in a DIB section are both
    // padded to 4 bytes.
    libc::memcpy(color_target, bytes + layout.xor_offset, xor_bytes);
    libc::memcpy(mask_target, bytes + layout.and_offset, and_bytes);
    // Stored only once both bitmaps are filled. A non-zero colour is what tells _DrawIconEx not to
    // build again.
    image->color = color;
    image->mask = mask;
    return true;
}

// DestroyIcon and DestroyCursor: icons and cursors are released alike; the system cursors stay.
uint32_t destroy_icon_handle(uint32_t handle)
{
    bool system = false;
    {
        object_lock lock;
        uint32_t count = 0;
        const icon_image* images = object_images(handle, &count);
        if (images == nullptr) {
            set_last_error(ERROR_INVALID_HANDLE);
            return 0;
        }
        // Looking at the first image is enough, as system cursors are made with exactly one.
        system = images[0].system != 0;
    }
    // For a system cursor the release is skipped and the call still reports success. A failed
    // release of another handle stops the VM.
    if (!system && vm::win32_release_object(handle) != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

} // namespace

// Checks an icon image and works out where its parts lie: header, colour table, colour rows, mask
// rows. out is written only on success.
bool read_icon_layout(const uint8_t* data, uint32_t size, icon_layout* out)
{
    gdi32::gdi_bitmapinfoheader header{};
    if (data == nullptr || size < sizeof header) {
        return false;
    }
    libc::memcpy(&header, data, sizeof header);
    const uint32_t bpp = header.bit_count;
    // Height may be twice the side limit and must be even, since it counts colour and mask rows
    // together. Negative (top-down) heights are refused.
    if (header.size != sizeof header || header.compression != gdi32::BI_RGB || header.width <= 0 ||
        header.width > MAX_ICON_SIDE || header.height <= 0 || header.height > 2 * MAX_ICON_SIDE ||
        (header.height & 1) != 0 ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
        return false;
    }
    uint64_t colors = header.clr_used;
    // Up to 8 bits, 0 colours means the full table and more than the depth can index is an error.
    // At higher depths a table is optional, and its stated length is skipped over as given.
    if (bpp <= 8) {
        if (colors == 0) {
            colors = uint64_t{1} << bpp;
        } else if (colors > (uint64_t{1} << bpp)) {
            return false;
        }
    }
    const uint64_t width = static_cast<uint64_t>(header.width);
    const uint64_t rows = static_cast<uint64_t>(header.height) / 2;
    // Rows are rounded up to 32 bits. A 32 x 32 image at 4 bits has 16-byte colour rows and 4-byte
    // mask rows; with a 40-byte header and 16 colours, the colour rows start at 104, the mask at
    // 616, and 744 bytes are needed.
    const uint64_t xor_pitch = (width * bpp + 31) / 32 * 4;
    const uint64_t and_pitch = (width + 31) / 32 * 4;
    const uint64_t xor_offset = sizeof header + colors * 4;
    const uint64_t and_offset = xor_offset + xor_pitch * rows;
    // The sums are 64-bit, so a huge colour count cannot wrap past this test. Passing it also
    // makes the narrowing casts below lossless.
    if (and_offset + and_pitch * rows > size) {
        return false;
    }
    *out = icon_layout{header.width,
                       static_cast<int32_t>(rows),
                       bpp,
                       static_cast<uint32_t>(colors),
                       static_cast<uint32_t>(xor_offset),
                       static_cast<uint32_t>(xor_pitch),
                       static_cast<uint32_t>(and_offset),
                       static_cast<uint32_t>(and_pitch)};
    return true;
}

uint32_t load_icon_object(vm::module_context* module, uint32_t data, uint32_t size, bool group)
{
    return load_object(module, data, size, group, false);
}

uint32_t load_cursor_object(vm::module_context* module, uint32_t data, uint32_t size, bool group)
{
    return load_object(module, data, size, group, true);
}

// Wraps bitmaps that already exist. The object takes them over: destroy_icon_object deletes both.
// With no data address set, nothing is ever rebuilt from guest memory.
uint32_t make_bitmap_icon(uint32_t color, uint32_t mask, int32_t width, int32_t height)
{
    const uint32_t handle = create_object(vm::WIN32_OBJECT_ICON, 1);
    if (handle == 0) {
        return 0;
    }
    uint32_t count = 0;
    icon_image* image = object_images(handle, &count);
    image->color = color;
    image->mask = mask;
    image->width = width;
    image->height = height;
    return handle;
}

// Maps a cursor id to its stock slot: 32514 gives 2 and 32648 gives 13. An unknown id gives -1.
int32_t system_cursor_index(uint32_t id)
{
    for (uint32_t i = 0; i < STOCK_CURSOR_COUNT; ++i) {
        if (SYSTEM_CURSOR_IDS[i] == id) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Fills the slots in the order of SYSTEM_CURSOR_IDS, so system_cursor_index can be used to pick
// one. On failure it stops at once: earlier slots keep their handles and later ones are not
// written.
int create_system_cursors(uint32_t slots[16])
{
    for (uint32_t i = 0; i < STOCK_CURSOR_COUNT; ++i) {
        slots[i] = load_cursor_object(nullptr, 0, 0, false);
        if (slots[i] == 0) {
            return -1;
        }
    }
    return 0;
}

// ---- Exports ----

uint32_t _CreateIcon(uint32_t, int32_t, int32_t, uint32_t, uint32_t, guest_ptr<const void>, guest_ptr<const void>)
{
    // The size and the bit arrays are not used; the result is a valid handle whose image has no
    // pixels.
    const uint32_t handle = create_object(vm::WIN32_OBJECT_ICON, 1);
    TODO_NOTE("return 0x%08x\n", handle);
    return handle;
}

uint32_t _CreateIconIndirect(guest_ptr<const void>)
{
    const uint32_t handle = create_object(vm::WIN32_OBJECT_ICON, 1);
    LOG_W("%s: [STUB] return 0x%08x\n", "_CreateIconIndirect", handle);
    return handle;
}

uint32_t _CreateCursor(uint32_t, int32_t, int32_t, int32_t, int32_t, guest_ptr<const void>, guest_ptr<const void>)
{
    const uint32_t handle = create_object(vm::WIN32_OBJECT_CURSOR, 1);
    TODO_NOTE("return 0x%08x\n", handle);
    return handle;
}

// The name is only read for the log, and the file is not opened. The cursor returned has one blank
// image.
uint32_t _LoadCursorFromFileA(guest_ptr<const char> lpFileName)
{
    std::u16string name;
    guest_text_to_host(lpFileName, &name, 260);
    char* text = vm::i18n_utf16_to_ansi_dup(name.c_str(), -1);
    TODO_NOTE("lpFileName=\"%s\"\n", text != nullptr ? text : "");
    vm::i18n_free(text);
    return create_object(vm::WIN32_OBJECT_CURSOR, 1);
}

uint32_t _DestroyIcon(uint32_t hIcon)
{
    return destroy_icon_handle(hIcon);
}

uint32_t _DestroyCursor(uint32_t hCursor)
{
    return destroy_icon_handle(hCursor);
}

uint32_t _DrawIconEx(uint32_t hdc, int32_t xLeft, int32_t yTop, uint32_t hIcon, int32_t cxWidth, int32_t cyWidth,
                     uint32_t istepIfAniCur, uint32_t hbrFlickerFreeDraw, uint32_t diFlags)
{
    TODO_NOTE("istepIfAniCur=%u, hbrFlickerFreeDraw=0x%08x, diFlags=0x%08x\n", istepIfAniCur, hbrFlickerFreeDraw,
              diFlags);
    // Only the default-size flag affects the drawing. It replaces a zero side before the image is
    // picked, so _DrawIcon, which passes 0 x 0, looks for an image of the default size.
    if ((diFlags & DI_DEFAULTSIZE) != 0) {
        cxWidth = cxWidth == 0 ? DEFAULT_ICON_SIZE : cxWidth;
        cyWidth = cyWidth == 0 ? DEFAULT_ICON_SIZE : cyWidth;
    }
    uint32_t color = 0;
    uint32_t mask = 0;
    int32_t width = 0;
    int32_t height = 0;
    {
        // The bitmaps are made under the object lock so that two threads drawing the same icon make them once.
        object_lock lock;
        uint32_t count = 0;
        icon_image* images = object_images(hIcon, &count);
        if (images == nullptr) {
            set_last_error(ERROR_INVALID_HANDLE);
            return 0;
        }
        icon_image* image = &images[0];
        // An exact size match wins and the first image is the fallback. With 16 x 16 and 32 x 32
        // images, a request for 32 x 32 takes the second and 48 x 48 the first.
        for (uint32_t i = 0; i < count; ++i) {
            if (images[i].width == cxWidth && images[i].height == cyWidth) {
                image = &images[i];
                break;
            }
        }
        if (image->color == 0 && image->data == 0) {
            // An image without pixels (a system cursor, a created icon) draws nothing.
            return 1;
        }
        if (image->color == 0 && !build_bitmaps(hdc, image)) {
            set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        // Copied out because the image record may only be read under the lock, while the blits run
        // after it is released.
        color = image->color;
        mask = image->mask;
        width = image->width;
        height = image->height;
    }
    // A width or height of 0 draws at the image's own size.
    cxWidth = cxWidth == 0 ? width : cxWidth;
    cyWidth = cyWidth == 0 ? height : cyWidth;
    const uint32_t memory_dc = gdi32::_CreateCompatibleDC(hdc);
    if (memory_dc == 0) {
        return 0;
    }
    const uint32_t previous = gdi32::_SelectObject(memory_dc, mask);
    // Where the mask is white the target stays, and where it is black the target turns black. The
    // XOR then puts the colour on the black pixels and leaves the others alone where the colour is
    // 0. The order matters, as XOR needs the cleared pixels.
    uint32_t result = gdi32::_BitBlt(hdc, xLeft, yTop, cxWidth, cyWidth, memory_dc, 0, 0, ROP_SRCAND);
    if (color != 0 && result != 0) {
        gdi32::_SelectObject(memory_dc, color);
        result = gdi32::_BitBlt(hdc, xLeft, yTop, cxWidth, cyWidth, memory_dc, 0, 0, ROP_SRCINVERT);
    }
    // The earlier bitmap goes back in before the DC is deleted, so the icon's own bitmap is not
    // left selected; it is kept for the next draw.
    gdi32::_SelectObject(memory_dc, previous);
    gdi32::_DeleteDC(memory_dc);
    return result != 0 ? 1 : 0;
}

uint32_t _DrawIcon(uint32_t hDC, int32_t X, int32_t Y, uint32_t hIcon)
{
    return _DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, 0, DI_NORMAL | DI_DEFAULTSIZE);
}

uint32_t _SetCursor(uint32_t hCursor)
{
    // Read before the new cursor is set, since the caller gets the old handle back. The new handle
    // is passed on unchecked.
    const uint32_t previous = get_current_cursor();
    set_current_cursor(hCursor);
    return previous;
}

uint32_t _GetCursor()
{
    return get_current_cursor();
}

int32_t _ShowCursor(uint32_t bShow)
{
    TODO_NOTE("bShow=%s\n", bShow != 0 ? "TRUE" : "FALSE");
    // fetch_add returns the value before the change, so the step is added again to give the new
    // count. From 0, one hide returns -1 and a following show returns 0.
    return g_show_count.fetch_add(bShow != 0 ? 1 : -1) + (bShow != 0 ? 1 : -1);
}

// Reports success without moving anything; _GetCursorPos goes on giving the position of the input
// device.
uint32_t _SetCursorPos(int32_t, int32_t)
{
    return 1;
}

uint32_t _GetCursorPos(guest_ptr<int32_t> lpPoint)
{
    // Asks for both coordinates at once, so a pointer that fails is refused before anything is
    // written.
    int32_t* point = lpPoint.get(2);
    if (point == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int32_t x = 0;
    int32_t y = 0;
    vm::input_get_mouse_position(&x, &y);
    point[0] = x;
    point[1] = y;
    return 1;
}

uint32_t _ClipCursor(guest_ptr<const int32_t>)
{
    LOG_W("%s: [STUB] return TRUE\n", "_ClipCursor");
    return 1;
}

uint32_t _GetClipCursor(guest_ptr<int32_t> lpRect)
{
    int32_t* rect = lpRect.get(4);
    if (rect == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The answer is the whole desktop, whatever was passed to _ClipCursor, which stores no
    // rectangle.
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = vm::config_get_desktop_width();
    rect[3] = vm::config_get_desktop_height();
    return 1;
}

// Puts the display counter back to its starting value, dropping whatever hides and shows were
// counted before.
void reset_show_cursor_count()
{
    g_show_count.store(0);
}

} // namespace ruk::dll::user32
