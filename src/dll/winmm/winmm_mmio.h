// winmm.dll: multimedia file I/O, read only: files ("DOS ") and memory blocks ("MEM "),
// reading, seeking, the RIFF chunk walk, the I/O buffer and four-character codes. The
// exports call these, and so do winmm's wave-audio driver and the AVI reader, with guest
// addresses of the calling process.
//
// The HMMIO is the guest address of an MMIOINFO in the process heap, which the app may read
// and (through mmioSetInfo, or directly) write. What a read must not leave, the memory
// block as opened and the file handle, is kept host-side for each open handle, so a
// rewritten MMIOINFO can move the cursor but never take a read outside the block.
#pragma once

#include <cstdint>

namespace ruk::dll::winmm {

uint32_t _mmioOpenA(uint32_t szFilename, uint32_t lpmmioinfo, uint32_t dwOpenFlags);
uint32_t _mmioClose(uint32_t hmmio, uint32_t wFlags);
int32_t _mmioRead(uint32_t hmmio, uint32_t pch, int32_t cch);
int32_t _mmioSeek(uint32_t hmmio, int32_t lOffset, int32_t iOrigin);
uint32_t _mmioDescend(uint32_t hmmio, uint32_t lpck, uint32_t lpckParent, uint32_t wFlags);
uint32_t _mmioAscend(uint32_t hmmio, uint32_t lpck, uint32_t wFlags);
uint32_t _mmioAdvance(uint32_t hmmio, uint32_t lpmmioinfo, uint32_t wFlags);
uint32_t _mmioGetInfo(uint32_t hmmio, uint32_t lpmmioinfo, uint32_t wFlags);
uint32_t _mmioSetInfo(uint32_t hmmio, uint32_t lpmmioinfo, uint32_t wFlags);
uint32_t _mmioStringToFOURCCA(uint32_t sz, uint32_t uFlags);

// Forgets the open handles of a process that ends (winmm's process detach).
void mmio_forget_process(const uint8_t* memory_base);

} // namespace ruk::dll::winmm
