// Host routines that handlers call back for CPUID and RDTSC, the shutdown and trace
// routines of the interpreter's adapters, and the rotate routines.
#include <SDL.h>

#include <atomic>

#include "vm/codegen/codegen.h"
#include "vm/config.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"
#include "vm/thunk_registry.h"
#include "vm/vm.h"

namespace ruk::vm {

namespace {

// Does on the host the work that guest code hands over: CPUID and RDTSC, the rotates, a register
// trace and the last report before execution ends. CPUID and RDTSC answer in the registers of the
// cpu_context, while a rotate returns the rotated value and writes just its flags there. The time
// stamp counter is the state shared between calls, kept in an atomic so that threads can read it
// together. A shutdown logs the cause, then sets the stop flag, then raises an error.
constexpr uint32_t CPUID_BASE_FEATURES = 0x8131; // FPU, TSC, MSR, CX8, CMOV
constexpr uint32_t CPUID_MMX = 0x800000;
constexpr uint32_t CPUID_SSE = 0x2000000;
constexpr uint32_t CPUID_SSE2 = 0x4000000;

// The last counter value handed out: every read is above it, so two reads never match.
std::atomic<uint64_t> g_last_tsc{0};

} // namespace

void x86_cpuid(cpu_context* cpu)
{
    // EAX selects the leaf and is itself overwritten by the answer. Each handled leaf sets all
    // four registers, so no stale guest value is left in them.
    switch (cpu->eax) {
    case 0:
        cpu->eax = 1;
        // The vendor string is read in the order EBX, EDX, ECX, low byte first: 0x47 is its
        // leading "G".
        cpu->ebx = 0x756E6547; // "Genu"
        cpu->edx = 0x49656E69; // "ineI"
        cpu->ecx = 0x6C65746E; // "ntel"
        break;
    case 1: {
        // The levels are cumulative. For CPU_TYPE_SSE2 the result is 0x8131 | 0x800000 | 0x2000000
        // | 0x4000000 = 0x6808131; a type not listed keeps the base bits alone.
        uint32_t features = CPUID_BASE_FEATURES;
        switch (config_get_cpu_type()) {
        case CPU_TYPE_MMX:
            features |= CPUID_MMX;
            break;
        case CPU_TYPE_SSE:
            features |= CPUID_MMX | CPUID_SSE;
            break;
        case CPU_TYPE_SSE2:
            features |= CPUID_MMX | CPUID_SSE | CPUID_SSE2;
            break;
        default:
            break;
        }
        cpu->eax = 0x600;
        cpu->ebx = 0;
        cpu->ecx = 0;
        cpu->edx = features;
        break;
    }
    case 2:
        cpu->eax = 0;
        cpu->ebx = 0;
        cpu->ecx = 0;
        cpu->edx = 0;
        break;
    default:
        // An unhandled leaf leaves the registers as they were, so the guest finds its own leaf
        // number still in EAX.
        LOG_W("%s: eax=0x%08x\n", "x86_cpuid", cpu->eax);
        break;
    }
}

uint64_t codegen_read_tsc()
{
    // A millisecond count would repeat within a millisecond (guest timing code divides by
    // the difference) and suggest a 1 kHz processor, so the counter runs at a plausible
    // clock rate from the host's high-resolution counter.
    static const uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t counter = SDL_GetPerformanceCounter();
    // Multiplying before dividing keeps the fraction of a second, and the product can outgrow 64
    // bits, hence the 128-bit type.
    unsigned __int128 scaled = static_cast<unsigned __int128>(counter) * CODEGEN_TSC_FREQUENCY;
    uint64_t value = static_cast<uint64_t>(scaled / (frequency != 0 ? frequency : 1));
    uint64_t last = g_last_tsc.load(std::memory_order_relaxed);
    for (;;) {
        // With last = 100, a value of 90 or 100 yields 101 and a value of 250 yields 250. A failed
        // exchange reloads last with what another thread stored, so next is worked out again from
        // it. Relaxed order is enough because no other data is published through the counter.
        uint64_t next = value > last ? value : last + 1;
        if (g_last_tsc.compare_exchange_weak(last, next, std::memory_order_relaxed)) {
            return next;
        }
    }
}

void x86_rdtsc(cpu_context* cpu)
{
    uint64_t value = codegen_read_tsc();
    // The result is split over EDX:EAX: 0x100000005 gives EAX = 5 and EDX = 1.
    cpu->eax = static_cast<uint32_t>(value);
    cpu->edx = static_cast<uint32_t>(value >> 32);
}

void x86_shutdown(cpu_context* cpu, uint32_t ignored, uint8_t* memory_base)
{
    (void)ignored;
    uint32_t eip = cpu->eip;
    thunk_entry entry{};
    // The magic is tested first, so the registry is searched only when the word at EIP looks like
    // a thunk block. Both tests must hold for the thunk message; otherwise EIP is reported as
    // invalid.
    if (cpu_read_u32(cpu, eip) == THUNK_BLOCK_MAGIC && thunk_registry_find(memory_base, eip, &entry)) {
        // Only the registry's copy of the block is trusted; guest memory holds no host
        // pointer the host reads.
        uint32_t function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry.function));
        const char* dll = entry.dll_name != nullptr ? entry.dll_name : "?";
        if (entry.export_name != nullptr) {
            LOG_E("failed to call thunk block (%08x->%08x: %s.%s)\n", eip, function, dll, entry.export_name);
        } else {
            // A block without an export name is reported by ordinal, read from the block itself.
            // EIP is sign-extended, so guest addresses from 0x80000000 up lie below memory_base:
            // 0xFFFFFFF0 is memory_base - 16.
            auto* block = reinterpret_cast<const thunk_block*>(memory_base + static_cast<int32_t>(eip));
            LOG_E("failed to call thunk block (%08x->%08x: %s.#%u)\n", eip, function, dll,
                  static_cast<uint32_t>(block->ordinal));
        }
    } else {
        LOG_E("invalid EIP 0x%08x\n", eip);
    }
    // Set before the error is raised, so the flag is already in place whatever the raise leads to.
    cpu->stop = 1;
    vm_raise_error(ERROR_CATEGORY_CPU, "Shutdown");
}

