// Image loading through SDL_image over the caller's stream.
#include "devices/image/image.h"

#include "devices/image/image_library.h"
#include "devices/surface/surface.h"
#include "platform/libc.h"
#include "platform/log.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <climits>

namespace ruk::vm {

namespace {

// Recovers the stream that image_stream_bind stored in data1. The three callbacks below share no
// other state, so they work only on an SDL_RWops set up there.
image_stream* stream_of(SDL_RWops* ops)
{
    return static_cast<image_stream*>(ops->hidden.unknown.data1);
}

Sint64 stream_size(SDL_RWops* ops)
{
    image_stream* stream = stream_of(ops);
    return stream->size(stream->user_data);
}

Sint64 stream_seek(SDL_RWops* ops, Sint64 offset, int whence)
{
    if (whence != RW_SEEK_SET && whence != RW_SEEK_CUR && whence != RW_SEEK_END) {
        LOG_E("whence=%d\n", whence);
        return -1;
    }
    image_stream* stream = stream_of(ops);
    // RW_SEEK_SET, RW_SEEK_CUR and RW_SEEK_END are 0, 1 and 2, the same numbers image_stream uses,
    // so whence passes through unchanged.
    return stream->seek(stream->user_data, offset, whence);
}

size_t stream_read(SDL_RWops* ops, void* buffer, size_t size, size_t maxnum)
{
    if (size == 0 || maxnum == 0) {
        return 0;
    }
    // One read of size x maxnum bytes, kept to whole objects within the 32-bit count.
    uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(size) * maxnum, INT32_MAX / size * size);
    image_stream* stream = stream_of(ops);
    int32_t got = stream->read(stream->user_data, buffer, static_cast<int32_t>(wanted));
    // SDL's read callback returns an unsigned count of objects, so an error can only be reported
    // as 0, the same as the end of the stream.
    if (got < 0) {
        return 0;
    }
    // Counts whole objects, not bytes: with size 4 and maxnum 10, 40 bytes are requested, and 10
    // bytes received give 2. The minimum keeps a callback that reports too much from yielding more
    // than maxnum.
    return std::min<uint64_t>(static_cast<uint64_t>(got), wanted) / size;
}

// Moves the decoded pixels into the new surface's own block.
void copy_pixels(surface_context* surface, const SDL_Surface* image)
{
    const auto* source = static_cast<const uint8_t*>(image->pixels);
    if (surface->pixels == nullptr || source == nullptr) {
        return;
    }
    // With equal pitches the rows lie alike in both blocks, so one copy moves them all, padding
    // included.
    if (surface->pitch == image->pitch) {
        libc::memcpy(surface->pixels, source, static_cast<size_t>(image->pitch) * image->h);
        return;
    }
    // The shorter pitch bounds each row, so neither the source row nor the destination row is
    // overrun.
    size_t row = static_cast<size_t>(std::min(surface->pitch, image->pitch));
    for (int y = 0; y < image->h; ++y) {
        libc::memcpy(surface->pixels + static_cast<size_t>(y) * surface->pitch,
                     source + static_cast<size_t>(y) * image->pitch, row);
    }
}

void copy_palette(surface_context* surface, const SDL_Surface* image)
{
    const SDL_Palette* palette = image->format->palette;
    if (surface->bpp > 8 || surface->palette == nullptr || palette == nullptr) {
        return;
    }
    // An 8-bit surface has room for 256 entries and a 4-bit one for 16; a shorter image palette
    // leaves the remaining entries as they were.
    int count = std::min(1 << surface->bpp, palette->ncolors);
    for (int i = 0; i < count; ++i) {
        const SDL_Color& c = palette->colors[i];
        // Red goes in the lowest byte and alpha in the highest: r 0x11, g 0x22, b 0x33, a 0xFF
        // become 0xFF332211.
        surface->palette[i] = static_cast<surface_color>(c.r) | static_cast<surface_color>(c.g) << 8 |
                              static_cast<surface_color>(c.b) << 16 | static_cast<surface_color>(c.a) << 24;
    }
}

} // namespace

void image_stream_bind(SDL_RWops* ops, image_stream* stream)
{
    // Clearing first leaves the callbacks not assigned below, write and close, null.
    libc::memset(ops, 0, sizeof *ops);
    ops->size = stream_size;
    ops->seek = stream_seek;
    ops->read = stream_read;
    ops->type = SDL_RWOPS_UNKNOWN;
    ops->hidden.unknown.data1 = stream;
}

surface_context* surface_load_image(image_stream* stream)
{
    SDL_RWops ops;
    image_stream_bind(&ops, stream);
    SDL_Surface* image = image_decode(&ops, image_pixel_limit());
    if (image == nullptr) {
        LOG_E("failed to load an image (%s)\n", SDL_GetError());
        return nullptr;
    }

    // The record is host memory, as every surface record is (surface_destroy frees it so).
    auto* surface = static_cast<surface_context*>(libc::calloc(1, sizeof(surface_context)));
    if (surface == nullptr) {
        LOG_E("failed to allocate surface context\n");
        SDL_FreeSurface(image);
        return nullptr;
    }
    int32_t format = surface_format_from_sdl(image->format->format);
    // The row alignment that reproduces SDL's row length where the surface formula can.
    int32_t alignment = image->w > 0 ? image->pitch / image->w : 0;
    // An image 5 pixels wide with a pitch of 16 gives alignment 3. The division drops the
    // remainder, so the surface's pitch can still differ from SDL's, which copy_pixels allows for.
    if (surface_init(surface, image->w, image->h, alignment, format, 0) != 0) {
        surface_destroy(surface);
        SDL_FreeSurface(image);
        return nullptr;
    }
    copy_pixels(surface, image);
    copy_palette(surface, image);
    // Both copies are done, so the result no longer depends on the decoded image.
    SDL_FreeSurface(image);
    return surface;
}

} // namespace ruk::vm
