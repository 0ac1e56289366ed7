// user32: update regions, invalidation, the search for the next window to paint, BeginPaint and EndPaint, the window
// DCs behind GetDC, and FillRect, FrameRect and InvertRect.
//
// Invalidation computes in screen coordinates: the window's rectangle (or the part of lpRect inside it) minus the
// visible siblings above it and its visible children, moved into window coordinates and ORed into the update region.
// The walk over siblings and children runs under the user32 lock and calls no guest code. BeginPaint hands out a copy
// of the client DC (or the class's own DC) clipped to the update region it takes; EndPaint removes the clip and
// releases the copy. The DCs BeginPaint made are remembered, so EndPaint never releases a DC the app made itself.
#include "dll/user32/user32_paint.h"

#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/gdi32/gdi32_pen.h"
#include "dll/gdi32/gdi32_region.h"
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_metrics.h"
#include "dll/user32/user32_rect.h"
#include "platform/log.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace ruk::dll::user32 {

namespace {

constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t MAX_SYSTEM_COLOR_BRUSH = 4095;
// Deeper window trees than this are not searched (a guard against a broken tree).
constexpr int MAX_TREE_DEPTH = 64;

// The DCs BeginPaint handed out and EndPaint has not taken back (an own DC once per BeginPaint).
std::mutex paint_dcs_mutex;
std::vector<uint32_t> paint_dcs;

void remember_paint_dc(uint32_t hdc)
{
    std::lock_guard<std::mutex> guard(paint_dcs_mutex);
    paint_dcs.push_back(hdc);
}

bool forget_paint_dc(uint32_t hdc)
{
    std::lock_guard<std::mutex> guard(paint_dcs_mutex);
    auto found = std::find(paint_dcs.begin(), paint_dcs.end(), hdc);
    if (found == paint_dcs.end()) {
        return false;
    }
    paint_dcs.erase(found);
    return true;
}

gdi_rect screen_rect_of(const window_object* window)
{
    int32_t r[4] = {};
    get_window_rect_screen(window->self, r);
    return {r[0], r[1], r[2], r[3]};
}

bool is_visible(const window_object* window)
{
    return (window->style & WS_VISIBLE) != 0;
}

// Removes `cut` from the rectangle list; true when nothing is left.
bool subtract(std::vector<gdi_rect>* area, const gdi_rect& cut)
{
    *area = gdi32::region_combine_rects(*area, std::vector<gdi_rect>{cut}, gdi32::RGN_DIFF);
    return area->empty();
}

// Sends WM_PAINT when the window is visible and has something to paint.
void paint_now(uint32_t hwnd)
{
    gdi_rect box{};
    if (get_update_box(hwnd, &box) && (get_window_style(hwnd) & WS_VISIBLE) != 0) {
        send_message_native(hwnd, WM_PAINT, 0, 0);
    }
}

uint32_t find_in_children(vm::thread_context* thread, const window_object* parent, int depth);

// Searches the list that ends with `last` upwards (bottom of z-order first). Runs under the user32 lock.
uint32_t find_in_list(vm::thread_context* thread, uint32_t last, int depth)
{
    if (depth > MAX_TREE_DEPTH) {
        return 0;
    }
    for (const window_object* w = get_window_object(last); w != nullptr; w = get_window_object(w->prev_sibling)) {
        if (w->owner_thread != thread || !is_visible(w)) {
            continue;
        }
        gdi_rect box{};
        if (get_update_box(w->self, &box)) {
            return w->self;
        }
        if (const uint32_t found = find_in_children(thread, w, depth + 1)) {
            return found;
        }
    }
    return 0;
}

uint32_t find_in_children(vm::thread_context* thread, const window_object* parent, int depth)
{
    return find_in_list(thread, parent->last_child, depth);
}

// The last window of the top-level list. Runs under the user32 lock.
uint32_t last_top_level_window()
{
    uint32_t last = 0;
    for (const window_object* w = get_window_object(get_first_top_level_window()); w != nullptr;
         w = get_window_object(w->next_sibling)) {
        last = w->self;
    }
    return last;
}

// The fill colour of a FillRect brush: a brush handle, or a system colour index + 1. False (nothing to draw) for a
// null brush.
bool brush_color(uint32_t hdc, uint32_t hbr, const char* api, uint32_t* color)
{
    if (hbr <= MAX_SYSTEM_COLOR_BRUSH) {
        *color = _GetSysColor(static_cast<int32_t>(hbr - 1));
        return true;
    }
    gdi32::gdi_logbrush brush{};
    if (!gdi32::brush_get_logbrush(hdc, hbr, &brush)) {
        TODO_NOTE(todo_for{api}, "hbr=0x%08x\n", hbr);
        return false;
    }
    if (brush.style != gdi32::BS_SOLID && brush.style != gdi32::BS_NULL) {
        TODO_STOP(todo_for{api}, "lb->lbStyle = %u\n", brush.style);
    }
    *color = brush.color;
    return brush.style == gdi32::BS_SOLID;
}

// Fills a rectangle of DC coordinates through the DC's origin and clip; an empty rectangle, or a DC without a
// surface (a screen DC while there is no display), draws nothing. The extent is 64 bits wide: a guest RECT's right
// minus its left needs 33.
void fill_in_dc(uint32_t hdc, uint32_t color, int64_t x, int64_t y, int64_t w, int64_t h)
{
    if (w <= 0 || h <= 0) {
        return;
    }
    vm::surface_context* surface = gdi32::get_bitmap_surface(gdi32::dc_get_bitmap(hdc));
    if (surface == nullptr) {
        return;
    }
    if (gdi32::fill_surface_rect(hdc, color, surface, x, y, w, h) != 0) {
        LOG_E("failed to fill surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
}

// Reads the guest RECT of a drawing call: null when the pointer is null (87) or unreadable (998).
const gdi_rect* read_rect(guest_ptr<const gdi_rect> lprc)
{
    return checked_argument(lprc);
}

// Invalidates the window and, when `erase` is not set (InvalidateRect then leaves children alone), each visible
// descendant: `screen` is the area in screen coordinates, null for everything.
void invalidate_tree(uint32_t hwnd, const gdi_rect* screen, bool erase, int depth)
{
    int32_t r[4] = {};
    if (depth > MAX_TREE_DEPTH || !get_window_rect_screen(hwnd, r)) {
        return;
    }
    if (screen == nullptr) {
        invalidate_rect(hwnd, nullptr, erase);
    } else {
        const gdi_rect local = {screen->left - r[0], screen->top - r[1], screen->right - r[0], screen->bottom - r[1]};
        invalidate_rect(hwnd, &local, erase);
    }
    if (erase) {
        return;
    }
    std::vector<uint32_t> children;
    {
        user32_guard lock;
        const window_object* window = get_window_object(hwnd);
        for (const window_object* c = window != nullptr ? get_window_object(window->first_child) : nullptr;
             c != nullptr; c = get_window_object(c->next_sibling)) {
            if (is_visible(c)) {
                children.push_back(c->self);
            }
        }
    }
    for (uint32_t child : children) {
        invalidate_tree(child, screen, erase, depth + 1);
    }
}

} // namespace

// ---- Update regions ----

bool set_update_region(uint32_t hwnd, uint32_t hrgn, bool erase)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> window_lock(window->lock);
    if (erase) {
        window->erase_pending = 1;
    }
    if (window->update_region == 0) {
        window->update_region = gdi32::_CreateRectRgn(0, 0, 0, 0);
    }
    gdi32::_CombineRgn(window->update_region, window->update_region, hrgn, gdi32::RGN_OR);
    return true;
}

void take_update_region(uint32_t hwnd, uint32_t* region, bool* erase)
{
    *region = 0;
    *erase = false;
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> window_lock(window->lock);
    *region = window->update_region;
    *erase = window->erase_pending != 0;
    window->update_region = 0;
    window->erase_pending = 0;
}

bool get_update_box(uint32_t hwnd, gdi_rect* box)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> window_lock(window->lock);
    const gdi32::gdi_region* region = gdi32::region_get_data(window->update_region);
    if (region == nullptr) {
        return false;
    }
    *box = region->bound;
    return !region->rects.empty();
}

