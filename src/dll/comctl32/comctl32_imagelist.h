// comctl32: image lists restored from a stream (ImageList_Read) and their image size.
// An image list's record lives in host memory; the HIMAGELIST the app gets is a handle the
// host looks up for the calling process, never an address.
#pragma once

#include "dll/thunk.h"

#include <cstdint>
#include <vector>

namespace ruk::dll::comctl32 {

// One bitmap of the stream: its BMP file and info headers as read, the colour table
// (2 to the power biBitCount entries at 8 bits or less, else none) and biSizeImage bytes of pixels.
struct imagelist_bitmap {
    uint8_t file_header[14];
    uint8_t info_header[40];
    std::vector<uint8_t> colors;
    std::vector<uint8_t> pixels;
};

struct image_list {
    uint8_t header[28]; // "IL", version 1.1, counts, cx and cy (signed 16-bit), colour, flags, overlays
    imagelist_bitmap image;
    imagelist_bitmap mask;
};

// Reads the header, the image bitmap and the mask bitmap from any IStream; a stream that
// fails, is cut short or holds something else stops the app after its log line.
uint32_t _ImageList_Read(uint32_t pstm);
// TRUE with cx and cy from the header, sign-extended; FALSE for a handle that names no
// image list of the process or an unwritable cx or cy.
uint32_t _ImageList_GetIconSize(uint32_t himl, guest_ptr<int32_t> cx, guest_ptr<int32_t> cy);

// The record of a live handle of the calling process, or NULL (tests).
const image_list* imagelist_find(uint32_t himl);

} // namespace ruk::dll::comctl32
