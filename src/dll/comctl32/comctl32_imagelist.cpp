// comctl32: ImageList_Read and ImageList_GetIconSize. The stream format: a 28-byte header
// ("IL", version 1.1, ..., cx and cy at bytes 10 and 12), then the image bitmap and the mask
// bitmap, each a BITMAPFILEHEADER, a 40-byte BI_RGB BITMAPINFOHEADER, a colour table of 2 to
// the power biBitCount entries at 8 bits or less, and biSizeImage bytes of pixels. Reads go
// through ole32's istream_read in pieces into a host buffer, so the host takes
// in only what the stream delivers: a huge biSizeImage costs memory only as far as the
// stream really holds the bytes.
#include "dll/comctl32/comctl32_imagelist.h"

#include "dll/comctl32/comctl32.h"
#include "dll/ole32/ole32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace ruk::dll::comctl32 {

namespace {

constexpr uint32_t READ_CHUNK = 0x1000;
// Handles step by 4 from here, so they look like the addresses apps expect and are never 0.
constexpr uint32_t FIRST_HANDLE = 0x1C000004;

std::mutex lists_mutex;
std::map<std::pair<const vm::process_context*, uint32_t>, std::unique_ptr<image_list>> lists;
uint32_t next_handle = FIRST_HANDLE;

// The reads of one stream, in pieces through a host buffer.
struct stream_reader {
    uint32_t stream;
    uint8_t buffer[READ_CHUNK];

    explicit stream_reader(uint32_t pstm) : stream(pstm) {}

    // Appends `count` bytes of the stream to `out`; false when a read fails or the stream
    // ends first.
    bool read(std::vector<uint8_t>& out, uint32_t count)
    {
        while (count != 0) {
            const uint32_t want = std::min(count, READ_CHUNK);
            uint32_t got = 0;
            const uint32_t hr = ole32::istream_read(stream, buffer, want, &got);
            if (static_cast<int32_t>(hr) < 0) {
                return false;
            }
            out.insert(out.end(), buffer, buffer + got);
            if (got < want) {
                return false;
            }
            count -= want;
        }
        return true;
    }

    bool read(uint8_t* out, uint32_t count)
    {
        std::vector<uint8_t> bytes;
        if (!read(bytes, count)) {
            return false;
        }
        libc::memcpy(out, bytes.data(), count);
        return true;
    }
};

uint16_t u16_at(const uint8_t* bytes, uint32_t offset)
{
    uint16_t value;
    libc::memcpy(&value, bytes + offset, 2);
    return value;
}
uint32_t u32_at(const uint8_t* bytes, uint32_t offset)
{
    uint32_t value;
    libc::memcpy(&value, bytes + offset, 4);
    return value;
}

// 0, or -1 after the bitmap's own log line.
int imagelist_read_bitmap(stream_reader& reader, imagelist_bitmap& bitmap)
{
    if (!reader.read(bitmap.file_header, sizeof bitmap.file_header)) {
        LOG_E("failed to read BITMAPFILEHEADER\n");
        return -1;
    }
    const uint16_t type = u16_at(bitmap.file_header, 0);
    if (type != 0x4D42) {
        LOG_E("BITMAPFILEHEADER.bfType=0x%04x\n", type);
        return -1;
    }
    if (!reader.read(bitmap.info_header, sizeof bitmap.info_header)) {
        LOG_E("failed to read BITMAPINFOHEADER\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint32_t size = u32_at(bitmap.info_header, 0);
    if (size != 40) {
        TODO_NOTE("BITMAPINFOHEADER.biSize=0x%08x\n", size);
        return -1;
    }
    const uint32_t compression = u32_at(bitmap.info_header, 16);
    if (compression != 0) {
        TODO_NOTE("BITMAPINFOHEADER.biCompression=0x%08x\n", compression);
        return -1;
    }
    const uint16_t bit_count = u16_at(bitmap.info_header, 14);
    if (bit_count <= 8 && !reader.read(bitmap.colors, (1u << bit_count) * 4)) {
        LOG_E("failed to read palette\n");
        return -1;
    }
    if (!reader.read(bitmap.pixels, u32_at(bitmap.info_header, 20))) {
        LOG_E("failed to read pixels\n");
        return -1;
    }
    return 0;
}

} // namespace

uint32_t _ImageList_Read(uint32_t pstm)
{
    auto list = std::make_unique<image_list>();
    stream_reader reader(pstm);
    if (!reader.read(list->header, sizeof list->header)) {
        LOG_E("failed to read image list header\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint8_t* h = list->header;
    if (h[0] != 0x49 || h[1] != 0x4C || h[2] != 0x01 || h[3] != 0x01) {
        LOG_E("invalid magic %02x%02x%02x%02x\n", h[0], h[1], h[2], h[3]);
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (imagelist_read_bitmap(reader, list->image) != 0) {
        LOG_E("failed to read bitmap\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    if (imagelist_read_bitmap(reader, list->mask) != 0) {
        LOG_E("failed to read bitmap mask\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    std::lock_guard<std::mutex> lock(lists_mutex);
    const uint32_t handle = next_handle;
    next_handle = next_handle >= 0x7FFFFFF0 ? FIRST_HANDLE : next_handle + 4;
    lists[{vm::process_get_current(), handle}] = std::move(list);
    return handle;
}

const image_list* imagelist_find(uint32_t himl)
{
    std::lock_guard<std::mutex> lock(lists_mutex);
    auto found = lists.find({vm::process_get_current(), himl});
    return found != lists.end() ? found->second.get() : nullptr;
}

uint32_t _ImageList_GetIconSize(uint32_t himl, guest_ptr<int32_t> cx, guest_ptr<int32_t> cy)
{
    const image_list* list = imagelist_find(himl);
    int32_t* width = cx.get();
    int32_t* height = cy.get();
    if (list == nullptr || width == nullptr || height == nullptr) {
        return 0;
    }
    *width = static_cast<int16_t>(u16_at(list->header, 10));
    *height = static_cast<int16_t>(u16_at(list->header, 12));
    return 1;
}

} // namespace ruk::dll::comctl32
