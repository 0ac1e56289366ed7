// kernel32.dll: the exports that do nothing, the last error, and the guest-string helper
// the implementations share.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "vm/memory/memory.h"
#include "vm/thread.h"
#include "vm/win32/teb.h"

namespace ruk::dll::kernel32 {

uint32_t _EncodePointer(uint32_t Ptr)
{
    return Ptr;
}

uint32_t _DecodePointer(uint32_t Ptr)
{
    return Ptr;
}

uint32_t _IsDebuggerPresent()
{
    return 0;
}

uint32_t _LocalUnlock(uint32_t hMem)
{
    (void)hMem;
    return 0;
}

void set_last_error(uint32_t value)
{
    vm::thread_set_last_error(vm::thread_get_current(), value);
}

uint32_t _GetLastError()
{
    return vm::thread_get_last_error(vm::thread_get_current());
}

void _SetLastError(uint32_t dwErrCode)
{
    set_last_error(dwErrCode);
}

bool guest_strlen(guest_ptr<const char> text, uint32_t* length, uint32_t limit)
{
    if (text.is_null()) {
        return false;
    }
    // Page by page, so that no byte past the end of guest memory is read.
    const uint32_t page = vm::memory_get_page_size() != 0 ? vm::memory_get_page_size() : 4096;
    uint32_t total = 0;
    for (;;) {
        if (total >= limit) {
            *length = limit;
            return true;
        }
        const uint32_t address = text.address() + total;
        if (address < text.address() && total != 0) {
            LOG_W("invalid pointer %p (%p)\n", reinterpret_cast<void*>(static_cast<uintptr_t>(text.address())),
                  reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
            return false;
        }
        uint32_t chunk = page - address % page;
        if (chunk > limit - total) {
            chunk = limit - total;
        }
        const char* host = guest_ptr<const char>(text.memory_base(), address).get(chunk);
        if (host == nullptr) {
            return false;
        }
        const void* end = libc::memchr(host, 0, chunk);
        if (end != nullptr) {
            *length = total + static_cast<uint32_t>(static_cast<const char*>(end) - host);
            return true;
        }
        total += chunk;
    }
}

} // namespace ruk::dll::kernel32
