// The generated form list and the helpers that set up a random case for one form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opmill_harness.h"

namespace opmill_test {

enum model_kind {
    MODEL_NATIVE,
    MODEL_NOP,
    MODEL_LEA,
    MODEL_PUSH_REG,
    MODEL_PUSH_IMM,
    MODEL_PUSH_CONST,
    MODEL_PUSH_MEM,
    MODEL_POP_REG,
    MODEL_POP_MEM,
    MODEL_PUSHAD,
    MODEL_POPAD,
    MODEL_EXTEND,
    MODEL_HOST_CALL,
    MODEL_PUSH_FLAGS,
    MODEL_POP_FLAGS,
    MODEL_BRANCH,
    MODEL_STRING,
    MODEL_LEAVE,
    MODEL_X87,
};

struct form_row {
    const char* name;
    const char* family;
    int memory, tables, mem_bytes, imm_bits, op_bits, constant, lock;
    model_kind model;
    int a, b;
    uint32_t value;
    int first_reference, references;
};

const std::vector<form_row>& all_forms();
uint32_t reference_immediate(int i);
int reference_immediate_count();

bool is_stack_form(const form_row& f);

// Runs reference stub `index` (opmill_ref_<index>) on a state laid out as the generator
// writes it.
void run_reference(int index, void* state);

// Address paths of a memory form.
enum path_kind { PATH_GENERIC_0, PATH_GENERIC_DISP, PATH_GENERIC_FS_0, PATH_GENERIC_FS_DISP, PATH_TABLE_0, PATH_TABLE_DISP };

const void* address_routine(int mode, bool fs, bool disp);
const void* form_table(const form_row& f, bool disp);

// One prepared run: state, record fields and the guest address of the operand.
struct prepared {
    guest_state state;
    const void* handler;
    const void* routine;
    uint32_t imm, disp, fs, ea;
};

// Sets registers, displacement and FS base so that the operand of `mode` on `path` lies at a
// random address of the window (address loads take any address).
prepared prepare(const form_row& f, const void* generic, int mode, path_kind path, std::mt19937& rng);

// Guest memory the case can touch, saved and compared around each run.
struct memory_windows {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> parts;
    void add(uint32_t address, uint32_t size);
    void randomise(std::mt19937& rng);
    memory_windows capture() const;
    void restore() const;
    bool operator==(const memory_windows& o) const { return parts == o.parts; }
};
memory_windows windows_for(const form_row& f, const prepared& p);

// What one case leaves undefined, whatever the processor: flags, and for a few forms and
// operands the destination (bits of a register or bytes at the operand address).
struct undefined_part {
    uint32_t flags = 0;
    int reg = -1;
    uint32_t reg_bits = 0;
    uint32_t address = 0, bytes = 0;
    void clear(guest_state& s) const;
    void clear(memory_windows& w) const;
};

// Looks the case up in the one table of undefined results (by family, operand size and the
// count or source value of this case). Call before the case runs.
undefined_part undefined_in_case(const form_row& f, const prepared& p);

// Divisions: makes the case one that does not raise a divide error (after the memory
// windows are filled). False when no such case is found for these registers.
bool make_division_safe(const form_row& f, prepared& p, std::mt19937& rng);

// The expected result of a case: the native reference stub or the model.
guest_state expected_result(const form_row& f, const prepared& p, int reference);

} // namespace opmill_test
