// The `ruk_vmapi_` adapters: the interpreter and the CPU host routines exported by name
// for an outside host (x86_exports.txt lists them). Each takes the guest memory base first
// and the CPU state second; only the three m80 adapters use the memory base, and only when
// it is the context's own.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include "vm/codegen/codegen.h"
#include "vm/cpu/cpu.h"
#include "platform/log.h"

#include <bit>

namespace ruk::vm {

namespace {

// The host address of a 10-byte m80 operand, or null (after an E line) when the caller's
// memory base is not the context's or the address is no 32-bit guest address.
uint8_t* m80_operand(uint8_t* memory_base, cpu_context* cpu, uint64_t address, const char* name)
{
    if (memory_base != cpu->membase) {
        LOG_E("%s: memory base %p is not the context's (%p)\n", name, static_cast<void*>(memory_base),
              static_cast<void*>(cpu->membase));
        return nullptr;
    }
    if (address > 0xFFFFFFFFull) {
        LOG_E("%s: invalid guest address 0x%llx\n", name, static_cast<unsigned long long>(address));
        return nullptr;
    }
    return x86_host(memory_base, static_cast<uint32_t>(address));
}

} // namespace

} // namespace ruk::vm

using namespace ruk::vm;

extern "C" {

[[noreturn]] void ruk_vmapi_shutdown(uint8_t*, cpu_context* cpu)
{
    cpu_shutdown(cpu);
}

// CPUID on EAX..EDX; returns the new EAX.
uint64_t ruk_vmapi_x86_cpuid(uint8_t*, cpu_context* cpu)
{
    x86_cpuid(cpu);
    return cpu->eax;
}

uint32_t ruk_vmapi_x86_interpret(uint8_t*, cpu_context* cpu, uint32_t a, uint32_t b)
{
    cpu->eip = a + b;
    x86_split_flags(cpu);
    x86_interpret(cpu);
    uint32_t image = (cpu->eflags & 0xFFDFFBFFu) | cpu->flag_df | cpu->flag_id;
    cpu->eflags = image;
    return image;
}

// EDX:EAX = the run loop's time-stamp counter; returns EAX.
uint32_t ruk_vmapi_x86_rdtsc(uint8_t*, cpu_context* cpu)
{
    x86_rdtsc(cpu);
    return cpu->eax;
}

void ruk_vmapi_x86_trace(uint8_t*, cpu_context* cpu, uint32_t a, uint32_t b)
{
    cpu->eip = a + b;
    x86_split_flags(cpu);
    x86_trace(cpu);
}

#define RUK_X87_ADAPTER(name)                                                                                        \
    uint64_t ruk_vmapi_##name(uint8_t*, cpu_context* cpu)                                                            \
    {                                                                                                                \
        return name(cpu);                                                                                            \
    }

RUK_X87_ADAPTER(x87_f2xm1)
RUK_X87_ADAPTER(x87_fabs)
RUK_X87_ADAPTER(x87_fchs)
RUK_X87_ADAPTER(x87_fcos)
RUK_X87_ADAPTER(x87_fld1)
RUK_X87_ADAPTER(x87_fldl2e)
RUK_X87_ADAPTER(x87_fldlg2)
RUK_X87_ADAPTER(x87_fldln2)
RUK_X87_ADAPTER(x87_fldpi)
RUK_X87_ADAPTER(x87_fldz)
RUK_X87_ADAPTER(x87_fpatan)
RUK_X87_ADAPTER(x87_fprem)
RUK_X87_ADAPTER(x87_fprem1)
RUK_X87_ADAPTER(x87_fptan)
RUK_X87_ADAPTER(x87_frndint)
RUK_X87_ADAPTER(x87_fscale)
RUK_X87_ADAPTER(x87_fsin)
RUK_X87_ADAPTER(x87_fsincos)
RUK_X87_ADAPTER(x87_ftst)
RUK_X87_ADAPTER(x87_fxam)
RUK_X87_ADAPTER(x87_fyl2x)
RUK_X87_ADAPTER(x87_fyl2xp1)

#undef RUK_X87_ADAPTER

// Pushes the 80-bit value at the guest address onto the x87 stack.
uint32_t ruk_vmapi_x87_fld_m80(uint8_t* memory_base, cpu_context* cpu, uint64_t address)
{
    uint8_t* operand = m80_operand(memory_base, cpu, address, "ruk_vmapi_x87_fld_m80");
    if (operand == nullptr) {
        return 0;
    }
    uint64_t bits = x87_load_m80fp(operand);
    return x87_set_reg_f64(cpu, 0, std::bit_cast<double>(bits), true);
}

namespace {

uint64_t store_m80(uint8_t* memory_base, cpu_context* cpu, uint64_t address, bool pop, const char* name)
{
    uint8_t* operand = m80_operand(memory_base, cpu, address, name);
    if (operand == nullptr) {
        return 0;
    }
    return x87_store_m80fp(operand, std::bit_cast<uint64_t>(x87_get_reg_f64(cpu, 0, pop)));
}

} // namespace

uint64_t ruk_vmapi_x87_fst_m80(uint8_t* memory_base, cpu_context* cpu, uint64_t address)
{
    return store_m80(memory_base, cpu, address, false, "ruk_vmapi_x87_fst_m80");
}

uint64_t ruk_vmapi_x87_fstp_m80(uint8_t* memory_base, cpu_context* cpu, uint64_t address)
{
    return store_m80(memory_base, cpu, address, true, "ruk_vmapi_x87_fstp_m80");
}

} // extern "C"
