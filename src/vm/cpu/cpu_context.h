// The CPU state of one guest thread. Its offsets are a fixed interface: the handler
// library opmill loads and stores the registers at these byte offsets. The record holds
// host pointers (callbacks, mutex), so it lives in host memory, never in guest memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruk/opmill_contract.h"

namespace ruk::vm {

struct thread_context;
struct heap_context;

// EFLAGS bits as the flag words hold them.
enum cpu_flag_bit : uint32_t {
    CPU_FLAG_CF = 0x1,
    CPU_FLAG_PF = 0x4,
    CPU_FLAG_AF = 0x10,
    CPU_FLAG_ZF = 0x40,
    CPU_FLAG_SF = 0x80,
    CPU_FLAG_DF = 0x400,
    CPU_FLAG_OF = 0x800,
    CPU_FLAG_ID = 0x200000,
};

struct cpu_fpu_slot {
    double value;
    uint32_t reserved;
    uint32_t tag; // 0 valid, 1 zero, 2 special, 3 empty
};

struct alignas(16) cpu_xmm {
    uint8_t bytes[16];
};

struct cpu_context {
    // Guest registers in x86 register-number order.
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi; // 0x000
    uint32_t no_register;                            // 0x020, always 0
    uint32_t eip;                                    // 0x024
    uint32_t eflags;                                 // 0x028, image written at exits
    uint32_t flag_cf, flag_pf, flag_af, flag_zf, flag_sf, flag_df, flag_of, flag_id; // 0x02C
    uint32_t reserved_04c;                           // 0x04C
    uint32_t fs_base;                                // 0x050
    uint32_t fpu_cw;                                 // 0x054
    uint32_t fpu_sw;                                 // 0x058
    // The x87 stack top TOP in bits 29-31, zeros below: opmill's handlers move it by adding
    // or subtracting 1 << 29 with a 32-bit LEA, which wraps mod 8 by itself, and turn it
    // into a slot offset (TOP * 16) with one rotate. Read and write it as TOP through
    // fpu_top() and set_fpu_top().
    uint32_t fpu_top_bits;                           // 0x05C
    cpu_fpu_slot fpu_regs[8];                        // 0x060
    cpu_xmm xmm[8];                                  // 0x0E0
    uint32_t mxcsr;                                  // 0x160
    uint32_t reserved_164;                           // 0x164
    // Host-only tail.
    uint32_t interp_stop_eip;                        // 0x168
    uint8_t interp_exception[8];                     // 0x16C
    uint8_t interp_counter[8];                       // 0x174 (u64, unaligned)
    uint8_t interp_membase[8];                       // 0x17C
    uint8_t icache_buffers[8];                       // 0x184
    uint8_t callback_user[8];                        // 0x18C
    uint8_t branch_check[8];                         // 0x194
    uint8_t instruction_hook[8];                     // 0x19C
    uint8_t thunk_hook[8];                           // 0x1A4
    uint32_t stack_limit;                            // 0x1AC
    uint32_t stack_top;                              // 0x1B0
    uint32_t reserved_1b4;                           // 0x1B4
    void* callbacks[3];                              // 0x1B8
    uint8_t* membase;                                // 0x1D0
    thread_context* owner_thread;                    // 0x1D8
    void* mutex;                                     // 0x1E0
    void* cond;                                      // 0x1E8
    uint8_t stop;                                    // 0x1F0
    uint8_t pause;                                   // 0x1F1
    uint8_t reserved_1f2[6];                         // 0x1F2
    heap_context* heap;                              // 0x1F8
    // Kept by opmill's threaded code: where its indirect branches go when the record
    // table has no record for their target (set on every entry), and the ring of predicted
    // returns that CALL fills and RET checks (the newest entry's offset, then 16 entries of
    // the return address inverted in 64 bits and the record behind the call). Any content
    // is safe: an entry is taken only when its address is the one the guest returns to.
    const void* dispatch_miss;                       // 0x200
    uint8_t return_top;                              // 0x208
    uint8_t reserved_209[7];                         // 0x209
    struct {
        uint64_t inverted_address;
        const void* record;
    } predicted_returns[16];                         // 0x210
    // The slots of the record table its indirect branches look their targets up in, taken
    // from the entry record's page directory on every entry (record_table.h).
    const uintptr_t* record_table;                   // 0x310
    uint8_t reserved_318[40];                        // 0x318

    uint32_t fpu_top() const { return fpu_top_bits >> 29; }
    void set_fpu_top(uint32_t top) { fpu_top_bits = (top & 7) << 29; }
};

static_assert(sizeof(cpu_context) == 0x340);
// The offsets opmill addresses (ruk/opmill_contract.h).
static_assert(offsetof(cpu_context, eax) == opmill::CPU_REGISTERS);
static_assert(offsetof(cpu_context, edi) == opmill::CPU_REGISTERS + 7 * opmill::CPU_REGISTER_BYTES);
static_assert(offsetof(cpu_context, eip) == opmill::CPU_EIP);
static_assert(offsetof(cpu_context, eflags) == opmill::CPU_EFLAGS);
static_assert(offsetof(cpu_context, flag_cf) == opmill::CPU_FLAG_WORDS);
static_assert(offsetof(cpu_context, flag_id) == opmill::CPU_FLAG_WORDS + 7 * opmill::CPU_FLAG_WORD_BYTES);
static_assert(offsetof(cpu_context, fs_base) == opmill::CPU_FS_BASE);
static_assert(offsetof(cpu_context, fpu_cw) == opmill::CPU_FPU_CW);
static_assert(offsetof(cpu_context, fpu_sw) == opmill::CPU_FPU_SW);
static_assert(offsetof(cpu_context, fpu_top_bits) == opmill::CPU_FPU_TOP);
static_assert(offsetof(cpu_context, fpu_regs) == opmill::CPU_FPU_REGS);
static_assert(sizeof(cpu_fpu_slot) == opmill::CPU_FPU_SLOT_BYTES);
static_assert(offsetof(cpu_fpu_slot, tag) == opmill::CPU_FPU_SLOT_TAG);
static_assert(offsetof(cpu_context, xmm) == opmill::CPU_XMM);
static_assert(sizeof(cpu_xmm) == opmill::CPU_XMM_BYTES);
static_assert(offsetof(cpu_context, mxcsr) == opmill::CPU_MXCSR);
static_assert(offsetof(cpu_context, dispatch_miss) == opmill::CPU_DISPATCH_MISS);
static_assert(offsetof(cpu_context, return_top) == opmill::CPU_RETURN_TOP);
static_assert(offsetof(cpu_context, predicted_returns) == opmill::CPU_PREDICTED_RETURNS);
static_assert(offsetof(cpu_context, record_table) == opmill::CPU_RECORD_TABLE);
static_assert(offsetof(cpu_context, predicted_returns[0].record) ==
              opmill::CPU_PREDICTED_RETURNS + opmill::CPU_PREDICTED_RETURN_RECORD);
// Offsets of the host-only tail.
static_assert(offsetof(cpu_context, stack_limit) == 0x1AC);
static_assert(offsetof(cpu_context, callbacks) == 0x1B8);
static_assert(offsetof(cpu_context, membase) == 0x1D0);
static_assert(offsetof(cpu_context, stop) == 0x1F0);
static_assert(offsetof(cpu_context, heap) == 0x1F8);

} // namespace ruk::vm
