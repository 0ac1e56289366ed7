// Multimedia file I/O as winmm's mmio calls lay it out in guest memory: MMIOINFO, MMCKINFO,
// their flags and error codes, and the four-character codes of RIFF files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// MMIOINFO.
struct mmioinfo {
    uint32_t dwFlags;
    uint32_t fccIOProc;
    uint32_t pIOProc;
    uint32_t wErrorRet;
    uint32_t htask;
    int32_t cchBuffer;
    uint32_t pchBuffer;
    uint32_t pchNext;
    uint32_t pchEndRead;
    uint32_t pchEndWrite;
    int32_t lBufOffset;
    int32_t lDiskOffset;
    uint32_t adwInfo[3];
    uint32_t dwReserved1;
    uint32_t dwReserved2;
    uint32_t hmmio;
};
static_assert(sizeof(mmioinfo) == 72);
static_assert(offsetof(mmioinfo, lDiskOffset) == 44);
static_assert(offsetof(mmioinfo, adwInfo) == 48);

// MMCKINFO.
struct mmckinfo {
    uint32_t ckid;
    uint32_t cksize;
    uint32_t fccType;
    uint32_t dwDataOffset;
    uint32_t dwFlags;
};
static_assert(sizeof(mmckinfo) == 20);

constexpr uint32_t make_fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t FOURCC_RIFF = make_fourcc('R', 'I', 'F', 'F');
constexpr uint32_t FOURCC_LIST = make_fourcc('L', 'I', 'S', 'T');
constexpr uint32_t FOURCC_DOS = make_fourcc('D', 'O', 'S', ' ');
constexpr uint32_t FOURCC_MEM = make_fourcc('M', 'E', 'M', ' ');

// mmioOpen's access and sharing bits (MMIO_READ is 0).
constexpr uint32_t MMIO_WRITE = 0x1;
constexpr uint32_t MMIO_READWRITE = 0x2;
constexpr uint32_t MMIO_ACCESS_AND_SHARING = 0x73;
constexpr uint32_t MMIO_ALLOCBUF = 0x10000;
// mmioClose: the file handle was the caller's.
constexpr uint32_t MMIO_FHOPEN = 0x10;
// mmioDescend's searches.
constexpr uint32_t MMIO_FINDCHUNK = 0x10;
constexpr uint32_t MMIO_FINDRIFF = 0x20;
constexpr uint32_t MMIO_FINDLIST = 0x40;
// mmioStringToFOURCC.
constexpr uint32_t MMIO_TOUPPER = 0x10;

constexpr uint32_t MMIO_DEFAULTBUFFER = 8192;

constexpr uint32_t MMIOERR_CHUNKNOTFOUND = 265;
constexpr uint32_t MMIOERR_PATHNOTFOUND = 267;

} // namespace ruk::win32
