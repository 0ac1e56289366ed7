// The Win32 layer: start-up, built-in module registry and process creation.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct process_context;

int win32_init();
// Returns the new process's handle, or 0.
uint32_t win32_create_process(process_context* parent, const char16_t* image_path, const char16_t* command_line,
                              const char16_t* environment, const char16_t* current_folder);
uint32_t win32_start_demo(const char* demo_name);
process_context* win32_get_process(uint32_t process_handle);
uint32_t win32_get_process_handle(process_context* process);
int win32_get_process_exit_code(uint32_t process_handle, uint32_t* exit_code);

} // namespace ruk::vm
