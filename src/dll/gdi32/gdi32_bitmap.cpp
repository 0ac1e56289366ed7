// gdi32: device-dependent bitmaps and DIB sections over VM surfaces, the format map, bits in and out, colour tables
// and single pixels. Every guest buffer is checked for its whole length before a byte moves.
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_region.h"

#include "devices/display/display.h"
#include "devices/draw/draw.h"
#include "devices/surface/surface.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ruk::dll::gdi32 {

namespace {

// The largest pixel block a surface may have.
constexpr uint64_t PIXEL_LIMIT = 0x7FFFFFFF;

// Rounds a row of pixels up to a whole number of alignment units and returns its length in bytes.
// Width 3 at 24 bpp with alignment 4 is 72 bits; (72 + 31) / 32 gives 3 units, so 12 bytes. DDB
// callers pass alignment 2, DIB callers 4. The width must not be negative: the cast to unsigned
// would turn it into a huge row, so callers with a guest width test its sign first.
uint64_t row_pitch(int32_t width, int32_t bpp, int32_t alignment)
{
    const uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(bpp);
    const uint64_t unit = static_cast<uint64_t>(alignment) * 8;
    return (bits + unit - 1) / unit * static_cast<uint64_t>(alignment);
}

// Retypes a guest pointer and moves it by a byte offset while keeping its memory base. Nothing is
// checked here; the caller's get(count) on the result does the check for the length it really
// needs.
template <typename T>
guest_ptr<T> cast(guest_ptr<const void> pointer, uint32_t offset = 0)
{
    return guest_ptr<T>(pointer.memory_base(), pointer.address() + offset);
}

template <typename T>
guest_ptr<T> cast_mutable(guest_ptr<void> pointer, uint32_t offset = 0)
{
    return guest_ptr<T>(pointer.memory_base(), pointer.address() + offset);
}

// Both tests are needed: the record lookup drops DCs, empty slots and foreign handles, and the
// type test drops pens, fonts and the other kinds that have a record too.
bool is_bitmap(uint32_t hbm)
{
    return gdi_get_record(hbm) != nullptr && gdi_object_type(hbm) == OBJ_BITMAP;
}

// The memory row of logical row y.
uint8_t* memory_row(vm::surface_context* surface, int32_t y)
{
    // Row 0 is the top of the picture. In a bottom-up surface of height 10 it lies in memory row
    // 9, and row 9 lies in memory row 0.
    const int32_t row = surface->bottom_up ? surface->height - 1 - y : y;
    return surface->pixels + static_cast<size_t>(row) * static_cast<size_t>(surface->pitch);
}

// The first n bytes of the surface as a top-down image (rows of the pitch, top row first), and back.
void copy_image_out(vm::surface_context* surface, uint8_t* out, uint64_t n)
{
    // n may end in the middle of a row, so the last copy can be shorter than the pitch: with a
    // pitch of 4 and n = 10 the loop copies 4, 4 and 2 bytes. Row padding counts as part of the
    // image. The output buffer must hold n bytes.
    const uint64_t pitch = static_cast<uint64_t>(surface->pitch);
    for (int32_t y = 0; y < surface->height && n > 0; ++y) {
        const uint64_t count = std::min(n, pitch);
        libc::memcpy(out, memory_row(surface, y), count);
        out += count;
        n -= count;
    }
}

// Mirror of copy_image_out with the same row order and the same partial last row; bytes of the
// surface past n keep their values.
void copy_image_in(vm::surface_context* surface, const uint8_t* in, uint64_t n)
{
    const uint64_t pitch = static_cast<uint64_t>(surface->pitch);
    for (int32_t y = 0; y < surface->height && n > 0; ++y) {
        const uint64_t count = std::min(n, pitch);
        libc::memcpy(memory_row(surface, y), in, count);
        in += count;
        n -= count;
    }
}

// Stores one colour given as 0x00BBGGRR. The top byte is replaced with 0xFF, so PALETTEENTRY flags
// or a reserved byte do not reach the surface. The index is narrowed to 8 bits, so callers keep it
// below the palette size; a refusal by the surface ends in win32_abort, not in an error for the
// guest.
void set_palette_entry(vm::surface_context* surface, uint32_t index, uint32_t rgb)
{
    const vm::surface_color color = (rgb & 0x00FFFFFFu) | 0xFF000000u;
    if (vm::surface_set_palette_entry(surface, static_cast<uint8_t>(index), &color) != 0) {
        LOG_E("failed to set palette color\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
}

// RGBQUAD (blue, green, red, reserved) to the surface colour's R, G, B bytes, and back.
uint32_t rgbquad_to_rgb(uint32_t quad)
{
    // Red and blue trade places and green stays: 0x00112233 (red 0x11, blue 0x33) becomes
    // 0x00332211. The reserved byte is dropped.
    return ((quad >> 16) & 0xFF) | (quad & 0xFF00) | ((quad & 0xFF) << 16);
}

// The same swap the other way. The surface colour's alpha is masked off, so 0xFF332211 becomes
// 0x00112233 with a reserved byte of 0.
uint32_t rgb_to_rgbquad(vm::surface_color color)
{
    return ((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16);
}

// Copies a description into the object's payload, and does nothing if there is none. The size must
// not exceed the payload size given to create_gdi_object; it is not compared here.
void put_payload(uint32_t handle, const void* data, size_t size)
{
    if (void* payload = gdi_get_object_data(handle)) {
        libc::memcpy(payload, data, size);
    }
}

// For handles that must have a surface by now. A failure here aborts the VM, so API functions test
// a handle that came from the guest with is_bitmap first and answer a bad one with
// ERROR_INVALID_HANDLE.
vm::surface_context* checked_surface(uint32_t hbm)
{
    vm::surface_context* surface = get_bitmap_surface(hbm);
    if (surface == nullptr) {
        LOG_E("failed to get surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return surface;
}

// The surface of the DC's bitmap for the colour-table and pixel calls.
vm::surface_context* dc_surface(uint32_t hdc)
{
    // The DC must already be known to be valid: the getter yields 0 for a non-DC as well, and 0
    // leads to the abort below. Both callers run dc_checked_record first.
    const uint32_t hbm = dc_get_bitmap(hdc);
    if (hbm == 0) {
        LOG_E("failed to get bitmap\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return checked_surface(hbm);
}

// The surface Get/SetPixel work on; NULL for handle 0 (logged) or a bad DC.
vm::surface_context* pixel_surface(uint32_t hdc)
{
    if (hdc == 0) {
        LOG_E("hdc == NULL\n");
        return nullptr;
    }
    return dc_checked_record(hdc) != nullptr ? dc_surface(hdc) : nullptr;
}

// The entries a Get/SetDIBColorTable call reaches from `start`: at most `entries`, none past the palette of the DC's
// bitmap, and none for a bad DC or a bitmap without a palette. `surface` receives that bitmap's surface.
uint32_t color_table_span(const char* api, uint32_t hdc, uint32_t start, uint32_t entries,
                          vm::surface_context** surface)
{
    if (hdc == 0) {
        LOG_E("hdc == NULL\n");
        return 0;
    }
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    *surface = dc_surface(hdc);
    // This range test relies on the indexed formats having consecutive values from INDEX1 to
    // INDEX8. A bitmap in another format has no colour table, so the result is 0 entries.
    if ((*surface)->format < vm::SURFACE_FORMAT_INDEX1 || (*surface)->format > vm::SURFACE_FORMAT_INDEX8) {
        TODO_NOTE(todo_for{api}, "hdc=0x%08x, uStartIndex=%u, cEntries=%u\n", hdc, start, entries);
        return 0;
    }
    // The palette has 2, 16 or 256 entries. Clamping against size - start avoids the sum start +
    // entries, which could wrap: start 250 with 10 entries on an 8 bpp bitmap gives 6. A start at
    // or past the end gives 0, and the subtraction is not reached.
    const uint32_t size = 1u << (*surface)->bpp;
    return start >= size ? 0 : std::min(entries, size - start);
}

} // namespace

// ---- The format map and the bitmap object ----

int32_t bitmap_format(int32_t bpp, uint32_t compression, const uint32_t* masks, bool dib)
{
    const bool bitfields = dib && compression == BI_BITFIELDS && masks != nullptr;
    switch (bpp) {
    case 1:
        return vm::SURFACE_FORMAT_INDEX1;
    case 4:
        return vm::SURFACE_FORMAT_INDEX4;
    case 8:
        return vm::SURFACE_FORMAT_INDEX8;
    case 16:
        return bitfields ? vm::surface_format_from_masks(16, 0, masks[0], masks[1], masks[2])
                         : vm::SURFACE_FORMAT_RGB555;
    case 24:
        return vm::SURFACE_FORMAT_BGR24;
    case 32:
        return bitfields ? vm::surface_format_from_masks(32, 0xFF000000u, masks[0], masks[1], masks[2])
                         : vm::SURFACE_FORMAT_ARGB8888;
    default:
        return -1;
    }
}

// Finds the surface behind a bitmap handle; NULL for 0 and for handles that are no bitmap. The
// surface still belongs to the bitmap object, so callers must not destroy it or keep the pointer
// past the object's end.
vm::surface_context* get_bitmap_surface(uint32_t hbm)
{
    if (hbm == 0 || !is_bitmap(hbm)) {
        return nullptr;
    }
    const uint64_t host = gdi_get_host_object(hbm);
    // A bitmap without a host object stands for the display, so drawing on it reaches the display
    // surface.
    if (host == 0) {
        return vm::display_get_surface();
    }
    return reinterpret_cast<vm::surface_context*>(static_cast<uintptr_t>(host));
}

void bitmap_select(uint32_t hdc, uint32_t hbm)
{
    // A display DC keeps drawing on the display.
    if (gdi_object_type(hdc) == OBJ_MEMDC) {
        dc_set_bitmap(hdc, hbm);
    }
}

// Destroy callback of bitmaps. It reads the host object directly and not through
// get_bitmap_surface, because that would answer 0 with the display surface, which would then be
// destroyed along with the bitmap.
void bitmap_surface_destroy(uint32_t hbm)
{
    auto* surface = reinterpret_cast<vm::surface_context*>(static_cast<uintptr_t>(gdi_get_host_object(hbm)));
    if (surface != nullptr) {
        // Memory handed in (a file-mapping view) is not the surface's to free; surface_destroy leaves it.
        vm::surface_destroy(surface);
        // Clearing the host object makes a second call do nothing.
        gdi_set_host_object(hbm, 0);
    }
}

// Wraps an existing surface in a bitmap object and returns its payload, filled in from the
// surface. The payload lives as long as the object. On failure the result is NULL, the handle is
// written as 0 and the surface stays with the caller, who must release it. Without a surface the
// payload stays cleared.
gdi_bitmap* create_bitmap_object(vm::surface_context* surface, uint32_t* handle)
{
    const uint32_t hbm = create_gdi_object(OBJ_BITMAP, sizeof(gdi_bitmap), reinterpret_cast<uintptr_t>(surface),
                                           bitmap_select, bitmap_surface_destroy);
    if (handle != nullptr) {
        *handle = hbm;
    }
    if (hbm == 0) {
        LOG_E("failed to create gdi32 bitmap (DDB) object\n");
        return nullptr;
    }
    auto* bm = static_cast<gdi_bitmap*>(gdi_get_object_data(hbm));
    if (bm != nullptr && surface != nullptr) {
        *bm = gdi_bitmap{0,
                         vm::surface_get_width(surface),
                         vm::surface_get_height(surface),
                         vm::surface_get_pitch(surface),
                         1,
                         static_cast<uint16_t>(vm::surface_get_bpp(surface)),
                         0};
    }
    return bm;
}

// Gives a bitmap record a cleared 1 x 1 monochrome surface with black at index 0 and white at
// index 1; 0 on success, -1 on failure. The old host object is overwritten without being released,
// so the record should not own a surface when this is called.
int bitmap_attach_default_surface(uint32_t hbm)
{
    gdi_host_record* record = gdi_get_record(hbm);
    if (record == nullptr) {
        return -1;
    }
    vm::surface_context* surface = vm::surface_create(1, 1, vm::SURFACE_FORMAT_INDEX1, 2, 0);
    if (surface == nullptr) {
        return -1;
    }
    vm::surface_clear(surface);
    const vm::surface_color black = 0xFF000000u, white = 0xFFFFFFFFu;
    vm::surface_set_palette_entry(surface, 0, &black);
    vm::surface_set_palette_entry(surface, 1, &white);
    record->host_object = reinterpret_cast<uintptr_t>(surface);
    // The record may have been made without a destroy callback that fits a surface; with this one
    // the surface is released when the bitmap ends.
    record->destroy = bitmap_surface_destroy;
    return 0;
}

// ---- Creation ----

uint32_t _CreateBitmap(int32_t nWidth, int32_t nHeight, uint32_t cPlanes, uint32_t cBitsPerPel,
                       guest_ptr<const void> lpvBits)
{
    if (cPlanes == 0) {
        set_last_error(ERROR_INVALID_PARAMETER); // no planes: nothing to make
        return 0;
    }
    if (cPlanes != 1) {
        TODO_STOP("cPlanes=%u\n", cPlanes);
    }
    const int32_t format = bitmap_format(static_cast<int32_t>(cBitsPerPel), BI_RGB, nullptr, false);
    if (format < 0) {
        LOG_E("invalid bpp: %d\n", static_cast<int32_t>(cBitsPerPel));
        TODO_STOP("cBitsPerCel=%u\n", cBitsPerPel);
    }
    if (nWidth < 0 || nHeight < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The size is computed in 64 bits after the sign test. Even the largest width and height at 32
    // bpp give 4 * (2^31 - 1)^2, just below 2^64, so the product cannot wrap past the limit test.
    // 10 x 3 at 24 bpp gives rows of 30 bytes and 90 bytes in all.
    const uint64_t bytes = row_pitch(nWidth, static_cast<int32_t>(cBitsPerPel), 2) * static_cast<uint64_t>(nHeight);
    if (bytes > PIXEL_LIMIT) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const uint8_t* init = nullptr;
    // A null pointer is allowed and means a cleared bitmap; a pointer that does not cover the full
    // size is an error. The narrowing to 32 bits loses nothing because of the limit test above.
    if (!lpvBits.is_null() && bytes > 0) {
        init = cast<const uint8_t>(lpvBits).get(static_cast<uint32_t>(bytes));
        if (init == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    vm::surface_context* surface = vm::surface_create(nWidth, nHeight, format, 2, 0);
    if (surface == nullptr) {
        LOG_E("failed to create a surface\n");
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const uint32_t hbm = create_gdi_object(OBJ_BITMAP, sizeof(gdi_bitmap), reinterpret_cast<uintptr_t>(surface),
                                           bitmap_select, bitmap_surface_destroy);
    if (hbm == 0) {
        LOG_E("failed to create gdi32 bitmap (DDB) object\n");
        LOG_E("failed to create a bitmap\n");
        // No object took over the surface, so the destroy callback will not run for it and it has
        // to be released by hand.
        vm::surface_destroy(surface);
        return 0;
    }
    const gdi_bitmap bm{0, nWidth, nHeight, surface->pitch, 1, static_cast<uint16_t>(cBitsPerPel), 0};
    put_payload(hbm, &bm, sizeof bm);
    // The block is copied in one piece, which relies on the surface's rows having the length
    // computed above; both use an alignment of 2.
    if (init != nullptr && surface->pixels != nullptr) {
        libc::memcpy(surface->pixels, init, static_cast<size_t>(bytes));
    } else {
        vm::surface_clear(surface);
    }
    // A monochrome bitmap needs its two colours set: bit 0 is black, bit 1 white.
    if (cBitsPerPel == 1) {
        set_palette_entry(surface, 0, 0x000000);
        set_palette_entry(surface, 1, 0xFFFFFF);
    }
    return hbm;
}

// Copies the header and the masks or colour table that follow it into host memory, so that later
// steps work on one fixed copy. False means a part could not be read and the error is set. What
// `colors` holds depends on the usage: RGBQUADs, or indexes into a palette. At 16, 24 and 32 bpp
// it is left empty.
bool read_dib_info(guest_ptr<const void> pbmi, uint32_t usage, dib_info* out)
{
    const auto* header = cast<const gdi_bitmapinfoheader>(pbmi).get();
    if (header == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    out->header = *header;
    out->colors.clear();
    // With another header size the place of the masks and colours is unknown, so nothing after the
    // header is read. Success here does not mean that the header is usable.
    if (out->header.size != sizeof(gdi_bitmapinfoheader)) {
        return true; // the caller refuses the header
    }
    const uint32_t bpp = out->header.bit_count;
    if ((bpp == 16 || bpp == 32) && out->header.compression == BI_BITFIELDS) {
        const auto* masks = cast<const uint32_t>(pbmi, sizeof(gdi_bitmapinfoheader)).get(3);
        if (masks == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return false;
        }
        libc::memcpy(out->masks, masks, sizeof out->masks);
    } else if (bpp == 1 || bpp == 4 || bpp == 8) {
        // The whole table of 2, 16 or 256 entries must be readable.
        const uint32_t count = 1u << bpp;
        out->colors.resize(count);
        // Palette indexes are 16-bit words, so an 8 bpp table takes 512 bytes here against 1024
        // for RGBQUADs. The copy widens them to 32 bits, and create_dib_section looks them up in
        // the DC's palette.
        if (usage == DIB_PAL_COLORS) {
            const auto* indexes = cast<const uint16_t>(pbmi, sizeof(gdi_bitmapinfoheader)).get(count);
            if (indexes == nullptr) {
                set_last_error(ERROR_INVALID_PARAMETER);
                return false;
            }
            std::copy(indexes, indexes + count, out->colors.begin());
        } else {
            const auto* quads = cast<const uint32_t>(pbmi, sizeof(gdi_bitmapinfoheader)).get(count);
            if (quads == nullptr) {
                set_last_error(ERROR_INVALID_PARAMETER);
                return false;
            }
            std::copy(quads, quads + count, out->colors.begin());
        }
    }
    return true;
}

// Builds a DIB section from host values for _CreateDIBSection, _CreateCompatibleBitmap and
// _SetDIBits. It checks the header, finds the optional file-mapping memory, makes the surface,
// wraps it in an object, then fills in the description and the palette. The DC matters only for
// DIB_PAL_COLORS. Returns 0 on failure; `bits`, if given, receives the guest address of the pixels
// on success.
uint32_t create_dib_section(uint32_t hdc, const dib_info& info, uint32_t usage, uint32_t section, uint32_t offset,
                            uint32_t* bits)
{
    const gdi_bitmapinfoheader& header = info.header;
    if (header.size != sizeof(gdi_bitmapinfoheader)) {
        TODO_STOP("pbmi->bmiHeader.biSize=%d\n", static_cast<int32_t>(header.size));
    }
    const int32_t bpp = header.bit_count;
    const int32_t format = bitmap_format(bpp, header.compression, info.masks, true);
    if (format < 0) {
        if (bpp == 16) {
            TODO_NOTE(todo_for{"_CreateDIBSection"}, "invalid mask: {0x%04x,0x%04x,0x%04x}\n", info.masks[0],
                      info.masks[1], info.masks[2]);
        } else if (bpp == 32) {
            TODO_NOTE(todo_for{"_CreateDIBSection"}, "invalid mask: {0x%08x,0x%08x,0x%08x,0x%08x}\n", info.masks[0],
                      info.masks[1], info.masks[2], 0u);
        } else {
            // No depth a DIB can have.
            LOG_E("invalid bpp: %u\n", static_cast<uint32_t>(bpp));
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) {
        TODO_STOP("iUsage=%d\n", static_cast<int32_t>(usage));
    }
    const size_t table_size = bpp <= 8 ? size_t{1} << bpp : 0;
    // INT_MIN has no positive counterpart and must be refused before the negation below. The table
    // test lets the palette loops further down index `colors` without a check of their own.
    if (header.width < 0 || header.height == INT_MIN || info.colors.size() < table_size) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int32_t lines = header.height < 0 ? -header.height : header.height;
    // DIB rows are 4-byte aligned: 5 pixels at 24 bpp are 120 bits, which round up to 16 bytes.
    const uint64_t bytes = row_pitch(header.width, bpp, 4) * static_cast<uint64_t>(lines);
    if (bytes > PIXEL_LIMIT) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    uint8_t* view = nullptr;
    if (section != 0) {
        void* base = kernel32::get_file_mapping_view(section);
        if (base == nullptr) {
            TODO_NOTE(todo_for{"_CreateDIBSection"}, "hSection=0x%08x\n", section);
            set_last_error(ERROR_INVALID_HANDLE);
            return 0;
        }
        // The pixels must lie wholly inside guest memory the process can write.
        vm::process_context* process = vm::process_get_current();
        uint8_t* memory_base = process != nullptr ? vm::process_get_base(process) : nullptr;
        const uint32_t address = vm::process_host_to_guest(base) + offset;
        // At least one byte is asked for, so the address is checked even when the image is empty.
        view = guest_ptr<uint8_t>(memory_base, address).get(static_cast<uint32_t>(std::max<uint64_t>(bytes, 1)));
        if (view == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // The sign is turned round because a positive DIB height means bottom-up, while the surface
    // takes a negative height for that. A DIB height of 8 is passed as -8, and the surface memory
    // then has the DIB's own row order.
    vm::surface_context* surface = vm::surface_create(header.width, -header.height, format, 4, 0);
    if (surface == nullptr) {
        LOG_E("failed to create surface\n");
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (view != nullptr && surface->pixels != nullptr) {
        // From here on the surface draws straight into the mapping, so the guest sees the pixels
        // through its own view.
        vm::surface_set_pixels(surface, view);
    }
    const uint32_t hbm = create_gdi_object(OBJ_BITMAP, DIBSECTION_SIZE, reinterpret_cast<uintptr_t>(surface),
                                           bitmap_select, bitmap_surface_destroy);
    if (hbm == 0) {
        LOG_E("failed to create gdi32 bitmap (DIB) object\n");
        LOG_E("failed to allocate a DIB section\n");
        vm::surface_destroy(surface);
        return 0;
    }
    // The structure starts out zeroed, so the masks read as 0 unless they are set below. The
    // height keeps the sign of the header: a top-down section has a negative one in its
    // description, and readers such as _SetBitmapBits must take the magnitude.
    gdi_dibsection ds{};
    ds.bm = gdi_bitmap{0,
                       header.width,
                       header.height,
                       surface->pitch,
                       header.planes,
                       header.bit_count,
                       surface->pixels != nullptr ? vm::process_host_to_guest(surface->pixels) : 0};
    ds.bmih = header;
    ds.bmih.clr_important = 0;
    // The masks are kept in the payload because _CreateCompatibleBitmap reads them back to build a
    // bitmap of the same format.
    if ((bpp == 16 || bpp == 32) && header.compression == BI_BITFIELDS && usage == DIB_RGB_COLORS) {
        libc::memcpy(ds.bitfields, info.masks, sizeof ds.bitfields);
    }
    ds.section = section;
    ds.offset = offset;
    put_payload(hbm, &ds, sizeof ds);

    if (bpp <= 8) {
        const uint32_t count = 1u << bpp;
        if (usage == DIB_RGB_COLORS) {
            for (uint32_t i = 0; i < count; ++i) {
                set_palette_entry(surface, i, rgbquad_to_rgb(info.colors[i]));
            }
        } else {
            const uint32_t palette = dc_get_palette(hdc);
            const auto* data = static_cast<const uint8_t*>(gdi_get_object_data(palette));
            // The header stays zero unless the handle really is a palette with room for it. A
            // missing palette, for instance with hdc 0, therefore shows up as an entry count of 0
            // below.
            gdi_logpalette_header ph{};
            if (data != nullptr && gdi_object_type(palette) == OBJ_PAL &&
                gdi_get_object_size(palette) >= sizeof ph) {
                libc::memcpy(&ph, data, sizeof ph);
            }
            // The payload must hold the whole table: 256 entries need 4 + 4 * 256 = 1028 bytes. If
            // it does not, this is logged and the bitmap is still returned, without colours taken
            // from the palette.
            if (ph.entry_count == 0 || gdi_get_object_size(palette) < sizeof ph + 4u * ph.entry_count) {
                LOG_E("failed to get palette\n");
            } else {
                for (uint32_t i = 0; i < count; ++i) {
                    if (info.colors[i] >= ph.entry_count) {
                        TODO_STOP("pal_index[%d]=0x%04x\n", static_cast<int32_t>(i), info.colors[i]);
                    }
                    uint32_t entry;
                    // Index 3 is found at byte 4 + 4 * 3 = 16. Palette entries already have red in
                    // the low byte, so they need no swap, unlike the RGBQUADs above.
                    libc::memcpy(&entry, data + sizeof ph + 4u * info.colors[i], sizeof entry);
                    set_palette_entry(surface, i, entry);
                }
            }
        }
    } else if (usage == DIB_PAL_COLORS && bpp != 24) {
        TODO_NOTE(todo_for{"_CreateDIBSection"}, "DIB_PAL_COLORS (%d bpp)\n", bpp);
    }
    if (bits != nullptr) {
        *bits = ds.bm.bits;
    }
    // A section over a file mapping shows the mapping's bytes as they are.
    if (view == nullptr) {
        vm::surface_clear(surface);
    }
    return hbm;
}

uint32_t _CreateDIBSection(uint32_t hdc, guest_ptr<const void> pbmi, uint32_t iUsage, guest_ptr<uint32_t> ppvBits,
                           uint32_t hSection, uint32_t dwOffset)
{
    dib_info info;
    if (!read_dib_info(pbmi, iUsage, &info)) {
        return 0;
    }
    // The output pointer is checked before the section is created, so a bad one cannot leave
    // behind a bitmap whose handle the guest does not get. A null pointer is allowed: the address
    // is simply not reported.
    uint32_t* out = nullptr;
    if (!ppvBits.is_null()) {
        out = ppvBits.get();
        if (out == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    uint32_t bits = 0;
    const uint32_t hbm = create_dib_section(hdc, info, iUsage, hSection, dwOffset, &bits);
    // The guest's variable is written only on success and keeps its old value otherwise.
    if (hbm != 0 && out != nullptr) {
        *out = bits;
    }
    return hbm;
}

// Creates a bitmap in the format of the one selected in the DC. The DC's bitmap decides the kind:
// a DIB section yields a DIB section, and another bitmap yields a device-dependent one. A memory
// DC that still holds the default 1 x 1 bitmap therefore gives a monochrome result.
uint32_t _CreateCompatibleBitmap(uint32_t hdc, int32_t nWidth, int32_t nHeight)
{
    // A zero width or height is no error: the result is a 1 x 1 monochrome bitmap. This is
    // answered before the DC is looked at.
    if (nWidth == 0 || nHeight == 0) {
        return _CreateBitmap(1, 1, 1, 1, guest_ptr<const void>());
    }
    if (hdc != 0 && dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    // With hdc 0 the getter yields 0, and the display bitmap serves as the model.
    uint32_t hbm = dc_get_bitmap(hdc);
    if (hbm == 0) {
        hbm = gdi32_display_bitmap(vm::process_get_current());
    }
    const uint32_t size = gdi_get_object_size(hbm);
    const auto* payload = static_cast<const uint8_t*>(gdi_get_object_data(hbm));
    if (payload == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The payload size tells the two kinds apart: DIBSECTION_SIZE for a DIB section,
    // sizeof(gdi_bitmap) otherwise.
    if (size == DIBSECTION_SIZE) {
        gdi_dibsection ds;
        libc::memcpy(&ds, payload, sizeof ds);
        dib_info info;
        info.header = ds.bmih;
        info.header.width = nWidth;
        const int32_t magnitude = nHeight < 0 ? -nHeight : nHeight;
        // The new section runs in the same direction as the model: a height of 20 becomes -20 if
        // the model is top-down.
        info.header.height = ds.bmih.height < 0 ? -magnitude : magnitude;
        if (ds.bmih.compression == BI_BITFIELDS) {
            libc::memcpy(info.masks, ds.bitfields, sizeof info.masks);
        }
        // 256 entries cover the largest indexed depth, so the table-size test in
        // create_dib_section passes for 1, 4 and 8 bpp alike.
        info.colors.assign(256, 0); // an indexed result starts all black
        return create_dib_section(hdc, info, DIB_RGB_COLORS, 0, 0, nullptr);
    }
    gdi_bitmap bm;
    libc::memcpy(&bm, payload, sizeof bm);
    return _CreateBitmap(nWidth, nHeight, bm.planes, bm.bits_pixel, guest_ptr<const void>());
}

// Takes the size from lpbmih and the pixel layout from lpbmi. The bitmap is made compatible with
// the DC first, and _SetDIBits then converts the pixels into it, so the DIB's depth does not
// decide the depth of the result.
uint32_t _CreateDIBitmap(uint32_t hdc, guest_ptr<const void> lpbmih, uint32_t fdwInit, guest_ptr<const void> lpbInit,
                         guest_ptr<const void> lpbmi, uint32_t fuUsage)
{
    const auto* header = cast<const gdi_bitmapinfoheader>(lpbmih).get();
    if (header == nullptr || header->height == INT_MIN) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The bitmap gets the magnitude of the height. The direction of the rows matters only for the
    // source bits, and _SetDIBits takes that from lpbmi.
    const int32_t lines = header->height < 0 ? -header->height : header->height;
    const uint32_t hbm = _CreateCompatibleBitmap(hdc, header->width, lines);
    if (hbm == 0) {
        LOG_E("failed to create a bitmap\n");
        return 0;
    }
    // Without CBM_INIT the pixel arguments are not looked at, so they may be null.
    if ((fdwInit & CBM_INIT) == 0) {
        return hbm;
    }
    if (lpbInit.is_null() || lpbmi.is_null()) {
        TODO_STOP("lpbmi=0x%08x, lpbInit=0x%08x\n", lpbmi.address(), lpbInit.address());
    }
    if (_SetDIBits(hdc, hbm, 0, static_cast<uint32_t>(lines), lpbInit, lpbmi, fuUsage) == 0) {
        LOG_E("failed to set pixels\n");
        // The handle has not been given to the guest yet, so the half-made bitmap has to be
        // deleted here.
        _DeleteObject(hbm);
        return 0;
    }
    return hbm;
}

// ---- Bits ----

int32_t _GetBitmapBits(uint32_t hbmp, int32_t cbBuffer, guest_ptr<void> lpvBits)
{
    if (!is_bitmap(hbmp)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (lpvBits.is_null()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::surface_context* surface = checked_surface(hbmp);
    if (cbBuffer <= 0) {
        return 0;
    }
    const uint64_t image = static_cast<uint64_t>(surface->pitch) * static_cast<uint64_t>(surface->height);
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(cbBuffer), image);
    if (n == 0) {
        return 0;
    }
    // The guest buffer needs to hold just the bytes that will be copied, not the count the caller
    // named.
    auto* out = cast_mutable<uint8_t>(lpvBits).get(static_cast<uint32_t>(n));
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::surface_lock(surface);
    copy_image_out(surface, out, n);
    // The empty rectangle goes with a plain read; _SetBitmapBits passes the whole surface here,
    // since it has changed pixels.
    vm::surface_unlock(surface, 0, 0, 0, 0);
    return static_cast<int32_t>(n);
}

int32_t _SetBitmapBits(uint32_t hbmp, uint32_t cBytes, guest_ptr<const void> lpBits)
{
    const auto* bm = static_cast<const gdi_bitmap*>(gdi_get_object_data(hbmp));
    // The payload of another object kind would also be non-NULL, so its fields must not be read
    // before is_bitmap has agreed.
    if (!is_bitmap(hbmp) || bm == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The height is widened before the sign change, so even INT_MIN can be negated. Top-down DIB
    // sections store a negative height.
    const int64_t height = bm->height < 0 ? -static_cast<int64_t>(bm->height) : bm->height;
    const uint64_t whole =
        static_cast<uint64_t>(static_cast<uint32_t>(bm->width_bytes)) * static_cast<uint64_t>(height);
    // No more than the bitmap holds is read, whatever count the caller gives; a shorter count sets the first bytes.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(cBytes, whole));
    if (count == 0) {
        return 0;
    }
    const auto* in = cast<const uint8_t>(lpBits).get(count);
    if (in == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    vm::surface_context* surface = checked_surface(hbmp);
    vm::surface_lock(surface);
    // The row order of GetBitmapBits: top row first, whichever way up the surface lies.
    copy_image_in(surface, in, count);
    vm::surface_unlock(surface, 0, 0, surface->width, surface->height);
    return static_cast<int32_t>(count);
}

// Works in two ways. Without a pixel pointer it fills in the header from the bitmap and returns 1.
// With one, it converts the whole image into the depth and row direction the header asks for, by
// way of a temporary surface, and returns the number of lines. The DC is not used.
int32_t _GetDIBits(uint32_t hdc, uint32_t hbmp, uint32_t uStartScan, uint32_t cScanLines, guest_ptr<void> lpvBits,
                   guest_ptr<void> lpbi, uint32_t uUsage)
{
    (void)hdc;
    if (!is_bitmap(hbmp)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    vm::surface_context* surface = checked_surface(hbmp);
    auto* header = cast_mutable<gdi_bitmapinfoheader>(lpbi).get();
    if (header == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpvBits.is_null()) {
        if (header->size != sizeof(gdi_bitmapinfoheader)) {
            TODO_STOP("lpvBits=NULL && lpbi->bmiHeader.biSize=%d\n", static_cast<int32_t>(header->size));
        }
        header->width = surface->width;
        header->height = surface->height;
        header->planes = 1;
        header->bit_count = static_cast<uint16_t>(surface->bpp);
        header->compression = BI_RGB;
        // The size of the buffer a later call at this depth needs, with 4-byte aligned rows: 5 x 2
        // pixels at 24 bpp take 2 * 16 = 32 bytes.
        header->size_image = static_cast<uint32_t>(row_pitch(surface->width, surface->bpp, 4) *
                                                   static_cast<uint64_t>(surface->height));
        header->x_pels_per_meter = 0;
        header->clr_used = 0;
        return 1;
    }
    if (header->width != surface->width) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Bottom-up (positive) and top-down (negative) requests alike.
    if (header->height == INT_MIN || (header->height < 0 ? -header->height : header->height) != surface->height) {
        TODO_STOP("lpbi->bmiHeader.biHeight=%d\n", header->height);
    }
    if (header->compression != BI_RGB) {
        TODO_STOP("lpbi->bmiHeader.biCompression=%d\n", static_cast<int32_t>(header->compression));
    }
    const uint32_t bpp = header->bit_count;
    int32_t format = -1;
    if (bpp == 24) {
        format = vm::SURFACE_FORMAT_BGR24;
    } else if (bpp == 32) {
        format = vm::SURFACE_FORMAT_XRGB8888;
    } else if ((bpp == 1 || bpp == 4 || bpp == 8) && bitmap_format(static_cast<int32_t>(bpp), BI_RGB, nullptr,
                                                                  false) == surface->format) {
        format = surface->format; // an indexed bitmap read at its own depth, with its colour table
    }
    if (format < 0) {
        TODO_STOP("lpbi->bmiHeader.biBitCount=%u\n", bpp);
    }
    const auto lines = static_cast<uint32_t>(surface->height);
    if (uStartScan >= lines) {
        set_last_error(ERROR_INVALID_PARAMETER); // no scan line there
        return 0;
    }
    if (uStartScan != 0) {
        TODO_STOP("uStartScan=%u\n", uStartScan);
    }
    if (cScanLines < lines) {
        TODO_STOP("cScanLines=%u\n", cScanLines);
    }
    cScanLines = lines; // a larger count gets the lines there are
    if (uUsage != DIB_RGB_COLORS) {
        TODO_STOP("uUsage=%u\n", uUsage);
    }
    const uint64_t bytes =
        row_pitch(surface->width, static_cast<int32_t>(bpp), 4) * static_cast<uint64_t>(surface->height);
    if (bytes > PIXEL_LIMIT) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto* out = cast_mutable<uint8_t>(lpvBits).get(static_cast<uint32_t>(std::max<uint64_t>(bytes, 1)));
    uint32_t* table = nullptr;
    // An indexed result also needs room for its colour table right behind the header: 2, 16 or 256
    // entries. The table and the pixel buffer are both checked before anything is written to
    // either.
    if (bpp <= 8) {
        table = cast_mutable<uint32_t>(lpbi, sizeof(gdi_bitmapinfoheader)).get(1u << bpp);
    }
    if (out == nullptr || (bpp <= 8 && table == nullptr)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The temporary surface is laid out just as the guest wants the result, with 4-byte rows and
    // the sign of the height turned round as in create_dib_section. After the blit its memory can
    // be copied out in one piece.
    vm::surface_context* temp = vm::surface_create(surface->width, -header->height, format, 4, 0);
    if (temp == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (table != nullptr) {
        // The temporary surface gets the same palette as the source, so an index names the same
        // colour in both. The guest's table receives the colours as RGBQUADs.
        for (uint32_t i = 0; i < (1u << bpp); ++i) {
            vm::surface_color color = 0;
            vm::surface_get_palette_entry(surface, static_cast<uint8_t>(i), &color);
            vm::surface_set_palette_entry(temp, static_cast<uint8_t>(i), &color);
            table[i] = rgb_to_rgbquad(color);
        }
    }
    vm::surface_blit(temp, 0, 0, surface, 0, 0, surface->width, surface->height, nullptr, nullptr, nullptr,
                     vm::SURFACE_ROP_SRCCOPY, nullptr);
    if (temp->pixels != nullptr) {
        libc::memcpy(out, temp->pixels, static_cast<size_t>(bytes));
    }
    vm::surface_destroy(temp);
    return static_cast<int32_t>(cScanLines);
}

// Puts scan lines of a DIB into a bitmap. The lines are copied into a temporary DIB section with
// the format and colours of the source, and that section is blitted to the target, which does the
// conversion. Returns the number of lines, 0 on failure or when no lines are asked for. hdc may be
// 0.
int32_t _SetDIBits(uint32_t hdc, uint32_t hbmp, uint32_t uStartScan, uint32_t cScanLines,
                   guest_ptr<const void> lpvBits, guest_ptr<const void> lpbmi, uint32_t fuColorUse)
{
    if (!is_bitmap(hbmp) || (hdc != 0 && dc_checked_record(hdc) == nullptr)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    dib_info info;
    if (!read_dib_info(lpbmi, fuColorUse, &info)) {
        return 0;
    }
    const int32_t height = info.header.height;
    if (height == INT_MIN || info.header.width < 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t lines = static_cast<uint32_t>(height < 0 ? -height : height);
    if (cScanLines > lines) {
        TODO_STOP("cScanLines=%u\n", cScanLines);
    }
    // The count is tested against the height first, so the subtraction cannot wrap, and the sum of
    // start and count is avoided. With 10 lines and a count of 4, the last valid start is 6.
    if (uStartScan > lines - cScanLines) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cScanLines == 0) {
        return 0;
    }
    vm::surface_context* target = checked_surface(hbmp);
    // Only the given scan lines are read.
    const uint64_t pitch = row_pitch(info.header.width, info.header.bit_count, 4);
    const uint64_t bytes = pitch * cScanLines;
    if (bytes > PIXEL_LIMIT) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const auto* in = cast<const uint8_t>(lpvBits).get(static_cast<uint32_t>(std::max<uint64_t>(bytes, 1)));
    if (in == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The section has the full height of the DIB although only some lines are filled; the rest
    // stays cleared and is not blitted. The DC is passed on for its palette, which DIB_PAL_COLORS
    // needs.
    const uint32_t section = create_dib_section(hdc, info, fuColorUse, 0, 0, nullptr);
    if (section == 0) {
        LOG_E("failed to create DIB section\n");
        return 0;
    }
    vm::surface_context* temp = get_bitmap_surface(section);
    // Scan lines are memory rows of the DIB: counted from the bottom of a bottom-up image, from the top of a top-down
    // one. The section's memory has the DIB's layout, so they land at memory row uStartScan either way.
    if (temp->pixels != nullptr && bytes > 0) {
        libc::memcpy(temp->pixels + uStartScan * pitch, in, static_cast<size_t>(bytes));
    }
    // Turns the scan-line range into the top row of the picture. For a bottom-up DIB of 10 lines,
    // start 2 and count 3 fill memory rows 2 to 4, which are picture rows 5 to 7, so row = 10 - 2
    // - 3 = 5. In a top-down DIB the row is the start line itself.
    const int32_t row = height > 0 ? static_cast<int32_t>(lines - uStartScan - cScanLines)
                                   : static_cast<int32_t>(uStartScan);
    blit_clipped(hdc, ROP_SRCCOPY, target, 0, row, temp, 0, row, info.header.width, static_cast<int32_t>(cScanLines));
    // The section is not selected into a DC, so this ends it and its surface; temp must not be
    // used after this line.
    _DeleteObject(section);
    return static_cast<int32_t>(cScanLines);
}

// ---- Colour tables and pixels ----

uint32_t _GetDIBColorTable(uint32_t hdc, uint32_t uStartIndex, uint32_t cEntries, guest_ptr<uint32_t> pColors)
{
    vm::surface_context* surface = nullptr;
    const uint32_t count = color_table_span("_GetDIBColorTable", hdc, uStartIndex, cEntries, &surface);
    if (count == 0) {
        return 0;
    }
    uint32_t* out = pColors.get(count);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        vm::surface_color color = 0;
        // The index fits in 8 bits: color_table_span keeps start plus count within a palette of at
        // most 256 entries.
        if (vm::surface_get_palette_entry(surface, static_cast<uint8_t>(uStartIndex + i), &color) != 0) {
            LOG_E("failed to set palette color\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        out[i] = rgb_to_rgbquad(color);
    }
    return count;
}

// Changes palette entries of the DC's bitmap and returns how many were set, cut off at the end of
// the palette. The pixel bytes are not touched, so pixels that use a changed index take on the new
// colour.
uint32_t _SetDIBColorTable(uint32_t hdc, uint32_t uStartIndex, uint32_t cEntries, guest_ptr<const uint32_t> pColors)
{
    vm::surface_context* surface = nullptr;
    const uint32_t count = color_table_span("_SetDIBColorTable", hdc, uStartIndex, cEntries, &surface);
    if (count == 0) {
        return 0;
    }
    const uint32_t* in = pColors.get(count);
    if (in == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        set_palette_entry(surface, uStartIndex + i, rgbquad_to_rgb(in[i]));
    }
    return count;
}

// Returns the colour as 0x00BBGGRR with the alpha removed, or CLR_INVALID for a bad DC or a point
// outside the surface.
uint32_t _GetPixel(uint32_t hdc, int32_t nXPos, int32_t nYPos)
{
    vm::surface_context* surface = pixel_surface(hdc);
    if (surface == nullptr) {
        return CLR_INVALID;
    }
    int32_t ox = 0, oy = 0;
    dc_get_origin(hdc, &ox, &oy);
    // The DC's origin moves the point: x = 5 with an origin of 10 reads column 15. The sum is made
    // in 64 bits, so extreme coordinates cannot wrap back into the surface, and the bounds test
    // comes before the narrowing to 32 bits.
    const int64_t x = static_cast<int64_t>(nXPos) + ox, y = static_cast<int64_t>(nYPos) + oy;
    vm::surface_color color = 0;
    if (x < 0 || y < 0 || x >= surface->width || y >= surface->height ||
        vm::surface_get_pixel(surface, static_cast<int32_t>(x), static_cast<int32_t>(y), &color) != 0) {
        LOG_E("failed to get pixel at (%d,%d)\n", nXPos, nYPos);
        return CLR_INVALID;
    }
    return color & 0x00FFFFFFu;
}

uint32_t _SetPixel(uint32_t hdc, int32_t X, int32_t Y, uint32_t crColor)
{
    vm::surface_context* surface = pixel_surface(hdc);
    if (surface == nullptr) {
        return CLR_INVALID;
    }
    // The clip test uses the caller's coordinates, before the origin is added. A DC without a clip
    // region gives no region here, and the test is skipped.
    if (const gdi_region* region = region_get(get_region(hdc)); region != nullptr && !region_contains(*region, X, Y)) {
        return CLR_INVALID;
    }
    int32_t ox = 0, oy = 0;
    dc_get_origin(hdc, &ox, &oy);
    const int64_t x = static_cast<int64_t>(X) + ox, y = static_cast<int64_t>(Y) + oy;
    // The top byte of the COLORREF is replaced with full alpha, as for palette entries.
    const vm::surface_color color = (crColor & 0x00FFFFFFu) | 0xFF000000u;
    if (x < 0 || y < 0 || x >= surface->width || y >= surface->height) {
        return CLR_INVALID; // off the surface: nothing to draw
    }
    // Points off the surface have been turned away above, so a failure here is treated as an
    // internal error and aborts.
    if (vm::surface_set_pixel(surface, static_cast<int32_t>(x), static_cast<int32_t>(y), nullptr, nullptr, nullptr,
                              &color) != 0) {
        LOG_E("failed to set a pixel at (%d,%d)\n", X, Y);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // The result is the colour that was asked for; it is not read back from the surface.
    return crColor & 0x00FFFFFFu;
}

} // namespace ruk::dll::gdi32
