// The display's geometry: letterbox, window-to-desktop mapping, soft-key and wait-image
// placement.
#include "devices/display/display_geometry.h"

#include <algorithm>

namespace ruk::vm {

namespace {

// Plain arithmetic on rectangles and points; it makes no SDL calls and keeps no state. A letterbox
// yields a zoom and a rectangle, and display_map_point needs exactly such a pair to turn a window
// point back into a desktop point. For 90 and 270 degrees the rectangle is stored unrotated, so
// code that uses it there must swap its width and height. The soft-key functions work as a pair:
// the first turns angle and key into a position number, the second turns that number into a
// corner.
display_letterbox fit(int32_t x, int32_t y, int32_t width, int32_t height, float zoom, int32_t desktop_width,
                      int32_t desktop_height)
{
    auto w = static_cast<int32_t>(static_cast<float>(desktop_width) * zoom);
    auto h = static_cast<int32_t>(static_cast<float>(desktop_height) * zoom);
    return {zoom, SDL_Rect{(x + width - w) / 2, (y + height - h) / 2, w, h}};
}

// Positions of the keys 0..7 for 0, 90, 180 and 270 degrees: the ring turns by two places
// per quarter turn.
constexpr int32_t softkey_positions[4][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7},
    {2, 3, 4, 5, 6, 7, 0, 1},
    {4, 5, 6, 7, 0, 1, 2, 3},
    {6, 7, 0, 1, 2, 3, 4, 5},
};

} // namespace

void display_compute_letterbox(int32_t x, int32_t y, int32_t width, int32_t height, int32_t desktop_width,
                               int32_t desktop_height, display_letterbox* upright, display_letterbox* sideways)
{
    // Converted first because integer division would turn ratios below 1 into 0. The smaller ratio
    // wins so that both sides fit: a 640 x 480 desktop in 800 x 600 gets 1.25 upright, but
    // sideways min(600 / 640, 800 / 480) = 0.9375, a rectangle of 600 x 450. The desktop's sides
    // are divisors and must not be 0.
    auto dw = static_cast<float>(desktop_width);
    auto dh = static_cast<float>(desktop_height);
    auto w = static_cast<float>(width);
    auto h = static_cast<float>(height);
    *upright = fit(x, y, width, height, std::min(w / dw, h / dh), desktop_width, desktop_height);
    *sideways = fit(x, y, width, height, std::min(h / dw, w / dh), desktop_width, desktop_height);
}

bool display_map_point(const SDL_Rect& rect, float zoom, int32_t angle, int32_t safe_width, int32_t safe_height,
                       int32_t* x, int32_t* y)
{
    int32_t px = *x;
    int32_t py = *y;
    float dx;
    float dy;
    if (angle == 90 || angle == 270) {
        // On screen the turned desktop is rect.h wide and rect.w high, so its corner comes from
        // the safe size and not from rect.x and rect.y. With 800 x 600 and a 600 x 450 rectangle,
        // left is 175 and top is 0.
        int32_t left = (safe_width - rect.h) / 2;
        int32_t top = (safe_height - rect.w) / 2;
        if (px < left || px >= left + rect.h || py < top || py >= top + rect.w) {
            return false;
        }
        // At 90 degrees desktop x runs down the window and desktop y runs leftwards. With the
        // rectangle above and zoom 0.9375, the point (535, 150) gives dx 150 and dy 90, hence
        // desktop (160, 96).
        if (angle == 90) {
            dx = static_cast<float>(py - top);
            dy = static_cast<float>(left + rect.h - px);
        } else {
            dx = static_cast<float>(top + rect.w - py);
            dy = static_cast<float>(px - left);
        }
    } else {
        if (px < rect.x || px >= rect.x + rect.w || py < rect.y || py >= rect.y + rect.h) {
            return false;
        }
        if (angle == 180) {
            dx = static_cast<float>(rect.x + rect.w - px);
            dy = static_cast<float>(rect.y + rect.h - py);
        } else {
            dx = static_cast<float>(px - rect.x);
            dy = static_cast<float>(py - rect.y);
        }
    }
    *x = static_cast<int32_t>(dx / zoom);
    *y = static_cast<int32_t>(dy / zoom);
    return true;
}

int32_t display_softkey_position(int32_t angle, int32_t key)
{
    // An angle other than the four known ones counts as 0. The mask keeps the column within the
    // table for every key value, so key 8 is treated as key 0.
    int32_t row = (angle == 90 || angle == 180 || angle == 270) ? angle / 90 : 0;
    return softkey_positions[row][key & 7];
}

void display_softkey_place(int32_t position, int32_t x, int32_t y, int32_t width, int32_t height, int32_t w,
                           int32_t h, int32_t* out_x, int32_t* out_y)
{
    int32_t left = x;
    int32_t centre = (x + width - w) / 2;
    int32_t right = x + width - w;
    int32_t top = y;
    int32_t middle = (y + height - h) / 2;
    int32_t bottom = y + height - h;
    switch (position) {
    case 0: *out_x = left; *out_y = top; break;
    case 1: *out_x = centre; *out_y = top; break;
    case 2: *out_x = right; *out_y = top; break;
    case 3: *out_x = right; *out_y = middle; break;
    case 4: *out_x = right; *out_y = bottom; break;
    case 5: *out_x = centre; *out_y = bottom; break;
    case 6: *out_x = left; *out_y = bottom; break;
    // Takes position 7 and every number out of range, so both outputs are set in each case.
    default: *out_x = left; *out_y = middle; break;
    }
}

SDL_Rect display_wait_rect(int32_t angle, int32_t safe_width, int32_t safe_height, int32_t w, int32_t h)
{
    if (angle == 90 || angle == 270) {
        return SDL_Rect{(safe_width - w) / 2, (safe_height - h) / 2, w, h};
    }
    return SDL_Rect{0, 0, w, h};
}

} // namespace ruk::vm
