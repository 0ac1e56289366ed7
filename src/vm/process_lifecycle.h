// The life of a guest process: creation from an executable, loading DLLs and resolving
// imports, the start thunk of guest threads, the start sequence (DllMain calls and the
// entry point), exit, the stop of every process, and the fan-out of host input.
// process.h holds the table, the record and process_start/process_join/process_terminate_all.
#pragma once

#include "ruk/win32/dllmain.h"
#include "vm/process.h"
#include "vm/thunk_registry.h"

#include <cstdint>

namespace ruk::vm {

struct cpu_context;

// Creation and loading.
process_context* process_create_from_image(const char16_t* image_path, const char16_t* command_line,
                                           const char16_t* environment, const char16_t* current_folder,
                                           process_exit_callback exit_callback);
module_context* process_load_module(process_context* process, thread_context* caller, const char16_t* name);
// The loader's import resolver: symbol 0 loads only, <= 0xFFFF is an ordinal, else the host
// address of an ANSI name. Guest address, 0 for symbol 0, or -1.
int process_resolve_import(module_context* importer, void* process, const char16_t* dll_name, uintptr_t symbol);

// Fills `out` (a block in the process's guest memory) with the start thunk of the next thread
// of the process ("process_main" for the first, "thread_main" after it) and registers it.
void process_make_start_thunk(process_context* process, thunk_block* out);

// Running and ending.
uint32_t process_run(process_context* process);
uint32_t process_main(cpu_context* cpu, uint8_t* memory_base, uint32_t esp);
uint32_t thread_main(cpu_context* cpu, uint8_t* memory_base, uint32_t esp);
int process_attach_thread(process_context* process, thread_context* thread);
int process_detach_thread(process_context* process, thread_context* thread);
void process_exit(uint32_t exit_code);
// True once process_exit ran in the process (until its next run).
bool process_exit_requested(process_context* process);

// Sends one DllMain notification to every module of the process except the executable, in
// list order for the attach reasons and in reverse for the detach ones, with the process
// lock held by the caller. The first failure logs its E line (with the module's name) and
// gives -1; the loop ends there.
int process_notify_modules(process_context* process, thread_context* thread, uint32_t reason);
// The main module's entry point and stack reserve (0 and 0 without a main module).
int process_get_main_module_info(process_context* process, uint32_t* entry_point, uint32_t* stack_reserve);

// Host input fan-out to every process with sinks, slots in order: 0, or -1 at the first
// failing sink.
int process_post_key(uint32_t key_code, uint8_t down);
int process_post_mouse_motion(int32_t x, int32_t y);
int process_post_mouse_button(uint32_t button, uint8_t down);

} // namespace ruk::vm
