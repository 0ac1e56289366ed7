// gdi32.dll: GDI objects, device contexts and the implementations behind the exports.
//
// Every GDI object is a VM Win32 object in the GDI handle table (handles 0x6D100000 + index, VM type = Windows OBJ_
// code + 10). What stands behind a handle lives in host memory: the `gdi_host_record` of a pen, brush, palette, font,
// bitmap or region (it holds callbacks and host pointers), the `dc_record` of a device context, and the object's
// Windows description (LOGPEN, LOGBRUSH, LOGPALETTE, LOGFONTW, BITMAP, DIBSECTION) as the Win32 object's payload,
// which the VM keeps behind the object header in host memory too. The guest only ever sees handle numbers, and every
// handle it passes is checked against the table: a handle that names no object or an object of the wrong kind fails
// with ERROR_INVALID_HANDLE.
//
// Other built-in DLLs (user32, comctl32, ddraw, oleaut32, quartz) call these functions directly as plain host
// functions with guest values.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/error.h"
#include "ruk/win32/layout.h"

#include <cstdint>
#include <vector>

namespace ruk::vm {
struct thread_context;
struct module_context;
struct process_context;
} // namespace ruk::vm

namespace ruk::dll::gdi32 {

// The id the registration assigned; gdi32's per-process data is kept under it.
extern uint32_t module_id;

// Windows object kinds (OBJ_ codes); the VM type is the code + 10.
enum : int32_t {
    OBJ_PEN = 1,
    OBJ_BRUSH = 2,
    OBJ_DC = 3,
    OBJ_METADC = 4,
    OBJ_PAL = 5,
    OBJ_FONT = 6,
    OBJ_BITMAP = 7,
    OBJ_REGION = 8,
    OBJ_METAFILE = 9,
    OBJ_MEMDC = 10,
    OBJ_EXTPEN = 11,
    OBJ_ENHMETADC = 12,
    OBJ_ENHMETAFILE = 13,
    OBJ_COLORSPACE = 14,
};
constexpr uint32_t GDI_TYPE_OFFSET = 10;

// GetStockObject indexes.
enum : int32_t {
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    OEM_FIXED_FONT = 10,
    ANSI_FIXED_FONT = 11,
    ANSI_VAR_FONT = 12,
    SYSTEM_FONT = 13,
    DEFAULT_PALETTE = 15,
    SYSTEM_FIXED_FONT = 16,
    DEFAULT_GUI_FONT = 17,
    DC_BRUSH = 18,
    DC_PEN = 19,
};
constexpr int32_t STOCK_OBJECT_COUNT = 20;

// Region complexities (SelectObject on a region, GetRgnBox).
constexpr int32_t REGION_ERROR = 0;
constexpr int32_t NULLREGION = 1;
constexpr int32_t SIMPLEREGION = 2;
constexpr int32_t COMPLEXREGION = 3;

// ---- Windows descriptions, as the guest sees them ----

struct gdi_logpen {
    uint32_t style;
    int32_t width_x;
    int32_t width_y;
    uint32_t color;
};
static_assert(sizeof(gdi_logpen) == 16);

struct gdi_logbrush {
    uint32_t style;
    uint32_t color;
    uint32_t hatch;
};
static_assert(sizeof(gdi_logbrush) == 12);

// LOGFONTW and LOGFONTA: the same fields, the face name in the call's characters.
template <typename Char>
struct gdi_logfont {
    int32_t height;
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;
    uint8_t italic;
    uint8_t underline;
    uint8_t strike_out;
    uint8_t char_set;
    uint8_t out_precision;
    uint8_t clip_precision;
    uint8_t quality;
    uint8_t pitch_and_family;
    Char face_name[32];
};
using gdi_logfontw = gdi_logfont<char16_t>;
static_assert(sizeof(gdi_logfontw) == 92);
using gdi_logfonta = gdi_logfont<char>;
static_assert(sizeof(gdi_logfonta) == 60);

struct gdi_bitmap {
    int32_t type;
    int32_t width;
    int32_t height;
    int32_t width_bytes;
    uint16_t planes;
    uint16_t bits_pixel;
    uint32_t bits; // guest address of the pixels, 0 for none
};
static_assert(sizeof(gdi_bitmap) == 24);
constexpr uint32_t DIBSECTION_SIZE = 84;

// LOGPALETTE: this header, then palNumEntries PALETTEENTRY words (0x00BBGGRR, flags in the top byte).
struct gdi_logpalette_header {
    uint16_t version;
    uint16_t entry_count;
};
static_assert(sizeof(gdi_logpalette_header) == 4);

using gdi_rect = win32::rect;

// ---- The object layer ----

// Select callback: stores the handle in the DC field of its kind. Destroy callback: releases the object's host object
// when the object ends.
using gdi_select_callback = void (*)(uint32_t hdc, uint32_t handle);
using gdi_destroy_callback = void (*)(uint32_t handle);

// The host record behind every pen, brush, palette, font, bitmap and region handle.
struct gdi_host_record {
    // Bitmaps: the surface_context (none for the display bitmap and while no surface is made); fonts: the
    // font_context; regions: the gdi_region; pens and brushes: the stock index for stock ones (0..8, 18, 19) and all
    // bits set for created ones; palettes: 0.
    uint64_t host_object;
    gdi_select_callback select;
    gdi_destroy_callback destroy;
    uint8_t stock;          // never released, never counted as selected
    uint8_t delete_pending; // DeleteObject came while DCs still held it
    int32_t selected;       // how many DCs (and saved DC states) hold the object
};

// Creates the Win32 object of type `obj_code` + 10 with a payload of `payload_size` bytes (cleared) and a new host
// record; the handle, or 0 (ERROR_NOT_ENOUGH_MEMORY set).
uint32_t create_gdi_object(int32_t obj_code, uint32_t payload_size, uint64_t host_object, gdi_select_callback select,
                           gdi_destroy_callback destroy);
// The host record of a pen, brush, palette, font, bitmap or region handle, or NULL (also for DCs, for handles outside
// the GDI table and for empty slots; no log line).
gdi_host_record* gdi_get_record(uint32_t handle);
uint64_t gdi_get_host_object(uint32_t handle);
void gdi_set_host_object(uint32_t handle, uint64_t object);
uint32_t gdi_get_object_size(uint32_t handle);
bool gdi_is_valid_handle(uint32_t handle);
// The payload (the object's Windows description), or NULL.
void* gdi_get_object_data(uint32_t handle);
// The OBJ_ code of a GDI handle, or -1 for a handle that names no GDI object.
int32_t gdi_object_type(uint32_t handle);
// DeleteObject's release: -1 without record; 1 for stock objects and for held objects (now delete pending); otherwise
// the VM release's result (0 when the object ended).
int32_t gdi_release_object(uint32_t handle);
// SelectObject's body for a valid DC: the previous handle (the region complexity for a region), 0 when refused.
uint32_t select_gdi_object(uint32_t hdc, uint32_t handle);
// A DC (or a saved DC state) starts or stops holding an object: the count of holders moves; the last release of a
// delete-pending object ends it. Stock objects and 0 are ignored. Both take the Win32 lock.
void gdi_hold(uint32_t handle);
void gdi_unhold(uint32_t handle);

// ---- Per-process state ----

// gdi32's per-process block (host memory, under gdi32's module id).
struct gdi32_process_context {
    uint32_t stock_objects[STOCK_OBJECT_COUNT]; // 0 for indexes 9 and 14
    uint32_t default_bitmap;                    // the 1 x 1 monochrome bitmap of new memory DCs
    uint32_t display_bitmap;                    // stands for the display surface
};

int gdi32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);
gdi32_process_context* gdi32_process(vm::process_context* process);
// The stock handle of an index 0..19 (0 for 9, 14 and anything else).
uint32_t gdi32_stock_object(vm::process_context* process, int32_t index);
uint32_t gdi32_default_bitmap(vm::process_context* process);
uint32_t gdi32_display_bitmap(vm::process_context* process);
// The screen DC (user32's GetDC(NULL)); made at the first process attach of the VM.
uint32_t gdi32_screen_dc();
// Forgets the screen DC (the VM's objects were reset; tests).
void gdi32_reset_screen_dc();

