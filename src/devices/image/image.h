// Image loading: decodes an image file (PNG, JPEG or BMP, of at most the pixels of
// image_pixel_limit) from a caller's byte stream into a new plain surface, whose pixels
// then have a guest address.
#pragma once

#include <cstdint>

struct SDL_RWops;

namespace ruk::vm {

struct surface_context;

// The caller's byte stream. whence: 0 from the start, 1 from the current position, 2 from
// the end.
struct image_stream {
    void* user_data; // first argument of the three functions
    int32_t (*read)(void* user_data, void* buffer, int32_t count); // bytes read, 0 at the end, -1 on error
    int64_t (*seek)(void* user_data, int64_t offset, int32_t whence); // new position, or -1
    int64_t (*size)(void* user_data); // total size in bytes
};

// A new top-down surface in the format the decoder delivered, or null. The caller destroys
// it with surface_destroy and keeps its stream, which is left where the decoder stopped.
surface_context* surface_load_image(image_stream* stream);

// Sets up ops (the caller's record) as an SDL stream over the image stream: size, seek and
// read, no write and no close, so SDL never closes the caller's stream.
void image_stream_bind(SDL_RWops* ops, image_stream* stream);

} // namespace ruk::vm
