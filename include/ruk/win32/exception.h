// Structured exceptions of 32-bit x86 Windows: the exception codes of processor faults and
// the layout of the CONTEXT record a handler reads and changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr uint32_t EXCEPTION_SINGLE_STEP = 0x80000004u;

// Exception record flags and the status of an unwind.
constexpr uint32_t EXCEPTION_UNWINDING = 0x2;
constexpr uint32_t EXCEPTION_EXIT_UNWIND = 0x4;
constexpr uint32_t STATUS_UNWIND = 0xC0000027u;

// What a frame handler returns (EXCEPTION_DISPOSITION), in a namespace of their own since
// the Windows names are in mixed case.
namespace exception_values {
constexpr uint32_t ExceptionContinueExecution = 0;
constexpr uint32_t ExceptionContinueSearch = 1;
constexpr uint32_t ExceptionNestedException = 2;
constexpr uint32_t ExceptionCollidedUnwind = 3;
} // namespace exception_values

// What a top-level filter returns to resume at its CONTEXT.
constexpr uint32_t EXCEPTION_CONTINUE_EXECUTION = 0xFFFFFFFFu;

// Flat 32-bit selectors of a Windows thread (user code, data, the TEB's FS).
constexpr uint32_t SELECTOR_CODE = 0x1B;
constexpr uint32_t SELECTOR_DATA = 0x23;
constexpr uint32_t SELECTOR_TEB = 0x3B;

// CONTEXT_i386 | CONTROL | INTEGER | SEGMENTS | FLOATING_POINT | DEBUG_REGISTERS
constexpr uint32_t CONTEXT_FULL_I386 = 0x0001001Fu;

// The x86 CONTEXT record (716 bytes).
struct context32 {
    uint32_t context_flags;
    uint32_t dr0, dr1, dr2, dr3, dr6, dr7;
    uint8_t float_save[112];
    uint32_t seg_gs, seg_fs, seg_es, seg_ds;
    uint32_t edi, esi, ebx, edx, ecx, eax;
    uint32_t ebp, eip, seg_cs, eflags, esp, seg_ss;
    uint8_t extended_registers[512];
};
static_assert(offsetof(context32, seg_gs) == 0x8C);
static_assert(offsetof(context32, edi) == 0x9C);
static_assert(offsetof(context32, eip) == 0xB8);
static_assert(offsetof(context32, esp) == 0xC4);
static_assert(sizeof(context32) == 0x2CC);

} // namespace ruk::win32
