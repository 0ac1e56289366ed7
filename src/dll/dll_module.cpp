// The shared attach routine of the built-in DLLs.
#include "dll/dll_module.h"

namespace ruk::dll {

int module_entry_default(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    return 0;
}

} // namespace ruk::dll
