// kernel32.dll: the exports that do nothing and the last error.
#include "dll/kernel32/kernel32.h"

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

uint32_t _GetLastError()
{
    return vm::thread_get_last_error(vm::thread_get_current());
}

void _SetLastError(uint32_t dwErrCode)
{
    set_last_error(dwErrCode);
}

} // namespace ruk::dll::kernel32
