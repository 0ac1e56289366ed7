// Guest processes: the process table and what the start-up and main loop need of it.
#pragma once

#include <cstdint>

namespace ruk::vm {

struct process_context;

int process_manager_init();
bool process_any_running();
int process_start(process_context* process);
void process_wake_all(process_context* process);
int process_join(process_context* process);
void process_release(process_context* process);
void process_terminate_all();
void* process_alloc(process_context* process, uint32_t size);
int process_free(process_context* process, void* block);

} // namespace ruk::vm
