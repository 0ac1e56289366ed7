// gdi32: the coordinate calls that MM_TEXT with a zero window and viewport origin answers, and the batching stubs.
// The DC origin (where a window DC lies on the display) is not the viewport origin: these calls never touch it.
#include "dll/gdi32/gdi32.h"

#include "dll/guest_args.h"
#include "platform/log.h"
#include "vm/win32.h"

namespace ruk::dll::gdi32 {

namespace {

// Stores (0, 0) into an optional POINT; false when a given POINT is not writable guest memory.
bool store_zero_point(guest_ptr<int32_t> point)
{
    if (point.is_null()) {
        return true;
    }
    int32_t* out = point.get(2);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    out[0] = 0;
    out[1] = 0;
    return true;
}

// A Set*OrgEx call: FALSE for a bad DC; an origin other than (0, 0) is logged (and ends the run when `fatal`); the
// previous origin, always (0, 0), goes to the optional POINT.
uint32_t set_zero_origin(const char* api, uint32_t hdc, int32_t x, int32_t y, guest_ptr<int32_t> previous,
                         bool fatal)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    if (x != 0 || y != 0) {
        TODO_NOTE(todo_for{api}, "X=%d, Y=%d\n", x, y);
        if (fatal) {
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    return store_zero_point(previous) ? 1 : 0;
}

} // namespace

uint32_t _GetWindowOrgEx(uint32_t hdc, guest_ptr<int32_t> lpPoint)
{
    if (dc_checked_record(hdc) == nullptr) {
        return 0;
    }
    LOG_W("%s: [STUB] return TRUE (hdc=0x%08x)\n", "_GetWindowOrgEx", hdc);
    return store_zero_point(lpPoint) ? 1 : 0;
}

uint32_t _SetWindowOrgEx(uint32_t hdc, int32_t X, int32_t Y, guest_ptr<int32_t> lpPoint)
{
    return set_zero_origin("_SetWindowOrgEx", hdc, X, Y, lpPoint, false);
}

uint32_t _SetViewportOrgEx(uint32_t hdc, int32_t X, int32_t Y, guest_ptr<int32_t> lpPoint)
{
    return set_zero_origin("_SetViewportOrgEx", hdc, X, Y, lpPoint, true);
}

uint32_t _GdiFlush()
{
    return 1;
}

uint32_t _GdiSetBatchLimit(uint32_t dwLimit)
{
    LOG_W("%s: [STUB] return 0x%08x (dwLimit=0x%08x)\n", "_GdiSetBatchLimit", dwLimit, dwLimit);
    return dwLimit;
}

} // namespace ruk::dll::gdi32
