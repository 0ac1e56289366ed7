// One guest instruction as threaded code: 64 bytes whose offsets opmill reads. Records
// hold host code pointers, so they live in host memory the guest cannot write.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruk/opmill_contract.h"

namespace ruk::vm {

struct instruction_record;
struct instruction_page;

// Prefix kinds of a record.
enum record_prefix_kind : uint8_t {
    RECORD_PREFIX_NONE = 0,
    RECORD_PREFIX_FS = 1,
    RECORD_PREFIX_LOCK = 3,
    RECORD_PREFIX_REP = 4,
    RECORD_PREFIX_REPNE = 5,
};

// A thunk block's record runs no routine of its own (its handler is x86inst_undefined): the
// run loop calls the block's host function and keeps what it found in the record, in the
// fields thunk_generation and thunk_function, which take the place of the displacement and
// the host routine that such a record does not have. From then on the record is bound to
// x86inst_thunk_call, which makes the call from threaded code through the pondle routine
// in its ea_routine (codegen_run.cpp).
struct alignas(64) instruction_record {
    uint32_t eip;                      // 0x00
    uint32_t immediate;                // 0x04, 8-bit immediates sign-extended
    union {
        uint32_t displacement;         // 0x08
        uint32_t thunk_generation;     // 0x08, of a thunk block: the registry generation thunk_function is of
    };
    uint8_t operation;                 // 0x0C
    uint8_t prefix_kind;               // 0x0D
    uint8_t length;                    // 0x0E
    uint8_t operand_kind;              // 0x0F, not read by opmill
    const void* ea_routine;            // 0x10
    const void* handler;               // 0x18
    union {
        const void* host_helper;       // 0x20
        const void* thunk_function;    // 0x20, of a thunk block: its host function, NULL before the first call
    };
    instruction_record* next;          // 0x28
    instruction_record* branch_target; // 0x30
    instruction_page** page_directory; // 0x38
};

// 65,536 slots of the record table indexed by guest address & 0xFFFF, each its record's
// offset from the table's miss record, 0 for none (record_table.h).
struct instruction_page {
    uintptr_t slots[65536];
};

// The offsets opmill reads (ruk/opmill_contract.h).
static_assert(sizeof(instruction_record) == opmill::RECORD_BYTES);
static_assert(offsetof(instruction_record, eip) == opmill::RECORD_EIP);
static_assert(offsetof(instruction_record, immediate) == opmill::RECORD_IMMEDIATE);
static_assert(offsetof(instruction_record, displacement) == opmill::RECORD_DISPLACEMENT);
static_assert(offsetof(instruction_record, length) == opmill::RECORD_LENGTH);
static_assert(offsetof(instruction_record, ea_routine) == opmill::RECORD_EA_ROUTINE);
static_assert(offsetof(instruction_record, handler) == opmill::RECORD_HANDLER);
static_assert(offsetof(instruction_record, host_helper) == opmill::RECORD_HOST_HELPER);
static_assert(offsetof(instruction_record, thunk_generation) == offsetof(instruction_record, displacement));
static_assert(offsetof(instruction_record, thunk_function) == offsetof(instruction_record, host_helper));
static_assert(offsetof(instruction_record, next) == opmill::RECORD_NEXT);
static_assert(offsetof(instruction_record, branch_target) == opmill::RECORD_BRANCH_TARGET);
static_assert(offsetof(instruction_record, page_directory) == opmill::RECORD_PAGE_DIRECTORY);

} // namespace ruk::vm
