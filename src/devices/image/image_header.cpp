// Image headers read without decoding (image_header.h).
#include "devices/image/image_header.h"
#include "platform/libc.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace ruk::vm {

namespace {

// Reads the stream in pieces; skips past the piece held by seeking.
class header_reader {
public:
    explicit header_reader(SDL_RWops* ops) : ops_(ops) {}

    bool byte(uint8_t* out) { return bytes(out, 1); }

    bool bytes(uint8_t* out, size_t count)
    {
        while (count > 0) {
            if (next_ == held_ && !fill()) {
                return false;
            }
            const size_t part = std::min(count, held_ - next_);
            libc::memcpy(out, piece_ + next_, part);
            next_ += part;
            out += part;
            count -= part;
        }
        return true;
    }

    // Passes over the bytes by reading them: false when the stream ends first.
    bool pass(uint64_t count)
    {
        while (count > 0) {
            if (next_ == held_ && !fill()) {
                return false;
            }
            const size_t part = static_cast<size_t>(std::min<uint64_t>(count, held_ - next_));
            next_ += part;
            count -= part;
        }
        return true;
    }

    bool skip(uint64_t count)
    {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(count, held_ - next_));
        next_ += part;
        count -= part;
        if (count == 0) {
            return true;
        }
        held_ = next_ = 0;
        return SDL_RWseek(ops_, static_cast<Sint64>(count), RW_SEEK_CUR) >= 0;
    }

private:
    bool fill()
    {
        held_ = SDL_RWread(ops_, piece_, 1, sizeof piece_);
        next_ = 0;
        return held_ > 0;
    }

    SDL_RWops* ops_;
    uint8_t piece_[512];
    size_t held_ = 0;
    size_t next_ = 0;
};

uint32_t big16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t big32(const uint8_t* p) { return big16(p) << 16 | big16(p + 2); }
uint32_t little16(const uint8_t* p) { return uint32_t{p[1]} << 8 | p[0]; }
uint32_t little32(const uint8_t* p) { return little16(p + 2) << 16 | little16(p); }

// The signature and then the IHDR chunk, which the decoder requires to come first. The
// chunks after it must be in the stream up to IEND (or up to an end of the stream between
// chunks after the image data): SDL_image does not check the decoder's reads, so a chunk
// cut short would have the decoder inflate stale buffer contents for its whole stated
// length, which can take minutes.
bool read_png(header_reader& in, image_header* out)
{
    uint8_t chunk[16];
    if (!in.bytes(chunk, sizeof chunk) || big32(chunk) != 13 || libc::memcmp(chunk + 4, "IHDR", 4) != 0 ||
        !in.pass(5 + 4)) {
        return false;
    }
    out->width = big32(chunk + 8);
    out->height = big32(chunk + 12);
    bool image_data = false;
    for (;;) {
        if (!in.bytes(chunk, 8)) {
            return image_data; // the stream ends between chunks
        }
        const uint32_t length = big32(chunk);
        if (length > 0x7FFFFFFF) {
            return false;
        }
        if (libc::memcmp(chunk + 4, "IEND", 4) == 0) {
            return image_data;
        }
        image_data = image_data || libc::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (!in.pass(uint64_t{length} + 4)) {
            return false;
        }
    }
}

// The segments after SOI up to the first frame header, walked as the decoder walks them:
// bytes before a 0xFF are skipped, fill bytes 0xFF and a stuffed 0xFF 0x00 too, and only
// SOI, EOI, RSTn and TEM stand without a length.
bool read_jpeg(header_reader& in, image_header* out)
{
    for (;;) {
        uint8_t marker = 0;
        do {
            if (!in.byte(&marker)) {
                return false;
            }
        } while (marker != 0xFF);
        do {
            if (!in.byte(&marker)) {
                return false;
            }
        } while (marker == 0xFF);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue; // a stuffed zero, TEM or RSTn
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            return false; // no frame header before the data, the end or a second SOI
        }
        uint8_t length[2];
        if (!in.bytes(length, 2) || big16(length) < 2) {
            return false;
        }
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            uint8_t sizes[5]; // precision, height, width
            if (big16(length) < 7 || !in.bytes(sizes, sizeof sizes)) {
                return false;
            }
            out->height = big16(sizes + 1);
            out->width = big16(sizes + 3);
            return true;
        }
        if (!in.skip(big16(length) - 2)) {
            return false;
        }
    }
}

// The file header's rest and the info header: 16-bit sizes in the old 12-byte header,
// signed 32-bit ones (a negative height is a top-down image) from 40 bytes up.
bool read_bmp(header_reader& in, image_header* out)
{
    uint8_t header[24]; // 12 more bytes of the file header, then the info header
    if (!in.bytes(header, 16)) {
        return false;
    }
    const uint32_t info_size = little32(header + 12);
    if (info_size == 12) {
        if (!in.bytes(header + 16, 4)) {
            return false;
        }
        out->width = little16(header + 16);
        out->height = little16(header + 18);
        return true;
    }
    if (info_size < 40 || !in.bytes(header + 16, 8)) {
        return false;
    }
    const auto width = static_cast<int32_t>(little32(header + 16));
    const auto height = static_cast<int32_t>(little32(header + 20));
    if (width < 0) {
        return false;
    }
    out->width = static_cast<uint32_t>(width);
    out->height = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
    return true;
}

} // namespace

int image_read_header(SDL_RWops* ops, image_header* out)
{
    const Sint64 start = SDL_RWtell(ops);
    if (start < 0) {
        return -1;
    }
    header_reader in(ops);
    uint8_t magic[8];
    bool found = false;
    if (in.bytes(magic, 2)) {
        if (magic[0] == 0xFF && magic[1] == 0xD8) {
            out->format = image_format::jpeg;
            found = read_jpeg(in, out);
        } else if (magic[0] == 'B' && magic[1] == 'M') {
            out->format = image_format::bmp;
            found = read_bmp(in, out);
        } else if (in.bytes(magic + 2, 6) && libc::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
            out->format = image_format::png;
            found = read_png(in, out);
        }
    }
    if (SDL_RWseek(ops, start, RW_SEEK_SET) != start) {
        return -1;
    }
    return found && out->width != 0 && out->height != 0 ? 0 : -1;
}

} // namespace ruk::vm
