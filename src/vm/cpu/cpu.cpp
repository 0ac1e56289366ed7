// The CPU object and the i-cache. Both are host memory (see cpu.h); the heap given to
// icache_create is only remembered as the process heap they belong to.
#include "vm/cpu/cpu.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/vm.h"

#include <SDL.h>

#include <atomic>
#include <new>

namespace ruk::vm {

namespace {

// The stop byte is a plain field of a record with a fixed layout, so atomic access goes through a
// temporary atomic_ref. Stop is stored without the mutex, while pause is stored only with it held;
// cpu_wait_if_paused tests both again after each wakeup.
std::atomic_ref<uint8_t> stop_flag(cpu_context* cpu)
{
    return std::atomic_ref<uint8_t>(cpu->stop);
}

SDL_mutex* mutex_of(cpu_context* cpu)
{
    return static_cast<SDL_mutex*>(cpu->mutex);
}

SDL_cond* cond_of(cpu_context* cpu)
{
    return static_cast<SDL_cond*>(cpu->cond);
}

// The interpreter's default hooks; installed so that the callback slots are never empty.
void cpu_nop() {}

} // namespace

icache* icache_create(heap_context* heap)
{
    auto* cache = static_cast<icache*>(libc::calloc(1, sizeof(icache)));
    if (cache == nullptr) {
        LOG_E("failed to allocate i-cache context\n");
        return nullptr;
    }
    cache->mutex = SDL_CreateMutex();
    if (cache->mutex == nullptr) {
        LOG_E("failed to create a mutex\n");
        libc::free(cache);
        return nullptr;
    }
    // The zeroed record gets its magic only once the mutex exists, so cpu_create accepts complete
    // records only.
    cache->magic = ICACHE_MAGIC;
    cache->heap = heap;
    return cache;
}

void icache_destroy(icache* cache)
{
    if (cache == nullptr) {
        return;
    }
    // On a mismatch nothing is released, since neither the block nor its mutex pointer can be
    // taken for an i-cache's.
    if (cache->magic != ICACHE_MAGIC) {
        LOG_E("invalig i-cache magic 0x%08x\n", cache->magic);
        return;
    }
    cache->magic = 0;
    if (cache->mutex != nullptr) {
        SDL_DestroyMutex(static_cast<SDL_mutex*>(cache->mutex));
    }
    libc::free(cache);
}

void x87_fninit(cpu_context* cpu)
{
    cpu->fpu_cw = CPU_DEFAULT_FPU_CW;
    cpu->fpu_sw = 0;
    cpu->set_fpu_top(0);
    for (cpu_fpu_slot& slot : cpu->fpu_regs) {
        slot.value = 0.0;
        slot.reserved = 0;
        slot.tag = 3;
    }
}

cpu_context* cpu_create(icache* cache, uint8_t* memory_base, thread_context* owner, uint32_t first_eip,
                        uint32_t stack_top, uint32_t stack_size)
{
    if (cache == nullptr || cache->magic != ICACHE_MAGIC) {
        LOG_E("invalid i-cache magic 0x%08x\n", cache != nullptr ? cache->magic : 0u);
        return nullptr;
    }
    // The 64-byte alignment is stricter than the type's own, so each matching delete must pass the
    // same align_val_t.
    void* memory = ::operator new(sizeof(cpu_context), std::align_val_t{64}, std::nothrow);
    if (memory == nullptr) {
        LOG_E("failed to allocate CPU context\n");
        return nullptr;
    }
    // Zeroing also clears stop and pause, so a new CPU counts as running and not paused.
    libc::memset(memory, 0, sizeof(cpu_context));
    auto* cpu = static_cast<cpu_context*>(memory);
    cpu->owner_thread = owner;
    cpu->membase = memory_base;
    cpu->callbacks[0] = reinterpret_cast<void*>(&cpu_wait_if_paused);
    cpu->callbacks[1] = reinterpret_cast<void*>(&cpu_nop);
    cpu->callbacks[2] = reinterpret_cast<void*>(&cpu_nop);
    cpu->mutex = SDL_CreateMutex();
    if (cpu->mutex == nullptr) {
        LOG_E("failed to create a mutex\n");
        ::operator delete(memory, std::align_val_t{64});
        return nullptr;
    }
    cpu->cond = SDL_CreateCond();
    if (cpu->cond == nullptr) {
        LOG_E("failed to create a condition variable\n");
        SDL_DestroyMutex(mutex_of(cpu));
        ::operator delete(memory, std::align_val_t{64});
        return nullptr;
    }
    x87_fninit(cpu);
    void* user = cpu;
    // These 8-byte fields sit at offsets such as 0x17C that are not multiples of 8, so pointers
    // are copied in as bytes, not assigned.
    libc::memcpy(cpu->interp_membase, &memory_base, sizeof memory_base);
    libc::memcpy(cpu->callback_user, &user, sizeof user);
    // This copies the function pointer held in the slot, not the slot's address; a later change to
    // callbacks[] does not reach the hook fields.
    libc::memcpy(cpu->branch_check, &cpu->callbacks[0], 8);
    libc::memcpy(cpu->instruction_hook, &cpu->callbacks[1], 8);
    libc::memcpy(cpu->thunk_hook, &cpu->callbacks[2], 8);
    // The stack grows down: with stack_top 0x200000 and stack_size 0x10000 the limit is 0x1F0000,
    // and ESP starts at 0x200000.
    cpu->stack_limit = stack_top - stack_size;
    cpu->stack_top = stack_top;
    cpu->eip = first_eip;
    cpu->esp = stack_top;
    cpu->mxcsr = CPU_DEFAULT_MXCSR;
    cpu->heap = cache->heap;
    return cpu;
}

// No thread may still use or wait on the CPU here. The owner thread and heap are only referenced,
// so they are not released.
void cpu_destroy(cpu_context* cpu)
{
    if (cpu == nullptr) {
        return;
    }
    if (cpu->cond != nullptr) {
        SDL_DestroyCond(cond_of(cpu));
        cpu->cond = nullptr;
    }
    if (cpu->mutex != nullptr) {
        SDL_DestroyMutex(mutex_of(cpu));
        cpu->mutex = nullptr;
    }
    ::operator delete(static_cast<void*>(cpu), std::align_val_t{64});
}

void cpu_request_stop(cpu_context* cpu)
{
    stop_flag(cpu).store(1);
    // A thread that waits in its pause must see the stop.
    SDL_LockMutex(mutex_of(cpu));
    // Taking the mutex first closes the gap between a waiter's test of the flags and its sleep:
    // the waiter holds the mutex until SDL_CondWait releases it, so the broadcast cannot fall in
    // between and be lost.
    SDL_CondBroadcast(cond_of(cpu));
    SDL_UnlockMutex(mutex_of(cpu));
}

void cpu_clear_stop(cpu_context* cpu)
{
    stop_flag(cpu).store(0);
}

// Looks at stop only, so a paused CPU still counts as running.
bool cpu_is_running(cpu_context* cpu)
{
    return stop_flag(cpu).load() == 0;
}

// Returns at once without waiting for the CPU to halt; the request takes effect at the next
// cpu_wait_if_paused.
void cpu_pause(cpu_context* cpu)
{
    SDL_LockMutex(mutex_of(cpu));
    std::atomic_ref<uint8_t>(cpu->pause).store(1, std::memory_order_release);
    SDL_UnlockMutex(mutex_of(cpu));
}

void cpu_resume(cpu_context* cpu)
{
    SDL_LockMutex(mutex_of(cpu));
    std::atomic_ref<uint8_t>(cpu->pause).store(0, std::memory_order_release);
    SDL_CondBroadcast(cond_of(cpu));
    SDL_UnlockMutex(mutex_of(cpu));
}

bool cpu_is_paused(cpu_context* cpu)
{
    SDL_LockMutex(mutex_of(cpu));
    // A plain read is enough because both writers of pause hold this mutex.
    bool paused = cpu->pause != 0;
    SDL_UnlockMutex(mutex_of(cpu));
    return paused;
}

bool cpu_wait_if_paused(cpu_context* cpu)
{
    if (!cpu_is_running(cpu)) {
        return false;
    }
    // The run loop asks at every pass: without a pause request it takes no lock. A request
    // that comes after the look is seen at the next pass.
    if (std::atomic_ref<uint8_t>(cpu->pause).load(std::memory_order_acquire) == 0) {
        return true;
    }
    SDL_LockMutex(mutex_of(cpu));
    // The loop covers spurious wakeups and a new pause set before the waiter gets the mutex back.
    // A stop ends the wait even while pause is still 1.
    while (cpu->pause != 0 && cpu_is_running(cpu)) {
        SDL_CondWait(cond_of(cpu), mutex_of(cpu));
    }
    SDL_UnlockMutex(mutex_of(cpu));
    return cpu_is_running(cpu);
}

void cpu_shutdown(cpu_context* cpu)
{
    // Stop is set first because control must not come back from vm_raise_error: this function is
    // declared noreturn.
    stop_flag(cpu).store(1);
    vm_raise_error(ERROR_CATEGORY_CPU, "Shutdown");
}

uint32_t cpu_read_u32(cpu_context* cpu, uint32_t address)
{
    uint32_t value;
    // The address is sign-extended, so 0x80000000 and above land below membase: 0xFFFFFFFC reads
    // at membase - 4. The memcpy allows unaligned addresses.
    libc::memcpy(&value, cpu->membase + static_cast<int32_t>(address), sizeof value);
    return value;
}

void cpu_write_u32(cpu_context* cpu, uint32_t address, uint32_t value)
{
    libc::memcpy(cpu->membase + static_cast<int32_t>(address), &value, sizeof value);
}

uint32_t cpu_get_segment_base(cpu_context* cpu, uint32_t index)
{
    // FS is the one segment with a stored base; other indexes log a warning and read as 0.
    if (index != CPU_SEGMENT_FS) {
        LOG_W("failed to get segment base (index=%d)\n", static_cast<int>(index));
        return 0;
    }
    return cpu->fs_base;
}

void cpu_set_segment_base(cpu_context* cpu, uint32_t index, uint32_t base)
{
    // Other indexes are logged and dropped, leaving fs_base as it was.
    if (index != CPU_SEGMENT_FS) {
        LOG_W("failed to set segment base (index=%d)\n", static_cast<int>(index));
        return;
    }
    cpu->fs_base = base;
}

} // namespace ruk::vm
