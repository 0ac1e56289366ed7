// Video for Windows: the video compression manager's messages and records, the AVI file
// structures, the AVIFile information records and the MCIWnd messages.
#pragma once

#include "ruk/win32/mci.h"
#include "ruk/win32/mmio.h"

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// make_fourcc comes from mmio.h.

// ---- Video compression manager ----
constexpr uint32_t ICTYPE_VIDEO = make_fourcc('v', 'i', 'd', 'c');
constexpr uint32_t ICMODE_DECOMPRESS = 2;
constexpr uint32_t ICMODE_QUERY = 4;
constexpr uint32_t ICM_GETINFO = 0x5002;
// A decoder is driven in this order: the query asks whether it takes the input and output formats,
// begin prepares it for them, and ICM_DECOMPRESS then runs once per frame.
constexpr uint32_t ICM_DECOMPRESS_QUERY = 0x400B;
constexpr uint32_t ICM_DECOMPRESS_BEGIN = 0x400C;
constexpr uint32_t ICM_DECOMPRESS = 0x400D;
constexpr int32_t ICERR_OK = 0;
// Errors are negative and ICERR_OK is zero, so the results have to stay signed for a test below
// zero to work.
constexpr int32_t ICERR_BADHANDLE = -8;
constexpr uint32_t VFW_VERSION = 0x010A0000;
constexpr uint32_t DRAWDIB_HANDLE = 305419896;

#pragma pack(push, 4)
// Handed to the codec at DRV_OPEN.
struct icopen {
    uint32_t dwSize;
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwVersion;
    uint32_t dwFlags;
    uint32_t dwError;
    uint32_t pV1Reserved;
    uint32_t pV2Reserved;
    uint32_t dnDevNode;
};
static_assert(sizeof(icopen) == 36);

// Addresses are held as 32-bit values to keep the Win32 layout. In a 64-bit build a native pointer
// would not fit, and the assertion below would fail if one were used.
struct icdecompress {
    uint32_t dwFlags;
    uint32_t lpbiInput;
    uint32_t lpInput;
    uint32_t lpbiOutput;
    uint32_t lpOutput;
    uint32_t ckid;
};
static_assert(sizeof(icdecompress) == 24);

// ---- AVI file structures ----
struct main_avi_header {
    // Frame duration, not a rate: 40000 microseconds means 25 frames a second.
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};
static_assert(sizeof(main_avi_header) == 56);

struct avi_stream_header {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    // dwRate / dwScale gives samples per second, so 30000 / 1001 is about 29.97. A zero scale must
    // be ruled out before dividing.
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    // Four 32-bit edges bring the record from 48 to 64 bytes. Stream headers in AVI files commonly
    // store 16-bit edges, 56 bytes in all, so the chunk's own size has to be respected.
    int32_t rcFrame[4];
};
static_assert(sizeof(avi_stream_header) == 64);

struct avi_index_entry {
    uint32_t ckid;
    uint32_t dwFlags;
    uint32_t dwChunkOffset;
    uint32_t dwChunkLength;
};
static_assert(sizeof(avi_index_entry) == 16);

constexpr uint32_t AVIF_HASINDEX = 0x10;
constexpr uint32_t AVIFILECAPS_CANREAD = 1;
// Stream type 'vids' is not the codec type 'vidc' of ICTYPE_VIDEO; the two cannot be interchanged.
constexpr uint32_t streamtypeVIDEO = make_fourcc('v', 'i', 'd', 's');
constexpr uint32_t streamtypeAUDIO = make_fourcc('a', 'u', 'd', 's');
constexpr uint32_t streamtypeMIDI = make_fourcc('m', 'i', 'd', 's');
constexpr uint32_t streamtypeTEXT = make_fourcc('t', 'x', 't', 's');

// ---- AVIFile information records ----
struct avi_file_info_w {
    uint32_t dwMaxBytesPerSec;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwScale;
    uint32_t dwRate;
    // Counted in units of dwScale / dwRate seconds: length 250 with scale 1 and rate 25 lasts 10
    // seconds.
    uint32_t dwLength;
    uint32_t dwEditCount;
    char16_t szFileType[64];
};
static_assert(sizeof(avi_file_info_w) == 172);
struct avi_file_info_a {
    uint32_t fields[11]; // dwMaxBytesPerSec to dwEditCount, as in the wide form
    char szFileType[64];
};
static_assert(sizeof(avi_file_info_a) == 108);

// Not a prefix copy of avi_stream_header: dwCaps is inserted and dwInitialFrames comes after
// dwLength, so values must be carried over field by field.
struct avi_stream_info_w {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    int32_t rcFrame[4];
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char16_t szName[64];
};
static_assert(sizeof(avi_stream_info_w) == 204);
static_assert(offsetof(avi_stream_info_w, szName) == 76);
struct avi_stream_info_a {
    // A byte array has alignment 1, so reading numbers from it calls for memcpy rather than a
    // cast.
    uint8_t fields[76]; // fccType to dwFormatChangeCount, as in the wide form
    char szName[64];
};
static_assert(sizeof(avi_stream_info_a) == 140);
#pragma pack(pop)

// ---- MCIWnd ----

// MCIWnd's window styles and messages.
constexpr uint32_t MCIWNDF_NOTIFYMODE = 0x0100;
constexpr uint32_t MCIWNDF_NOTIFYPOS = 0x0200;
constexpr uint32_t MCIWNDM_CAN_PLAY = 0x0490;
constexpr uint32_t MCIWNDM_GETEND = 0x0469;
constexpr uint32_t MCIWNDM_GETLENGTH = 0x0468;
constexpr uint32_t MCIWNDM_GETMODEA = 0x046A;
constexpr uint32_t MCIWNDM_GETPOSITIONA = 0x0466;
// Sent by the MCIWnd window to its owner when MCIWNDF_NOTIFYMODE is set, unlike the requests
// around it, which go to the window.
constexpr uint32_t MCIWNDM_NOTIFYMODE = 0x04C8;
constexpr uint32_t MCIWNDM_NOTIFYPOS = 0x04C9;
constexpr uint32_t MCIWNDM_OPENA = 0x0499;
constexpr uint32_t MCIWNDM_PLAYFROM = 0x047A;
constexpr uint32_t MCIWNDM_PUT_SOURCE = 0x048D;
constexpr uint32_t MCIWNDM_SETZOOM = 0x046C;

} // namespace ruk::win32
