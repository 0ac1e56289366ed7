// The CPU object of a guest thread (its `cpu_context`) and the per-process i-cache that
// CPU objects are created from. Both live in host memory: they hold host mutexes and
// callbacks, which guest code must never be able to overwrite.
#pragma once

#include "vm/cpu/cpu_context.h"

#include <cstdint>

namespace ruk::vm {

struct heap_context;
struct thread_context;

constexpr uint32_t ICACHE_MAGIC = 0x80861CAC;
constexpr uint32_t CPU_SEGMENT_FS = 4;
constexpr uint32_t CPU_DEFAULT_MXCSR = 0x1F80;
constexpr uint32_t CPU_DEFAULT_FPU_CW = 0x37F;

// The i-cache record (host memory).
struct icache {
    uint32_t magic;
    void* mutex;         // SDL_mutex*
    heap_context* heap;  // the process heap it belongs to
};

icache* icache_create(heap_context* heap);
void icache_destroy(icache* cache);

cpu_context* cpu_create(icache* cache, uint8_t* memory_base, thread_context* owner, uint32_t first_eip,
                        uint32_t stack_top, uint32_t stack_size);
void cpu_destroy(cpu_context* cpu);

void cpu_request_stop(cpu_context* cpu);
// Lifts a stop: the CPU runs guest code again.
void cpu_clear_stop(cpu_context* cpu);
bool cpu_is_running(cpu_context* cpu);
void cpu_pause(cpu_context* cpu);
void cpu_resume(cpu_context* cpu);
bool cpu_is_paused(cpu_context* cpu);
// Waits while the CPU is paused; false when it is (or becomes) stopped.
bool cpu_wait_if_paused(cpu_context* cpu);
[[noreturn]] void cpu_shutdown(cpu_context* cpu);

uint32_t cpu_read_u32(cpu_context* cpu, uint32_t address);
void cpu_write_u32(cpu_context* cpu, uint32_t address, uint32_t value);

uint32_t cpu_get_segment_base(cpu_context* cpu, uint32_t index);
void cpu_set_segment_base(cpu_context* cpu, uint32_t index, uint32_t base);

// Resets the x87 state: control word 0x37F, status 0, top 0, every slot 0.0 and empty.
void x87_fninit(cpu_context* cpu);

} // namespace ruk::vm
