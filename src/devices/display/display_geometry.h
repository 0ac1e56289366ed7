// The display's geometry, free of SDL state: the letterbox rectangles of the desktop in the
// safe area, the way back from a window point to a desktop point for each rotation, where
// each soft key sits, and where the "Please wait ..." image goes. All rectangles are in
// output pixels; halvings truncate toward zero, as do float-to-integer conversions.
#pragma once

#include <SDL_rect.h>

#include <cstdint>

namespace ruk::vm {

// The desktop scaled into an area: zoom and rectangle.
struct display_letterbox {
    float zoom;
    SDL_Rect rect;
};

// Letterboxes for 0/180 and for 90/270 degrees of a desktop of desktop_width x
// desktop_height in the (scaled) safe area x, y, width, height. The 90/270 rectangle keeps
// the desktop's own proportions; drawn rotated about its centre it covers its height x width.
void display_compute_letterbox(int32_t x, int32_t y, int32_t width, int32_t height, int32_t desktop_width,
                               int32_t desktop_height, display_letterbox* upright, display_letterbox* sideways);

// Maps an output-pixel point to the desktop for the rectangle in force, its zoom and angle,
// and the scaled safe size. False, and x and y untouched, when the point misses the desktop.
bool display_map_point(const SDL_Rect& rect, float zoom, int32_t angle, int32_t safe_width, int32_t safe_height,
                       int32_t* x, int32_t* y);

// Position (0..7, clockwise from top left) of a soft key at an angle (0, 90, 180, 270).
int32_t display_softkey_position(int32_t angle, int32_t key);
// Top-left corner of an image of w x h at a position around the (scaled) safe area.
void display_softkey_place(int32_t position, int32_t x, int32_t y, int32_t width, int32_t height, int32_t w,
                           int32_t h, int32_t* out_x, int32_t* out_y);

// Where the wait image of w x h goes at an angle, for the scaled safe size.
SDL_Rect display_wait_rect(int32_t angle, int32_t safe_width, int32_t safe_height, int32_t w, int32_t h);

} // namespace ruk::vm
