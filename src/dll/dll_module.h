// What every built-in DLL's export file uses: the export-row macros and thunks, the module
// descriptor, the shared attach routine and the registration helper.
#pragma once

#include "dll/dll.h"
#include "dll/thunk.h"
#include "platform/log.h"
#include "vm/module_builtin.h"
#include "vm/win32/builtin_registry.h"

#include <cstdint>

namespace ruk::dll {

// The attach routine of a built-in module that needs no per-process or per-thread work:
// 0 for every reason.
int module_entry_default(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

// A file version with its major number in the top 16 bits.
constexpr uint64_t module_version(uint16_t major)
{
    return uint64_t{major} << 48;
}

} // namespace ruk::dll

// Registers a descriptor and keeps its module id: 0, or -1 after the E line
// "failed to register: <DLL file name>". A macro so the line names the DLL's own source.
#define REGISTER_BUILTIN_MODULE(descriptor, module_id)                                                             \
    (::ruk::vm::win32_register_builtin(&(descriptor), &(module_id)) == 0                                          \
         ? 0                                                                                                      \
         : (LOG_E("failed to register: %S\n", (descriptor).name), -1))