// ---- Regions: the seam the region functions build on ----

// A region as a list of rectangles (each non-empty, none overlapping another) and their bounding rectangle ({0, 0, 0,
// 0} for the empty list, the empty region). The host object of every region handle. Combined regions list one
// rectangle per maximal run of a row, runs of consecutive rows with the same left and right merged, ordered by top
// then left.
struct gdi_region {
    std::vector<gdi_rect> rects;
    gdi_rect bound{};
};

// A new region object over the rectangles (empty ones dropped); 0 on failure.
uint32_t region_create(const gdi_rect* rects, uint32_t count);
// The region of a region handle, or NULL.
gdi_region* region_get(uint32_t hrgn);
// A new region object with the same rectangles; 0 on failure.
uint32_t region_copy(uint32_t hrgn);
// NULLREGION, SIMPLEREGION or COMPLEXREGION; REGION_ERROR for a handle that names no region.
int32_t region_complexity(uint32_t hrgn);

// ---- Device contexts ----

// The state every drawing call reads; saved and restored whole by SaveDC / RestoreDC.
struct dc_state {
    int32_t technology;
    uint32_t pen;
    uint32_t brush;
    uint32_t palette;
    uint32_t font;
    uint32_t bitmap;
    uint32_t clip_region; // the DC's own region copy; 0 = no clipping
    int32_t origin_x;
    int32_t origin_y;
    int32_t position_x;
    int32_t position_y;
    gdi_logpen dc_pen;
    gdi_logbrush dc_brush;
    uint32_t text_color;
    uint32_t bk_color;
    uint32_t text_align;
    uint32_t syspal_use;
    int32_t bk_mode;
    int32_t map_mode;
    int32_t rop2;
    int32_t stretch_mode;
};

