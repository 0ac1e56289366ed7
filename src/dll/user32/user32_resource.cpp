// user32: LoadImage and the loaders over it (bitmaps, icons, cursors), LoadStringA, and the accelerator stubs.
#include "dll/user32/user32_resource.h"

#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_icon.h"
#include "dll/user32/user32_string.h"
#include "platform/libc.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/win32.h"

#include <cstring>
#include <string>

namespace ruk::dll::user32 {

namespace {

// Turns the resources of a guest module into GDI bitmaps, icon and cursor objects, or ANSI text.
// The narrow and wide image entry points meet in load_image_from, which refuses an unreadable name
// before load_image branches on file flag, null instance and image type. Behind those branches,
// find_module_resource yields a guest address and size, and resource_bytes turns that pair into a
// host pointer covering the whole range, or null. Strings take the same two steps and then walk a
// block of counted texts. The accelerator functions create nothing and answer 0.
constexpr uintptr_t RT_CURSOR = 1;
constexpr uintptr_t RT_BITMAP = 2;
constexpr uintptr_t RT_ICON = 3;
constexpr uintptr_t RT_STRING = 6;
constexpr uintptr_t RT_GROUP_CURSOR = 12;
constexpr uintptr_t RT_GROUP_ICON = 14;
constexpr uint32_t GROUP_HEADER_SIZE = 6;
constexpr uint32_t STRINGS_PER_BLOCK = 16;
// Bitmaps larger than this on a side are refused as broken data.
constexpr int32_t MAX_BITMAP_SIDE = 32768;

uint8_t* process_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// The bytes of a resource found by find_module_resource, read through the guest pointer.
const uint8_t* resource_bytes(uint32_t address, uint32_t size)
{
    // An empty resource gives null just as an unreadable one does, so callers need a single test
    // for both.
    return size != 0 ? guest_ptr<const uint8_t>(process_base(), address).get(size) : nullptr;
}

// A resource name for the log: the id or the UTF-16 name.
void log_missing(const resource_name& name)
{
    if (name.text() != nullptr) {
        // The converted copy belongs to this function and goes back through i18n_free, which is
        // also reached with null when the conversion fails.
        char* text = vm::i18n_utf16_to_ansi_dup(name.text(), -1);
        LOG_E("failed to find resource (id=\"%s\")\n", text != nullptr ? text : "");
        vm::i18n_free(text);
    } else {
        LOG_E("failed to find resource (id=0x%04x)\n", name.value());
    }
}

// Makes a DIB section of an RT_BITMAP resource; 0 with ERROR_RESOURCE_DATA_NOT_FOUND when its bytes do not hold what
// its header says.
uint32_t load_bitmap(const uint8_t* data, uint32_t size)
{
    gdi32::dib_info info;
    // Must come before the copy below, which reads a full header from the resource.
    if (size < sizeof info.header) {
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    libc::memcpy(&info.header, data, sizeof info.header);
    // A reference, not a second copy: the checks below judge the very values that are later handed
    // to create_dib_section.
    const gdi32::gdi_bitmapinfoheader& header = info.header;
    // Other header sizes are turned away because masks, colour table and pixels are all located by
    // counting from the end of this one.
    if (header.size != sizeof info.header) {
        TODO_NOTE(todo_for{"_LoadImageW"}, "BITMAPINFOHEADER.biSize=0x%08x\n", header.size);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    const uint32_t bpp = header.bit_count;
    if (bpp == 0) {
        TODO_STOP("The JPEG / PNG format is not supported\n");
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
        LOG_E("invalid bit count: %d\n", static_cast<int32_t>(bpp));
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    // Masks are accepted at 16 and 32 bits only. BI_BITFIELDS at 24 bits, for example, leaves this
    // false and is refused by the next test.
    const bool bitfields = header.compression == gdi32::BI_BITFIELDS && (bpp == 16 || bpp == 32);
    // A negative height means rows stored top-down, so both signs are allowed within the limit.
    // Zero is refused for either side.
    if ((header.compression != gdi32::BI_RGB && !bitfields) || header.width <= 0 ||
        header.width > MAX_BITMAP_SIDE || header.height == 0 || header.height < -MAX_BITMAP_SIDE ||
        header.height > MAX_BITMAP_SIDE) {
        LOG_E("unsupported bitmap (%d x %d, compression %u)\n", header.width, header.height, header.compression);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    // The colour table has biClrUsed entries when that is set, else 2^b for up to 8 bits and none above.
    uint64_t colors = header.clr_used;
    // Above 8 bits the count stays as the header gives it: that table is not copied, but it still
    // pushes the pixels back.
    if (bpp <= 8) {
        if (colors == 0) {
            colors = uint64_t{1} << bpp;
        } else if (colors > (uint64_t{1} << bpp)) {
            // More entries than the depth can index would overrun info.colors, which is sized to
            // 2^bpp further down.
            set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
    }
    const uint64_t masks_size = bitfields ? sizeof info.masks : 0;
    // Widened to 64 bits before the sign is turned, so the negation cannot overflow.
    const uint64_t rows = static_cast<uint64_t>(header.height < 0 ? -int64_t{header.height} : header.height);
    // Rows are padded to whole 32-bit units. A width of 5 at 24 bits is 120 bits; (120 + 31) / 32
    // = 4 units, so 16 bytes for 15 bytes of pixels.
    const uint64_t pitch = (static_cast<uint64_t>(header.width) * bpp + 31) / 32 * 4;
    // The layout is header, masks, colour table, pixels. At 4 bits with biClrUsed 0 the table
    // takes 16 * 4 = 64 bytes.
    const uint64_t pixels_offset = sizeof info.header + masks_size + colors * 4;
    // Summed in 64 bits because the largest accepted image, 32768 x 32768 at 32 bits, needs 2^32
    // bytes. As size has 32 bits, whatever passes here also fits the narrower byte count used for
    // the copy.
    if (pixels_offset + pitch * rows > size) {
        LOG_E("bitmap resource too short (%u bytes)\n", size);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    if (bitfields) {
        libc::memcpy(info.masks, data + sizeof info.header, sizeof info.masks);
    }
    if (bpp <= 8) {
        // Sized for the full depth and zeroed, so a short table leaves the rest black: 8 bits with
        // biClrUsed 16 fills 16 of 256 entries. Masks cannot occur at these depths, so the table
        // directly follows the header.
        info.colors.assign(size_t{1} << bpp, 0);
        libc::memcpy(info.colors.data(), data + sizeof info.header, static_cast<size_t>(colors) * 4);
    }
    // Zero stands for the full table of the depth, which is what info.colors now holds. The
    // original count has already served to find the pixels and must not be needed after this.
    info.header.clr_used = 0;
    uint32_t bits = 0;
    const uint32_t bitmap = gdi32::create_dib_section(0, info, gdi32::DIB_RGB_COLORS, 0, 0, &bits);
    const uint32_t bytes = static_cast<uint32_t>(pitch * rows);
    // Null either when no section was made or when its pixel range cannot be reached; only in the
    // second case is there a bitmap to delete.
    uint8_t* target = bitmap != 0 ? guest_ptr<uint8_t>(process_base(), bits).get(bytes) : nullptr;
    if (target == nullptr) {
        LOG_E("failed to create DIB section\n");
        if (bitmap != 0) {
            gdi32::_DeleteObject(bitmap);
        }
        return 0;
    }
    // One block copy is enough because the section was made from the same width, depth and signed
    // height, so pitch and row order agree.
    libc::memcpy(target, data + pixels_offset, bytes);
    return bitmap;
}

// The image LoadIcon(NULL, ...) and LoadBitmap(NULL, ...) give: a 32 x 32 DIB section of 4 bits per pixel (black),
// for icons wrapped in an icon object with an all-opaque mask.
uint32_t load_oem_image(uint32_t type, uint32_t id)
{
    // The id goes no further than this log line; the image made is the same for each id.
    TODO_NOTE(todo_for{"_LoadImageW"}, "load an OEM image (0x%08x)\n", id);
    gdi32::dib_info info;
    info.header.size = sizeof info.header;
    info.header.width = DEFAULT_ICON_SIZE;
    info.header.height = DEFAULT_ICON_SIZE;
    info.header.planes = 1;
    info.header.bit_count = 4;
    info.colors.assign(16, 0);
    const uint32_t color = gdi32::create_dib_section(0, info, gdi32::DIB_RGB_COLORS, 0, 0, nullptr);
    if (color == 0) {
        LOG_E("failed to create DIB section\n");
        return 0;
    }
    if (type != IMAGE_ICON) {
        return color;
    }
    // The header is reused so that the mask keeps the size of the colour bitmap; only depth and
    // palette change.
    info.header.bit_count = 1;
    info.colors = {0x00000000u, 0x00FFFFFFu};
    const uint32_t mask = gdi32::create_dib_section(0, info, gdi32::DIB_RGB_COLORS, 0, 0, nullptr);
    const uint32_t icon = mask != 0 ? make_bitmap_icon(color, mask, DEFAULT_ICON_SIZE, DEFAULT_ICON_SIZE) : 0;
    if (icon == 0) {
        LOG_E("failed to create DIB section\n");
        // Until an icon exists both bitmaps still belong to this function, so a failure at either
        // step has to delete what was made.
        gdi32::_DeleteObject(color);
        if (mask != 0) {
            gdi32::_DeleteObject(mask);
        }
    }
    return icon;
}

// LoadImageW's body.
uint32_t load_image(uint32_t hInst, const resource_name& name, uint32_t type, int32_t cx, int32_t cy, uint32_t flags)
{
    const char16_t* name_text = name.text();
    // Checked first because the choices below treat whatever is neither bitmap nor icon as a
    // cursor.
    if (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Tested ahead of the instance, since the name is then a file and not a resource. An id has no
    // text and is logged as empty.
    if ((flags & LR_LOADFROMFILE) != 0) {
        char* text = name_text != nullptr ? vm::i18n_utf16_to_ansi_dup(name_text, -1) : nullptr;
        TODO_NOTE(todo_for{"_LoadImageW"}, "load a stand-alone resource (%s)\n", text != nullptr ? text : "");
        vm::i18n_free(text);
        return 0;
    }
    if (hInst == 0) {
        if (type == IMAGE_CURSOR) {
            // Stock cursors are chosen by id only; a text name becomes index -1.
            const int32_t index = name_text == nullptr ? system_cursor_index(name.value()) : -1;
            const uint32_t cursor = get_stock_cursor(index);
            if (cursor == 0) {
                set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
            }
            return cursor;
        }
        return load_oem_image(type, name.value());
    }
    // The desired size and the remaining flags are logged but passed to no loader.
    TODO_NOTE(todo_for{"_LoadImageW"}, "hinst=0x%08x, uType=%u, cxDesired=%d, cyDesired=%d, fuLoad=0x%08x\n", hInst,
              type, cx, cy, flags);
    vm::module_context* module = vm::process_find_module_by_address(vm::process_get_current(), hInst);
    if (module == nullptr) {
        LOG_E("failed to find module (hInstance=0x%08x)\n", hInst);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    const uintptr_t single = type == IMAGE_BITMAP ? RT_BITMAP : type == IMAGE_ICON ? RT_ICON : RT_CURSOR;
    uint32_t address = 0;
    uint32_t size = 0;
    // The single image is tried before the group, so an id present as both RT_ICON and
    // RT_GROUP_ICON gives the single one. The last argument of the object loaders is false here
    // and true for group entries.
    if (find_module_resource(module, single, name, &address, &size)) {
        if (type == IMAGE_CURSOR) {
            return load_cursor_object(module, address, size, false);
        }
        if (type == IMAGE_ICON) {
            return load_icon_object(module, address, size, false);
        }
        const uint8_t* data = resource_bytes(address, size);
        if (data == nullptr) {
            set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        return load_bitmap(data, size);
    }
    // Bitmaps have no group form, so a missing one goes straight to the error at the end.
    if (type != IMAGE_BITMAP &&
        find_module_resource(module, type == IMAGE_ICON ? RT_GROUP_ICON : RT_GROUP_CURSOR, name, &address, &size)) {
        // The size test also keeps the subtraction of GROUP_HEADER_SIZE below from wrapping.
        const uint8_t* data = size >= GROUP_HEADER_SIZE ? resource_bytes(address, GROUP_HEADER_SIZE) : nullptr;
        uint16_t header[3] = {0, 0, 0};
        if (data != nullptr) {
            libc::memcpy(header, data, sizeof header);
        }
        const uint16_t kind = type == IMAGE_ICON ? 1 : 2;
        // The three header words are a reserved zero, the kind (1 for icons, 2 for cursors) and
        // the entry count. An empty group is refused as invalid.
        if (data == nullptr || header[0] != 0 || header[1] != kind || header[2] == 0) {
            LOG_E("invalid group resource\n");
            set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        // The entries the header counts, as far as the resource holds them.
        const uint32_t entries = std::min<uint32_t>(header[2] * 14u, size - GROUP_HEADER_SIZE);
        // The length passed is in bytes, not entries. A header counting 3 entries asks for 42
        // bytes; if the resource has 34 in all, min(42, 28) = 28 is passed, which is two entries.
        return type == IMAGE_ICON ? load_icon_object(module, address + GROUP_HEADER_SIZE, entries, true)
                                  : load_cursor_object(module, address + GROUP_HEADER_SIZE, entries, true);
    }
    log_missing(name);
    set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}

// LoadImageA / LoadImageW: a string name that cannot be read fails with ERROR_INVALID_PARAMETER.
template <typename Char>
uint32_t load_image_from(uint32_t hInst, const guest_name<Char>& name, uint32_t type, int32_t cx, int32_t cy,
                         uint32_t flags)
{
    if (!name.ok()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Converting to resource_name fetches the text of a name that is not an id, hence the ok()
    // test above. From here on both character widths are UTF-16.
    return load_image(hInst, resource_name(name), type, cx, cy, flags);
}

// A table name for the stub's log line.
template <typename Char>
std::string table_name(const guest_name<Char>& name)
{
    if (name.is_id()) {
        return "#" + std::to_string(name.value());
    }
    if (!name.ok()) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return "";
    }
    // The text is copied into the returned string so that the converted buffer can be released
    // here.
    char* ansi_text = vm::i18n_utf16_to_ansi_dup(name.utf16().c_str(), -1);
    std::string result = ansi_text != nullptr ? ansi_text : "";
    vm::i18n_free(ansi_text);
    return result;
}

} // namespace

// The outputs are written only on success, which lets load_image try a second type with the same
// variables. A null module counts as not found.
bool find_module_resource(vm::module_context* module, uintptr_t type, const resource_name& name, uint32_t* address,
                          uint32_t* size)
{
    // The module's lookup takes a name as the address of its UTF-16 text.
    const uintptr_t key = name.is_id() ? name.value() : reinterpret_cast<uintptr_t>(name.text());
    vm::resource_entry entry{};
    // The lookup reports success as 0. A size beyond 32 bits is refused because it could not be
    // returned without being cut.
    if (module == nullptr || vm::module_find_resource(module, type, key, &entry) != 0 || entry.data == nullptr ||
        entry.size > 0xFFFFFFFFu) {
        return false;
    }
    *address = vm::process_host_to_guest(entry.data);
    *size = static_cast<uint32_t>(entry.size);
    return true;
}

uint32_t _LoadImageW(uint32_t hInst, const guest_name<char16_t>& name, uint32_t type, int32_t cxDesired,
                     int32_t cyDesired, uint32_t fuLoad)
{
    return load_image_from(hInst, name, type, cxDesired, cyDesired, fuLoad);
}

uint32_t _LoadImageA(uint32_t hInst, const guest_name<char>& name, uint32_t type, int32_t cxDesired, int32_t cyDesired,
                     uint32_t fuLoad)
{
    return load_image_from(hInst, name, type, cxDesired, cyDesired, fuLoad);
}

// Zero flags keep this off the file path; a null instance gives the black placeholder bitmap.
uint32_t _LoadBitmapA(uint32_t hInstance, const guest_name<char>& lpBitmapName)
{
    return _LoadImageA(hInstance, lpBitmapName, IMAGE_BITMAP, 0, 0, 0);
}

uint32_t _LoadIconA(uint32_t hInstance, const guest_name<char>& lpIconName)
{
    return _LoadImageA(hInstance, lpIconName, IMAGE_ICON, 0, 0, 0);
}

uint32_t _LoadIconW(uint32_t hInstance, const guest_name<char16_t>& lpIconName)
{
    return _LoadImageW(hInstance, lpIconName, IMAGE_ICON, 0, 0, 0);
}

// With a null instance the id selects a stock cursor instead of a module resource.
uint32_t _LoadCursorA(uint32_t hInstance, const guest_name<char>& lpCursorName)
{
    return _LoadImageA(hInstance, lpCursorName, IMAGE_CURSOR, 0, 0, 0);
}

uint32_t _LoadCursorW(uint32_t hInstance, const guest_name<char16_t>& lpCursorName)
{
    return _LoadImageW(hInstance, lpCursorName, IMAGE_CURSOR, 0, 0, 0);
}

int32_t _LoadStringA(uint32_t hInstance, uint32_t uID, guest_ptr<char> lpBuffer, int32_t nBufferMax)
{
    // Has to precede the unsigned casts below, where a negative count would become a huge length.
    if (nBufferMax <= 0) {
        return 0;
    }
    char* buffer = lpBuffer.get(static_cast<uint32_t>(nBufferMax));
    if (buffer == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Clearing the whole buffer leaves an empty string on each later failure and supplies the
    // terminator for the final copy, which writes none.
    libc::memset(buffer, 0, static_cast<size_t>(nBufferMax));
    vm::module_context* module = vm::process_find_module_by_address(vm::process_get_current(), hInstance);
    if (module == nullptr) {
        LOG_E("failed to find module (hInstance=0x%08x)\n", hInstance);
        set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    uint32_t address = 0;
    uint32_t size = 0;
    const uint8_t* block = nullptr;
    // Strings are stored in numbered blocks of 16, counted from 1. Id 100 lies in block 100 / 16 +
    // 1 = 7 at index 100 % 16 = 4. Only the low 16 bits of the id count, so the block number is at
    // most 4096.
    if (!find_module_resource(module, RT_STRING, resource_name(static_cast<uint16_t>((uID & 0xFFFF) / STRINGS_PER_BLOCK + 1)),
                              &address, &size) ||
        (block = resource_bytes(address, size)) == nullptr) {
        LOG_E("failed to find resource (uID=0x%04x)\n", uID);
        set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Each string: a 16-bit length, then that many UTF-16 units; every step stays inside the block.
    uint32_t position = 0;
    uint16_t length = 0;
    // The block has no offset table, so each earlier string must be stepped over. With lengths 0
    // and 3 first, the length words lie at bytes 0 and 2, the text at 4 to 9, and string 2 starts
    // at 10.
    for (uint32_t index = 0;; ++index) {
        if (position + 2 > size) {
            LOG_E("failed to find string (uID=0x%04x)\n", uID);
            set_last_error(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0;
        }
        // Copied bytewise, so the position needs no particular alignment.
        libc::memcpy(&length, block + position, sizeof length);
        position += 2;
        if (position + length * 2u > size) {
            LOG_E("failed to find string (uID=0x%04x)\n", uID);
            set_last_error(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        // Leaves before the position moves on, so position and length describe the wanted text
        // after the loop.
        if (index == uID % STRINGS_PER_BLOCK) {
            break;
        }
        position += length * 2u;
    }
    // An unused slot has length 0; it gives an empty string without setting an error.
    if (length == 0) {
        return 0;
    }
    // The text in the block has no terminator, so the units are copied into a string that adds
    // one.
    std::u16string units(length, u'\0');
    libc::memcpy(units.data(), block + position, length * 2u);
    char* ansi = vm::i18n_utf16_to_ansi_dup(units.c_str(), length);
    if (ansi == nullptr) {
        LOG_E("failed to convert string\n");
        return 0;
    }
    // A text longer than the buffer is cut after its last whole character that fits before the terminator.
    const uint32_t written = ansi_fitting_bytes(ansi, static_cast<uint32_t>(nBufferMax) - 1);
    // At most nBufferMax - 1 bytes are copied, so the last byte stays zero. A buffer of 1 takes no
    // text and gives 0. The result counts bytes without the terminator.
    libc::memcpy(buffer, ansi, written);
    vm::i18n_free(ansi);
    return static_cast<int32_t>(written);
}

// The table is not read; the caller gets a null handle.
uint32_t _CreateAcceleratorTableA(guest_ptr<const void>, int32_t cEntries)
{
    LOG_W("%s: [STUB] return NULL (cEntries=%u)\n", "_CreateAcceleratorTableA", static_cast<uint32_t>(cEntries));
    return 0;
}

// Building the log text can itself set ERROR_INVALID_PARAMETER, through table_name, when the name
// is unreadable.
uint32_t _LoadAcceleratorsA(uint32_t hInstance, const guest_name<char>& lpTableName)
{
    LOG_W("%s: [STUB] return NULL (hInstance=0x%08x, lpTableName=\"%s\")\n", "_LoadAcceleratorsA", hInstance,
          table_name(lpTableName).c_str());
    return 0;
}

uint32_t _LoadAcceleratorsW(uint32_t hInstance, const guest_name<char16_t>& lpTableName)
{
    LOG_W("%s: [STUB] return NULL (hInstance=0x%08x, lpTableName=\"%s\")\n", "_LoadAcceleratorsW", hInstance,
          table_name(lpTableName).c_str());
    return 0;
}

// Zero tells a message loop that the message was not translated, so it goes on to dispatch it as
// usual.
int32_t _TranslateAcceleratorA(uint32_t, uint32_t, guest_ptr<const void>)
{
    return 0;
}

// Matches the loaders above, which hand out no table that could translate anything.
int32_t _TranslateAcceleratorW(uint32_t, uint32_t, guest_ptr<const void>)
{
    return 0;
}

} // namespace ruk::dll::user32
