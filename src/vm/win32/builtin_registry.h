// The registry of built-in module descriptors. Every built-in DLL registers its descriptor
// at start-up (a demo program's when the demo starts); the index a descriptor takes is its
// module id, under which the DLL keeps its per-process and per-thread data. Nothing is ever
// removed while the VM runs.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct builtin_module_descriptor;

constexpr uint32_t WIN32_MAX_BUILTIN_MODULES = 64;

// Appends the descriptor and stores its module id; -1 after E "Too many built-in modules"
// when 64 are registered already.
int win32_register_builtin(const builtin_module_descriptor* descriptor, uint32_t* module_id);
// The first descriptor registered under `name`, ASCII letters compared without case; NULL
// when there is none.
const builtin_module_descriptor* win32_find_builtin(const char16_t* name);
uint32_t win32_get_builtin_count();
// The descriptor of a module id, or NULL.
const builtin_module_descriptor* win32_get_builtin(uint32_t module_id);
// Empties the registry (part of clearing the Win32 state when the layer starts).
void win32_reset_builtins();

} // namespace ruk::vm
