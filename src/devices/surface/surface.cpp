// Surfaces: the format table, palette access, format mapping, creation, the texture-backed
// variant, locking and destruction.
#include "devices/surface/surface.h"

#include "devices/display/display_lock.h"
#include "devices/surface/span.h"
#include "platform/libc.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/memory/heap.h"
#include "vm/memory/memory.h"
#include "vm/vm.h"

#include <SDL.h>

#include <mutex>

#if __has_include("devices/draw/scaled_span.h")
#include "devices/draw/scaled_span.h"
// Defined only where the scaled-span header can be found; build_span_tables tests it before it
// calls install_scaled_spans.
#define SURFACE_HAVE_SCALED_SPANS 1
#endif

namespace ruk::vm {

namespace {

// One row of the format table. The bpp sizes rows and palettes, while sdl_format serves both
// directions: choosing a texture's layout and recognising an SDL format code.
struct format_info {
    int32_t bpp;
    uint32_t sdl_format; // SDL_PIXELFORMAT_UNKNOWN for the formats without one
};

// Indexed by format code; entry 0 (the desktop placeholder) is never used for a surface.
const format_info formats[SURFACE_FORMAT_LAST + 1] = {
    {0, SDL_PIXELFORMAT_UNKNOWN},    {1, SDL_PIXELFORMAT_UNKNOWN},   {4, SDL_PIXELFORMAT_UNKNOWN},
    {8, SDL_PIXELFORMAT_INDEX8},     {16, SDL_PIXELFORMAT_RGB555},   {16, SDL_PIXELFORMAT_RGB565},
    {16, SDL_PIXELFORMAT_ARGB1555},  {16, SDL_PIXELFORMAT_ARGB4444}, {24, SDL_PIXELFORMAT_BGR24},
    {24, SDL_PIXELFORMAT_RGB24},     {32, SDL_PIXELFORMAT_RGB888},   {32, SDL_PIXELFORMAT_ARGB8888},
    {32, SDL_PIXELFORMAT_RGBX8888},  {32, SDL_PIXELFORMAT_ABGR8888},
};

constexpr uint32_t surface_heap_size = 0x400000;
// Largest block the surface heap hands out.
constexpr int64_t surface_block_limit = 0x7FFFFFFF;

// Held only while the heap is being created, so that two threads creating their first surface
// cannot make two heaps.
std::mutex heap_mutex;
heap_context* surface_heap = nullptr;

void create_surface_heap()
{
    // The pointer is tested under the mutex because callers test it before they get here: a thread
    // that waited for another to build the heap must find it and return. If no owner can be made
    // the pointer stays null, and the next allocation tries again.
    std::lock_guard<std::mutex> guard(heap_mutex);
    if (surface_heap != nullptr) {
        return;
    }
    page_owner* owner = memory_create_owner(u"surface");
    if (owner != nullptr) {
        surface_heap = heap_create(owner, surface_heap_size, nullptr);
    }
}

// The heap is made by the first surface_create; surface_init on a caller's record may come
// first (a record set up in place), so every allocation makes sure it exists.
void* surface_alloc(int64_t size)
{
    if (surface_heap == nullptr) {
        create_surface_heap();
    }
    // A size of 0 yields null just as a failure does, so callers skip empty blocks themselves
    // instead of reporting an error. The upper limit also stops a pitch * height product that was
    // computed in 64 bits.
    if (surface_heap == nullptr || size <= 0 || size > surface_block_limit) {
        return nullptr;
    }
    return heap_alloc(surface_heap, static_cast<uint64_t>(size));
}

void surface_free(void* block)
{
    if (block != nullptr && surface_heap != nullptr) {
        heap_free(surface_heap, block, 0, 0);
    }
}

// The tables of all formats, packed without a slot for code 0: format 1 sits at index 0 and format
// 13 at index 12.
struct span_tables {
    surface_span_table tables[SURFACE_FORMAT_COUNT];
};

span_tables build_span_tables()
{
    // Value-initialised, so a slot that no installer fills stays null instead of holding garbage.
    span_tables result{};
    for (int32_t format = SURFACE_FORMAT_FIRST; format <= SURFACE_FORMAT_LAST; ++format) {
        surface_span_table* table = &result.tables[format - SURFACE_FORMAT_FIRST];
        span::install_basic_spans(format, table);
#ifdef SURFACE_HAVE_SCALED_SPANS
        span::install_scaled_spans(format, table);
#endif
    }
    return result;
}

// Copies the function pointers into the record, so drawing calls them straight from the surface.
// The slots are tied to the format present at setup; changing surface->format alone would leave
// the old format's operations in place.
void install_slots(surface_context* surface, const surface_span_table* table)
{
    surface->read_span = table->read_span;
    surface->write_span = table->write_span;
    surface->rop_span = table->rop_span;
    surface->keyed_span = table->keyed_span;
    surface->clipped_span = table->clipped_span;
    surface->clipped_rop_span = table->clipped_rop_span;
    surface->clipped_keyed_span = table->clipped_keyed_span;
    surface->scale_span = table->scale_span;
    surface->scale_rop_span = table->scale_rop_span;
    surface->scale_keyed_span = table->scale_keyed_span;
    surface->scale_clipped_span = table->scale_clipped_span;
    surface->scale_clipped_rop_span = table->scale_clipped_rop_span;
    surface->scale_clipped_keyed_span = table->scale_clipped_keyed_span;
    surface->blend_span = table->blend_span;
    surface->clipped_blend_span = table->clipped_blend_span;
}

// Shared guard of the palette accessors. The bpp test comes first because it also bounds the shift
// below: at 4 bpp there are 16 entries, so 15 passes and 16 fails, while at 8 bpp every uint8_t
// value is in range.
int check_palette_index(const surface_context* surface, uint8_t index)
{
    if (surface->bpp > 8 || surface->palette == nullptr) {
        LOG_E("invalid surface format\n");
        return -1;
    }
    int32_t entries = 1 << surface->bpp;
    if (index >= entries) {
        LOG_E("invalid palette color index: %u (max:%d)\n", static_cast<unsigned>(index), entries - 1);
        return -1;
    }
    return 0;
}

} // namespace

int32_t surface_get_width(const surface_context* surface) { return surface->width; }
int32_t surface_get_height(const surface_context* surface) { return surface->height; }
int32_t surface_get_pitch(const surface_context* surface) { return surface->pitch; }
int32_t surface_get_bpp(const surface_context* surface) { return surface->bpp; }
uint8_t* surface_get_pixels(const surface_context* surface) { return surface->pixels; }
uint8_t surface_is_bottom_up(const surface_context* surface) { return surface->bottom_up; }
SDL_Texture* surface_get_texture(const surface_context* surface) { return surface->texture; }

int surface_get_palette_entry(const surface_context* surface, uint8_t index, surface_color* out)
{
    if (check_palette_index(surface, index) != 0) {
        return -1;
    }
    *out = surface->palette[index];
    return 0;
}

int surface_set_palette_entry(surface_context* surface, uint8_t index, const surface_color* entry)
{
    if (check_palette_index(surface, index) != 0) {
        return -1;
    }
    surface->palette[index] = *entry;
    return 0;
}

// Euclidean distance by R, G and B, compared as squared integers: the square root is
// monotonic and exact enough over these small integers that the order, the ties and the
// strict bound (the largest possible distance) come out exactly as with doubles.
int32_t surface_nearest_palette_index(const surface_color* palette, int32_t count, const surface_color* color)
{
    int32_t r = static_cast<int32_t>(span::red_of(*color));
    int32_t g = static_cast<int32_t>(span::green_of(*color));
    int32_t b = static_cast<int32_t>(span::blue_of(*color));
    int32_t best = 0;
    // Starts at 195075, the distance between black and white. The strict comparison below keeps
    // the first of equally near entries: for red 10 against entries with red 0 and red 20, both at
    // distance 100, index 0 stays. An entry at the full distance is never picked, which leaves
    // index 0.
    int32_t best_distance = 3 * 255 * 255;
    for (int32_t i = 0; i < count; ++i) {
        int32_t dr = static_cast<int32_t>(span::red_of(palette[i])) - r;
        int32_t dg = static_cast<int32_t>(span::green_of(palette[i])) - g;
        int32_t db = static_cast<int32_t>(span::blue_of(palette[i])) - b;
        int32_t distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return best;
}

int32_t surface_desktop_format()
{
    switch (config_get_bpp()) {
    case 8: return SURFACE_FORMAT_INDEX8;
    case 16: return SURFACE_FORMAT_RGB565;
    case 24: return SURFACE_FORMAT_BGR24;
    case 32: return SURFACE_FORMAT_XRGB8888;
    // Reached for any other configured depth. If the window's format has no counterpart the result
    // is -1, which surface_init then rejects because no span table exists for it.
    default: return surface_format_from_sdl(SDL_GetWindowPixelFormat(display_get_window()));
    }
}

int32_t surface_format_bpp(int32_t format)
{
    return format >= SURFACE_FORMAT_FIRST && format <= SURFACE_FORMAT_LAST ? formats[format].bpp : 0;
}

int32_t surface_format_from_masks(int32_t bpp, uint32_t alpha_mask, uint32_t red_mask, uint32_t green_mask,
                                  uint32_t blue_mask)
{
    if (bpp >= 16) {
        // SDL takes the alpha mask last, whereas this function takes it first.
        uint32_t sdl_format = SDL_MasksToPixelFormatEnum(bpp, red_mask, green_mask, blue_mask, alpha_mask);
        if (sdl_format == SDL_PIXELFORMAT_UNKNOWN) {
            LOG_E("failed to get SDL pixel format (%s)\n", SDL_GetError());
            return -1;
        }
        return surface_format_from_sdl(sdl_format);
    }
    switch (bpp) {
    case 1: return SURFACE_FORMAT_INDEX1;
    case 4: return SURFACE_FORMAT_INDEX4;
    case 8: return SURFACE_FORMAT_INDEX8;
    default: LOG_E("invalid bpp: %d\n", bpp); return -1;
    }
}

// The search starts at RGB555, so the palette formats are not found here, not even SDL's 8-bit
// indexed one. It also keeps SDL_PIXELFORMAT_UNKNOWN from matching, since only the rows before
// that carry it.
int32_t surface_format_from_sdl(uint32_t sdl_format)
{
    for (int32_t format = SURFACE_FORMAT_RGB555; format <= SURFACE_FORMAT_LAST; ++format) {
        if (formats[format].sdl_format == sdl_format) {
            return format;
        }
    }
    LOG_E("failed to convert pixel format: %s\n", SDL_GetPixelFormatName(sdl_format));
    return -1;
}

const surface_span_table* surface_get_span_table(int32_t format)
{
    // Built once, on the first call from any thread; C++ makes other threads wait until it is
    // complete. The returned pointers stay valid until the program exits.
    static const span_tables tables = build_span_tables();
    if (format < SURFACE_FORMAT_FIRST || format > SURFACE_FORMAT_LAST) {
        return nullptr;
    }
    return &tables.tables[format - SURFACE_FORMAT_FIRST];
}

surface_context* surface_create(int32_t width, int32_t height, int32_t format, int32_t alignment,
                                uint8_t texture_backed)
{
    if (surface_heap == nullptr) {
        create_surface_heap();
    }
    if (format != SURFACE_FORMAT_DESKTOP) {
        if (alignment == 0) {
            alignment = 4;
        }
    } else {
        if (alignment != 0) {
            LOG_E("align must set to '0' (%d)\n", alignment);
            return nullptr;
        }
        // Resolved here because surface_init has no span table for code 0. Alignment stays 0 on
        // this path, so surface_init derives it from the pixel size: 2 bytes at 16 bpp.
        format = surface_desktop_format();
        // Only the pair stands for the desktop size. A lone width of -1 is refused by
        // surface_init, and a lone height of -1 on a plain surface means one bottom-up row.
        if (width == -1 && height == -1) {
            width = config_get_desktop_width();
            height = config_get_desktop_height();
        }
    }
    // The record holds host pointers (slots, texture, buffers): host memory, out of the
    // guest's reach.
    auto* surface = static_cast<surface_context*>(libc::calloc(1, sizeof(surface_context)));
    if (surface == nullptr) {
        LOG_E("failed to allocate surface context\n");
        return nullptr;
    }
    // Note the argument order: surface_init takes alignment before format, the reverse of
    // surface_create. A failed setup may leave some blocks allocated, and surface_destroy releases
    // those along with the record.
    if (surface_init(surface, width, height, alignment, format, texture_backed) != 0) {
        surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

int surface_init(surface_context* surface, int32_t width, int32_t height, int32_t alignment, int32_t format,
                 uint8_t texture_backed)
{
    // Clears the record without freeing anything, so a surface already in use must not be passed
    // in. The zeroes also let surface_destroy run after a failure at any later step, since it
    // skips null pointers.
    libc::memset(surface, 0, sizeof(surface_context));
    const surface_span_table* table = surface_get_span_table(format);
    if (table == nullptr) {
        LOG_E("invalid pixel format: %d\n", format);
        return -1;
    }
    install_slots(surface, table);
    int32_t bpp = formats[format].bpp;

    if (alignment == 0) {
        // For 1 and 4 bpp, bpp / 8 would be 0, the rounding mask below would then be 0 as well,
        // and every pitch would come out as 0.
        alignment = bpp < 8 ? 1 : bpp / 8;
    }
    surface->alignment = alignment;
    surface->format = format;
    surface->texture_backed = texture_backed;

    // A texture-backed surface keeps its negative height here and is therefore refused by the size
    // check below.
    if (!texture_backed && height < 0) {
        surface->bottom_up = 1;
        height = -height;
    }
    // Sizes the record's 32-bit fields cannot describe would wrap the pitch or the block
    // size and leave the span operations writing past the pixels.
    int64_t bits = static_cast<int64_t>(width) * bpp;
    int64_t align_bits = 8 * static_cast<int64_t>(alignment);
    // This bounds one row only. The whole block is bounded by surface_alloc: 10000 x 60000 at 32
    // bpp passes here with a pitch of 40000, but its 2400000000 bytes exceed the limit and the
    // allocation returns null.
    if (width < 0 || height < 0 || alignment < 0 || bits > surface_block_limit) {
        LOG_E("invalid surface size: %d x %d (align %d)\n", width, height, alignment);
        return -1;
    }

    if (bpp <= 8) {
        // Four bytes for each of 2^bpp entries: 8 bytes at 1 bpp, 64 at 4 bpp, 1024 at 8 bpp.
        int64_t size = static_cast<int64_t>(sizeof(surface_color)) << bpp;
        surface->palette = static_cast<surface_color*>(surface_alloc(size));
        if (surface->palette == nullptr) {
            LOG_E("failed to allocate a palette\n");
            return -1;
        }
        libc::memset(surface->palette, 0, static_cast<size_t>(size));
    }

    // These fields must be set before the texture is requested, because the callback reads the
    // size from the record.
    surface->bpp = bpp;
    surface->width = width;
    surface->height = height;
    // Rounds the row's bits up to the alignment and converts to bytes. Width 5 at 24 bpp with
    // alignment 4: 120 bits, plus 31 is 151, masked with -32 gives 128, so the pitch is 16 for 15
    // bytes of pixels. For a texture, surface_create_texture replaces this value with SDL's own
    // pitch.
    surface->pitch = static_cast<int32_t>(((bits + align_bits - 1) & -align_bits) / 8);

    if (texture_backed) {
        // Blocks of the surface heap are not used for these pixels, so owns_pixels stays 0 and
        // surface_destroy goes by the texture instead.
        intptr_t texture = display_call_on_main_thread(surface_create_texture_callback,
                                                       reinterpret_cast<intptr_t>(surface));
        if (texture == 0) {
            return -1;
        }
    } else {
        int64_t size = static_cast<int64_t>(surface->pitch) * height;
        // A zero width or height is a valid surface without pixels; asking surface_alloc for 0
        // bytes would look like a failure.
        if (size != 0) {
            surface->pixels = static_cast<uint8_t*>(surface_alloc(size));
            if (surface->pixels == nullptr) {
                LOG_E("failed to allocate a bitmap buffer\n");
                return -1;
            }
            surface->owns_pixels = 1;
        }
    }

    if (width != 0) {
        // One full row of 32-bit colours whatever the surface's own depth, because spans exchange
        // surface_color values.
        int64_t size = static_cast<int64_t>(width) * static_cast<int64_t>(sizeof(surface_color));
        surface->src_span_buffer = static_cast<surface_color*>(surface_alloc(size));
        surface->dst_span_buffer = static_cast<surface_color*>(surface_alloc(size));
        if (surface->src_span_buffer == nullptr || surface->dst_span_buffer == nullptr) {
            LOG_E("failed to allocate span buffers\n");
            return -1;
        }
    }
    return 0;
}

void surface_destroy(surface_context* surface)
{
    if (surface == nullptr) {
        return;
    }
    // This combination marks a deferred surface that has no texture yet. Its block is reached
    // through locked_pixels, since pixels is null whenever the surface is unlocked.
    if (surface->owns_pixels && surface->texture_backed) {
        // A deferred texture's block (guest threads see it as pixels only while they lock).
        surface_free(surface->locked_pixels);
        surface->locked_pixels = nullptr;
        surface->owns_pixels = 0;
    } else if (surface->owns_pixels) {
        surface_free(surface->pixels);
        surface->owns_pixels = 0;
    }
    surface->pixels = nullptr;
    surface_free(surface->src_span_buffer);
    surface->src_span_buffer = nullptr;
    surface_free(surface->dst_span_buffer);
    surface->dst_span_buffer = nullptr;
    surface_free(surface->palette);
    surface->palette = nullptr;
    if (surface->texture != nullptr) {
        // A non-null locked_pixels means that SDL still holds the texture locked, as it does from
        // creation until surface_unlock on the main thread.
        if (surface->locked_pixels != nullptr) {
            SDL_UnlockTexture(surface->texture);
            surface->locked_pixels = nullptr;
        }
        SDL_DestroyTexture(surface->texture);
        surface->texture = nullptr;
    }
    libc::free(surface);
}

SDL_Texture* surface_create_texture(SDL_Renderer* renderer, surface_context* surface)
{
    uint32_t sdl_format = SDL_PIXELFORMAT_UNKNOWN;
    if (surface->format >= SURFACE_FORMAT_FIRST && surface->format <= SURFACE_FORMAT_LAST) {
        sdl_format = formats[surface->format].sdl_format;
    }
    if (sdl_format == SDL_PIXELFORMAT_UNKNOWN) {
        // SDL would not refuse SDL_PIXELFORMAT_UNKNOWN: it substitutes the renderer's first
        // format, and the 1- and 4-bit spans would then draw into memory of another layout.
        LOG_E("unknown format %d\n", surface->format);
        return nullptr;
    }
    // Streaming access is required for SDL_LockTexture. The record is not written until both SDL
    // calls have succeeded, and surface_attach_texture depends on that to keep the old pixels
    // after a failure.
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, sdl_format, SDL_TEXTUREACCESS_STREAMING, surface->width, surface->height);
    if (texture == nullptr) {
        LOG_E("SDL_CreateTexture() failed. (%s)\n", SDL_GetError());
        return nullptr;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
        LOG_E("SDL_LockTexture() failed. (%s)\n", SDL_GetError());
        SDL_DestroyTexture(texture);
        return nullptr;
    }
    surface->texture = texture;
    surface->locked_pixels = static_cast<uint8_t*>(pixels);
    surface->pixels = surface->locked_pixels;
    // SDL chooses the row length, so it may differ from the pitch computed in surface_init, and
    // the spans must step by this one.
    surface->pitch = pitch;
    return texture;
}

intptr_t surface_create_texture_callback(SDL_Renderer* renderer, intptr_t surface)
{
    return reinterpret_cast<intptr_t>(surface_create_texture(renderer, reinterpret_cast<surface_context*>(surface)));
}

surface_context* surface_create_deferred(int32_t width, int32_t height, int32_t format)
{
    surface_context* surface = surface_create(width, height, format, 0, 0);
    if (surface == nullptr) {
        return nullptr;
    }
    // Bottom-up surfaces are refused because surface_attach_texture copies memory rows in order,
    // and empty ones because there is no block to stand in for the texture.
    if (surface->bottom_up || surface->pixels == nullptr) {
        LOG_E("invalid deferred surface: %d x %d\n", width, height);
        surface_destroy(surface);
        return nullptr;
    }
    surface->texture_backed = 1;
    // Keeps the block reachable while pixels is null, so that surface_lock can publish it again.
    // The surface is returned with its pixels still set, as after a first lock.
    surface->locked_pixels = surface->pixels;
    return surface;
}

int surface_attach_texture(surface_context* surface, SDL_Renderer* renderer)
{
    // An attached surface has a texture and no longer owns its pixels, so a second attach is
    // refused here.
    if (!surface->texture_backed || !surface->owns_pixels || surface->texture != nullptr) {
        LOG_E("the surface has no deferred texture\n");
        return -1;
    }
    // Both values are saved first, because surface_create_texture overwrites locked_pixels and
    // pitch with those of the texture.
    uint8_t* drawn = surface->locked_pixels;
    const int32_t drawn_pitch = surface->pitch;
    if (surface_create_texture(renderer, surface) == nullptr) {
        return -1;
    }
    // The shorter pitch limits each copy, as the two layouts may pad differently. Width 101 at 16
    // bpp with alignment 4 has a drawn pitch of 204; against a texture pitch of 202, each row
    // copies 202 bytes, which are all of its pixels.
    const auto row = static_cast<size_t>(drawn_pitch < surface->pitch ? drawn_pitch : surface->pitch);
    for (int32_t y = 0; y < surface->height; ++y) {
        libc::memcpy(surface->locked_pixels + static_cast<ptrdiff_t>(y) * surface->pitch,
                     drawn + static_cast<ptrdiff_t>(y) * drawn_pitch, row);
    }
    surface_free(drawn);
    // From here on surface_destroy must treat locked_pixels as SDL's memory and not hand it to the
    // heap.
    surface->owns_pixels = 0;
    return 0;
}

// Makes pixels usable for drawing. Plain surfaces need nothing and get no exclusion between
// threads. For a texture, the main thread asks SDL for the memory, while other threads make no SDL
// call: they take the display lock and use the address the main thread stored in locked_pixels. On
// failure pixels is left unchanged, and the caller must not draw.
int surface_lock(surface_context* surface)
{
    if (!surface->texture_backed) {
        return 0;
    }
    if (vm_is_main_thread() && surface->texture == nullptr) {
        // A deferred texture: its memory block stands in (surface_create_deferred).
    } else if (vm_is_main_thread()) {
        void* pixels = nullptr;
        int pitch = 0; // a streaming texture keeps the pitch of its first lock
        if (SDL_LockTexture(surface->texture, nullptr, &pixels, &pitch) != 0) {
            LOG_E("SDL_LockTexture() failed. (%s)\n", SDL_GetError());
            return -1;
        }
        surface->locked_pixels = static_cast<uint8_t*>(pixels);
    } else {
        display_lock();
    }
    surface->pixels = surface->locked_pixels;
    return 0;
}

int surface_unlock(surface_context* surface, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!surface->texture_backed) {
        return 0;
    }
    // Cleared before the display lock is released; done afterwards, it could wipe the pointer that
    // another thread had just set in its own surface_lock.
    surface->pixels = nullptr;
    if (vm_is_main_thread() && surface->texture == nullptr) {
        // A deferred texture's memory block stays.
    } else if (vm_is_main_thread()) {
        SDL_UnlockTexture(surface->texture);
        // The address is no longer valid once SDL has the texture back. Null also tells
        // surface_destroy not to unlock a second time.
        surface->locked_pixels = nullptr;
    } else {
        // Recorded while the lock is still held. The rectangle is used on this path only; the main
        // thread's arguments are ignored.
        display_add_dirty_rect(x, y, width, height);
        display_unlock();
        // An inner unlock of a nested lock: the outer operation still draws.
        if (display_is_lock_owner()) {
            surface->pixels = surface->locked_pixels;
        }
    }
    return 0;
}

int surface_set_pixels(surface_context* surface, void* memory)
{
    // Refuses a zero-size surface and also a texture-backed one that is not locked at the moment,
    // since both have null pixels.
    if (surface->pixels == nullptr) {
        LOG_E("surface has no pixel memory to replace\n");
        return -1;
    }
    if (surface->owns_pixels) {
        surface_free(surface->pixels);
        // With the flag cleared, surface_destroy leaves the caller's memory alone. The caller must
        // keep it alive as long as the surface draws there, and it must cover pitch * height
        // bytes, since the size is not checked.
        surface->owns_pixels = 0;
    }
    surface->pixels = static_cast<uint8_t*>(memory);
    return 0;
}

} // namespace ruk::vm
