// gdi32: device contexts. The `dc_record` behind each HDC (host memory), the DC kinds and their creation and
// destruction, the field accessors, the attribute APIs, SaveDC / RestoreDC over a stack of saved states, and
// GetDeviceCaps.
//
// A DC state holds the objects selected into it (gdi_hold) and owns its clip-region copy: copying a DC copies the
// region, so clipping one DC never changes another, and a new clip region or the end of the state releases the old
// copy.
#include "dll/gdi32/gdi32.h"

#include "devices/display/display.h"
#include "devices/surface/surface.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <new>
#include <string>
#include <utility>

namespace ruk::dll::gdi32 {

namespace {

// _SetBkMode lets only these two modes through, and _SetMapMode accepts only MM_TEXT.
constexpr int32_t TRANSPARENT_MODE = 1;
constexpr int32_t OPAQUE_MODE = 2;
constexpr int32_t MM_TEXT = 1;

// Both DC kinds keep a dc_record behind their handle, so the cast in dc_get_record holds for
// either type.
bool is_dc_type(uint32_t type)
{
    return type == vm::WIN32_OBJECT_DC || type == vm::WIN32_OBJECT_MEMORY_DC;
}

// Takes (or gives back) the holds of the objects a state selects.
void hold_state(const dc_state& state)
{
    // A slot may be 0, as the bitmap of an information context is, so gdi_hold is called with 0
    // too. The clip region is not in this list because each state owns its own copy instead of
    // sharing a held one.
    for (uint32_t handle : {state.pen, state.brush, state.palette, state.font, state.bitmap}) {
        gdi_hold(handle);
    }
}

// The list must match the one in hold_state exactly; a handle missing from one of them would leave
// its hold count unbalanced.
void unhold_state(const dc_state& state)
{
    for (uint32_t handle : {state.pen, state.brush, state.palette, state.font, state.bitmap}) {
        gdi_unhold(handle);
    }
}

// A handle of 0, or one that no longer names a region, is skipped, so callers can pass clip_region
// without testing it first.
void release_region(uint32_t hrgn)
{
    if (region_get(hrgn) != nullptr) {
        vm::win32_release_object(hrgn);
    }
}

// A copy of a state that holds its objects and owns a region copy of its own.
dc_state copy_state(const dc_state& source)
{
    // The plain copy still names the source's region, so the next line has to replace that handle
    // before the copy is used. Otherwise ending one state would release the region of the other.
    dc_state copy = source;
    copy.clip_region = source.clip_region != 0 ? region_copy(source.clip_region) : 0;
    hold_state(copy);
    return copy;
}

// Counterpart of copy_state. The fields keep their old handles afterwards, so a caller must drop
// or overwrite the state; ending the same state twice would give back its holds and region twice.
void end_state(const dc_state& state)
{
    unhold_state(state);
    release_region(state.clip_region);
}

// Takes over the holds and the region copy that come with `state`, on failure as well as on
// success. Callers therefore take the holds first, pass the state in and never clean up
// themselves.
uint32_t create_dc(uint32_t type, const dc_state& state, const char* failure)
{
    auto* record = new (std::nothrow) dc_record{};
    if (record == nullptr) {
        LOG_E("%s", failure);
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        end_state(state);
        return 0;
    }
    // A plain assignment is enough: the holds move into the record without being counted again,
    // and dc_clear gives them back when the DC ends.
    record->state = state;
    uint32_t handle = vm::win32_create_object(type, 0, record, dc_object_destroy, nullptr);
    if (handle == 0) {
        LOG_E("%s", failure);
        // Deleting the record frees only the host memory. The holds and region copied into it are
        // given back once, by end_state below.
        delete record;
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        end_state(state);
        return 0;
    }
    return handle;
}

// A guest text for a log line: at most 256 bytes, "(null)" or "(unreadable)" otherwise.
std::string readable_text(guest_ptr<const char> text)
{
    if (text.is_null()) {
        return "(null)";
    }
    uint32_t length = 0;
    const char* bytes = guest_strlen(text, &length, 256) ? text.get(length) : nullptr;
    return bytes != nullptr ? std::string(bytes, length) : std::string("(unreadable)");
}

// The checks CreateDCA and CreateICA share: only the display driver, no device or output. 1 for the display, 0 for an
// unreadable argument (ERROR_INVALID_PARAMETER).
int check_display_arguments(const char* name, guest_ptr<const char> driver, guest_ptr<const char> device,
                            guest_ptr<const char> output, guest_ptr<const void> init_data)
{
    if (driver.is_null()) {
        TODO_STOP(todo_for{name}, "lpszDriver=NULL\n");
    }
    uint32_t length = 0;
    if (!guest_strlen(driver, &length, 4096)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Asks for the text together with its terminator, so the whole range is known to be readable
    // before the comparison.
    const char* text = driver.get(length + 1);
    if (text == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static const char display[] = "DISPLAY";
    // The length is compared first (8 - 1 = 7 characters), so "DISPLAY1" with 8 is refused before
    // the loop and display[i] stays in range.
    bool is_display = length == sizeof display - 1;
    for (uint32_t i = 0; is_display && i < length; ++i) {
        char c = text[i];
        // Only ASCII lower case is folded: 'd' (100) becomes 100 - 97 + 65 = 68, 'D'. "display"
        // and "Display" therefore both match.
        is_display = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == display[i];
    }
    if (!is_display) {
        TODO_STOP(todo_for{name}, "lpszDriver=\"%.*s\"\n", static_cast<int>(length), text);
    }
    if (!device.is_null() || !output.is_null()) {
        std::string device_text = readable_text(device);
        std::string output_text = readable_text(output);
        TODO_STOP(todo_for{name}, "lpszDevice=\"%s\", lpszOutput=\"%s\"\n", device_text.c_str(), output_text.c_str());
    }
    // The init data is only tested for being readable; its contents have no effect on the DC.
    if (!init_data.is_null() && init_data.get() == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

} // namespace

// The lookup for API entry points, which must report a bad handle. The field accessors use
// dc_get_record instead and set no error themselves.
dc_record* dc_checked_record(uint32_t hdc)
{
    dc_record* record = dc_get_record(hdc);
    if (record == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
    }
    return record;
}

uint32_t create_display_dc()
{
    dc_state state;
    init_dc_defaults(&state);
    // The bitmap has to be in place before hold_state runs, so that its hold is taken along with
    // the others and end_state later gives back a matching set.
    state.bitmap = gdi32_display_bitmap(vm::process_get_current());
    hold_state(state);
    return create_dc(vm::WIN32_OBJECT_DC, state, "failed to allocate gdi32 device context\n");
}

dc_record* dc_get_record(uint32_t hdc)
{
    // Handles whose upper 16 bits differ from those of the GDI range are turned away before the
    // object lookup.
    if ((hdc >> 16) != (vm::WIN32_GDI_HANDLE_BASE >> 16)) {
        return nullptr;
    }
    vm::win32_object* object = vm::win32_get_object(hdc);
    // The type test guards the cast below: other GDI objects pass the range test but carry
    // different data.
    if (object == nullptr || !is_dc_type(object->type)) {
        return nullptr;
    }
    // The result is also null for a DC whose record dc_object_destroy has already deleted, so
    // callers see it as a bad handle.
    return static_cast<dc_record*>(object->data);
}

// Fills in handles without taking holds; the caller sets any bitmap and then calls hold_state
// before create_dc. Fields not assigned here stay 0 from the memset: black text, no clip region,
// origin and position (0, 0), and no bitmap.
void init_dc_defaults(dc_state* state)
{
    libc::memset(state, 0, sizeof *state);
    vm::process_context* process = vm::process_get_current();
    state->technology = 1;
    state->pen = gdi32_stock_object(process, BLACK_PEN);
    state->brush = gdi32_stock_object(process, WHITE_BRUSH);
    state->palette = gdi32_stock_object(process, DEFAULT_PALETTE);
    state->font = gdi32_stock_object(process, SYSTEM_FONT);
    state->dc_pen = gdi_logpen{0, 1, 1, 0xFFFFFF};
    state->dc_brush = gdi_logbrush{0, 0xFFFFFF, 0};
    state->bk_color = 0xFFFFFF;
    state->syspal_use = 1;
    state->bk_mode = OPAQUE_MODE;
    state->map_mode = MM_TEXT;
    state->rop2 = 13;
    state->stretch_mode = 1;
}

// ---- Creation and destruction ----

uint32_t _CreateDCA(guest_ptr<const char> lpszDriver, guest_ptr<const char> lpszDevice,
                    guest_ptr<const char> lpszOutput, guest_ptr<const void> lpInitData)
{
    if (check_display_arguments("_CreateDCA", lpszDriver, lpszDevice, lpszOutput, lpInitData) == 0) {
        return 0;
    }
    return create_display_dc();
}

// Differs from _CreateDCA in that the bitmap stays 0. The object type is the same WIN32_OBJECT_DC,
// so the type alone does not tell the two apart.
uint32_t _CreateICA(guest_ptr<const char> lpszDriver, guest_ptr<const char> lpszDevice,
                    guest_ptr<const char> lpszOutput, guest_ptr<const void> lpInitData)
{
    if (check_display_arguments("_CreateICA", lpszDriver, lpszDevice, lpszOutput, lpInitData) == 0) {
        return 0;
    }
    dc_state state;
    init_dc_defaults(&state);
    hold_state(state);
    return create_dc(vm::WIN32_OBJECT_DC, state, "failed to allocate gdi32 device context\n");
}

// A null DC is accepted here and gives the defaults. For a real one the current state is the
// model; the stack of saved states is not carried over.
uint32_t _CreateCompatibleDC(uint32_t hdc)
{
    dc_state state;
    if (hdc == 0) {
        init_dc_defaults(&state);
        hold_state(state);
    } else {
        dc_record* source = dc_checked_record(hdc);
        if (source == nullptr) {
            return 0;
        }
        // The source's objects, colours, modes and a copy of its clip region; the default bitmap.
        dc_state copy = source->state;
        // Cleared before copy_state so that no hold is taken on the source's bitmap, which the new
        // DC does not select.
        copy.bitmap = 0;
        state = copy_state(copy);
        // The origin says where a window DC lies on the display. A memory DC has its own bitmap,
        // so an inherited offset would shift everything drawn into it.
        state.origin_x = 0;
        state.origin_y = 0;
    }
    state.bitmap = gdi32_default_bitmap(vm::process_get_current());
    return create_dc(vm::WIN32_OBJECT_MEMORY_DC, state, "failed to allocate gdi32 compatible device context\n");
}

// Unlike _CreateCompatibleDC, this keeps the source's bitmap (with a hold of its own) and its
// origin, so the new DC refers to the same pixels at the same offset. Later attribute changes on
// either DC do not reach the other.
uint32_t dc_create_memory_copy(uint32_t hdc)
{
    dc_record* source = dc_checked_record(hdc);
    if (source == nullptr) {
        return 0;
    }
    return create_dc(vm::WIN32_OBJECT_MEMORY_DC, copy_state(source->state),
                     "failed to allocate gdi32 compatible device context\n");
}

uint32_t _DeleteDC(uint32_t hdc)
{
    if (hdc == 0 || hdc == 0xCCCCCCCC || !gdi_is_valid_handle(hdc)) {
        TODO_NOTE("hdc=0x%08x\n", hdc);
        set_last_error(hdc == 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return 0;
    }
    // The shared screen DC is refused: the call returns 0 and sets no last error, unlike the other
    // refusals here.
    if (hdc == gdi32_screen_dc()) {
        TODO_NOTE("hdc == g_hdcScreen\n");
        return 0;
    }
    const int32_t code = gdi_object_type(hdc);
    if (code != OBJ_DC && code != OBJ_MEMDC) {
        TODO_NOTE("invalid object type %d\n", code + static_cast<int32_t>(GDI_TYPE_OFFSET));
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Drops one reference; the cleanup belongs to dc_object_destroy, which create_dc registered
    // with the object. The call reports success even when references remain, and a negative count
    // means more releases than references.
    const int32_t left = vm::win32_release_object(hdc);
    if (left < 0) {
        TODO_STOP("ref_cnt=%d\n", left);
    }
    return 1;
}

// The order matters: dc_clear finds the record through the handle, so the data pointer must stay
// set until it returns. Clearing the pointer after the delete makes later lookups return null, and
// a second call does nothing.
int dc_object_destroy(uint32_t hdc)
{
    dc_record* record = dc_get_record(hdc);
    if (record == nullptr) {
        return 0;
    }
    dc_clear(hdc);
    delete record;
    vm::win32_get_object(hdc)->data = nullptr;
    return 0;
}

// Empties the DC but leaves the record allocated. All fields are 0 afterwards, which is not the
// state init_dc_defaults gives: even the mapping and background modes are 0.
void dc_clear(uint32_t hdc)
{
    dc_record* record = dc_get_record(hdc);
    if (record == nullptr) {
        return;
    }
    // Saved states first: they may be the last holders of objects deleted meanwhile.
    std::vector<dc_state> saved;
    // The list is detached before anything is released, so the record no longer names the states
    // being ended and a second dc_clear cannot end them again.
    saved.swap(record->saved);
    for (const dc_state& state : saved) {
        end_state(state);
    }
    const dc_state state = record->state;
    // Zeroed before end_state for the same reason: while the handles are released, the DC already
    // shows none of them as selected.
    libc::memset(&record->state, 0, sizeof record->state);
    end_state(state);
}

// ---- Field accessors ----

#define DC_FIELD_ACCESSORS(type, field, getter, setter)                                                                \
    type getter(uint32_t hdc)                                                                                          \
    {                                                                                                                  \
        dc_record* record = dc_get_record(hdc);                                                                        \
        return record != nullptr ? record->state.field : type{};                                                       \
    }                                                                                                                  \
    void setter(uint32_t hdc, type value)                                                                              \
    {                                                                                                                  \
        if (dc_record* record = dc_get_record(hdc)) {                                                                  \
            record->state.field = value;                                                                               \
        }                                                                                                              \
    }

// The setters store the value as it is. For pen, brush, palette, font and bitmap they move no
// holds, so the caller must hold the new object and unhold the old one, or end_state will later
// give back a hold that was not taken. A getter returns 0 for a bad DC, which can also be a real
// value.
DC_FIELD_ACCESSORS(uint32_t, pen, dc_get_pen, dc_set_pen)
DC_FIELD_ACCESSORS(uint32_t, brush, dc_get_brush, dc_set_brush)
DC_FIELD_ACCESSORS(uint32_t, palette, dc_get_palette, dc_set_palette)
DC_FIELD_ACCESSORS(uint32_t, font, dc_get_font, dc_set_font)
DC_FIELD_ACCESSORS(uint32_t, bitmap, dc_get_bitmap, dc_set_bitmap)
DC_FIELD_ACCESSORS(uint32_t, text_color, dc_get_text_color, dc_set_text_color)
DC_FIELD_ACCESSORS(uint32_t, bk_color, dc_get_bk_color, dc_set_bk_color)
DC_FIELD_ACCESSORS(uint32_t, text_align, dc_get_text_align, dc_set_text_align)
DC_FIELD_ACCESSORS(uint32_t, syspal_use, dc_get_syspal_use, dc_set_syspal_use)
DC_FIELD_ACCESSORS(int32_t, bk_mode, dc_get_bk_mode, dc_set_bk_mode)
DC_FIELD_ACCESSORS(int32_t, map_mode, dc_get_map_mode, dc_set_map_mode)
DC_FIELD_ACCESSORS(int32_t, rop2, dc_get_rop2, dc_set_rop2)
DC_FIELD_ACCESSORS(int32_t, stretch_mode, dc_get_stretch_mode, dc_set_stretch_mode)

#undef DC_FIELD_ACCESSORS

uint32_t get_region(uint32_t hdc)
{
    // The handle still belongs to the DC: the caller must not release it, and it goes stale at the
    // next dc_set_region.
    dc_record* record = dc_get_record(hdc);
    return record != nullptr ? record->state.clip_region : 0;
}

// The caller keeps ownership of `hrgn`, since the DC stores a copy. Passing 0 removes the clip
// region.
void dc_set_region(uint32_t hdc, uint32_t hrgn)
{
    dc_record* record = dc_get_record(hdc);
    if (record == nullptr) {
        return;
    }
    const uint32_t copy = region_copy(hrgn); // 0 for a handle that names no region
    const uint32_t old = record->state.clip_region;
    record->state.clip_region = copy;
    // Released last, so passing the DC's own region handle works: it is copied while it still
    // exists.
    release_region(old);
}

void dc_get_origin(uint32_t hdc, int32_t* x, int32_t* y)
{
    // Both outputs are written even for a bad DC, as (0, 0), so callers need no initial values.
    dc_record* record = dc_get_record(hdc);
    *x = record != nullptr ? record->state.origin_x : 0;
    *y = record != nullptr ? record->state.origin_y : 0;
}

void dc_set_origin(uint32_t hdc, int32_t x, int32_t y)
{
    if (dc_record* record = dc_get_record(hdc)) {
        record->state.origin_x = x;
        record->state.origin_y = y;
    }
}

uint64_t dc_get_position(uint32_t hdc)
{
    dc_record* record = dc_get_record(hdc);
    if (record == nullptr) {
        return 0;
    }
    // Packs x into the low half and y into the high half. The casts to uint32_t stop a negative x
    // from spreading sign bits over y: (-1, 2) gives 0x00000002FFFFFFFF. A bad DC gives 0, the
    // same as position (0, 0).
    return uint64_t{static_cast<uint32_t>(record->state.position_x)} |
           (uint64_t{static_cast<uint32_t>(record->state.position_y)} << 32);
}

void dc_set_position(uint32_t hdc, int32_t x, int32_t y)
{
    if (dc_record* record = dc_get_record(hdc)) {
        record->state.position_x = x;
        record->state.position_y = y;
    }
}

gdi_logpen dc_get_dc_pen(uint32_t hdc)
{
    dc_record* record = dc_get_record(hdc);
    return record != nullptr ? record->state.dc_pen : gdi_logpen{};
}

// Returns the previous colour. The 0 for a bad DC looks like black, so _SetDCPenColor checks the
// handle first.
uint32_t dc_set_dc_pen_color(uint32_t hdc, uint32_t color)
{
    dc_record* record = dc_get_record(hdc);
    return record != nullptr ? std::exchange(record->state.dc_pen.color, color) : 0;
}

gdi_logbrush dc_get_dc_brush(uint32_t hdc)
{
    dc_record* record = dc_get_record(hdc);
    return record != nullptr ? record->state.dc_brush : gdi_logbrush{};
}

uint32_t dc_set_dc_brush_color(uint32_t hdc, uint32_t color)
{
    dc_record* record = dc_get_record(hdc);
    return record != nullptr ? std::exchange(record->state.dc_brush.color, color) : 0;
}

// ---- Attribute APIs (a bad DC handle: 0 and ERROR_INVALID_HANDLE) ----

#define DC_SET_API(type, api, field)                                                                                   \
    type api(uint32_t hdc, type value)                                                                                 \
    {                                                                                                                  \
        dc_record* record = dc_checked_record(hdc);                                                                    \
        if (record == nullptr) {                                                                                       \
            return 0;                                                                                                  \
        }                                                                                                              \
        return std::exchange(record->state.field, value);                                                              \
    }

// Each call stores the value without a range check and returns the previous one. On a new DC the
// first _SetBkColor returns 0xFFFFFF and the first _SetROP2 returns 13, while the first
// _SetTextColor returns 0, the same as a failure; only the last error tells those apart.
DC_SET_API(uint32_t, _SetBkColor, bk_color)
DC_SET_API(uint32_t, _SetTextAlign, text_align)
DC_SET_API(uint32_t, _SetTextColor, text_color)
DC_SET_API(int32_t, _SetROP2, rop2)
DC_SET_API(int32_t, _SetStretchBltMode, stretch_mode)
DC_SET_API(uint32_t, _SetSystemPaletteUse, syspal_use)

#undef DC_SET_API

uint32_t _GetBkColor(uint32_t hdc)
{
    dc_record* record = dc_checked_record(hdc);
    return record != nullptr ? record->state.bk_color : 0;
}

int32_t _SetBkMode(uint32_t hdc, int32_t iBkMode)
{
    dc_record* record = dc_checked_record(hdc);
    if (record == nullptr) {
        return 0;
    }
    // Any other mode ends the run instead of returning an error. On a new DC the first accepted
    // call returns 2, OPAQUE_MODE.
    if (iBkMode != TRANSPARENT_MODE && iBkMode != OPAQUE_MODE) {
        LOG_E("invalid mode %d\n", iBkMode);
        vm::win32_abort(__FILE__, __LINE__);
    }
    return std::exchange(record->state.bk_mode, iBkMode);
}

int32_t _SetMapMode(uint32_t hdc, int32_t fnMapMode)
{
    dc_record* record = dc_checked_record(hdc);
    if (record == nullptr) {
        return 0;
    }
    // The window and viewport origin calls answer as if MM_TEXT were in force, so another mode
    // must not be stored here.
    if (fnMapMode != MM_TEXT) {
        TODO_STOP("fnMapMode=%d\n", fnMapMode);
    }
    return std::exchange(record->state.map_mode, fnMapMode);
}

uint32_t _SetDCBrushColor(uint32_t hdc, uint32_t crColor)
{
    // The check comes first because it sets the last error, and because dc_set_dc_brush_color
    // would answer a bad DC with 0, a valid colour.
    return dc_checked_record(hdc) != nullptr ? dc_set_dc_brush_color(hdc, crColor) : 0xFFFFFFFF; // CLR_INVALID
}

uint32_t _SetDCPenColor(uint32_t hdc, uint32_t crColor)
{
    return dc_checked_record(hdc) != nullptr ? dc_set_dc_pen_color(hdc, crColor) : 0xFFFFFFFF; // CLR_INVALID
}

// ---- Saved states ----

int32_t _SaveDC(uint32_t hdc)
{
    dc_record* record = dc_checked_record(hdc);
    if (record == nullptr) {
        return 0;
    }
    // The copy takes holds of its own, so an object selected now stays held by the saved state
    // even after another one is selected into the DC.
    dc_state copy = copy_state(record->state);
    record->saved.push_back(copy);
    // The depth after the push is the level _RestoreDC takes: the first save returns 1, the second
    // 2.
    return static_cast<int32_t>(record->saved.size());
}

uint32_t _RestoreDC(uint32_t hdc, int32_t nSavedDC)
{
    dc_record* record = dc_checked_record(hdc);
    if (record == nullptr) {
        return 0;
    }
    // Widened to 64 bits so that the sum below cannot overflow, even for the lowest int32_t.
    const int64_t depth = static_cast<int64_t>(record->saved.size());
    // A positive level names a SaveDC result; a negative one counts back from the latest.
    const int64_t level = nSavedDC < 0 ? depth + 1 + nSavedDC : nSavedDC;
    // With three saved states, -1 gives 3 + 1 - 1 = 3, the latest, and -3 gives 1. -4 gives 0 and
    // is refused, as is 4 for exceeding the depth. A refused call leaves the DC unchanged.
    if (nSavedDC == 0 || level < 1 || level > depth) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The saved state becomes the current one (its holds and region pass over); the current state and the later saved
    // states end.
    const dc_state current = record->state;
    // Restoring level 2 of 3 takes saved[1], moves saved[2] to `dropped` and shrinks the list to
    // one entry. The restored entry leaves the list without end_state, because its holds and
    // region now belong to the current state.
    record->state = record->saved[static_cast<size_t>(level - 1)];
    std::vector<dc_state> dropped(record->saved.begin() + level, record->saved.end());
    record->saved.resize(static_cast<size_t>(level - 1));
    // Objects are released only after the record and its list are consistent again. `current` and
    // `dropped` are copies, so the resize above does not affect them.
    end_state(current);
    for (const dc_state& state : dropped) {
        end_state(state);
    }
    return 1;
}

// ---- Device capabilities ----

int32_t _GetDeviceCaps(uint32_t hdc, int32_t nIndex)
{
    // A null DC is allowed here and asks about the display itself; a non-null bad handle still
    // fails with ERROR_INVALID_HANDLE.
    dc_record* record = hdc != 0 ? dc_checked_record(hdc) : nullptr;
    if (hdc != 0 && record == nullptr) {
        return 0;
    }
    constexpr int32_t TECHNOLOGY = 2, HORZRES = 8, VERTRES = 10, BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24,
                      RASTERCAPS = 38, LOGPIXELSX = 88, LOGPIXELSY = 90, SIZEPALETTE = 104, VREFRESH = 116;
    // Every answer but TECHNOLOGY describes the display surface, whatever the DC.
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t bpp = 0;
    vm::display_get_desktop_shape(&width, &height, &pitch, &bpp);
    // Picks an answer by display depth and stops the run for a depth it does not know. NUMCOLORS
    // gives 256 at 8 bits and -1 at 16, 24 or 32; SIZEPALETTE gives 256 and 0.
    auto per_depth = [&](int32_t at8, int32_t above) -> int32_t {
        if (bpp == 8) {
            return at8;
        }
        if (bpp == 16 || bpp == 24 || bpp == 32) {
            return above;
        }
        TODO_STOP(todo_for{"_GetDeviceCaps"}, "bpp=%d\n", bpp);
    };
    switch (nIndex) {
    case TECHNOLOGY:
        // Without a DC the answer is 1, the value init_dc_defaults stores.
        return record != nullptr ? record->state.technology : 1;
    case HORZRES:
        return width;
    case VERTRES:
        return height;
    case BITSPIXEL:
        return bpp;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return per_depth(256, -1);
    case RASTERCAPS:
        // The two masks differ only in bit 0x0100 (RC_PALETTE), which is set for displays of 8
        // bits or fewer, in line with the 256 palette entries SIZEPALETTE reports at 8 bits.
        return bpp <= 8 ? 0x3FFF : 0x3EFF;
    case LOGPIXELSX:
    case LOGPIXELSY:
        // Both axes report 96 pixels per inch, whatever the size of the desktop.
        return 96;
    case SIZEPALETTE:
        return per_depth(256, 0);
    case VREFRESH:
        return 0;
    default:
        // An index not listed above ends the run instead of returning 0, which a guest could take
        // for a real answer.
        TODO_STOP("nIndex=%d\n", nIndex);
    }
}

} // namespace ruk::dll::gdi32
