// gdi32: pens and brushes, lines and shapes (see gdi32_pen.h).
#include "dll/gdi32/gdi32_pen.h"

#include "devices/draw/draw.h"
#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_region.h"
#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32.h"

#include <algorithm>
#include <cstring>

namespace ruk::dll::gdi32 {

namespace {

constexpr uint64_t CREATED_OBJECT = ~uint64_t{0};
// More points than this cannot lie in a 32-bit address space.
constexpr int32_t POINT_LIMIT = 0x0FFFFFFF;

vm::surface_color draw_color(uint32_t colorref)
{
    return (colorref & 0x00FFFFFFu) | 0xFF000000u;
}

uint32_t create_pen_object(const gdi_logpen& pen)
{
    const uint32_t handle = create_gdi_object(OBJ_PEN, sizeof pen, CREATED_OBJECT, pen_select, nullptr);
    if (handle == 0) {
        LOG_E("failed to create gdi32 pen object\n");
        LOG_E("failed to create gdi32 pen\n");
        return 0;
    }
    libc::memcpy(gdi_get_object_data(handle), &pen, sizeof pen);
    return handle;
}

uint32_t create_brush_object(const gdi_logbrush& brush)
{
    const uint32_t handle = create_gdi_object(OBJ_BRUSH, sizeof brush, CREATED_OBJECT, brush_select, nullptr);
    if (handle == 0) {
        LOG_E("failed to create gdi32 brush object\n");
        return 0;
    }
    libc::memcpy(gdi_get_object_data(handle), &brush, sizeof brush);
    return handle;
}

uint32_t create_brush(const gdi_logbrush& brush)
{
    const uint32_t handle = create_brush_object(brush);
    if (handle == 0) {
        LOG_E("failed to create gdi32 brush\n");
    }
    return handle;
}

// What a line or shape call draws on: the surface of the DC's bitmap, the DC origin and the DC's clip test.
struct draw_target {
    vm::surface_context* surface = nullptr;
    vm::surface_origin origin{};
    vm::surface_clip_fn clip = nullptr;
    void* clip_context = nullptr;
};

// False for a bad DC (ERROR_INVALID_HANDLE) or a DC with nothing to draw on.
bool get_target(uint32_t hdc, draw_target* target)
{
    if (dc_checked_record(hdc) == nullptr) {
        return false;
    }
    target->surface = get_bitmap_surface(dc_get_bitmap(hdc));
    if (target->surface == nullptr) {
        return false;
    }
    dc_get_origin(hdc, &target->origin.x, &target->origin.y);
    target->clip = dc_get_clip_fn(hdc, &target->clip_context);
    return true;
}

// The pen check of the drawing calls: true when the DC's pen draws (PS_SOLID), false for PS_NULL; any other style is
// a stop. A width other than 1 is logged (and a stop when `width_stops`).
bool pen_draws(const char* api, const char* style_line, uint32_t hdc, bool width_stops, gdi_logpen* pen)
{
    if (!pen_get_logpen(hdc, dc_get_pen(hdc), pen)) {
        *pen = gdi_logpen{PS_SOLID, 1, 1, 0};
    }
    if (pen->style == PS_NULL) {
        return false;
    }
    if (pen->style != PS_SOLID) {
        TODO_STOP(todo_for{api}, style_line, static_cast<int32_t>(pen->style));
    }
    if (pen->width_x != 1 || pen->width_y != 1) {
        TODO_NOTE(todo_for{api}, "width={%d,%d}\n", pen->width_x, pen->width_y);
        if (width_stops) {
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return true;
}

// The brush check of the shapes: true when the DC's brush fills (BS_SOLID), false for BS_NULL; others stop.
bool brush_fills(const char* api, uint32_t hdc, gdi_logbrush* brush)
{
    if (!brush_get_logbrush(hdc, dc_get_brush(hdc), brush)) {
        *brush = gdi_logbrush{BS_SOLID, 0xFFFFFF, 0};
    }
    if (brush->style == BS_NULL) {
        return false;
    }
    if (brush->style != BS_SOLID) {
        TODO_STOP(todo_for{api}, "brush.style=%d\n", static_cast<int32_t>(brush->style));
    }
    return true;
}

// A segment as LineTo draws it (end point excluded); false when the raster engine failed.
bool draw_segment(const draw_target& target, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colorref)
{
    const vm::surface_color color = draw_color(colorref);
    return vm::surface_draw_line(target.surface, x1, y1, x2, y2, &target.origin, target.clip, target.clip_context,
                                 &color) == 0;
}

// The filter a shape draws through when its pen or brush is null: only outline pixels pass (`keep_outline`) or only
// inside ones, and those that pass still go through the DC's clip test. The outline is the ring of a rectangle or,
// for an ellipse, the pixels an outline marker left on `mask` (surface coordinates, mask placed at mask_x, mask_y).
// The ring's edges are kept in 64 bits: a DC coordinate plus the origin may lie beyond 32.
struct shape_ring {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

struct shape_filter {
    draw_target target;
    bool keep_outline = true;
    shape_ring ring{}; // surface coordinates, right and bottom exclusive
    vm::surface_context* mask = nullptr;
    int32_t mask_x = 0;
    int32_t mask_y = 0;
};

constexpr vm::surface_color OUTLINE_MARK = 0xFFFFFFFFu;
constexpr vm::surface_color INSIDE_MARK = 0xFF000000u;

bool on_outline(const shape_filter& filter, int32_t x, int32_t y)
{
    if (filter.mask == nullptr) {
        return x == filter.ring.left || int64_t{x} + 1 == filter.ring.right || y == filter.ring.top ||
               int64_t{y} + 1 == filter.ring.bottom;
    }
    vm::surface_color mark = 0;
    return vm::surface_get_pixel(filter.mask, x - filter.mask_x, y - filter.mask_y, &mark) == 0 &&
           mark == OUTLINE_MARK;
}

uint8_t shape_filter_test(void* context, int32_t x, int32_t y, const vm::surface_origin* origin)
{
    const auto& filter = *static_cast<const shape_filter*>(context);
    if (on_outline(filter, x, y) != filter.keep_outline) {
        return 0;
    }
    return filter.target.clip != nullptr ? filter.target.clip(filter.target.clip_context, x, y, origin) : 1;
}

void copy_point(int32_t* out, uint64_t packed)
{
    out[0] = static_cast<int32_t>(static_cast<uint32_t>(packed));
    out[1] = static_cast<int32_t>(static_cast<uint32_t>(packed >> 32));
}

} // namespace

void pen_select(uint32_t hdc, uint32_t hpen)
{
    dc_set_pen(hdc, hpen);
}

void brush_select(uint32_t hdc, uint32_t hbr)
{
    dc_set_brush(hdc, hbr);
}

bool pen_get_logpen(uint32_t hdc, uint32_t hpen, gdi_logpen* out)
{
    if (gdi_object_type(hpen) != OBJ_PEN) {
        return false;
    }
    const gdi_host_record* record = gdi_get_record(hpen);
    if (record != nullptr && record->stock != 0 && record->host_object == static_cast<uint64_t>(DC_PEN)) {
        *out = dc_get_dc_pen(hdc);
        return true;
    }
    const void* data = gdi_get_object_data(hpen);
    if (data == nullptr) {
        return false;
    }
    libc::memcpy(out, data, sizeof *out);
    return true;
}

bool brush_get_logbrush(uint32_t hdc, uint32_t hbr, gdi_logbrush* out)
{
    if (gdi_object_type(hbr) != OBJ_BRUSH) {
        return false;
    }
    const gdi_host_record* record = gdi_get_record(hbr);
    if (record != nullptr && record->stock != 0 && record->host_object == static_cast<uint64_t>(DC_BRUSH)) {
        *out = dc_get_dc_brush(hdc);
        return true;
    }
    const void* data = gdi_get_object_data(hbr);
    if (data == nullptr) {
        return false;
    }
    libc::memcpy(out, data, sizeof *out);
    return true;
}

// ---- Pens and brushes ----

uint32_t _CreatePen(int32_t fnPenStyle, int32_t nWidth, uint32_t crColor)
{
    return create_pen_object(gdi_logpen{static_cast<uint32_t>(fnPenStyle), nWidth, nWidth, crColor});
}

uint32_t _CreatePenIndirect(guest_ptr<const gdi_logpen> lplgpn)
{
    const gdi_logpen* pen = lplgpn.get();
    if (pen == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return create_pen_object(*pen);
}

uint32_t _CreateSolidBrush(uint32_t crColor)
{
    return create_brush(gdi_logbrush{BS_SOLID, crColor, 0});
}

uint32_t _CreateBrushIndirect(guest_ptr<const gdi_logbrush> lplb)
{
    const gdi_logbrush* brush = lplb.get();
    if (brush == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return create_brush_object(*brush);
}

uint32_t _CreateHatchBrush(int32_t fnStyle, uint32_t clrref)
{
    TODO_NOTE("fnStyle=%d, clrref=0x%08x\n", fnStyle, clrref);
    return create_brush(gdi_logbrush{BS_SOLID, clrref, 0});
}

uint32_t _CreatePatternBrush(uint32_t hbmp)
{
    TODO_NOTE("hbmp=0x%08x\n", hbmp);
    return create_brush(gdi_logbrush{BS_SOLID, 0, 0});
}

// ---- Lines ----

uint32_t _MoveToEx(uint32_t hdc, int32_t X, int32_t Y, guest_ptr<int32_t> lpPoint)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    if (!lpPoint.is_null()) {
        int32_t* out = lpPoint.get(2);
        if (out == nullptr) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        copy_point(out, dc_get_position(hdc));
    }
    dc_set_position(hdc, X, Y);
    return 1;
}

uint32_t _GetCurrentPositionEx(uint32_t hdc, guest_ptr<int32_t> lpPoint)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    if (lpPoint.is_null()) {
        return 1; // nothing to store
    }
    int32_t* out = lpPoint.get(2);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    copy_point(out, dc_get_position(hdc));
    return 1;
}

uint32_t _LineTo(uint32_t hdc, int32_t nXEnd, int32_t nYEnd)
{
    draw_target target;
    if (!get_target(hdc, &target)) {
        return 0;
    }
    gdi_logpen pen{};
    if (pen_draws("_LineTo", "style=%d\n", hdc, true, &pen)) {
        int32_t from[2];
        copy_point(from, dc_get_position(hdc));
        if (!draw_segment(target, from[0], from[1], nXEnd, nYEnd, pen.color)) {
            LOG_E("failed to draw line\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    dc_set_position(hdc, nXEnd, nYEnd);
    return 1;
}

uint32_t _Polyline(uint32_t hdc, guest_ptr<const int32_t> lppt, int32_t cPoints)
{
    draw_target target;
    if (!get_target(hdc, &target)) {
        return 0;
    }
    if (cPoints < 2) {
        return 1;
    }
    const int32_t* points = cPoints <= POINT_LIMIT ? lppt.get(2 * static_cast<uint32_t>(cPoints)) : nullptr;
    if (points == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    gdi_logpen pen{};
    if (!pen_draws("_Polyline", "style=%d\n", hdc, false, &pen)) {
        return 1;
    }
    for (int32_t i = 0; i + 1 < cPoints; ++i) {
        const int32_t* p = points + 2 * i;
        if (!draw_segment(target, p[0], p[1], p[2], p[3], pen.color)) {
            LOG_E("failed to draw line\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return 1;
}

// ---- Shapes ----

uint32_t _Rectangle(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect)
{
    draw_target target;
    if (!get_target(hdc, &target)) {
        return 0;
    }
    gdi_logpen pen{};
    gdi_logbrush brush{};
    const bool outline = pen_draws("_Rectangle", "pen.style=%d\n", hdc, false, &pen);
    const bool inside = brush_fills("_Rectangle", hdc, &brush);
    const vm::surface_color pen_color = draw_color(pen.color);
    const vm::surface_color brush_color = draw_color(brush.color);
    if (outline && inside) {
        vm::surface_draw_rectangle(target.surface, nLeftRect, nTopRect, nRightRect, nBottomRect, &target.origin,
                                   target.clip, target.clip_context, &pen_color, &brush_color);
        return 1;
    }
    if (!outline && !inside) {
        return 1;
    }
    // One of the two is null: the pixels it stands for stay as they are.
    shape_filter filter{target, outline, {}, nullptr, 0, 0};
    filter.ring = {int64_t{nLeftRect} + target.origin.x, int64_t{nTopRect} + target.origin.y,
                   int64_t{nRightRect} + target.origin.x, int64_t{nBottomRect} + target.origin.y};
    const vm::surface_color* color = outline ? &pen_color : &brush_color;
    vm::surface_draw_rectangle(target.surface, nLeftRect, nTopRect, nRightRect, nBottomRect, &target.origin,
                               shape_filter_test, &filter, color, color);
    return 1;
}

uint32_t _Ellipse(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect)
{
    draw_target target;
    if (!get_target(hdc, &target)) {
        return 0;
    }
    gdi_logpen pen{};
    gdi_logbrush brush{};
    const bool outline = pen_draws("_Ellipse", "pen.style=%d\n", hdc, false, &pen);
    const bool inside = brush_fills("_Ellipse", hdc, &brush);
    const int64_t w = int64_t{nRightRect} - nLeftRect - 1;
    const int64_t h = int64_t{nBottomRect} - nTopRect - 1;
    const int64_t cx = nLeftRect + w / 2;
    const int64_t cy = nTopRect + h / 2;
    if (w < 0 || h < 0) {
        return 1; // nothing that could be drawn
    }
    const vm::surface_color pen_color = draw_color(pen.color);
    const vm::surface_color brush_color = draw_color(brush.color);
    // The centre lies inside the rectangle, so it is a 32-bit coordinate; the extents may need 33 bits.
    const auto x = static_cast<int32_t>(cx), y = static_cast<int32_t>(cy);
    const int64_t width = w, height = h;
    if (outline && inside) {
        vm::surface_draw_ellipse(target.surface, x, y, width, height, &target.origin, target.clip,
                                 target.clip_context, &pen_color, &brush_color);
        return 1;
    }
    if (!outline && !inside) {
        return 1;
    }
    // One of the two is null. The outline is found by drawing the ellipse once more with marker colours on a scratch
    // surface over the part of the ellipse that lies on the DC's surface; the real drawing then lets through only
    // the pixels of the part that is drawn.
    // The box reaches a little past the radii, so a pixel the raster engine's stepping puts just outside them still
    // finds its mark.
    const int64_t rx = w / 2 + 2, ry = h / 2 + 2;
    const int64_t left = std::max<int64_t>(cx - rx + target.origin.x, 0);
    const int64_t top = std::max<int64_t>(cy - ry + target.origin.y, 0);
    const int64_t right = std::min<int64_t>(cx + rx + target.origin.x + 1, vm::surface_get_width(target.surface));
    const int64_t bottom = std::min<int64_t>(cy + ry + target.origin.y + 1, vm::surface_get_height(target.surface));
    if (left >= right || top >= bottom) {
        return 1;
    }
    vm::surface_context* mask = vm::surface_create(static_cast<int32_t>(right - left),
                                                   static_cast<int32_t>(bottom - top), vm::SURFACE_FORMAT_ARGB8888, 4, 0);
    if (mask == nullptr) {
        LOG_E("failed to create surface\n");
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    libc::memset(vm::surface_get_pixels(mask), 0,
                static_cast<size_t>(vm::surface_get_pitch(mask)) * static_cast<size_t>(bottom - top));
    // The centre in the mask's coordinates lies within the radii (plus the margin) of the mask, so it fits 32 bits
    // where the origin alone might not.
    const auto mask_x = static_cast<int32_t>(cx + target.origin.x - left);
    const auto mask_y = static_cast<int32_t>(cy + target.origin.y - top);
    vm::surface_draw_ellipse(mask, mask_x, mask_y, width, height, nullptr, nullptr, nullptr, &OUTLINE_MARK,
                             &INSIDE_MARK);
    shape_filter filter{target, outline, {}, mask, static_cast<int32_t>(left), static_cast<int32_t>(top)};
    const vm::surface_color* color = outline ? &pen_color : &brush_color;
    vm::surface_draw_ellipse(target.surface, x, y, width, height, &target.origin, shape_filter_test, &filter, color,
                             color);
    vm::surface_destroy(mask);
    return 1;
}

uint32_t _FillRgn(uint32_t hdc, uint32_t hrgn, uint32_t hbr)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    if (hbr == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A system colour index in place of a brush (COLOR_WINDOW + 1 and the like) is not supported.
    if (hbr < 4096) {
        TODO_STOP("hbr=0x%08x\n", hbr);
    }
    const gdi_region* region = region_get(hrgn);
    gdi_logbrush brush{};
    if (region == nullptr || !brush_get_logbrush(hdc, hbr, &brush)) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (brush.style != BS_SOLID) {
        TODO_STOP("lb->lbStyle = %u\n", brush.style);
    }
    vm::surface_context* surface = get_bitmap_surface(dc_get_bitmap(hdc));
    if (surface == nullptr) {
        return 0;
    }
    for (const gdi_rect& r : region->rects) {
        if (fill_surface_rect(hdc, brush.color, surface, r.left, r.top, int64_t{r.right} - r.left,
                              int64_t{r.bottom} - r.top) != 0) {
            LOG_E("failed to fill surface\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return 1;
}

} // namespace ruk::dll::gdi32
