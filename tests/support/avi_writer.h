// Writes the test AVI files: one 'vids' stream coded as 'tst1' (tests/guest/avi_pattern.h),
// an optional 'auds' stream, "00dc" chunks and an idx1 index, and the variants that the
// reader's tests need (56-byte strh, odd chunk sizes with pad bytes, relative index
// offsets, and malformed files whose counts and sizes disagree with the data).
#pragma once

#include "../guest/avi_pattern.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace avi_writer {

// Builds a whole AVI file in memory as one byte vector, filled front to back. write drives the
// rest: open_chunk leaves a zero size field and returns its offset, the contents are appended, and
// close_chunk fills in the real size, so inner chunks must be closed before the lists around them.
// coded_frame supplies the picture bytes for each frame chunk, and the position and size noted for
// each frame become the index. Malformed variants change one value or cut the data while the
// layout code stays the same.
struct options {
    int32_t width = 32;
    int32_t height = 24;
    uint32_t frames = 4;
    uint32_t fps = 15;
    uint32_t strh_size = 64;   // 56 or 64
    bool relative = true;      // index offsets relative to the movie list
    bool odd = false;          // a JUNK chunk of odd size before the movie list and odd frame chunks
    bool audio = false;        // an 'auds' stream after the video stream
    uint32_t handler = 0x31747374; // 'tst1'
    // Malformed variants: "" (none), "streams", "strf1064", "audstrf16", "idxhuge", "chunkhuge",
    // "fewindex", "truncated", "hdrlhuge", "noriff", "nomovi".
    std::string variant;
};

// Low byte first, as RIFF stores its numbers: 0x12345678 goes out as 78 56 34 12.
inline void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}
inline void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
// Overwrites four bytes already in the buffer, so at + 4 must not pass its end.
inline void set32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
// Copies exactly four characters without the terminator, so id must hold at least four.
inline void fourcc(std::vector<uint8_t>& out, const char* id)
{
    out.insert(out.end(), id, id + 4);
}
// Opens a chunk (or a list with its type): the offset of its size field.
inline size_t open_chunk(std::vector<uint8_t>& out, const char* id, const char* type = nullptr)
{
    fourcc(out, id);
    const size_t at = out.size();
    put32(out, 0);
    if (type != nullptr) {
        fourcc(out, type);
    }
    return at;
}
// The size counts everything after the size field, including a list's type but not this chunk's
// own pad byte. The pad byte does count in the enclosing list, which is closed later. A 17-byte
// body gets size 17 and takes up 18.
inline void close_chunk(std::vector<uint8_t>& out, size_t at)
{
    const uint32_t size = static_cast<uint32_t>(out.size() - at - 4);
    set32(out, at, size);
    if (size & 1) {
        out.push_back(0);
    }
}

// Frame i coded as 'tst1'.
inline std::vector<uint8_t> coded_frame(const options& o, uint32_t i)
{
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(o.width) * o.height * 3);
    for (int32_t y = 0; y < o.height; ++y) {
        for (int32_t x = 0; x < o.width; ++x) {
            const int f = static_cast<int>(i);
            // The bytes run blue, green, red with no padding at row ends, so 32 x 24 gives 2304
            // bytes. XOR with the same key restores the picture.
            data.push_back(avi_pattern_blue(x, y, f) ^ AVI_PATTERN_KEY);
            data.push_back(avi_pattern_green(x, y, f) ^ AVI_PATTERN_KEY);
            data.push_back(avi_pattern_red(x, y, f) ^ AVI_PATTERN_KEY);
        }
    }
    return data;
}

