// ddraw: the methods of IDirectDrawSurface and its later generations. One body serves every
// generation that has the method; the generations differ only in the description they
// write (DDSURFACEDESC up to IDirectDrawSurface3, DDSURFACEDESC2 from IDirectDrawSurface4)
// and in the interface GetAttachedSurface and QueryInterface hand out.
#include "dll/ddraw/ddraw.h"

#include "devices/display/display.h"
#include "devices/display/display_lock.h"
#include "devices/draw/draw.h"
#include "devices/surface/span.h"
#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/guest_args.h"
#include "dll/user32/user32_paint.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"

#include <algorithm>
#include <climits>

namespace ruk::dll::ddraw {

using namespace win32;

namespace {

ddraw_surface* payload(const com_object& self)
{
    return static_cast<ddraw_surface*>(self.payload);
}

// Keeps null apart from real addresses: null becomes 0 without going through the conversion, and
// Lock and Unlock test or compare with that 0.
uint32_t guest_address(const void* host)
{
    return host == nullptr ? 0 : vm::process_host_to_guest(host);
}

// A guest pixel value of the surface's format as the raster engine reads that pixel (an
// 8-bit value is a palette index).
template <int32_t Format>
vm::surface_color read_value(const vm::surface_context* surface, uint32_t value)
{
    // Lays the value out in little-endian order, as it would stand in surface memory, and lets the
    // engine's own reader decode it as pixel 0. An RGB565 value of 0xF800 becomes the bytes 00 F8
    // 00 00, of which a 16-bit format uses the first two.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return vm::span::pixel<Format>::read(surface, bytes, 0);
}

vm::surface_color color_of(const vm::surface_context* surface, uint32_t value)
{
    switch (surface->format) {
    case vm::SURFACE_FORMAT_INDEX8: return read_value<vm::SURFACE_FORMAT_INDEX8>(surface, value & 0xFF);
    case vm::SURFACE_FORMAT_RGB555: return read_value<vm::SURFACE_FORMAT_RGB555>(surface, value);
    case vm::SURFACE_FORMAT_RGB565: return read_value<vm::SURFACE_FORMAT_RGB565>(surface, value);
    case vm::SURFACE_FORMAT_ARGB1555: return read_value<vm::SURFACE_FORMAT_ARGB1555>(surface, value);
    case vm::SURFACE_FORMAT_ARGB4444: return read_value<vm::SURFACE_FORMAT_ARGB4444>(surface, value);
    case vm::SURFACE_FORMAT_BGR24: return read_value<vm::SURFACE_FORMAT_BGR24>(surface, value);
    case vm::SURFACE_FORMAT_RGB24: return read_value<vm::SURFACE_FORMAT_RGB24>(surface, value);
    case vm::SURFACE_FORMAT_XRGB8888: return read_value<vm::SURFACE_FORMAT_XRGB8888>(surface, value);
    case vm::SURFACE_FORMAT_ARGB8888: return read_value<vm::SURFACE_FORMAT_ARGB8888>(surface, value);
    case vm::SURFACE_FORMAT_RGBX8888: return read_value<vm::SURFACE_FORMAT_RGBX8888>(surface, value);
    case vm::SURFACE_FORMAT_ABGR8888: return read_value<vm::SURFACE_FORMAT_ABGR8888>(surface, value);
    default: TODO_STOP(todo_for{"color_of"}, "format=%d\n", surface->format);
    }
}

// A fill with a guest pixel value: an 8-bit surface takes the index itself.
void fill(vm::surface_context* surface, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value)
{
    // Formats with direct colours go through the raster engine. An index must not take that way: a
    // palette can hold the same colour twice, and converting index to colour and back could end at
    // a different entry.
    if (surface->format != vm::SURFACE_FORMAT_INDEX8) {
        const vm::surface_color color = color_of(surface, value);
        vm::surface_fill_rect(surface, x, y, w, h, nullptr, nullptr, nullptr, &color);
        return;
    }
    // Clips the rectangle to the surface by hand, since memset does not. With x = -10, w = 50 and
    // a width of 640, left is 0 and right is 40. The sums are made in 64 bits so that a large x +
    // w cannot wrap before the minimum is taken.
    const int32_t left = std::max(x, 0);
    const int32_t top = std::max(y, 0);
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + w, surface->width));
    const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + h, surface->height));
    // Covers empty rectangles and those entirely outside the surface; without it right - left
    // could turn negative and become a huge size_t.
    if (left >= right || top >= bottom) {
        return;
    }
    // The rows are written directly, so the surface is locked around the loop. The unlock is given
    // the clipped rectangle, which is exactly what was written.
    vm::surface_lock(surface);
    for (int32_t row = top; row < bottom; ++row) {
        libc::memset(vm::span::row_address(surface, row) + left, static_cast<int>(value & 0xFF),
                     static_cast<size_t>(right - left));
    }
    vm::surface_unlock(surface, left, top, right - left, bottom - top);
}

// Position and size, unlike the win32 rect, which holds edges. `right` and `bottom` of a rect are
// exclusive, so w is right - left.
struct area {
    int32_t x, y, w, h;
};