void discard_update_region(uint32_t hwnd)
{
    uint32_t region = 0;
    bool erase = false;
    take_update_region(hwnd, &region, &erase);
    if (region != 0) {
        gdi32::_DeleteObject(region);
    }
}

uint32_t find_window_to_paint(vm::thread_context* thread, uint32_t hwnd)
{
    user32_guard lock;
    if (hwnd == 0) {
        return find_in_list(thread, last_top_level_window(), 0);
    }
    const window_object* window = get_window_object(hwnd);
    return window != nullptr ? find_in_children(thread, window, 0) : 0;
}

// ---- Invalidation ----

uint32_t invalidate_rect(uint32_t hwnd, const gdi_rect* rect, bool erase)
{
    int32_t r[4] = {};
    if (!get_window_rect_screen(hwnd, r)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const int32_t ox = r[0];
    const int32_t oy = r[1];
    gdi_rect area = {r[0], r[1], r[2], r[3]};
    if (rect != nullptr) {
        const gdi_rect moved = {rect->left + ox, rect->top + oy, rect->right + ox, rect->bottom + oy};
        gdi_rect cut{};
        rect_intersect(moved, area, &cut);
        area = cut;
    }
    std::vector<gdi_rect> left;
    if (!rect_is_empty(area)) {
        left.push_back(area);
    }
    {
        user32_guard lock;
        const window_object* window = get_window_object(hwnd);
        if (window == nullptr) {
            set_last_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A child shows only inside its ancestors.
        for (const window_object* p = get_window_object(window->parent); p != nullptr && !left.empty();
             p = get_window_object(p->parent)) {
            gdi_rect cut{};
            if (rect_intersect(left[0], screen_rect_of(p), &cut)) {
                left[0] = cut;
            } else {
                left.clear();
            }
        }
        // Visible siblings above the window cover it.
        for (const window_object* w = get_window_object(window->prev_sibling); w != nullptr && !left.empty();
             w = get_window_object(w->prev_sibling)) {
            if (is_visible(w) && subtract(&left, screen_rect_of(w))) {
                break;
            }
        }
        // Visible children cover it too; with erase they get their own part.
        for (const window_object* c = get_window_object(window->first_child); c != nullptr && !left.empty();
             c = get_window_object(c->next_sibling)) {
            if (!is_visible(c)) {
                continue;
            }
            const gdi_rect s = screen_rect_of(c);
            gdi_rect part{};
            if (erase && rect_intersect(area, s, &part)) {
                const gdi_rect local = {part.left - s.left, part.top - s.top, part.right - s.left,
                                        part.bottom - s.top};
                invalidate_rect(c->self, &local, true);
            }
            if (subtract(&left, s)) {
                break;
            }
        }
    }
    if (!left.empty()) {
        for (gdi_rect& piece : left) {
            piece = {piece.left - ox, piece.top - oy, piece.right - ox, piece.bottom - oy};
        }
        const uint32_t region = gdi32::region_create(left.data(), static_cast<uint32_t>(left.size()));
        if (region == 0) {
            LOG_E("failed to create update region\n");
            return 0;
        }
        set_update_region(hwnd, region, erase);
        gdi32::_DeleteObject(region);
    }
    return 1;
}

uint32_t _InvalidateRect(uint32_t hWnd, guest_ptr<const gdi_rect> lpRect, uint32_t bErase)
{
    const gdi_rect* rect = nullptr;
    if (!lpRect.is_null()) {
        rect = lpRect.get();
        if (rect == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    if (hWnd != 0) {
        const gdi_rect copy = rect != nullptr ? *rect : gdi_rect{};
        return invalidate_rect(hWnd, rect != nullptr ? &copy : nullptr, bErase != 0);
    }
    // Every window: lpRect is then in screen coordinates.
    const gdi_rect screen = rect != nullptr ? *rect : gdi_rect{};
    for (uint32_t window : copy_top_level_windows()) {
        if ((get_window_style(window) & WS_VISIBLE) != 0) {
            invalidate_tree(window, rect != nullptr ? &screen : nullptr, bErase != 0, 0);
        }
    }
    return 1;
}

uint32_t _InvalidateRgn(uint32_t hWnd, uint32_t hRgn, uint32_t bErase)
{
    if (hRgn == 0) {
        return _InvalidateRect(hWnd, guest_ptr<const gdi_rect>(), bErase);
    }
    if (gdi32::region_get_data(hRgn) == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!set_update_region(hWnd, hRgn, bErase != 0)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return 1;
}

uint32_t redraw_window(uint32_t hwnd, const gdi_rect* rect, uint32_t hrgn, uint32_t flags)
{
    uint32_t result = 1;
    uint32_t handled = RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW;
    if ((flags & RDW_INVALIDATE) != 0) {
        if (hrgn != 0) {
            TODO_STOP("hrgnUpdate=0x%08x\n", hrgn);
        }
        if (hwnd == 0) {
            const bool erase = (flags & RDW_ERASE) != 0;
            for (uint32_t window : copy_top_level_windows()) {
                if ((get_window_style(window) & WS_VISIBLE) != 0) {
                    invalidate_tree(window, rect, erase, 0);
                }
            }
        } else {
            invalidate_rect(hwnd, rect, (flags & RDW_ERASE) != 0);
        }
        handled |= RDW_INVALIDATE | RDW_ERASE;
    }
    if ((flags & RDW_UPDATENOW) != 0) {
        if (hwnd == 0) {
            LOG_E("hWnd == NULL\n");
            result = 0;
        } else {
            paint_now(hwnd);
        }
    }
    if ((flags & ~handled) != 0) {
        TODO_STOP("flags=0x%08x\n", flags & ~handled);
    }
    return result;
}

uint32_t _RedrawWindow(uint32_t hWnd, guest_ptr<const gdi_rect> lprcUpdate, uint32_t hrgnUpdate, uint32_t flags)
{
    gdi_rect rect{};
    if (!lprcUpdate.is_null()) {
        const gdi_rect* source = lprcUpdate.get();
        if (source == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        rect = *source;
    }
    return redraw_window(hWnd, lprcUpdate.is_null() ? nullptr : &rect, hrgnUpdate, flags);
}

uint32_t _UpdateWindow(uint32_t hWnd)
{
    if (hWnd == 0) {
        LOG_E("hWnd == NULL\n");
        return 0;
    }
    paint_now(hWnd);
    return 1;
}

uint32_t _GetUpdateRect(uint32_t hWnd, guest_ptr<gdi_rect> lpRect, uint32_t bErase)
{
    gdi_rect* out = nullptr;
    if (!lpRect.is_null()) {
        out = lpRect.get();
        if (out == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    gdi_rect box{};
    if (!get_update_box(hWnd, &box)) {
        return 0;
    }
    if (out != nullptr) {
        *out = box;
    }
    if (bErase != 0) {
        send_message_native(hWnd, WM_ERASEBKGND, _GetDC(hWnd), 0);
    }
    return 1;
}

// ---- Painting ----

uint32_t begin_paint(uint32_t hwnd, guest_paintstruct* paint)
{
    const window_class* klass = get_window_class(hwnd);
    const uint32_t client = get_window_dc(hwnd, true, false);
    if (klass == nullptr || client == 0) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uint32_t dc = 0;
    const uint32_t own = (klass->style & CS_OWNDC) != 0 ? get_window_dc(hwnd, true, true) : 0;
    if (own != 0) {
        vm::win32_add_ref(own);
        dc = own;
    } else {
        dc = gdi32::dc_create_memory_copy(client);
        if (dc == 0) {
            LOG_E("failed to create paint DC\n");
            return 0;
        }
    }
    remember_paint_dc(dc);

    libc::memset(paint, 0, sizeof *paint);
    paint->hdc = dc;
    uint32_t region = 0;
    bool erase = false;
    take_update_region(hwnd, &region, &erase);
    if (region != 0) {
        paint->fErase = erase ? 1 : 0;
        if (const gdi32::gdi_region* data = gdi32::region_get_data(region)) {
            paint->rcPaint = data->bound;
        }
    } else {
        region = gdi32::_CreateRectRgn(0, 0, 0, 0);
    }
    gdi32::dc_set_region(dc, region); // the DC clips to its own copy
    gdi32::_DeleteObject(region);

    if (paint->fErase != 0 && send_message_native(hwnd, WM_ERASEBKGND, dc, 0) != 0) {
        paint->fErase = 0;
    }
    return dc;
}

void end_paint(uint32_t hwnd, const guest_paintstruct* paint)
{
    const uint32_t dc = paint->hdc;
    if (!forget_paint_dc(dc)) {
        TODO_NOTE(todo_for{"_EndPaint"}, "hWnd=0x%08x, hdc=0x%08x\n", hwnd, dc);
        return;
    }
    gdi32::dc_set_region(dc, 0);
    if (vm::win32_release_object(dc) < 0) {
        LOG_E("failed to release hdc\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
}

uint32_t _BeginPaint(uint32_t hWnd, guest_ptr<guest_paintstruct> lpPaint)
{
    guest_paintstruct* target = checked_argument(lpPaint);
    if (target == nullptr) {
        return 0;
    }
    guest_paintstruct paint{};
    const uint32_t dc = begin_paint(hWnd, &paint);
    if (dc != 0) {
        *target = paint;
    }
    return dc;
}

uint32_t _EndPaint(uint32_t hWnd, guest_ptr<const guest_paintstruct> lpPaint)
{
    const guest_paintstruct* source = checked_argument(lpPaint);
    if (source == nullptr) {
        return 0;
    }
    const guest_paintstruct paint = *source;
    end_paint(hWnd, &paint);
    return 1;
}

// ---- Window DCs ----

uint32_t _SetWindowRgn(uint32_t hWnd, uint32_t hRgn, uint32_t bRedraw)
{
    const uint32_t dc = get_window_dc(hWnd, false, false);
    if (dc == 0) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (hRgn != 0 && gdi32::region_get_data(hRgn) == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    LOG_D("%s: hWnd=0x%08x, hRgn=0x%08x, bRedraw=%d\n", "_SetWindowRgn", hWnd, hRgn, bRedraw);
    // The DC keeps a copy of its own, so the app's handle may be deleted at once.
    gdi32::dc_set_region(dc, hRgn);
    return 1;
}

uint32_t _GetDC(uint32_t hWnd)
{
    if (hWnd == 0) {
        return gdi32::gdi32_screen_dc();
    }
    const uint32_t dc = get_window_dc(hWnd, true, false);
    if (dc == 0) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    }
    return dc;
}

uint32_t _GetWindowDC(uint32_t hWnd)
{
    if (hWnd == 0) {
        return gdi32::gdi32_screen_dc();
    }
    const uint32_t dc = get_window_dc(hWnd, false, false);
    if (dc == 0) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    }
    return dc;
}

uint32_t _ReleaseDC(uint32_t hWnd, uint32_t hDC)
{
    // GetDC adds no reference, so nothing is released: 1 tells the app the DC was one GetDC gives.
    if (hWnd == 0) {
        if (hDC != gdi32::gdi32_screen_dc()) {
            TODO_NOTE("hWnd=NULL, hDC=0x%08x\n", hDC);
            return 0;
        }
        return 1;
    }
    if (!is_window(hWnd)) {
        LOG_E("invalid window handle 0x%08x\n", hWnd);
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (hDC != get_window_dc(hWnd, true, false) && hDC != get_window_dc(hWnd, false, false)) {
        TODO_NOTE("hWnd=0x%08x, hDC=0x%08x\n", hWnd, hDC);
        return 0;
    }
    return 1;
}

// ---- Drawing ----

bool fill_rect(uint32_t hdc, const gdi_rect& rect, uint32_t hbr)
{
    if (gdi32::dc_checked_record(hdc) == nullptr) {
        return false;
    }
    if (hbr == 0) {
        TODO_STOP("hbr=NULL\n");
    }
    uint32_t color = 0;
    if (brush_color(hdc, hbr, "_FillRect", &color)) {
        fill_in_dc(hdc, color, rect.left, rect.top, int64_t{rect.right} - rect.left, int64_t{rect.bottom} - rect.top);
    }
    return true;
}

uint32_t _FillRect(uint32_t hDC, guest_ptr<const gdi_rect> lprc, uint32_t hbr)
{
    const gdi_rect* rect = read_rect(lprc);
    return rect != nullptr && fill_rect(hDC, *rect, hbr) ? 1 : 0;
}

uint32_t _FrameRect(uint32_t hDC, guest_ptr<const gdi_rect> lprc, uint32_t hbr)
{
    const gdi_rect* source = read_rect(lprc);
    if (source == nullptr || gdi32::dc_checked_record(hDC) == nullptr) {
        return 0;
    }
    const gdi_rect r = *source;
    if (hbr == 0) {
        TODO_STOP("hbr=NULL\n");
    }
    uint32_t color = 0;
    if (!brush_color(hDC, hbr, "_FrameRect", &color) || r.left >= r.right || r.top >= r.bottom) {
        return 1;
    }
    // A one-pixel border inside the rectangle: top and bottom rows, then the columns between them.
    const int64_t w = int64_t{r.right} - r.left;
    const int64_t h = int64_t{r.bottom} - r.top;
    fill_in_dc(hDC, color, r.left, r.top, w, 1);
    if (h > 1) {
        fill_in_dc(hDC, color, r.left, r.bottom - 1, w, 1);
    }
    fill_in_dc(hDC, color, r.left, r.top + 1, 1, h - 2);
    if (w > 1) {
        fill_in_dc(hDC, color, r.right - 1, r.top + 1, 1, h - 2);
    }
    return 1;
}

uint32_t _InvertRect(uint32_t hDC, guest_ptr<const gdi_rect> lprc)
{
    const gdi_rect* source = read_rect(lprc);
    if (source == nullptr) {
        return 0;
    }
    const gdi_rect r = *source;
    if (gdi32::dc_checked_record(hDC) == nullptr) {
        return 0;
    }
    // DSTINVERT in place over the whole extent (BitBlt's 32-bit width could not name it).
    vm::surface_context* surface = gdi32::get_bitmap_surface(gdi32::dc_get_bitmap(hDC));
    if (surface == nullptr) {
        return 0;
    }
    if (gdi32::rop_in_place(hDC, DSTINVERT, surface, r.left, r.top, int64_t{r.right} - r.left,
                                                  int64_t{r.bottom} - r.top) != 0) {
        LOG_E("failed to blit surface\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 1;
}

} // namespace ruk::dll::user32
