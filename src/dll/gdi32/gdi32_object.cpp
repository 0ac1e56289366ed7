// gdi32: the object layer (host records, selection, deletion while selected), the stock objects of each process, the
// screen DC, the attach routine, and the APIs that work on any object: SelectObject, DeleteObject, GetCurrentObject,
// GetObjectA, GetStockObject.
//
// Selection keeps a count: `selected` is the number of DCs (and saved DC states) that hold the object, so an object
// selected into two DCs lives until the last one lets it go.
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_font.h"
#include "dll/gdi32/gdi32_palette.h"

#include "devices/display/display.h"
#include "devices/font/font.h"
#include "devices/surface/surface.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "ruk/win32/dllmain.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <algorithm>
#include <new>

namespace ruk::dll::gdi32 {

namespace {

constexpr uint64_t CREATED_OBJECT = ~uint64_t{0};

uint32_t g_hdc_screen = 0;

// Holds the Win32 lock until the end of the scope, on every return path. The lock has to nest:
// select_gdi_object holds it while it calls gdi_unhold, which takes it again. Copying is deleted
// because a copy would unlock a second time.
struct lock_scope {
    lock_scope() { vm::win32_lock(); }
    ~lock_scope() { vm::win32_unlock(false); }
    lock_scope(const lock_scope&) = delete;
    lock_scope& operator=(const lock_scope&) = delete;
};

// The Win32 object of a handle in the GDI table, or NULL (no log line for foreign values).
vm::win32_object* gdi_win32_object(uint32_t handle)
{
    // Only the high 16 bits are compared, so a value from outside the GDI range is turned away
    // before the table lookup. The type check below is still needed, since the lookup itself does
    // not tell a GDI object from another kind.
    if ((handle >> 16) != (vm::WIN32_GDI_HANDLE_BASE >> 16)) {
        return nullptr;
    }
    vm::win32_object* object = vm::win32_get_object(handle);
    if (object == nullptr || object->type < vm::WIN32_OBJECT_PEN || object->type > vm::WIN32_OBJECT_GDI_LAST) {
        return nullptr;
    }
    return object;
}

// DCs sit in the same handle table, but their data is not a gdi_host_record, so the object layer
// asks this before it casts.
bool is_dc_type(uint32_t type)
{
    return type == vm::WIN32_OBJECT_DC || type == vm::WIN32_OBJECT_MEMORY_DC;
}

// The destroy callback that create_gdi_object registers for each object it makes. The kind's own
// callback runs first, while the record still exists, so it can still reach the host object
// through the handle. Clearing `data` afterwards makes gdi_get_record answer NULL instead of a
// freed record.
int gdi_object_destroy(uint32_t handle)
{
    vm::win32_object* object = gdi_win32_object(handle);
    if (object == nullptr || is_dc_type(object->type)) {
        return 0;
    }
    auto* record = static_cast<gdi_host_record*>(object->data);
    if (record != nullptr) {
        if (record->destroy != nullptr) {
            record->destroy(handle);
        }
        delete record;
        object->data = nullptr;
    }
    return 0;
}

// The last holder let go of a delete-pending object: it ends now. Under the Win32 lock.
void release_if_done(uint32_t handle, gdi_host_record* record)
{
    if (record->selected == 0 && record->delete_pending != 0) {
        // The flag is cleared before the release, because the release can run gdi_object_destroy
        // and free the record. Nothing may touch `record` after the next call.
        record->delete_pending = 0;
        vm::win32_release_object(handle);
    }
}

// Copies a description into the payload of a new object. A handle of 0 from a failed creation has
// no payload and is passed over, so callers can hand on the result of create_gdi_object unchecked.
// `size` must not exceed the payload size given at creation.
void put_object(uint32_t handle, const void* description, uint32_t size)
{
    void* payload = gdi_get_object_data(handle);
    if (payload != nullptr) {
        libc::memcpy(payload, description, size);
    }
}

// The stock index is stored as the host object, and there is no destroy callback because the
// number owns nothing. Failure shows only as a 0 handle, which create_stock_objects finds when it
// looks up the records.
uint32_t create_stock_brush(int32_t index, uint32_t style, uint32_t color)
{
    const gdi_logbrush brush{style, color, 0};
    uint32_t handle = create_gdi_object(OBJ_BRUSH, sizeof brush, static_cast<uint64_t>(index), dc_set_brush, nullptr);
    put_object(handle, &brush, sizeof brush);
    return handle;
}

// The width is passed twice because the LOGPEN width is a point, with an x and a y.
uint32_t create_stock_pen(int32_t index, uint32_t style, int32_t width, uint32_t color)
{
    const gdi_logpen pen{style, width, width, color};
    uint32_t handle = create_gdi_object(OBJ_PEN, sizeof pen, static_cast<uint64_t>(index), dc_set_pen, nullptr);
    put_object(handle, &pen, sizeof pen);
    return handle;
}

// A stock font: a font of the face's Windows name at height 9 in the given character set.
uint32_t create_stock_font(int32_t face, uint8_t char_set)
{
    gdi_logfontw font{};
    font.height = 9;
    font.weight = 400;
    font.char_set = char_set;
    if (const char16_t* name = vm::font_get_face_name(face)) {
        // At most 32 units are copied into a zeroed array. A shorter name is therefore terminated,
        // while one of exactly 32 units is not, which is why _GetObjectA copies the name into 33
        // units before converting it. With no name for the face, the field stays empty.
        for (int i = 0; i < 32 && name[i] != u'\0'; ++i) {
            font.face_name[i] = name[i];
        }
    }
    return create_font_object(font);
}

constexpr uint32_t DEFAULT_PALETTE_ENTRIES[20] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
    0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

// The count must match the length of the entry array, because the array is passed as a bare
// pointer.
uint32_t create_default_palette()
{
    return palette_create(0x300, DEFAULT_PALETTE_ENTRIES, 20);
}

// A bitmap object with its BITMAP and no surface yet (the bitmap functions give the default bitmap its 1 x 1 surface;
// the display bitmap draws on the display surface).
uint32_t create_bare_bitmap(const gdi_bitmap& description)
{
    uint32_t handle = create_gdi_object(OBJ_BITMAP, sizeof description, 0, dc_set_bitmap, nullptr);
    put_object(handle, &description, sizeof description);
    return handle;
}

// Fills the process context and returns 0, or -1 at the first object that is missing. Single
// creations are not checked as they are made; the loop below finds a failed one by its missing
// record. After a failure the context is partly filled, and the caller has to run
// release_stock_objects on it.
int create_stock_objects(gdi32_process_context* context)
{
    uint32_t* stock = context->stock_objects;
    stock[WHITE_BRUSH] = create_stock_brush(WHITE_BRUSH, 0, 0xFFFFFF);
    stock[LTGRAY_BRUSH] = create_stock_brush(LTGRAY_BRUSH, 0, 0xDFDFDF);
    stock[GRAY_BRUSH] = create_stock_brush(GRAY_BRUSH, 0, 0xC0C0C0);
    stock[DKGRAY_BRUSH] = create_stock_brush(DKGRAY_BRUSH, 0, 0x808080);
    stock[BLACK_BRUSH] = create_stock_brush(BLACK_BRUSH, 0, 0);
    stock[NULL_BRUSH] = create_stock_brush(NULL_BRUSH, 1, 0);
    stock[WHITE_PEN] = create_stock_pen(WHITE_PEN, 0, 1, 0xFFFFFF);
    stock[BLACK_PEN] = create_stock_pen(BLACK_PEN, 0, 1, 0);
    stock[NULL_PEN] = create_stock_pen(NULL_PEN, 5, 0, 0);
    stock[OEM_FIXED_FONT] = create_stock_font(0, 255);
    stock[ANSI_FIXED_FONT] = create_stock_font(0, 0);
    stock[ANSI_VAR_FONT] = create_stock_font(1, 0);
    stock[SYSTEM_FONT] = create_stock_font(2, 1);
    stock[DEFAULT_PALETTE] = create_default_palette();
    stock[SYSTEM_FIXED_FONT] = create_stock_font(0, 1);
    stock[DEFAULT_GUI_FONT] = create_stock_font(2, 1);
    stock[DC_BRUSH] = create_stock_brush(DC_BRUSH, 0, 0xFFFFFF);
    stock[DC_PEN] = create_stock_pen(DC_PEN, 0, 1, 0xFFFFFF);
    for (int32_t i = 0; i < STOCK_OBJECT_COUNT; ++i) {
        // Slots 9 and 14 are given no object above. Without this skip their empty handles would
        // have no record and each attach would fail.
        if (i == 9 || i == 14) {
            continue;
        }
        gdi_host_record* record = gdi_get_record(stock[i]);
        if (record == nullptr) {
            return -1;
        }
        // From here on the object is outside the selection count: gdi_hold and gdi_unhold ignore
        // it, and gdi_release_object reports success without ending it.
        record->stock = 1;
    }
    // A 1 x 1 bitmap with one plane and 1 bit per pixel. Rows are padded to 16 bits, so its single
    // pixel still takes 2 bytes a row.
    context->default_bitmap = create_bare_bitmap(gdi_bitmap{0, 1, 1, 2, 1, 1, 0});
    gdi_host_record* record = gdi_get_record(context->default_bitmap);
    if (record == nullptr || bitmap_attach_default_surface(context->default_bitmap) != 0) {
        return -1;
    }
    // As a stock object its count stays 0, so select_gdi_object lets it into many memory DCs at
    // once, which it refuses for an ordinary bitmap.
    record->stock = 1;

    // Described without opening the display: a process that never draws never opens it.
    gdi_bitmap display{};
    display.planes = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t bpp = 0;
    vm::display_get_desktop_shape(&width, &height, &pitch, &bpp);
    display.width = width;
    display.height = height;
    display.width_bytes = pitch;
    display.bits_pixel = static_cast<uint16_t>(bpp);
    context->display_bitmap = create_bare_bitmap(display);
    return context->display_bitmap != 0 ? 0 : -1;
}

// Releases the objects a failed attach made.
void release_stock_objects(gdi32_process_context* context)
{
    // Calls the Win32 release directly, since gdi_release_object would keep whatever is already
    // marked as stock. The record check passes over empty slots and handles whose object has
    // already ended, as when two font slots share the SYSTEM_FONT fallback.
    auto drop = [](uint32_t handle) {
        if (gdi_get_record(handle) != nullptr) {
            vm::win32_release_object(handle);
        }
    };
    for (uint32_t handle : context->stock_objects) {
        drop(handle);
    }
    drop(context->default_bitmap);
    drop(context->display_bitmap);
}

// Lets through the kinds that have a slot in a DC and answers -1 for the rest, regions and DCs
// among them. Its cases must match those of dc_field, which answers 0 for a code it does not know.
int32_t current_object_code(int32_t code)
{
    switch (code) {
    case OBJ_PEN:
    case OBJ_BRUSH:
    case OBJ_PAL:
    case OBJ_FONT:
    case OBJ_BITMAP:
        return code;
    default:
        return -1;
    }
}

// Reads the handle now selected for one kind. select_gdi_object uses it to find the object it is
// about to replace.
uint32_t dc_field(uint32_t hdc, int32_t code)
{
    switch (code) {
    case OBJ_PEN:
        return dc_get_pen(hdc);
    case OBJ_BRUSH:
        return dc_get_brush(hdc);
    case OBJ_PAL:
        return dc_get_palette(hdc);
    case OBJ_FONT:
        return dc_get_font(hdc);
    case OBJ_BITMAP:
        return dc_get_bitmap(hdc);
    default:
        return 0;
    }
}

} // namespace

// ---- Object layer ----

uint32_t create_gdi_object(int32_t obj_code, uint32_t payload_size, uint64_t host_object, gdi_select_callback select,
                           gdi_destroy_callback destroy)
{
    auto* record = new (std::nothrow) gdi_host_record{};
    if (record == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // The record starts zeroed, so a new object is not stock, not selected and not delete-pending.
    // Once the Win32 object exists it owns the record, and gdi_object_destroy frees it.
    record->host_object = host_object;
    record->select = select;
    record->destroy = destroy;
    uint32_t handle = vm::win32_create_object(static_cast<uint32_t>(obj_code) + GDI_TYPE_OFFSET, payload_size, record,
                                              gdi_object_destroy, nullptr);
    // No object took over the record, so it is freed here. The destroy callback is not called, and
    // whatever `host_object` refers to remains the caller's to release.
    if (handle == 0) {
        delete record;
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (payload_size != 0) {
        libc::memset(gdi_get_object_data(handle), 0, payload_size);
    }
    return handle;
}

// Answers NULL for a foreign handle, for a DC (dc_get_record serves those) and for an object
// already destroyed. The pointer is good only while the object lives, so code that changes the
// counts holds the Win32 lock.
gdi_host_record* gdi_get_record(uint32_t handle)
{
    vm::win32_object* object = gdi_win32_object(handle);
    if (object == nullptr || is_dc_type(object->type)) {
        return nullptr;
    }
    return static_cast<gdi_host_record*>(object->data);
}

// A result of 0 does not prove the handle bad: the bare bitmaps are created with host object 0,
// and WHITE_BRUSH stores its index, which is 0 too.
uint64_t gdi_get_host_object(uint32_t handle)
{
    gdi_host_record* record = gdi_get_record(handle);
    return record != nullptr ? record->host_object : 0;
}

// Overwrites the stored value without releasing the old one, so a caller replacing a resource must
// free the previous one itself. A handle without a record is ignored.
void gdi_set_host_object(uint32_t handle, uint64_t object)
{
    if (gdi_host_record* record = gdi_get_record(handle)) {
        record->host_object = object;
    }
}

// The size of the payload alone, without the object header. 0 means either a bad handle or an
// object with no payload.
uint32_t gdi_get_object_size(uint32_t handle)
{
    vm::win32_object* object = gdi_win32_object(handle);
    return object != nullptr ? static_cast<uint32_t>(object->payload_size) : 0;
}

bool gdi_is_valid_handle(uint32_t handle)
{
    return gdi_win32_object(handle) != nullptr;
}

// The payload lies directly behind the object header, hence `object + 1`. It ends with the object,
// so the pointer must not be kept beyond that.
void* gdi_get_object_data(uint32_t handle)
{
    vm::win32_object* object = gdi_win32_object(handle);
    return object != nullptr && object->payload_size != 0 ? static_cast<void*>(object + 1) : nullptr;
}

// Undoes the offset that create_gdi_object added, giving back the OBJ_ code. -1 means the handle
// is not a GDI object.
int32_t gdi_object_type(uint32_t handle)
{
    vm::win32_object* object = gdi_win32_object(handle);
    return object != nullptr ? static_cast<int32_t>(object->type - GDI_TYPE_OFFSET) : -1;
}

// Counts one more holder. Each call needs one matching gdi_unhold, or a deleted object would never
// end.
void gdi_hold(uint32_t handle)
{
    lock_scope lock;
    gdi_host_record* record = gdi_get_record(handle);
    if (record != nullptr && record->stock == 0) {
        ++record->selected;
    }
}

// Drops one holder and ends the object if it was the last and a delete is waiting. The test for a
// count above 0 keeps a surplus call from wrapping or going negative.
void gdi_unhold(uint32_t handle)
{
    lock_scope lock;
    gdi_host_record* record = gdi_get_record(handle);
    if (record != nullptr && record->stock == 0 && record->selected > 0) {
        --record->selected;
        release_if_done(handle, record);
    }
}

// Returns -1 for a handle without a record, 1 when the object lives on, and otherwise the result
// of the Win32 release. Callers should treat any value that is not negative as success.
int32_t gdi_release_object(uint32_t handle)
{
    lock_scope lock;
    gdi_host_record* record = gdi_get_record(handle);
    if (record == nullptr) {
        return -1;
    }
    if (record->stock != 0) {
        return 1;
    }
    if (record->selected > 0) {
        // The delete is only noted. With the object in two DCs the count is 2: the first
        // gdi_unhold leaves 1 and nothing happens, the second leaves 0 and release_if_done ends
        // it. Deleting it again meanwhile changes nothing.
        record->delete_pending = 1;
        return 1;
    }
    return vm::win32_release_object(handle);
}

// Returns the handle that was selected before, or 0 with the last error set. A region is
// different: the result is its complexity code, and no count changes because the DC keeps a copy.
// The caller must have checked `hdc`, as _SelectObject does.
uint32_t select_gdi_object(uint32_t hdc, uint32_t handle)
{
    lock_scope lock;
    gdi_host_record* record = gdi_get_record(handle);
    if (record == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const int32_t code = gdi_object_type(handle);
    if (code == OBJ_REGION) {
        // The DC takes a private copy; the caller keeps its region.
        dc_set_region(hdc, handle);
        return static_cast<uint32_t>(region_complexity(get_region(hdc)));
    }
    if (current_object_code(code) < 0) {
        LOG_E("invalid object type: %d\n", code);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (code == OBJ_BITMAP) {
        // A bitmap lives in one memory DC at a time (also refused when already in this one).
        if (record->selected > 0 || gdi_object_type(hdc) != OBJ_MEMDC) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    // Read before the select callback runs, since the callback puts the new handle into the same
    // slot and the old one would be lost.
    const uint32_t old = dc_field(hdc, code);
    // Selecting the same object again changes neither the DC nor the count.
    if (old == handle) {
        return old;
    }
    if (record->select != nullptr) {
        record->select(hdc, handle);
    }
    // The new holder is counted only after the DC has taken the object, and the old object is let
    // go last, so its possible destruction happens when the DC no longer refers to it.
    if (record->stock == 0) {
        ++record->selected;
    }
    // The previous object leaves this DC; when nothing holds it any more and it was deleted meanwhile, it ends now.
    // Its handle is still the result.
    gdi_unhold(old);
    return old;
}

// ---- Per-process state, screen DC and attach ----

gdi32_process_context* gdi32_process(vm::process_context* process)
{
    if (process == nullptr) {
        return nullptr;
    }
    return static_cast<gdi32_process_context*>(vm::win32_get_process_data(process, module_id));
}

// Returns 0 for an index out of range, for a process without a context and for a slot that was
// never filled. Only an index that is too large is logged here.
uint32_t gdi32_stock_object(vm::process_context* process, int32_t index)
{
    if (index >= STOCK_OBJECT_COUNT) {
        LOG_E("invalid index: %d\n", index);
        return 0;
    }
    gdi32_process_context* context = gdi32_process(process);
    return context != nullptr && index >= 0 ? context->stock_objects[index] : 0;
}

uint32_t gdi32_default_bitmap(vm::process_context* process)
{
    gdi32_process_context* context = gdi32_process(process);
    return context != nullptr ? context->default_bitmap : 0;
}

uint32_t gdi32_display_bitmap(vm::process_context* process)
{
    gdi32_process_context* context = gdi32_process(process);
    return context != nullptr ? context->display_bitmap : 0;
}

uint32_t gdi32_screen_dc()
{
    return g_hdc_screen;
}

// Only forgets the handle and releases nothing. The next process attach then finds 0 and makes a
// new screen DC.
void gdi32_reset_screen_dc()
{
    g_hdc_screen = 0;
}

// Returns 0 on success and -1 when an attach fails. Reasons other than process attach and detach
// do nothing.
int gdi32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    vm::process_context* process = vm::thread_get_process(thread);
    if (reason == DLL_PROCESS_ATTACH) {
        auto* context = new (std::nothrow) gdi32_process_context{};
        // Either pointer may be the null one. Deleting a null context does nothing, so one branch
        // covers both cases.
        if (context == nullptr || process == nullptr) {
            delete context;
            LOG_E("failed to create stock objects\n");
            return -1;
        }
        // The context is published before it is filled, so gdi32_process and the lookups built on
        // it already work while the stock objects are being made. On failure it is withdrawn again
        // before it is freed.
        vm::win32_set_process_data(process, module_id, context);
        if (create_stock_objects(context) != 0) {
            LOG_E("failed to create stock objects\n");
            release_stock_objects(context);
            vm::win32_set_process_data(process, module_id, nullptr);
            delete context;
            return -1;
        }
        // One screen DC for the whole VM; made again when the VM's objects were reset.
        if (g_hdc_screen == 0 || dc_get_record(g_hdc_screen) == nullptr) {
            g_hdc_screen = create_display_dc();
            if (g_hdc_screen == 0) {
                LOG_E("failed to create screen device context\n");
                return -1;
            }
        }
        return 0;
    }
    if (reason == DLL_PROCESS_DETACH) {
        // The stock objects stay: GDI handles belong to the VM, not to a process.
        delete gdi32_process(process);
        vm::win32_set_process_data(process, module_id, nullptr);
    }
    return 0;
}

// ---- APIs ----

uint32_t _SelectObject(uint32_t hdc, uint32_t hgdiobj)
{
    // The object is checked before the DC, so a call with both handles 0 reports
    // ERROR_INVALID_PARAMETER, not ERROR_INVALID_HANDLE.
    if (hgdiobj == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (hdc == 0) {
        TODO_NOTE("hdc=0x%08x, hgdiobj=0x%08x\n", hdc, hgdiobj);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (dc_get_record(hdc) == nullptr) {
        TODO_NOTE("hdc=0x%08x\n", hdc);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    return select_gdi_object(hdc, hgdiobj);
}

// Answers 1 also when nothing ends yet: a stock object stays for good, and a selected one waits
// for its last holder.
uint32_t _DeleteObject(uint32_t hObject)
{
    if (hObject == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int32_t code = gdi_object_type(hObject);
    if (code < 0) {
        TODO_NOTE("hObject=0x%08x\n", hObject);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // DCs must branch off here, because gdi_release_object finds no host record for them and would
    // return -1.
    if (code == OBJ_DC || code == OBJ_MEMDC) {
        return _DeleteDC(hObject);
    }
    const int32_t left = gdi_release_object(hObject);
    if (left < 0) {
        TODO_STOP("ref_cnt=%d\n", left);
    }
    return 1;
}

uint32_t _GetCurrentObject(uint32_t hdc, uint32_t uObjectType)
{
    if (dc_get_record(hdc) == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const int32_t code = current_object_code(static_cast<int32_t>(uObjectType));
    if (code < 0) {
        TODO_STOP("uObjectType = %u\n", uObjectType);
    }
    return dc_field(hdc, code);
}

// Does not return 0 to the guest: an index out of range, an empty slot such as 9 or a process
// without a context ends in win32_abort.
uint32_t _GetStockObject(int32_t fnObject)
{
    uint32_t handle = gdi32_stock_object(vm::process_get_current(), fnObject);
    if (handle == 0) {
        LOG_E("failed to get stock object (fnObject=%d)\n", fnObject);
        vm::win32_abort(__FILE__, __LINE__);
    }
    return handle;
}

// Returns the number of bytes stored, or 0 with the last error set. For palettes, fonts and
// bitmaps a null buffer asks for the size needed, and that is answered before `cbBuffer` is looked
// at.
int32_t _GetObjectA(uint32_t hgdiobj, int32_t cbBuffer, guest_ptr<void> lpvObject)
{
    const int32_t code = gdi_object_type(hgdiobj);
    if (code < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint32_t size = gdi_get_object_size(hgdiobj);
    const auto* payload = static_cast<const uint8_t*>(gdi_get_object_data(hgdiobj));
    // Copies `bytes` into the guest buffer, checked for its whole length: the count, or 0.
    auto store = [&](const void* data, uint32_t bytes) -> int32_t {
        // The guest pointer is retyped to bytes so that `get` checks a length in bytes. Nothing is
        // written unless the whole range is accepted.
        auto* out = static_cast<uint8_t*>(guest_ptr<uint8_t>(lpvObject.memory_base(), lpvObject.address()).get(bytes));
        if (out == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        libc::memcpy(out, data, bytes);
        return static_cast<int32_t>(bytes);
    };
    // A buffer too small for what the object describes.
    auto too_small = [] {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    };
    // A description of another size than its kind's is none of the guest's doing.
    auto broken = [&] {
        LOG_E("invalid object size: %u (type %d)\n", size, code);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    };

    switch (code) {
    case OBJ_PAL: {
        if (lpvObject.is_null()) {
            return 2;
        }
        uint16_t entries = 0;
        if (payload != nullptr && size >= sizeof(gdi_logpalette_header)) {
            gdi_logpalette_header header;
            libc::memcpy(&header, payload, sizeof header);
            entries = header.entry_count;
        }
        if (cbBuffer < 2) {
            return too_small();
        }
        const uint32_t value = entries; // little-endian: the WORD is the low half
        // A 4-byte buffer is filled whole, yet the reported size stays 2. With 256 entries the
        // bytes are 00 01 00 00, so a guest that reads the count as a DWORD gets no stale upper
        // half.
        return store(&value, cbBuffer == 4 ? 4 : 2) != 0 ? 2 : 0;
    }
    case OBJ_FONT: {
        if (size != sizeof(gdi_logfontw) || payload == nullptr) {
            return broken();
        }
        if (lpvObject.is_null()) {
            return sizeof(gdi_logfonta);
        }
        if (cbBuffer <= 0) {
            return too_small();
        }
        gdi_logfontw wide;
        libc::memcpy(&wide, payload, sizeof wide);
        gdi_logfonta narrow{};
        // The wide and narrow forms share their layout up to the face name, 5 * 4 + 8 = 28 bytes,
        // so this part is copied as it stands and only the name needs converting.
        libc::memcpy(&narrow, &wide, offsetof(gdi_logfonta, face_name)); // 5 words and 8 bytes alike
        // One unit longer than the stored name, so the zero at the end terminates a name that
        // fills all 32 units.
        char16_t face[33] = {};
        libc::memcpy(face, wide.face_name, sizeof wide.face_name);
        uint32_t written = 0;
        // The capacity is one byte short of the field, which keeps the last byte free for the
        // terminator set below.
        if (vm::i18n_utf16_to_ansi(&written, narrow.face_name, sizeof narrow.face_name - 1, face, -1) < 0) {
            LOG_E("failed to convert face name to UTF-16\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        narrow.face_name[sizeof narrow.face_name - 1] = '\0';
        // A smaller buffer takes the LOGFONTA's first bytes.
        const auto count = static_cast<uint32_t>(std::min<int32_t>(cbBuffer, sizeof narrow));
        // A 28-byte buffer receives everything but the face name, and a 100-byte one gets the full
        // 60 bytes of the LOGFONTA. A count below the full size can cut the name before its
        // terminator.
        return store(&narrow, count);
    }
    case OBJ_BITMAP: {
        if ((size != sizeof(gdi_bitmap) && size != DIBSECTION_SIZE) || payload == nullptr) {
            return broken();
        }
        if (lpvObject.is_null()) {
            return static_cast<int32_t>(size);
        }
        // A DIBSECTION for a buffer that holds one (a DDB stores its BITMAP only), else the BITMAP.
        if (cbBuffer >= static_cast<int32_t>(DIBSECTION_SIZE)) {
            return store(payload, size);
        }
        // A DIB section asked for with a buffer of 24 to 83 bytes gives just its leading 24-byte
        // BITMAP. Below 24 bytes nothing is stored and the call fails.
        return cbBuffer >= static_cast<int32_t>(sizeof(gdi_bitmap)) ? store(payload, sizeof(gdi_bitmap)) : too_small();
    }
    case OBJ_DC:
    case OBJ_MEMDC:
    case OBJ_REGION:
        // No description to give.
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    default:
        TODO_STOP("object type: %d\n", code);
    }
}

} // namespace ruk::dll::gdi32
