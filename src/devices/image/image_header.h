// The pixel size an image file states in its header, read without decoding anything, so
// that a picture whose size is too large is refused before a decoder allocates for it.
// PNG (IHDR), JPEG (the first SOFn segment) and BMP (the info header) are read the way their
// decoders read them. GIF is not among them: SDL_image's GIF decoder frees memory it never
// allocated on an image of width 0, so no GIF reaches it.
#pragma once

#include <cstdint>

struct SDL_RWops;

namespace ruk::vm {

enum class image_format { png, jpeg, bmp };

struct image_header {
    image_format format;
    uint32_t width;
    uint32_t height;
};

// Reads the header of the image at the stream's position and seeks back to that position.
// 0, or -1 when the stream holds none of the three formats, ends inside the header (for a
// PNG: inside any chunk), states a width or height of 0, or cannot be read or sought.
int image_read_header(SDL_RWops* ops, image_header* out);

} // namespace ruk::vm