// Needs a nonzero fps, since the frame time is found by dividing by it.
inline std::vector<uint8_t> write(const options& o)
{
    const bool v = !o.variant.empty();
    std::vector<uint8_t> out;
    const size_t riff = open_chunk(out, o.variant == "noriff" ? "RIFX" : "RIFF", "AVI ");
    const size_t hdrl = open_chunk(out, "LIST", "hdrl");
    const size_t avih = open_chunk(out, "avih");
    const uint32_t frame_bytes = static_cast<uint32_t>(o.width * o.height * 3);
    // Microseconds per frame, rounded down: 15 frames per second gives 66666.
    put32(out, 1000000 / o.fps);
    put32(out, frame_bytes * o.fps);
    put32(out, 0);
    put32(out, 0x10); // AVIF_HASINDEX
    // Only this count is raised for "fewindex": with 4 frames it says 9, while the stream header
    // and the index still say 4.
    put32(out, o.variant == "fewindex" ? o.frames + 5 : o.frames);
    put32(out, 0);
    // The huge count stands over the one or two stream lists that follow.
    put32(out, o.variant == "streams" ? 0x40000000u : (o.audio ? 2u : 1u));
    put32(out, frame_bytes);
    put32(out, static_cast<uint32_t>(o.width));
    put32(out, static_cast<uint32_t>(o.height));
    for (int i = 0; i < 4; ++i) {
        put32(out, 0);
    }
    close_chunk(out, avih);

    const size_t strl = open_chunk(out, "LIST", "strl");
    const size_t strh = open_chunk(out, "strh");
    fourcc(out, "vids");
    put32(out, o.handler);
    put32(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, 1);     // dwScale
    put32(out, o.fps); // dwRate
    put32(out, 0);
    put32(out, o.frames);
    put32(out, frame_bytes);
    put32(out, 0xFFFFFFFF);
    put32(out, 0);
    // The fields so far take 48 bytes. A rectangle of four 16-bit values brings the header to 56,
    // one of four 32-bit values to 64.
    if (o.strh_size == 56) {
        put16(out, 0);
        put16(out, 0);
        put16(out, static_cast<uint16_t>(o.width));
        put16(out, static_cast<uint16_t>(o.height));
    } else {
        put32(out, 0);
        put32(out, 0);
        put32(out, static_cast<uint32_t>(o.width));
        put32(out, static_cast<uint32_t>(o.height));
    }
    close_chunk(out, strh);
    const size_t strf = open_chunk(out, "strf");
    put32(out, 40);
    put32(out, static_cast<uint32_t>(o.width));
    put32(out, static_cast<uint32_t>(o.height));
    put16(out, 1);
    put16(out, 24);
    put32(out, o.handler);
    put32(out, frame_bytes);
    for (int i = 0; i < 4; ++i) {
        put32(out, 0);
    }
    // Grows the 40-byte format to 1064 bytes before the chunk is closed, so its size field agrees
    // with the data.
    if (o.variant == "strf1064") {
        out.resize(out.size() + 1024, 0);
    }
    close_chunk(out, strf);
    close_chunk(out, strl);
    // Only headers describe the audio stream: its length is 0 and the movie list gets no audio
    // chunks. Its strh is 64 bytes whatever strh_size says.
    if (o.audio) {
        const size_t astrl = open_chunk(out, "LIST", "strl");
        const size_t astrh = open_chunk(out, "strh");
        fourcc(out, "auds");
        put32(out, 0);
        for (int i = 0; i < 2; ++i) {
            put32(out, 0);
        }
        put32(out, 0);
        put32(out, 1);
        put32(out, 22050);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put32(out, 1);
        for (int i = 0; i < 4; ++i) {
            put32(out, 0);
        }
        close_chunk(out, astrh);
        const size_t astrf = open_chunk(out, "strf");
        put16(out, 1);
        put16(out, 1);
        put32(out, 22050);
        put32(out, 22050);
        put16(out, 1);
        put16(out, 8);
        // Without this last 16-bit field the format is 16 bytes long instead of 18.
        if (o.variant != "audstrf16") {
            put16(out, 0);
        }
        close_chunk(out, astrf);
        close_chunk(out, astrl);
    }
    close_chunk(out, hdrl);
    // Must come after close_chunk, which would overwrite the false size. The RIFF size is still
    // taken from the real data.
    if (o.variant == "hdrlhuge") {
        set32(out, hdrl, 0x7FFFFFF0);
    }
    if (o.odd) {
        const size_t junk = open_chunk(out, "JUNK");
        out.insert(out.end(), 17, 0xEE);
        close_chunk(out, junk);
    }
    const size_t movi = open_chunk(out, "LIST", o.variant == "nomovi" ? "mova" : "movi");
    // Relative index offsets count from the list's type, four bytes past its size field, so the
    // first frame has offset 4.
    const uint32_t movi_type = static_cast<uint32_t>(movi + 4);
    std::vector<std::pair<uint32_t, uint32_t>> frames;
    for (uint32_t i = 0; i < o.frames; ++i) {
        std::vector<uint8_t> data = coded_frame(o, i);
        if (o.odd) {
            data.push_back(0x99); // one byte more than the picture: an odd chunk
            // Keeps the size odd for any picture: 2304 bytes become 2305, while a 3 x 3 picture
            // goes from 27 to 28 and then 29.
            if (data.size() % 2 == 0) {
                data.push_back(0x99);
            }
        }
        // Taken before the chunk is opened, because the index points at the chunk's id and not at
        // its data.
        const uint32_t at = static_cast<uint32_t>(out.size());
        const size_t chunk = open_chunk(out, "00dc");
        out.insert(out.end(), data.begin(), data.end());
        close_chunk(out, chunk);
        frames.push_back({at, static_cast<uint32_t>(data.size())});
    }
    close_chunk(out, movi);
    const size_t idx1 = open_chunk(out, "idx1");
    for (uint32_t i = 0; i < o.frames; ++i) {
        fourcc(out, "00dc");
        put32(out, 0x10);
        put32(out, o.relative ? frames[i].first - movi_type : frames[i].first);
        // "chunkhuge" falsifies the first index entry only; the chunk's own header keeps the true
        // size. The sizes leave out pad bytes.
        put32(out, o.variant == "chunkhuge" && i == 0 ? 0x7FFFFFFFu : frames[i].second);
    }
    close_chunk(out, idx1);
    if (o.variant == "idxhuge") {
        set32(out, idx1, 0xFFFFFFF0);
    }
    close_chunk(out, riff);
    // Cut last, so that the RIFF size still states the full length.
    if (o.variant == "truncated") {
        out.resize(out.size() / 2);
    }
    (void)v;
    return out;
}

} // namespace avi_writer
