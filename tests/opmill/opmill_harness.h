// Test harness for the handler library: loads libopmill.so, keeps a guest memory region
// of its own and runs hand-built instruction_record chains through x86_run.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vm/codegen/instruction_record.h"
#include "vm/cpu/cpu_context.h"

namespace opmill_test {

using ruk::vm::cpu_context;
using ruk::vm::instruction_record;
using ruk::opmill::mode_routine;

using run_function = instruction_record* (*)(instruction_record*, cpu_context*, uint8_t*);

// Looks up an export of the library; fails the calling test (and returns null) when absent.
const void* symbol(const std::string& name);
run_function x86_run();
const void* undefined_handler();
const char* library_path();

// Guest memory: guest addresses [0, committed_size) are read-write. Below the base lies a
// 2 GiB guard and above it the rest of the 4 GiB space, never committed, except the one
// page at guest 0xFFFFF000 (base - 4 KiB) that shows where sign-extended addresses land.
constexpr uint32_t committed_size = 0x400000;
constexpr uint32_t window_low = 0x100000;  // random operands lie in [window_low, window_high)
constexpr uint32_t window_high = 0x300000;
uint8_t* guest_base();

constexpr uint32_t guest_flag_bits = 0x200cd5;
constexpr uint32_t flag_bits[8] = {0x1, 0x4, 0x10, 0x40, 0x80, 0x400, 0x800, 0x200000};

// The guest-visible state x86_run works on.
struct guest_state {
    uint32_t r[8]; // EAX..EDI
    uint32_t flags; // the eight guest flag bits
    uint32_t mxcsr;
    alignas(16) uint8_t xmm[8][16];
    bool operator==(const guest_state& o) const
    {
        return std::memcmp(r, o.r, sizeof r) == 0 && flags == o.flags && mxcsr == o.mxcsr &&
               std::memcmp(xmm, o.xmm, sizeof xmm) == 0;
    }
};
std::string describe(const guest_state& s);

void to_context(const guest_state& s, cpu_context* ctx);
guest_state from_context(const cpu_context& ctx);
guest_state random_state(std::mt19937& rng);

// A chain of records; the last is bound to x86inst_undefined.
struct chain {
    explicit chain(size_t count);
    instruction_record* at(size_t i) { return &records[i]; }
    // Binds record i; returns it for further fields.
    instruction_record* bind(size_t i, const void* handler, uint32_t imm = 0, uint32_t disp = 0,
                             const void* ea_routine = nullptr);
    std::vector<instruction_record> records;
};

// Runs from the chain's first record; checks that x86_run returned null at the final
// undefined record (EIP of that record) and returns the state it left.
guest_state run(chain& c, const guest_state& in, uint32_t fs_base = 0, cpu_context* ctx_out = nullptr);

// Runs one handler: one record plus the undefined one behind it.
guest_state run_one(const void* handler, const guest_state& in, uint32_t imm = 0, uint32_t disp = 0,
                    const void* ea_routine = nullptr, uint32_t fs_base = 0);

// Addressing modes: mode = base * 33 + r.
struct mode_info {
    int base;  // -1 none
    int index; // -1 none
    int scale;
};
mode_info mode_of(int mode);
std::string mode_name(int mode); // "ebx_esi_x4"
uint32_t mode_sum(int mode, const uint32_t r[8]);

// Guest memory helpers.
inline uint32_t read32(uint32_t a) { uint32_t v; std::memcpy(&v, guest_base() + a, 4); return v; }
inline void write32(uint32_t a, uint32_t v) { std::memcpy(guest_base() + a, &v, 4); }

} // namespace opmill_test
