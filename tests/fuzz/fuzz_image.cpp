// OleLoadPicture's path from bytes to a picture: the input is what the app's IStream holds,
// read through the decoder's stream adapter as oleaut32 reads a guest stream (pieces of at
// most 64 KiB, no known size), the size checked in the header, decoded and moved into a
// surface. Whatever the bytes claim, nothing is allocated past the pixel limit.
#include "fuzz_support.h"

#include "devices/image/image.h"
#include "devices/surface/surface.h"

#include <algorithm>
#include <cstring>

namespace {

struct bytes_stream {
    const uint8_t* data;
    size_t size;
    int64_t position;
};

int32_t read_bytes(void* user, void* buffer, int32_t count)
{
    auto* s = static_cast<bytes_stream*>(user);
    const int64_t left = std::max<int64_t>(static_cast<int64_t>(s->size) - s->position, 0);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>({count, left, 0x10000}));
    if (n > 0) {
        std::memcpy(buffer, s->data + s->position, static_cast<size_t>(n));
        s->position += n;
    }
    return std::max(n, 0);
}

int64_t seek_bytes(void* user, int64_t offset, int32_t whence)
{
    auto* s = static_cast<bytes_stream*>(user);
    const int64_t base = whence == 0 ? 0 : whence == 1 ? s->position : static_cast<int64_t>(s->size);
    if (offset > INT64_MAX / 2 || offset < INT64_MIN / 2 || base + offset < 0) {
        return -1;
    }
    s->position = base + offset;
    return s->position;
}

int64_t unknown_size(void*) { return -1; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::start("image", [](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ruk::vm;
    bytes_stream bytes{data, size, 0};
    image_stream stream{&bytes, read_bytes, seek_bytes, unknown_size};
    if (surface_context* surface = surface_load_image(&stream)) {
        surface_destroy(surface);
    }
    return 0;
}
