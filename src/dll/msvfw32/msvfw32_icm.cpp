// msvfw32.dll: the video compression manager. A codec is a guest DLL on drive Z: whose name
// is made of the two FOURCCs ("Z:\vidctst1.dll"), opened and driven as an installable driver
// through winmm, its DriverProc called on the calling guest thread. A codec that is missing
// or refuses to open gives ICOpen 0, so an app can probe for codecs.
#include "dll/msvfw32/msvfw32.h"

#include "dll/guest_args.h"
#include "dll/winmm/winmm.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/layout.h"
#include "ruk/win32/mmsystem.h"
#include "ruk/win32/vfw.h"
#include "vm/call.h"
#include "vm/cpu/cpu_context.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <map>
#include <mutex>
#include <utility>

namespace ruk::dll::msvfw32 {

using namespace ruk::win32;

namespace {

// Opens, drives and closes video codecs for guest code, and keeps the table that decides which
// handles are real. _ICOpen turns two FOURCCs into a path, opens the driver through winmm and
// records the new HIC; messages then go through _ICSendMessage, which looks the HIC up and
// forwards to the driver. _ICClose removes the entry before it closes the driver and frees the
// block. One mutex guards the table for all processes and is not held while a codec is called.
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;

// The open codecs of every process: (memory base, HIC) -> HDRVR.
std::mutex g_codecs_lock;
// The memory base is part of the key because a HIC is a guest address, and two processes can hold
// the same one.
std::map<std::pair<const uint8_t*, uint32_t>, uint32_t> g_codecs;

// The HDRVR of an open HIC of the calling process; 0 when the HIC names none.
uint32_t driver_of(uint32_t hic)
{
    // The HDRVR is copied out and the lock ends with this function. A codec that called back into
    // this module under the lock would deadlock, as std::mutex is not recursive.
    std::lock_guard guard(g_codecs_lock);
    auto found = g_codecs.find({memory_base(), hic});
    return found != g_codecs.end() ? found->second : 0;
}

bool codec_byte_allowed(uint32_t c)
{
    // Spelled-out ASCII ranges do not depend on a locale; zero, '.', ':', '\' and bytes from 0x80
    // up are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

} // namespace

void forget_codecs(const uint8_t* base)
{
    std::lock_guard guard(g_codecs_lock);
    // Entries of other processes stay. Drivers are not closed here and the HIC blocks are not
    // freed.
    std::erase_if(g_codecs, [base](const auto& entry) { return entry.first.first == base; });
}

uint8_t* memory_base()
{
    // _ICOpen records nothing under a null base, so a lookup made without a process finds no
    // codec.
    vm::process_context* process = vm::process_get_current();
    return process != nullptr ? vm::process_get_base(process) : nullptr;
}

bool codec_path(uint32_t fccType, uint32_t fccHandler, char16_t (&path)[16])
{
    const char16_t pattern[] = u"Z:\\________.dll";
    // Three characters of drive and root, eight placeholders, four of extension and the terminator
    // make 16, the size of path.
    static_assert(sizeof pattern == sizeof path);
    libc::memcpy(path, pattern, sizeof path);
    for (uint32_t i = 0; i < 4; ++i) {
        // A FOURCC keeps its first character in the lowest byte: 0x63646976 yields 'v', 'i', 'd',
        // 'c' for path[3] to path[6], and the handler 0x31747374 yields "tst1" for path[7] to
        // path[10].
        const uint32_t type_byte = (fccType >> (8 * i)) & 0xFF;
        const uint32_t handler_byte = (fccHandler >> (8 * i)) & 0xFF;
        if (!codec_byte_allowed(type_byte) || !codec_byte_allowed(handler_byte)) {
            // The path is left partly filled in, so a caller must not use it after false.
            return false;
        }
        path[3 + i] = static_cast<char16_t>(type_byte);
        path[7 + i] = static_cast<char16_t>(handler_byte);
    }
    return true;
}

uint32_t _VideoForWindowsVersion()
{
    LOG_W("%s: [STUB] return 0x%08x\n", "_VideoForWindowsVersion", VFW_VERSION);
    return VFW_VERSION;
}

uint32_t _ICOpen(uint32_t fccType, uint32_t fccHandler, uint32_t wMode)
{
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = memory_base();
    if (process == nullptr || base == nullptr) {
        return 0;
    }
    if (fccType != ICTYPE_VIDEO) {
        LOG_W("%s: unsupported codec type (fccType=0x%08x, fccHandler=0x%08x, wMode=0x%04x)\n", "_ICOpen", fccType,
              fccHandler, wMode);
        return 0;
    }
    char16_t path[16];
    if (!codec_path(fccType, fccHandler, path)) {
        LOG_W("%s: no codec for fccHandler=0x%08x (a byte is no letter, digit or space)\n", "_ICOpen", fccHandler);
        return 0;
    }
    // The open request lies on the guest stack because the codec reads it by guest address and
    // reports through its dwError; the scratch has to live until that field has been read.
    guest_stack_scratch scratch;
    icopen* open = nullptr;
    uint32_t open_address = 0;
    open = static_cast<decltype(open)>(scratch.alloc(sizeof(icopen), &open_address));
    if (open_address == 0) {
        LOG_E("failed to reserve the codec open\n");
        return 0;
    }
    open->dwSize = sizeof(icopen);
    open->fccType = fccType;
    open->fccHandler = fccHandler;
    open->dwFlags = wMode;
    const uint32_t hdrvr = winmm::open_driver(path, open_address);
    if (hdrvr == 0) {
        LOG_W("%s: OpenDriver(\"%S\") failed.\n", "_ICOpen", path);
        return 0;
    }
    // The descriptor may have moved with nothing: it lies below the caller's stack pointer.
    open = static_cast<icopen*>(vm::guest_to_host(base, open_address));
    const uint32_t error = open->dwError;
    const auto* driver = static_cast<const installable_driver*>(vm::guest_to_host(base, hdrvr));
    // Either sign counts as a refusal. The driver already exists by now, so each failure from here
    // on must close it.
    if (error != 0 || driver->driver_id == 0) {
        LOG_W("%s: the codec \"%S\" refused to open (dwError=0x%08x)\n", "_ICOpen", path, error);
        winmm::_CloseDriver(hdrvr, 0, 0);
        return 0;
    }
    // The block's address serves as the HIC, as no other live allocation of the process can share
    // it. The word inside is never read back here; lookups use the table.
    auto* record = static_cast<uint32_t*>(vm::process_alloc(process, sizeof(uint32_t)));
    if (record == nullptr) {
        LOG_E("failed to allocate codec handle\n");
        winmm::_CloseDriver(hdrvr, 0, 0);
        return 0;
    }
    *record = hdrvr;
    const uint32_t hic = vm::host_to_guest(base, record);
    std::lock_guard guard(g_codecs_lock);
    g_codecs[{base, hic}] = hdrvr;
    return hic;
}

int32_t _ICClose(uint32_t hic)
{
    uint32_t hdrvr = 0;
    {
        // Finding and erasing happen under one lock, so when two threads close the same HIC only
        // one gets the driver and the other gets ICERR_BADHANDLE, with no double free.
        std::lock_guard guard(g_codecs_lock);
        auto found = g_codecs.find({memory_base(), hic});
        if (found == g_codecs.end()) {
            LOG_W("%s: invalid handle 0x%08x\n", "_ICClose", hic);
            return ICERR_BADHANDLE;
        }
        hdrvr = found->second;
        g_codecs.erase(found);
    }
    const uint32_t result = winmm::_CloseDriver(hdrvr, 0, 0);
    // The block is freed only after its entry is gone. In the other order, a new _ICOpen could
    // receive the same address and have its fresh entry erased.
    vm::process_free(vm::process_get_current(), vm::guest_to_host(memory_base(), hic), 1, FREED_FILL);
    return static_cast<int32_t>(result);
}

int32_t _ICSendMessage(uint32_t hic, uint32_t msg, uint32_t dw1, uint32_t dw2)
{
    const uint32_t hdrvr = driver_of(hic);
    // 0 can stand for an unknown HIC because _ICOpen never records an HDRVR of 0.
    if (hdrvr == 0) {
        LOG_W("%s: invalid handle 0x%08x\n", "_ICSendMessage", hic);
        return ICERR_BADHANDLE;
    }
    return static_cast<int32_t>(winmm::_SendDriverMessage(hdrvr, msg, dw1, dw2));
}

int32_t _ICDecompress(uint32_t hic, uint32_t dwFlags, uint32_t lpbiFormat, uint32_t lpData, uint32_t lpbi,
                      uint32_t lpBits)
{
    // A driver message carries just two values, so the arguments travel in a structure on the
    // guest stack, passed by address and size. The scratch stays reserved until the codec has
    // answered.
    guest_stack_scratch scratch;
    icdecompress* request = nullptr;
    uint32_t address = 0;
    request = static_cast<decltype(request)>(scratch.alloc(sizeof(icdecompress), &address));
    if (address == 0) {
        LOG_E("failed to reserve the decompress request\n");
        return ICERR_BADHANDLE;
    }
    *request = {dwFlags, lpbiFormat, lpData, lpbi, lpBits, 0};
    return _ICSendMessage(hic, ICM_DECOMPRESS, address, sizeof(icdecompress));
}

int32_t _ICGetInfo(uint32_t hic, uint32_t lpicinfo, uint32_t cb)
{
    return _ICSendMessage(hic, ICM_GETINFO, lpicinfo, cb);
}

uint32_t _ICInfo(uint32_t fccType, uint32_t fccHandler, uint32_t lpicinfo)
{
    uint8_t* base = memory_base();
    const auto* size = guest_ptr<const uint32_t>(base, lpicinfo).get();
    if (size == nullptr) {
        return 0;
    }
    // The caller's structure starts with its size, which is read before the codec is opened; an
    // unreadable structure therefore opens nothing.
    const uint32_t dwSize = *size;
    const uint32_t hic = _ICOpen(fccType, fccHandler, ICMODE_QUERY);
    if (hic == 0) {
        return 0;
    }
    const int32_t answer = _ICSendMessage(hic, ICM_GETINFO, lpicinfo, dwSize);
    // The temporary codec is closed before the answer is judged, so the failure path does not
    // leave it open.
    _ICClose(hic);
    // Zero counts as failure just like the negative error codes.
    if (answer <= 0) {
        LOG_W("%s: ICGetInfo() failed. (%d)\n", "_ICInfo", answer);
        return 0;
    }
    return 1;
}

// The codec is not asked: the output is worked out from the input header and the arguments, and
// hic is handed back without a lookup. A zero BitDepth, dx or dy means the value of the source.
uint32_t _ICGetDisplayFormat(uint32_t hic, uint32_t lpbiIn, uint32_t lpbiOut, int32_t BitDepth, int32_t dx,
                             int32_t dy)
{
    uint8_t* base = memory_base();
    const auto* in = guest_ptr<const bitmapinfoheader>(base, lpbiIn).get();
    auto* out = guest_ptr<bitmapinfoheader>(base, lpbiOut).get();
    if (in == nullptr || out == nullptr) {
        return 0;
    }
    const bitmapinfoheader source = *in;
    if (BitDepth == 0) {
        BitDepth = source.bit_count;
    }
    if (dx == 0) {
        dx = source.width;
    }
    if (dy == 0) {
        dy = source.height;
    }
    if (dx != source.width) {
        TODO_STOP("biWidth=%d->%d\n", source.width, dx);
    }
    if (dy != source.height) {
        TODO_STOP("biHeight=%d->%d\n", source.height, dy);
    }
    if (source.planes != 1) {
        TODO_STOP("biPlanes=%d\n", source.planes);
    }
    // Everything needed from the input has been taken by now, so lpbiIn and lpbiOut may name the
    // same block.
    libc::memset(out, 0, sizeof *out);
    out->size = sizeof(bitmapinfoheader);
    out->width = dx;
    out->height = dy;
    out->planes = 1;
    out->bit_count = static_cast<uint16_t>(BitDepth);
    out->compression = 0;
    // Signed 32-bit arithmetic, wrapping as the guest's would.
    const uint32_t stride = static_cast<uint32_t>(BitDepth * dx / 8 + 3) & ~3u;
    // Rows are padded to four bytes: 10 pixels at 24 bits take 30 bytes, 30 + 3 = 33 is cut to 32,
    // and 5 rows give 160.
    out->size_image = stride * static_cast<uint32_t>(dy);
    return hic;
}

} // namespace ruk::dll::msvfw32