// The host record behind every HDC: the current state and the stack of saved ones. Each state holds its selected
// objects (gdi_hold) and owns its clip-region copy.
struct dc_record {
    dc_state state;
    std::vector<dc_state> saved;
};

// The DC record of a display DC or memory DC handle, or NULL.
dc_record* dc_get_record(uint32_t hdc);
// The same for an API's DC argument: NULL, with ERROR_INVALID_HANDLE, when the handle is no DC.
dc_record* dc_checked_record(uint32_t hdc);
// Writes the defaults of a new DC (stock objects of the calling process) into a state.
void init_dc_defaults(dc_state* state);

// Creation and destruction.
// CreateDCA("DISPLAY") on host values: a new display DC, or 0.
uint32_t create_display_dc();
uint32_t _CreateDCA(guest_ptr<const char> lpszDriver, guest_ptr<const char> lpszDevice,
                    guest_ptr<const char> lpszOutput, guest_ptr<const void> lpInitData);
uint32_t _CreateICA(guest_ptr<const char> lpszDriver, guest_ptr<const char> lpszDevice,
                    guest_ptr<const char> lpszOutput, guest_ptr<const void> lpInitData);
uint32_t _CreateCompatibleDC(uint32_t hdc);
uint32_t dc_create_memory_copy(uint32_t hdc);
uint32_t _DeleteDC(uint32_t hdc);
int dc_object_destroy(uint32_t hdc);
// Releases what the DC holds (selections, clip copy, saved states) and clears its state.
void dc_clear(uint32_t hdc);

