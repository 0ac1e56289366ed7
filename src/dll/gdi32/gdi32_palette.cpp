// gdi32: logical palette objects and the palette APIs.
#include "dll/gdi32/gdi32_palette.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

namespace ruk::dll::gdi32 {

namespace {

// Keeps palettes as GDI objects whose payload is a small header followed by 32-bit entries, and
// serves the calls that create, read, change, search and select them. The calls that touch entries
// share one path: take the Win32 lock, let checked_palette turn the handle into a view, bound the
// index range with range_ok where there is one, resolve the guest buffer, then copy or scan. The
// view points straight into the object's payload, so the lock must be taken before the lookup and
// held until the last access, which the scope object ensures on every return. Palette colours are
// stored and reported here but nothing is drawn with them.
struct lock_scope {
    lock_scope() { vm::win32_lock(); }
    ~lock_scope() { vm::win32_unlock(false); }
    lock_scope(const lock_scope&) = delete;
    lock_scope& operator=(const lock_scope&) = delete;
};

// The entries of a palette handle as a view into its payload. Call under the Win32 lock.
struct palette_view {
    uint32_t* entries = nullptr;
    uint32_t count = 0;
};

// The palette a handle names; false (ERROR_INVALID_HANDLE set) for 0, a foreign handle or a handle of another kind.
bool checked_palette(uint32_t hpal, palette_view* view)
{
    if (hpal == 0 || gdi_object_type(hpal) != OBJ_PAL) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    auto* payload = static_cast<uint8_t*>(gdi_get_object_data(hpal));
    const uint32_t size = gdi_get_object_size(hpal);
    gdi_logpalette_header header{};
    if (payload == nullptr || size < sizeof header) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    // Copied out rather than read through a cast, so the payload needs no particular alignment for
    // the header type.
    libc::memcpy(&header, payload, sizeof header);
    view->count = header.entry_count;
    // The stored count is trimmed to what the payload really holds, so later range checks against
    // view->count also bound memory. With a 4-byte header, 256 entries need 1028 bytes; a payload
    // of 1000 would give (1000 - 4) / 4 = 249.
    if (size < sizeof header + 4u * view->count) {
        view->count = (size - sizeof header) / 4u;
    }
    view->entries = reinterpret_cast<uint32_t*>(payload + sizeof header);
    return true;
}

// Whether [start, start + count) lies within the palette; logs and sets ERROR_INVALID_PARAMETER when not.
bool range_ok(const palette_view& view, uint32_t start, uint32_t count)
{
    // The sum is taken in 64 bits because it could wrap in 32: start 0xFFFFFFFF with count 2 would
    // become 1 and pass. An empty range starting exactly at view.count is accepted.
    const uint64_t end = uint64_t{start} + count;
    if (end > view.count) {
        LOG_E("invalid index: %d - %d\n", static_cast<int32_t>(start), static_cast<int32_t>(end));
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

uint32_t palette_create(uint16_t version, const uint32_t* entries, uint16_t count)
{
    // Cannot overflow: count is 16 bits wide, so the entries take at most 4 * 65535 = 262140
    // bytes.
    const uint32_t size = static_cast<uint32_t>(sizeof(gdi_logpalette_header)) + 4u * count;
    const uint32_t handle = create_gdi_object(OBJ_PAL, size, 0, dc_set_palette, nullptr);
    auto* payload = static_cast<uint8_t*>(gdi_get_object_data(handle));
    if (handle == 0 || payload == nullptr) {
        LOG_E("failed to create gdi32 palette object\n");
        return 0;
    }
    const gdi_logpalette_header header{version, count};
    libc::memcpy(payload, &header, sizeof header);
    if (entries != nullptr && count != 0) {
        libc::memcpy(payload + sizeof header, entries, 4u * count);
    }
    return handle;
}

uint32_t _CreatePalette(guest_ptr<const gdi_logpalette_header> lplgpl)
{
    const gdi_logpalette_header* header = lplgpl.get();
    if (header == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Read once, so the range resolved below and the copy in palette_create work with the same
    // number even if guest memory changes.
    const uint16_t count = header->entry_count;
    // The whole LOGPALETTE, entries included, must be readable before anything is copied.
    const guest_ptr<const uint32_t> entries_ptr(lplgpl.memory_base(), lplgpl.address() + 4u);
    // An empty palette skips the lookup, so a null pointer here is an error only when count is not
    // 0.
    const uint32_t* entries = count == 0 ? nullptr : entries_ptr.get(count);
    if (count != 0 && entries == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const uint32_t handle = palette_create(header->version, entries, count);
    if (handle == 0) {
        LOG_E("failed to create palette object\n");
    }
    return handle;
}

uint32_t _CreateHalftonePalette(uint32_t hdc)
{
    const uint32_t handle = palette_create(0x300, nullptr, 256);
    if (handle != 0) {
        TODO_NOTE("return 0x%08x (hdc=0x%08x)\n", handle, hdc);
    }
    return handle;
}

uint32_t _GetPaletteEntries(uint32_t hpal, uint32_t iStartIndex, uint32_t nEntries, guest_ptr<uint32_t> lppe)
{
    lock_scope lock;
    palette_view view;
    if (!checked_palette(hpal, &view)) {
        return 0;
    }
    // Tested before the range, so iStartIndex and nEntries are ignored in a size query: start 500
    // on a 256-entry palette still returns 256.
    if (lppe.is_null()) {
        // No buffer: the size of the palette, nothing written.
        return view.count;
    }
    if (!range_ok(view, iStartIndex, nEntries)) {
        return 0;
    }
    // Leaves before the buffer is resolved; the 0 returned here is not an error and sets no error
    // code.
    if (nEntries == 0) {
        return 0;
    }
    uint32_t* out = lppe.get(nEntries);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    libc::memcpy(out, view.entries + iStartIndex, 4u * nEntries);
    return nEntries;
}

uint32_t _SetPaletteEntries(uint32_t hpal, uint32_t iStartIndex, uint32_t nEntries, guest_ptr<const uint32_t> lppe)
{
    lock_scope lock;
    palette_view view;
    // The order matters: range_ok relies on the view that checked_palette fills, and the short
    // circuit skips it when the handle is bad.
    if (!checked_palette(hpal, &view) || !range_ok(view, iStartIndex, nEntries)) {
        return 0;
    }
    if (nEntries == 0) {
        return 0;
    }
    const uint32_t* in = lppe.get(nEntries);
    if (in == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Whole words are copied, so the flags in the top byte are replaced along with the colour. A
    // range that does not fit was refused above, so there are no partial writes.
    libc::memcpy(view.entries + iStartIndex, in, 4u * nEntries);
    return nEntries;
}

uint32_t _AnimatePalette(uint32_t hpal, uint32_t iStartIndex, uint32_t cEntries, guest_ptr<const uint32_t> ppe)
{
    lock_scope lock;
    palette_view view;
    if (!checked_palette(hpal, &view) || !range_ok(view, iStartIndex, cEntries)) {
        return 0;
    }
    if (cEntries == 0) {
        return 0;
    }
    const uint32_t* in = ppe.get(cEntries);
    if (in == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Only entries the program marked PC_RESERVED change; nothing is redrawn.
    for (uint32_t i = 0; i < cEntries; ++i) {
        if (((in[i] >> 24) & PC_RESERVED) != 0) {
            view.entries[iStartIndex + i] = in[i];
        }
    }
    return cEntries;
}

uint32_t _GetNearestPaletteIndex(uint32_t hpal, uint32_t crColor)
{
    lock_scope lock;
    palette_view view;
    // An empty palette has no index to offer and gets CLR_INVALID too, but without an error code
    // being set here.
    if (!checked_palette(hpal, &view) || view.count == 0) {
        return CLR_INVALID;
    }
    // Signed, because the differences below can be negative. The top byte is left out for crColor
    // and for the entries, so flags do not affect the match.
    const int32_t red = static_cast<int32_t>(crColor & 0xFF);
    const int32_t green = static_cast<int32_t>((crColor >> 8) & 0xFF);
    const int32_t blue = static_cast<int32_t>((crColor >> 16) & 0xFF);
    // Squared distances order like the distances; an exact match (distance 0) is the earliest minimum, so the first
    // exact entry wins, and ties keep the earlier entry.
    uint32_t best = 0;
    // The largest distance possible, 195075. If every entry is that far away, as with black
    // against an all-white palette, none compares less and index 0 stays, which is still the right
    // answer.
    int32_t best_distance = 3 * 255 * 255;
    for (uint32_t i = 0; i < view.count; ++i) {
        const uint32_t entry = view.entries[i];
        const int32_t dr = static_cast<int32_t>(entry & 0xFF) - red;
        const int32_t dg = static_cast<int32_t>((entry >> 8) & 0xFF) - green;
        const int32_t db = static_cast<int32_t>((entry >> 16) & 0xFF) - blue;
        // For crColor 0x00102030 and entry 0x00102233 the differences are 3, 2 and 0, giving 9 + 4
        // + 0 = 13.
        const int32_t distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
            if (distance == 0) {
                break;
            }
        }
    }
    return best;
}

uint32_t _SelectPalette(uint32_t hdc, uint32_t hpal, uint32_t bForceBackground)
{
    (void)bForceBackground;
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    // The selection call below serves other object kinds as well, so without this test a pen
    // handle passed here could be selected as a pen.
    if (gdi_object_type(hpal) != OBJ_PAL) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The selection bookkeeping of SelectObject: the DC holds the palette, so deleting it meanwhile only marks it.
    return select_gdi_object(hdc, hpal);
}

uint32_t _RealizePalette(uint32_t hdc)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    lock_scope lock;
    const uint32_t hpal = dc_get_palette(hdc);
    palette_view view;
    // Zero is tested first so that a DC without a palette returns 0 without checked_palette
    // setting ERROR_INVALID_HANDLE.
    if (hpal == 0 || !checked_palette(hpal, &view)) {
        return 0;
    }
    // Nothing is mapped to a device, so the result is the full entry count on each call, not just
    // the entries changed since the last one.
    return view.count;
}

uint32_t _GetSystemPaletteEntries(uint32_t hdc, uint32_t iStartIndex, uint32_t nEntries, guest_ptr<uint32_t> lppe)
{
    LOG_W("%s: [STUB] return 0 (hdc=0x%08x, iStartIndex=%u, nEntries=%u, lppe=0x%08x)\n", "_GetSystemPaletteEntries",
          hdc, iStartIndex, nEntries, lppe.address());
    return 0;
}

uint32_t _ResizePalette(uint32_t hpal, uint32_t nEntries)
{
    LOG_W("%s: [STUB] return FALSE (hpal=0x%08x, nEntries=%u)\n", "_ResizePalette", hpal, nEntries);
    return 0;
}

uint32_t _UnrealizeObject(uint32_t hgdiobj)
{
    LOG_W("%s: [STUB] return TRUE (hgdiobj=0x%08x)\n", "_UnrealizeObject", hgdiobj);
    return 1;
}

} // namespace ruk::dll::gdi32
