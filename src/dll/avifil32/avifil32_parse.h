// avifil32.dll: the AVI file walk, on host values only. A file is read through a source
// (mmio for an app's file, a byte buffer for the fuzz harness); every count and length the
// file gives is checked against its chunk and the file before anything is read or
// allocated, and a failure names its reason in one line.
#pragma once

#include "ruk/win32/layout.h"
#include "ruk/win32/vfw.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ruk::dll::avifil32 {

// Reads bytes of the file: false when the range cannot be read whole.
class avi_source {
public:
    virtual ~avi_source() = default;
    virtual bool read(uint32_t offset, void* destination, uint32_t size) = 0;
    virtual uint32_t size() const = 0;
};

// The most streams a file may declare, index entries it may hold, and bytes one frame may take.
constexpr uint32_t AVI_MAX_STREAMS = 64;
constexpr uint32_t AVI_MAX_INDEX_BYTES = 16u << 20;
constexpr uint32_t AVI_MAX_FRAME_BYTES = 64u << 20;

struct avi_chunk {
    uint32_t id = 0;
    uint32_t size = 0;        // cksize as the file gives it
    uint32_t list_type = 0;   // RIFF and LIST chunks
    uint32_t data_offset = 0; // of the data (a list's type)
    uint32_t end = 0;         // data_offset + size + pad
};

struct avi_file_data {
    avi_chunk riff, hdrl, movi, idx1;
    std::vector<avi_chunk> strl;
    win32::main_avi_header avih{};
    std::vector<win32::avi_stream_header> headers; // in file order
    int32_t video = -1;                            // the last 'vids' stream, or -1
    int32_t audio = -1;                            // the last 'auds' stream, or -1
    win32::bitmapinfoheader video_format{};
    uint8_t audio_format[18] = {};
    bool has_index = false;
    std::vector<win32::avi_index_entry> index;
};

// Walks the file's chunks into *out: true, or false with the reason in *error.
bool avi_parse(avi_source& source, avi_file_data* out, std::string* error);

// Where frame `position` lies: the offset of its chunk header and its length, both inside
// the file and its chunk; false with the reason in *error.
bool avi_frame_chunk(avi_source& source, const avi_file_data& file, uint32_t position, uint32_t* data_offset,
                     uint32_t* length, std::string* error);

} // namespace ruk::dll::avifil32