// Field accessors (handle 0 or a non-DC: getters yield 0, setters do nothing). The object setters are the select
// callbacks: they store the handle only; holding is the caller's.
uint32_t dc_get_pen(uint32_t hdc);
void dc_set_pen(uint32_t hdc, uint32_t handle);
uint32_t dc_get_brush(uint32_t hdc);
void dc_set_brush(uint32_t hdc, uint32_t handle);
uint32_t dc_get_palette(uint32_t hdc);
void dc_set_palette(uint32_t hdc, uint32_t handle);
uint32_t dc_get_font(uint32_t hdc);
void dc_set_font(uint32_t hdc, uint32_t handle);
uint32_t dc_get_bitmap(uint32_t hdc);
void dc_set_bitmap(uint32_t hdc, uint32_t handle);
// The DC's own clip-region copy (0 for none): callers read it, never delete it.
uint32_t get_region(uint32_t hdc);
// Installs a private copy of `hrgn` (0: no clipping) and releases the DC's previous copy.
void dc_set_region(uint32_t hdc, uint32_t hrgn);
void dc_get_origin(uint32_t hdc, int32_t* x, int32_t* y);
void dc_set_origin(uint32_t hdc, int32_t x, int32_t y);
uint64_t dc_get_position(uint32_t hdc);
void dc_set_position(uint32_t hdc, int32_t x, int32_t y);
gdi_logpen dc_get_dc_pen(uint32_t hdc);
uint32_t dc_set_dc_pen_color(uint32_t hdc, uint32_t color);
gdi_logbrush dc_get_dc_brush(uint32_t hdc);
uint32_t dc_set_dc_brush_color(uint32_t hdc, uint32_t color);
uint32_t dc_get_text_color(uint32_t hdc);
void dc_set_text_color(uint32_t hdc, uint32_t color);
uint32_t dc_get_bk_color(uint32_t hdc);
void dc_set_bk_color(uint32_t hdc, uint32_t color);
uint32_t dc_get_text_align(uint32_t hdc);
void dc_set_text_align(uint32_t hdc, uint32_t value);
uint32_t dc_get_syspal_use(uint32_t hdc);
void dc_set_syspal_use(uint32_t hdc, uint32_t value);
int32_t dc_get_bk_mode(uint32_t hdc);
void dc_set_bk_mode(uint32_t hdc, int32_t value);
int32_t dc_get_map_mode(uint32_t hdc);
void dc_set_map_mode(uint32_t hdc, int32_t value);
int32_t dc_get_rop2(uint32_t hdc);
void dc_set_rop2(uint32_t hdc, int32_t value);
int32_t dc_get_stretch_mode(uint32_t hdc);
void dc_set_stretch_mode(uint32_t hdc, int32_t value);

// ---- APIs ----

// Objects.
uint32_t _SelectObject(uint32_t hdc, uint32_t hgdiobj);
uint32_t _DeleteObject(uint32_t hObject);
uint32_t _GetCurrentObject(uint32_t hdc, uint32_t uObjectType);
uint32_t _GetStockObject(int32_t fnObject);
int32_t _GetObjectA(uint32_t hgdiobj, int32_t cbBuffer, guest_ptr<void> lpvObject);

// DC attributes.
uint32_t _SetBkColor(uint32_t hdc, uint32_t crColor);
uint32_t _GetBkColor(uint32_t hdc);
int32_t _SetBkMode(uint32_t hdc, int32_t iBkMode);
uint32_t _SetTextAlign(uint32_t hdc, uint32_t fMode);
uint32_t _SetTextColor(uint32_t hdc, uint32_t crColor);
int32_t _SetROP2(uint32_t hdc, int32_t fnDrawMode);
int32_t _SetStretchBltMode(uint32_t hdc, int32_t iStretchMode);
uint32_t _SetSystemPaletteUse(uint32_t hdc, uint32_t uUsage);
int32_t _SetMapMode(uint32_t hdc, int32_t fnMapMode);
uint32_t _SetDCBrushColor(uint32_t hdc, uint32_t crColor);
uint32_t _SetDCPenColor(uint32_t hdc, uint32_t crColor);
int32_t _SaveDC(uint32_t hdc);
uint32_t _RestoreDC(uint32_t hdc, int32_t nSavedDC);
int32_t _GetDeviceCaps(uint32_t hdc, int32_t nIndex);

// MM_TEXT coordinates and batching.
uint32_t _GetWindowOrgEx(uint32_t hdc, guest_ptr<int32_t> lpPoint);
uint32_t _SetWindowOrgEx(uint32_t hdc, int32_t X, int32_t Y, guest_ptr<int32_t> lpPoint);
uint32_t _SetViewportOrgEx(uint32_t hdc, int32_t X, int32_t Y, guest_ptr<int32_t> lpPoint);
uint32_t _GdiFlush();
uint32_t _GdiSetBatchLimit(uint32_t dwLimit);

} // namespace ruk::dll::gdi32
