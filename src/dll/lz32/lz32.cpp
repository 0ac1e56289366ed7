// lz32.dll: LZOpenFileA. Only the failure path is served; an app that finds its file stops
// with a [TODO] line naming it.
#include "dll/lz32/lz32.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/log.h"
#include "vm/win32.h"

namespace ruk::dll::lz32 {

namespace {

constexpr uint32_t HFILE_ERROR = 0xFFFFFFFFu;

} // namespace

int32_t _LZOpenFileA(guest_ptr<const char> lpFileName, guest_ptr<void> lpReOpenBuf, uint32_t wStyle)
{
    const uint32_t style = wStyle & 0xFFFF;
    if (kernel32::_OpenFile(lpFileName, lpReOpenBuf, style) == HFILE_ERROR) {
        return -1;
    }
    // OpenFile checked the name, so it reads back; the handle it made stays open.
    const char* name = guest_string(lpFileName);
    TODO_STOP("lpFileName=\"%s\", wStyle=0x%04x\n", name != nullptr ? name : "", style);
}

} // namespace ruk::dll::lz32
