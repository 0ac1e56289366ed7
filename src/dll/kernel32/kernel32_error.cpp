// kernel32.dll: the error mode, handle duplication, the handle count, MulDiv
// and the UI languages.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <atomic>

namespace ruk::dll::kernel32 {

namespace {

constexpr uint32_t DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr uint32_t DUPLICATE_SAME_ACCESS = 0x2;

// One error mode for the whole VM; no bit of it has an effect.
std::atomic<uint32_t> g_error_mode{0};

} // namespace

uint32_t _SetErrorMode(uint32_t uMode)
{
    const uint32_t old = g_error_mode.exchange(uMode);
    if (old != uMode) {
        TODO_NOTE("0x%04x -> 0x%04x\n", old, uMode);
    }
    return old;
}

uint32_t _DuplicateHandle(uint32_t hSourceProcessHandle, uint32_t hSourceHandle, uint32_t hTargetProcessHandle,
                          guest_ptr<uint32_t> lpTargetHandle, uint32_t dwDesiredAccess, uint32_t bInheritHandle,
                          uint32_t dwOptions)
{
    // Both process handles must name processes; a handle of another process than the
    // caller's own is not supported.
    const uint32_t source_process = kernel_object_resolve(hSourceProcessHandle);
    const uint32_t target_process = kernel_object_resolve(hTargetProcessHandle);
    if (vm::win32_get_object_type(source_process) != vm::WIN32_OBJECT_PROCESS ||
        vm::win32_get_object_type(target_process) != vm::WIN32_OBJECT_PROCESS) {
        LOG_E("%s: invalid process handle (0x%08x, 0x%08x)\n", "_DuplicateHandle", hSourceProcessHandle,
              hTargetProcessHandle);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (vm::win32_get_object(source_process) != vm::win32_get_object(target_process)) {
        TODO_STOP("hSourceProcessHandle=0x%08x, hTargetProcessHandle=0x%08x\n", hSourceProcessHandle,
                  hTargetProcessHandle);
    }
    if (bInheritHandle != 0) {
        TODO_NOTE("bInheritHandle=TRUE\n");
    }
    if ((dwOptions & DUPLICATE_SAME_ACCESS) == 0) {
        TODO_NOTE("dwDesiredAccess=0x%08x\n", dwDesiredAccess);
    }
    if (!lpTargetHandle.is_null() &&
        !guest_range_writable(lpTargetHandle.memory_base(), lpTargetHandle.address(), 4)) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // The pseudo-handles of the current process and thread duplicate into real
    // handles.
    const uint32_t source = kernel_object_resolve(hSourceHandle);
    const uint32_t duplicate = vm::win32_duplicate_handle(source);
    if (duplicate == 0) {
        LOG_E("%s: failed to duplicate handle 0x%08x\n", "_DuplicateHandle", hSourceHandle);
        set_last_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!lpTargetHandle.is_null()) {
        libc::memcpy(lpTargetHandle.get(), &duplicate, sizeof duplicate);
    }
    if ((dwOptions & DUPLICATE_CLOSE_SOURCE) != 0 && hSourceHandle != CURRENT_PROCESS_HANDLE &&
        hSourceHandle != CURRENT_THREAD_HANDLE) {
        kernel_object_close(hSourceHandle);
    }
    return 1;
}

uint32_t _SetHandleCount(uint32_t uNumber)
{
    LOG_W("%s: [STUB] uNumber=%u\n", "_SetHandleCount", uNumber);
    return uNumber;
}

int32_t _MulDiv(int32_t nNumber, int32_t nNumerator, int32_t nDenominator)
{
    if (nDenominator == 0) {
        return -1;
    }
    // The product in 64 bits, divided with the quotient rounded half away from
    // zero; a quotient that does not fit in 32 bits is reported as -1.
    const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
    const int64_t denominator = nDenominator;
    const bool negative = (product < 0) != (denominator < 0);
    const uint64_t magnitude = product < 0 ? static_cast<uint64_t>(-product) : static_cast<uint64_t>(product);
    const uint64_t divisor = denominator < 0 ? static_cast<uint64_t>(-denominator) : static_cast<uint64_t>(denominator);
    const uint64_t quotient = (magnitude + divisor / 2) / divisor;
    if (quotient > (negative ? 0x80000000ull : 0x7FFFFFFFull)) {
        return -1;
    }
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(quotient)) : static_cast<int32_t>(quotient);
}

uint16_t _GetSystemDefaultUILanguage()
{
    const uint16_t language = _GetSystemDefaultLangID();
    LOG_W("%s: [STUB] return 0x%04x\n", "_GetSystemDefaultUILanguage", language);
    return language;
}

uint16_t _GetUserDefaultUILanguage()
{
    const uint16_t language = _GetUserDefaultLangID();
    LOG_W("%s: [STUB] return 0x%04x\n", "_GetUserDefaultUILanguage", language);
    return language;
}

} // namespace ruk::dll::kernel32