// A rectangle argument against a surface of `width` x `height`: DDERR_INVALIDRECT when it is
// larger than the surface (or turned round), the whole surface without one.
uint32_t read_area(guest_ptr<const rect> argument, uint32_t width, uint32_t height, area* out)
{
    // The size is tested and the position is not: on a 640 x 480 surface {600, 0, 700, 100} passes
    // with w = 100 although it sticks out. The drawing step has to cope with that, as `fill` does
    // by clipping. Lock needs a stricter test and does not use this function.
    if (argument.is_null()) {
        *out = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        return DD_OK;
    }
    const rect* r = argument.get();
    if (r == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // 64-bit differences, because right = 0x7FFFFFFF with left = -1 would overflow 32 bits. Empty
    // rectangles (w or h of 0) are accepted. `out` stays untouched when an error is returned.
    const int64_t w = int64_t{r->right} - r->left;
    const int64_t h = int64_t{r->bottom} - r->top;
    if (w < 0 || h < 0 || w > int64_t{width} || h > int64_t{height}) {
        return DDERR_INVALIDRECT;
    }
    *out = {r->left, r->top, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return DD_OK;
}

// The source surface argument: DDERR_INVALIDOBJECT unless it is a live surface.
uint32_t read_source(uint32_t pointer, ddraw_surface** out)
{
    *out = ddraw_surface_from_pointer(pointer);
    return *out != nullptr ? DD_OK : DDERR_INVALIDOBJECT;
}

// The image that blits, fills and GetDC work on. It can be null, and the drawing methods test for
// that. Lock, and the target side of Flip, use surfaces[0] instead.
vm::surface_context* pixels_of(ddraw_surface* surface)
{
    return surface->surfaces[surface->current];
}

// The primary's shadow: a surface in the display's format from the surface heap, with a
// memory DC over it for GetDC. False when it cannot be made.
bool ensure_shadow(ddraw_surface* surface)
{
    // Made at the first Lock or GetDC of the primary and then kept; later calls return here.
    if (surface->shadow != nullptr) {
        return true;
    }
    // For a primary, surfaces[0] is the display. The shadow takes its size and format, so the
    // copies between the two need neither scaling nor different coordinates.
    vm::surface_context* display = surface->surfaces[0];
    vm::surface_context* shadow = vm::surface_create(display->width, display->height, display->format, 0, 0);
    if (shadow == nullptr) {
        LOG_E("failed to create the primary's shadow\n");
        return false;
    }
    // Stored before the DC is attempted, because Lock needs only the pixels. The function returns
    // true even when no DC could be made, and surface_get_dc has to test shadow_dc itself.
    surface->shadow = shadow;
    const uint32_t dc = gdi32::_CreateCompatibleDC(0);
    uint32_t bitmap = 0;
    // The DC and the bitmap are recorded together or not at all. If the bitmap fails, the DC made
    // a moment ago is deleted so that it does not leak.
    if (dc != 0 && gdi32::create_bitmap_object(shadow, &bitmap) != nullptr) {
        surface->shadow_bitmap = bitmap;
        surface->shadow_dc = dc;
        // With the shadow's bitmap selected, GDI drawing on this DC lands in the shadow's pixels.
        gdi32::_SelectObject(dc, bitmap);
    } else if (dc != 0) {
        gdi32::_DeleteDC(dc);
    }
    return true;
}

// Copies between the display and the shadow; the raster engine takes the display lock for
// the copy alone and reports what it wrote to the display as dirty.
void shadow_fill(ddraw_surface* surface, const area& a)
{
    vm::surface_blit(surface->shadow, a.x, a.y, surface->surfaces[0], a.x, a.y, a.w, a.h, nullptr, nullptr, nullptr,
                     vm::SURFACE_ROP_SRCCOPY, nullptr);
}
// Shadow to display, after the app has finished. The area should be one that was filled before, or
// old shadow contents would appear on the screen.
void shadow_flush(ddraw_surface* surface, const area& a)
{
    vm::surface_blit(surface->surfaces[0], a.x, a.y, surface->shadow, a.x, a.y, a.w, a.h, nullptr, nullptr, nullptr,
                     vm::SURFACE_ROP_SRCCOPY, nullptr);
}

// Lock of every generation: `size` is the description's size (108 or 124).
uint32_t lock(const com_object& self, guest_ptr<const rect> lpDestRect, guest_ptr<uint8_t> lpDesc, uint32_t size,
              uint32_t dwFlags, uint32_t hEvent)
{
    // Checks come first and state changes last: nothing in the surface is modified until the
    // flags, the description and the rectangle have been accepted.
    ddraw_surface* surface = payload(self);
    if (hEvent != 0) {
        TODO_STOP(todo_for{"_Lock"}, "hEvent=0x%08x\n", hEvent);
    }
    // DDLOCK_WAIT is 1, so the accepted values are 0 and 1, and any higher bit stops.
    if (dwFlags > DDLOCK_WAIT) {
        TODO_STOP(todo_for{"_Lock"}, "dwFlags=0x%08x\n", dwFlags & ~DDLOCK_WAIT);
    }
    uint8_t* out = lpDesc.get(size);
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // dwSize must already hold the size for this generation. It is read before the description is
    // overwritten below.
    uint32_t given;
    libc::memcpy(&given, out, 4);
    if (given != size) {
        TODO_STOP(todo_for{"_Lock"}, "lpDDSurfaceDesc->dwSize=0x%08x\n", given);
    }
    vm::surface_context* pixels = surface->surfaces[0];
    if (pixels == nullptr) {
        return DDERR_INVALIDOBJECT;
    }
    const uint32_t width = static_cast<uint32_t>(pixels->width);
    const uint32_t height = static_cast<uint32_t>(pixels->height);
    area a{};
    if (!lpDestRect.is_null()) {
        const rect* r = lpDestRect.get();
        if (r == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        // Stricter than read_area: the rectangle must lie wholly inside, because the app will
        // write through a raw pointer that nothing clips. On a 640 x 480 surface {600, 0, 700,
        // 100} is refused. The tests for negative left and top and for the order of the edges come
        // first, so right and bottom are not negative when they are cast to unsigned.
        if (r->left < 0 || r->top < 0 || r->left > r->right || r->top > r->bottom || uint32_t(r->right) > width ||
            uint32_t(r->bottom) > height) {
            return DDERR_INVALIDRECT;
        }
        a = {r->left, r->top, r->right - r->left, r->bottom - r->top};
    } else {
        a = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    }
    // The app never gets the display's own memory for a primary. It writes to the shadow, which is
    // first brought up to date for the locked rectangle. `locked` tells unlock that this rectangle
    // has to be copied back.
    if (surface->is_primary()) {
        if (!ensure_shadow(surface)) {
            return DDERR_OUTOFMEMORY;
        }
        shadow_fill(surface, a);
        pixels = surface->shadow;
        surface->locked = true;
    }
    // Taken from `pixels`, which by now is the shadow for a primary and surfaces[0] for other
    // surfaces.
    const uint32_t base = guest_address(vm::surface_get_pixels(pixels));
    if (base == 0) {
        TODO_STOP(todo_for{"_Lock"}, "lpDDSurfaceDesc->lpSurface=NULL\n");
    }
    // Kept as edges for unlock, which turns it back into position and size. IDirectDrawSurface4's
    // Unlock ignores its own rectangle and depends on this one.
    surface->lock_rect = {a.x, a.y, a.x + a.w, a.y + a.h};
    // Address of the rectangle's first pixel. With a pitch of 1280 and 16 bits per pixel, x = 10
    // and y = 2 give base + 2 * 1280 + 10 * 2 = base + 2580. Unlock accepts this value as well as
    // the plain base.
    surface->lock_address = base + static_cast<uint32_t>(a.y) * static_cast<uint32_t>(pixels->pitch) +
                            static_cast<uint32_t>(a.x) * static_cast<uint32_t>(pixels->bpp / 8);
    // Works on a copy, so the lock's pointer, pitch and flags do not enter the surface's stored
    // description. SetSurfaceDesc relies on that when it tests DDSD_LPSURFACE there.
    ddsurfacedesc2 desc = surface->desc;
    desc.dwSize = size;
    desc.dwFlags |= DDSD_LPSURFACE | DDSD_PITCH;
    desc.lPitch = pixels->pitch;
    desc.lpSurface = surface->lock_address;
    // Copies `size` bytes: an older interface gets the first 108 bytes of the larger layout.
    libc::memcpy(out, &desc, size);
    return DD_OK;
}

// Unlock of every generation: the primary's locked rectangle goes back to the display.
uint32_t unlock(ddraw_surface* surface)
{
    // Other surfaces need no step here, because the app wrote straight into their pixels. An
    // Unlock of a primary without a Lock is answered with DD_OK and copies nothing.
    if (surface->is_primary() && surface->locked) {
        const rect& r = surface->lock_rect;
        shadow_flush(surface, area{r.left, r.top, r.right - r.left, r.bottom - r.top});
        // Cleared so that a second Unlock does not copy the old rectangle over newer display
        // contents.
        surface->locked = false;
    }
    return DD_OK;
}

uint32_t hand_attached(const com_object& self, const ddscaps2& caps, guest_ptr<uint32_t> out_pointer)
{
    // The result pointer is tested before the search, so no interface is created that could not be
    // delivered.
    uint32_t* out = out_pointer.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    ddraw_surface* found = ddraw_find_attached_surface(payload(self), caps);
    if (found == nullptr) {
        TODO_STOP(todo_for{"_GetAttachedSurface"}, "failed to get attached surface\n");
    }
    // The attached surface is handed out with the interface type the app called through: a caller
    // with IDirectDrawSurface7 gets IDirectDrawSurface7 back. The new pointer is the app's to
    // release.
    const uint32_t address =
        ddraw_surface_hand_out(*static_cast<const com::com_interface*>(self.owner), found->impl);
    if (address == 0) {
        return DDERR_OUTOFMEMORY;
    }
    *out = address;
    return DD_OK;
}

} // namespace

// Two counts move together: that of the interface, whose value is returned, and those kept along
// the chain of attached surfaces. surface_release undoes both, so code that adds a reference for
// the app should come through here and not call com_addref_object alone.
uint32_t surface_addref(const com_object& self)
{
    const uint32_t count = com::com_addref_object(self);
    ddraw_surface_chain_addref(payload(self), payload(self));
    return count;
}

uint32_t surface_release(const com_object& self)
{
    ddraw_surface* surface = payload(self);
    // Looks at this interface's own count before anything is released. An extra Release by the app
    // then cannot take away references that other interfaces still hold on the chain.
    const int32_t references = vm::atomic_get(&self.context()->ref_cnt);
    if (references <= 0) {
        // An interface without references frees nothing of the chain.
        LOG_W("thiz->ref_cnt=%d\n", references);
        return 0;
    }
    // Has to be decided before the counts go down, while the chain can still be walked. The walk
    // climbs to the root through `parent` and then follows `next`, so the clippers are found from
    // whichever surface the last Release came through.
    if (*self.count() == 1) {
        // The chain's last reference: the attached clippers go with it.
        ddraw_surface* s = surface;
        while (s->parent != nullptr) {
            s = s->parent;
        }
        for (; s != nullptr; s = s->next) {
            if (s->clipper != 0) {
                // The field is cleared before the release, so the surface never holds a pointer to
                // a clipper that may just have been freed.
                const uint32_t clipper = s->clipper;
                s->clipper = 0;
                com::com_release(clipper);
            }
        }
    }
    // The chain is released first because com_release_interface may free the object that `surface`
    // belongs to.
    ddraw_surface_chain_release(surface, surface);
    return com::com_release_interface(self);
}

uint32_t surface_query_interface(const com_object& self, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid iid;
    if (!com::guid_read(riid, &iid)) {
        return DDERR_INVALIDPARAMS;
    }
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    const auto* own = static_cast<const com::com_interface*>(self.owner);
    if (com::guid_equal(&iid, &com::IID_IUnknown) || com::guid_equal(&iid, own->iid)) {
        // surface_addref and not the plain COM one: the app will call surface_release for this
        // pointer, which also takes a reference off the chain.
        surface_addref(self);
        *out = self.pointer;
        return DD_OK;
    }
    // The gamma control is no surface generation, so it is looked for separately. It is handed out
    // on the same record as the surface.
    const com::com_interface* itf = ddraw_surface_interface(iid);
    if (itf == nullptr && com::guid_equal(&iid, &IID_IDirectDrawGammaControl)) {
        itf = &IDirectDrawGammaControl::info;
    }
    // The result is set to null along with E_NOINTERFACE, as COM requires.
    if (itf == nullptr) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_NOTE(todo_for{"_QueryInterface"}, "%s\n", text);
        *out = 0;
        return E_NOINTERFACE;
    }
    const uint32_t address = ddraw_surface_hand_out(*itf, self.address);
    if (address == 0) {
        *out = 0;
        return E_OUTOFMEMORY;
    }
    *out = address;
    LOG_D("%s(IID_%s): *ppvObject=0x%08x\n", "_QueryInterface", itf->name, address);
    return DD_OK;
}

// The order is target, destination rectangle, source with its rectangle, then either a fill or a
// copy. A source that is given is validated even if the call turns out to be a fill.
uint32_t surface_blt(const com_object& self, guest_ptr<const rect> lpDestRect, uint32_t lpDDSrcSurface,
                     guest_ptr<const rect> lpSrcRect, uint32_t dwFlags, guest_ptr<const uint8_t> lpDDBltFx)
{
    ddraw_surface* dst = payload(self);
    vm::surface_context* target = pixels_of(dst);
    if (target == nullptr) {
        return DDERR_INVALIDOBJECT;
    }
    area d{};
    // Rectangles are measured against the size in the surface's description. Without a rectangle
    // the whole surface is meant, so two null rectangles on surfaces of different size lead to a
    // stretch.
    uint32_t result = read_area(lpDestRect, dst->desc.dwWidth, dst->desc.dwHeight, &d);
    if (result != DD_OK) {
        return result;
    }
    ddraw_surface* src = nullptr;
    area s{};
    if (lpDDSrcSurface != 0) {
        if ((result = read_source(lpDDSrcSurface, &src)) != DD_OK ||
            (result = read_area(lpSrcRect, src->desc.dwWidth, src->desc.dwHeight, &s)) != DD_OK) {
            return result;
        }
    }
    // A colour fill is complete in itself: the source and the remaining flags no longer matter
    // once this branch is taken.
    if ((dwFlags & DDBLT_COLORFILL) != 0) {
        // Only the part of DDBLTFX up to and including the fill colour has to be readable. The
        // value is a raw pixel in the target's format, and `fill` interprets it.
        const uint8_t* fx = lpDDBltFx.get(DDBLTFX_FILLCOLOR + 4);
        if (fx == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        uint32_t value;
        libc::memcpy(&value, fx + DDBLTFX_FILLCOLOR, 4);
        fill(target, d.x, d.y, d.w, d.h, value);
        return DD_OK;
    }
    if (src == nullptr || pixels_of(src) == nullptr) {
        return DDERR_INVALIDPARAMS; // neither a source nor a colour fill
    }
    // DDBLT_WAIT can be dropped because the copy is carried out within the call. Flags that are
    // handled are removed one by one, and whatever remains is unsupported and stops below.
    uint32_t flags = dwFlags & ~DDBLT_WAIT;
    vm::surface_color key = 0;
    const vm::surface_color* key_pointer = nullptr;
    if ((flags & DDBLT_KEYSRC) != 0) {
        // The key is stored as a raw pixel of the source, so it is decoded with the source's
        // format, not the target's. Only the low end of the key range is used. A null key_pointer
        // means a copy without a key.
        key = color_of(pixels_of(src), src->desc.ddckCKSrcBlt.low);
        key_pointer = &key;
        flags &= ~DDBLT_KEYSRC;
    }
    if (flags != 0) {
        TODO_STOP(todo_for{"_Blt"}, "dwFlags=0x%08x\n", flags);
    }
    // Equal sizes take the plain copy. A 64 x 64 source on a 128 x 128 destination goes through
    // the stretching variant, with the same key.
    if (d.w == s.w && d.h == s.h) {
        vm::surface_blit(target, d.x, d.y, pixels_of(src), s.x, s.y, d.w, d.h, nullptr, nullptr, nullptr,
                         vm::SURFACE_ROP_SRCCOPY, key_pointer);
    } else {
        vm::surface_stretch_blit(target, d.x, d.y, d.w, d.h, pixels_of(src), s.x, s.y, s.w, s.h, nullptr, nullptr,
                                 nullptr, vm::SURFACE_ROP_SRCCOPY, key_pointer);
    }
    return DD_OK;
}

uint32_t surface_blt_fast(const com_object& self, uint32_t dwX, uint32_t dwY, uint32_t lpDDSrcSurface,
                          guest_ptr<const rect> lpSrcRect, uint32_t dwTrans)
{
    ddraw_surface* dst = payload(self);
    // Unlike Blt this method has no fill, so a missing source is an error at once. The destination
    // is just a position; its size is that of the source rectangle, and nothing is ever stretched.
    if (lpDDSrcSurface == 0) {
        return DDERR_INVALIDPARAMS;
    }
    ddraw_surface* src = nullptr;
    area s{};
    uint32_t result;
    if ((result = read_source(lpDDSrcSurface, &src)) != DD_OK ||
        (result = read_area(lpSrcRect, src->desc.dwWidth, src->desc.dwHeight, &s)) != DD_OK) {
        return result;
    }
    if (pixels_of(dst) == nullptr || pixels_of(src) == nullptr) {
        return DDERR_INVALIDOBJECT;
    }
    vm::surface_color key = 0;
    const vm::surface_color* key_pointer = nullptr;
    // The two wait flags have no effect on a copy that is done within the call. The rest is
    // compared as a whole value, so a combination of both colour key flags matches no case and
    // stops in the default branch.
    switch (dwTrans & ~(DDBLTFAST_WAIT | DDBLTFAST_DONOTWAIT)) {
    case DDBLTFAST_NOCOLORKEY: break;
    case DDBLTFAST_SRCCOLORKEY:
        key = color_of(pixels_of(src), src->desc.ddckCKSrcBlt.low);
        key_pointer = &key;
        break;
    case DDBLTFAST_DESTCOLORKEY: TODO_STOP(todo_for{"_BltFast"}, "DDBLTFAST_DESTCOLORKEY\n");
    default: TODO_STOP(todo_for{"_BltFast"}, "dwTrans=0x%08x\n", dwTrans);
    }
    vm::surface_blit(pixels_of(dst), static_cast<int32_t>(dwX), static_cast<int32_t>(dwY), pixels_of(src), s.x, s.y,
                     s.w, s.h, nullptr, nullptr, nullptr, vm::SURFACE_ROP_SRCCOPY, key_pointer);
    return DD_OK;
}

uint32_t surface_flip(const com_object& self, uint32_t lpDDSurfaceTargetOverride, uint32_t dwFlags)
{
    ddraw_surface* front = payload(self);
    // Only the primary can be flipped, because surfaces[0] below has to be the display.
    if (!front->is_primary()) {
        TODO_STOP(todo_for{"_Flip"}, "this surface is not a primary\n");
    }
    // Without an override the next surface in the chain is shown. read_source runs only for a
    // nonzero override and then replaces this choice.
    ddraw_surface* source = front->next;
    if (lpDDSurfaceTargetOverride != 0 && read_source(lpDDSurfaceTargetOverride, &source) != DD_OK) {
        return DDERR_INVALIDOBJECT;
    }
    if (source == nullptr || pixels_of(source) == nullptr) {
        return DDERR_INVALIDPARAMS; // a primary without a back buffer
    }
    if ((dwFlags & ~DDFLIP_WAIT) != 0) {
        TODO_STOP(todo_for{"_Flip"}, "dwFlags=0x%08x\n", dwFlags & ~DDFLIP_WAIT);
    }
    // The wait comes directly before the copy, so that the copy starts at the vertical blank.
    // Without DDFLIP_WAIT the copy starts at once.
    if ((dwFlags & DDFLIP_WAIT) != 0) {
        vm::display_wait_vertical_blank();
    }
    vm::surface_context* back = pixels_of(source);
    // A flip copies the back buffer to the display and exchanges nothing. The back buffer keeps
    // its contents and its memory address, so the app finds the frame it has just shown there and
    // not the previous one.
    vm::surface_blit(front->surfaces[0], 0, 0, back, 0, 0, back->width, back->height, nullptr, nullptr, nullptr,
                     vm::SURFACE_ROP_SRCCOPY, nullptr);
    // Marks the whole client area of the window for repainting, without erasing the background. A
    // surface created without a window skips this.
    if (front->hwnd != 0) {
        user32::_InvalidateRect(front->hwnd, guest_ptr<const gdi32::gdi_rect>(), 0);
    }
    return DD_OK;
}

uint32_t surface_get_attached_surface(const com_object& self, guest_ptr<const uint32_t> lpDDSCaps,
                                      guest_ptr<uint32_t> lplpDDAttachedSurface)
{
    const uint32_t* caps = lpDDSCaps.get();
    if (caps == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    LOG_D("%s: lpDDSCaps->dwCaps=0x%08x\n", "_GetAttachedSurface", *caps);
    // Older interfaces pass a single caps word; the other three are set to 0 so that one search
    // serves all generations.
    return hand_attached(self, ddscaps2{*caps, 0, 0, 0}, lplpDDAttachedSurface);
}

uint32_t surface4_get_attached_surface(const com_object& self, guest_ptr<const ddscaps2> lpDDSCaps,
                                       guest_ptr<uint32_t> lplpDDAttachedSurface)
{
    const ddscaps2* caps = lpDDSCaps.get();
    if (caps == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    TODO_NOTE(todo_for{"_GetAttachedSurface"}, "*lpDDSCaps={0x%08x, 0x%08x, 0x%08x, 0x%08x}\n", caps->dwCaps,
              caps->dwCaps2, caps->dwCaps3, caps->dwCaps4);
    return hand_attached(self, *caps, lplpDDAttachedSurface);
}

uint32_t surface_get_dc(const com_object& self, guest_ptr<uint32_t> lphDC)
{
    ddraw_surface* surface = payload(self);
    uint32_t* out = lphDC.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // Other surfaces have a DC for each image already, and the one for the current image is
    // returned without any copying.
    if (!surface->is_primary()) {
        *out = surface->dcs[surface->current];
        return DD_OK;
    }
    // Both tests are needed: the shadow can exist, made by an earlier Lock for example, without a
    // DC.
    if (!ensure_shadow(surface) || surface->shadow_dc == 0) {
        return DDERR_OUTOFMEMORY;
    }
    // GDI may draw anywhere through the DC, so the whole display is copied in, whereas Lock copies
    // just its rectangle. surface_release_dc copies the same area back.
    const area whole{0, 0, surface->shadow->width, surface->shadow->height};
    shadow_fill(surface, whole);
    *out = surface->shadow_dc;
    return DD_OK;
}

uint32_t surface_release_dc(const com_object& self, uint32_t hDC)
{
    ddraw_surface* surface = payload(self);
    const uint32_t own = surface->is_primary() ? surface->shadow_dc : surface->dcs[surface->current];
    // The handle must be the one surface_get_dc returned. The test for 0 keeps an hDC of 0 from
    // matching a surface that has no DC. Past this point a primary is sure to have a shadow, since
    // its DC was made over it.
    if (hDC != own || own == 0) {
        TODO_STOP(todo_for{"_ReleaseDC"}, "hDC=0x%08x\n", hDC);
    }
    // This is where GDI output on a primary becomes visible. The DC is not deleted and serves the
    // next GetDC.
    if (surface->is_primary()) {
        shadow_flush(surface, area{0, 0, surface->shadow->width, surface->shadow->height});
    }
    return DD_OK;
}

uint32_t surface_get_pixel_format(const com_object& self, guest_ptr<ddpixelformat> lpDDPixelFormat)
{
    ddpixelformat* out = lpDDPixelFormat.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *out = payload(self)->desc.ddpfPixelFormat;
    return DD_OK;
}

uint32_t surface_get_surface_desc(const com_object& self, guest_ptr<uint8_t> lpDDSurfaceDesc)
{
    const ddsurfacedesc2& desc = payload(self)->desc;
    // Flags for fields that a DDSURFACEDESC cannot express. A description that carries one cannot
    // be returned in the old layout, so the process is aborted.
    static constexpr struct {
        uint32_t flag;
        const char* name;
    } refused[] = {{DDSD_TEXTURESTAGE, "DDSD_TEXTURESTAGE"},
                   {DDSD_FVF, "DDSD_FVF"},
                   {DDSD_SRCVBHANDLE, "DDSD_SRCVBHANDLE"},
                   {DDSD_DEPTH, "DDSD_DEPTH"}};
    for (const auto& r : refused) {
        if ((desc.dwFlags & r.flag) != 0) {
            LOG_E("%s: unsupported flag: %s\n", "_GetSurfaceDesc", r.name);
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    uint8_t* out = lpDDSurfaceDesc.get(DDSURFACEDESC_SIZE);
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // The stored description uses the larger layout; dwSize is corrected in a copy and the first
    // 108 bytes are returned.
    ddsurfacedesc2 copy = desc;
    copy.dwSize = DDSURFACEDESC_SIZE;
    libc::memcpy(out, &copy, DDSURFACEDESC_SIZE);
    return DD_OK;
}

uint32_t surface4_get_surface_desc(const com_object& self, guest_ptr<uint8_t> lpDDSurfaceDesc2)
{
    // Reads the first four bytes alone, because the size they hold decides how much memory has to
    // be writable. The app may pass either layout, 108 or 124 bytes, and gets exactly that many.
    const uint8_t* head = guest_ptr<const uint8_t>(lpDDSurfaceDesc2.memory_base(), lpDDSurfaceDesc2.address()).get(4);
    if (head == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    uint32_t size;
    libc::memcpy(&size, head, 4);
    if (size != DDSURFACEDESC_SIZE && size != DDSURFACEDESC2_SIZE) {
        return DDERR_INVALIDPARAMS;
    }
    uint8_t* out = lpDDSurfaceDesc2.get(size);
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    ddsurfacedesc2 copy = payload(self)->desc;
    copy.dwSize = size;
    libc::memcpy(out, &copy, size);
    return DD_OK;
}

uint32_t surface_is_lost(const com_object&)
{
    // Surfaces do not get lost here, so DD_OK is the constant answer and Restore has nothing to
    // bring back.
    return DD_OK;
}

uint32_t surface_lock(const com_object& self, guest_ptr<const rect> lpDestRect, guest_ptr<uint8_t> lpDDSurfaceDesc,
                      uint32_t dwFlags, uint32_t hEvent)
{
    return lock(self, lpDestRect, lpDDSurfaceDesc, DDSURFACEDESC_SIZE, dwFlags, hEvent);
}

uint32_t surface4_lock(const com_object& self, guest_ptr<const rect> lpDestRect, guest_ptr<uint8_t> lpDDSurfaceDesc2,
                       uint32_t dwFlags, uint32_t hEvent)
{
    return lock(self, lpDestRect, lpDDSurfaceDesc2, DDSURFACEDESC2_SIZE, dwFlags, hEvent);
}

uint32_t surface_unlock(const com_object& self, uint32_t lpSurfaceData)
{
    ddraw_surface* surface = payload(self);
    // Has to be the same choice as in `lock`, or the comparison with `base` would fail. A primary
    // that was never locked has no shadow yet, which gives a base of 0.
    vm::surface_context* pixels = surface->is_primary() ? surface->shadow : surface->surfaces[0];
    const uint32_t base = pixels == nullptr ? 0 : guest_address(vm::surface_get_pixels(pixels));
    // Three values are accepted: null, the start of the pixels, and the address Lock returned. The
    // last two differ when Lock was given a rectangle that does not start at (0, 0).
    if (lpSurfaceData != 0 && lpSurfaceData != base && lpSurfaceData != surface->lock_address) {
        TODO_STOP(todo_for{"_Unlock"}, "lpSurfaceData=0x%08x\n", lpSurfaceData);
    }
    return unlock(surface);
}

uint32_t surface4_unlock(const com_object& self, guest_ptr<const rect> lpRect)
{
    (void)lpRect; // the rectangle Lock was given is the one that goes back
    return unlock(payload(self));
}

uint32_t surface_restore(const com_object&)
{
    LOG_W("%s: [STUB] return DD_OK\n", "_Restore");
    return DD_OK;
}

uint32_t surface_set_clipper(const com_object& self, uint32_t lpDDClipper)
{
    ddraw_surface* surface = payload(self);
    // The pointer must resolve to an IDirectDrawClipper; otherwise the old clipper stays in place.
    // A null pointer detaches the clipper.
    if (lpDDClipper != 0) {
        com::com_object clipper;
        if (!com::com_resolve(lpDDClipper, com::com_model::interface_model, &IDirectDrawClipper::info, &clipper)) {
            return DDERR_INVALIDOBJECT;
        }
        com::com_addref_object(clipper);
    }
    // The new clipper was referenced above, before the old one is released here. If the app sets
    // the same clipper again and the surface holds its only reference, the count goes from 1 to 2
    // and back to 1; in the other order it would reach 0 in between.
    const uint32_t old = surface->clipper;
    surface->clipper = lpDDClipper;
    if (old != 0) {
        com::com_release(old);
    }
    return DD_OK;
}

uint32_t surface_set_color_key(const com_object& self, uint32_t dwFlags, guest_ptr<const ddcolorkey> lpDDColorKey)
{
    // A reference to the stored description, so the keys written below take effect for the next
    // blit. They are kept as raw pixel values and decoded by color_of when Blt or BltFast uses
    // them.
    ddsurfacedesc2& desc = payload(self)->desc;
    ddcolorkey key{};
    if (!lpDDColorKey.is_null()) {
        const ddcolorkey* given = lpDDColorKey.get();
        if (given == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        key = *given; // NULL removes the key: it becomes 0
    }
    struct slot {
        uint32_t flag;
        ddcolorkey* key;
    };
    // The slots point into the surface's description. One call may name several flags and then
    // stores the same key in each of those places.
    const slot slots[] = {{DDCKEY_DESTBLT, &desc.ddckCKDestBlt},
                          {DDCKEY_DESTOVERLAY, &desc.ddckCKDestOverlay},
                          {DDCKEY_SRCBLT, &desc.ddckCKSrcBlt},
                          {DDCKEY_SRCOVERLAY, &desc.ddckCKSrcOverlay}};
    uint32_t left = dwFlags;
    for (const slot& s : slots) {
        if ((left & s.flag) != 0) {
            *s.key = key;
            left &= ~s.flag;
        }
    }
    // Flags outside the table stop here, after the known ones have been stored.
    if (left != 0) {
        TODO_STOP(todo_for{"_SetColorKey"}, "dwFlags=0x%08x\n", left);
    }
    return DD_OK;
}

// Serves to replace the surface's pixel memory with memory of the app. Each field that is dealt
// with is struck from `left`, and a flag still standing at the end is unsupported.
uint32_t surface3_set_surface_desc(const com_object& self, guest_ptr<const uint8_t> lpDDSurfaceDesc, uint32_t dwFlags)
{
    ddraw_surface* surface = payload(self);
    if (dwFlags != 0) {
        TODO_STOP(todo_for{"_SetSurfaceDesc"}, "dwFlags=0x%08x\n", dwFlags);
    }
    const uint8_t* given = lpDDSurfaceDesc.get(DDSURFACEDESC_SIZE);
    if (given == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    ddsurfacedesc2 desc{};
    libc::memcpy(&desc, given, DDSURFACEDESC_SIZE);
    if (desc.dwSize != DDSURFACEDESC_SIZE) {
        TODO_STOP(todo_for{"_SetSurfaceDesc"}, "lpDDSurfaceDesc->dwSize=%u\n", desc.dwSize);
    }
    uint32_t left = desc.dwFlags;
    // Size and pitch cannot be changed: they are accepted only if they repeat the present values.
    // That keeps the byte count below valid for the new memory.
    if ((left & DDSD_WIDTH) != 0) {
        if (desc.dwWidth != surface->desc.dwWidth) {
            TODO_STOP(todo_for{"_SetSurfaceDesc"}, "lpDDSurfaceDesc->dwWidth=%u\n", desc.dwWidth);
        }
        left &= ~DDSD_WIDTH;
    }
    if ((left & DDSD_HEIGHT) != 0) {
        if (desc.dwHeight != surface->desc.dwHeight) {
            TODO_STOP(todo_for{"_SetSurfaceDesc"}, "lpDDSurfaceDesc->dwHeight=%u\n", desc.dwHeight);
        }
        left &= ~DDSD_HEIGHT;
    }
    if ((left & DDSD_PITCH) != 0) {
        // A pitch of 0 is taken as "not given" and passes.
        if (desc.lPitch != 0 && desc.lPitch != surface->desc.lPitch) {
            TODO_STOP(todo_for{"_SetSurfaceDesc"}, "lpDDSurfaceDesc->lPitch=%d\n", desc.lPitch);
        }
        left &= ~DDSD_PITCH;
    }
    if ((left & DDSD_LPSURFACE) != 0) {
        // Only a surface whose stored description carries DDSD_LPSURFACE can be given other
        // memory. A Lock does not set that flag here, because it adds it to a copy.
        if ((surface->desc.dwFlags & DDSD_LPSURFACE) == 0) {
            TODO_STOP(todo_for{"_SetSurfaceDesc"}, "thiz->obj->desc.dwFlags=0x%08x\n", surface->desc.dwFlags);
        }
        if (desc.lpSurface == surface->desc.lpSurface) {
            TODO_STOP(todo_for{"_SetSurfaceDesc"}, "lpDDSurfaceDesc->lpSurface=0x%08x\n", desc.lpSurface);
        }
        vm::surface_context* pixels = surface->surfaces[0];
        // Multiplied in 64 bits: a pitch of 0x10000 with 0x10000 rows is 0x100000000, which would
        // be 0 in 32 bits and pass the range check. The comparison with 0xFFFFFFFF comes before
        // the cast for the same reason.
        const uint64_t bytes = uint64_t(uint32_t(pixels->pitch)) * uint32_t(pixels->height);
        if (desc.lpSurface == 0 || bytes > 0xFFFFFFFFull ||
            !guest_range_writable(lpDDSurfaceDesc.memory_base(), desc.lpSurface, static_cast<uint32_t>(bytes))) {
            return DDERR_INVALIDPARAMS; // the app's memory must cover pitch x height
        }
        // The app's memory is never freed as the surface's (surface_set_pixels frees only
        // the surface's own block).
        if (vm::surface_set_pixels(pixels, vm::process_guest_to_host(desc.lpSurface)) != 0) {
            LOG_E("failed to set pixels\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
        // Updated after the pixels have been replaced, so the description names the memory in use
        // and the next call compares against it.
        surface->desc.lpSurface = desc.lpSurface;
        left &= ~DDSD_LPSURFACE;
    }
    if (left != 0) {
        TODO_STOP(todo_for{"_SetSurfaceDesc"}, "lpDDSurfaceDesc->dwFlags=0x%08x(0x%08x)\n", desc.dwFlags, left);
    }
    return DD_OK;
}

uint32_t surface4_get_caps(const com_object& self, guest_ptr<ddscaps2> lpDDSCaps)
{
    ddscaps2* out = lpDDSCaps.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *out = payload(self)->desc.ddsCaps;
    return DD_OK;
}

} // namespace ruk::dll::ddraw