void x86_trace(cpu_context* cpu)
{
    // After EIP the registers come in x86 encoding order, 0 (EAX) to 7 (EDI), not alphabetically.
    LOG_D("%08x: %08x %08x %08x %08x %08x %08x %08x %08x\n", cpu->eip, cpu->eax, cpu->ecx, cpu->edx, cpu->ebx,
          cpu->esp, cpu->ebp, cpu->esi, cpu->edi);
}

namespace {

// The low `width` bits (8, 16 or 32).
uint32_t width_mask(uint32_t width)
{
    // Shifting a 32-bit value by 32 is undefined in C++, so the full width has its own case. Width
    // 8 gives 0x100 - 1 = 0xFF.
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// A rotate sets OF when the two bits it compares differ.
uint32_t overflow_flag(uint32_t bit, uint32_t other)
{
    return (bit ^ other) != 0 ? static_cast<uint32_t>(CPU_FLAG_OF) : 0u;
}

// Rotate through carry left, one step at a time over `width` bits.
uint32_t rotate_carry_left(uint32_t value, uint32_t count, uint32_t width, cpu_context* cpu)
{
    uint32_t top = 1u << (width - 1);
    uint32_t mask = width_mask(width);
    uint32_t carry = cpu->flag_cf != 0 ? 1 : 0;
    value &= mask;
    if (count == 0) {
        // A zero count rewrites CF as plain 0 or 1 and leaves OF alone.
        cpu->flag_cf = carry;
        return value;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t out = (value & top) != 0 ? 1 : 0;
        value = ((value << 1) | carry) & mask;
        carry = out;
    }
    cpu->flag_cf = carry;
    // OF compares the new top bit with the new CF. For 8 bits, 0x80 with CF = 0 and count 1 gives
    // 0x00 with CF = 1, so OF is set.
    cpu->flag_of = overflow_flag((value & top) != 0 ? 1u : 0u, carry);
    return value;
}

uint32_t rotate_carry_right(uint32_t value, uint32_t count, uint32_t width, cpu_context* cpu)
{
    uint32_t top = 1u << (width - 1);
    uint32_t mask = width_mask(width);
    uint32_t carry = cpu->flag_cf != 0 ? 1 : 0;
    value &= mask;
    if (count == 0) {
        cpu->flag_cf = carry;
        return value;
    }
    // This must precede the loop, as it needs the original top bit and the incoming CF. After one
    // step these are the two highest bits of the result. For 8 bits, 0x01 with CF = 1 gives 0x80,
    // and OF is set from 0 ^ 1.
    cpu->flag_of = overflow_flag((value & top) != 0 ? 1u : 0u, carry);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t out = value & 1;
        value = (value >> 1) | (carry != 0 ? top : 0);
        carry = out;
    }
    cpu->flag_cf = carry;
    return value;
}

uint32_t rotate_left(uint32_t value, uint32_t count, uint32_t width, cpu_context* cpu)
{
    uint32_t top = 1u << (width - 1);
    uint32_t mask = width_mask(width);
    value &= mask;
    if (count == 0) {
        cpu->flag_cf = 0;
        return value;
    }
    for (uint32_t i = 0; i < count; ++i) {
        value = ((value << 1) | ((value & top) != 0 ? 1 : 0)) & mask;
    }
    // The bit that left at the top last is now bit 0, so CF is read from the result: 8-bit 0x81
    // rotated by 1 gives 0x03, CF = 1 and OF = 1.
    uint32_t carry = value & 1;
    cpu->flag_cf = carry;
    cpu->flag_of = overflow_flag((value & top) != 0 ? 1u : 0u, carry);
    return value;
}

uint32_t rotate_right(uint32_t value, uint32_t count, uint32_t width, cpu_context* cpu)
{
    uint32_t top = 1u << (width - 1);
    uint32_t mask = width_mask(width);
    value &= mask;
    if (count == 0) {
        cpu->flag_cf = 0;
        return value;
    }
    for (uint32_t i = 0; i < count; ++i) {
        value = (value >> 1) | ((value & 1) != 0 ? top : 0);
    }
    // The bit that left at the bottom last is now the top bit, which becomes CF; OF compares it
    // with the bit below. 8-bit 0x01 rotated by 1 gives 0x80, CF = 1 and OF = 1.
    uint32_t high = (value & top) != 0 ? 1 : 0;
    uint32_t below = (value & (top >> 1)) != 0 ? 1 : 0;
    cpu->flag_cf = high;
    cpu->flag_of = overflow_flag(high, below);
    return value;
}

} // namespace

// The wrappers fix the width and mask the count, which bounds the loops at 31, 15 or 7 steps.
uint32_t x86_rcl32(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_carry_left(value, count & 31, 32, cpu); }
uint32_t x86_rcl8(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_carry_left(value, count & 7, 8, cpu); }
uint32_t x86_rcr32(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_carry_right(value, count & 31, 32, cpu); }
uint32_t x86_rcr8(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_carry_right(value, count & 7, 8, cpu); }
uint32_t x86_rol32(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_left(value, count & 31, 32, cpu); }
uint32_t x86_rol16(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_left(value, count & 15, 16, cpu); }
uint32_t x86_rol8(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_left(value, count & 7, 8, cpu); }
uint32_t x86_ror32(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_right(value, count & 31, 32, cpu); }
uint32_t x86_ror16(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_right(value, count & 15, 16, cpu); }
uint32_t x86_ror8(uint32_t value, uint32_t count, cpu_context* cpu) { return rotate_right(value, count & 7, 8, cpu); }

} // namespace ruk::vm
