// The x87 caching of a line of copied routines (see codegen_superblock.cpp and
// superblock_x87.cpp): what a line holds of the x87 state in host registers, and which
// instructions of each piece's routine its copy leaves out for that.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ruk/opmill_contract.h"
#include "vm/codegen/instruction_record.h"

namespace ruk::vm {

// A piece of a line: one routine (or a fused pair's) as the line copies it.
struct superblock_piece {
    const uint8_t* source;
    uint32_t length; // what is copied as it is
    uint32_t target; // for a branch, 1 + the offset of its target load; else 0
    instruction_record* record;
    uint32_t records; // 2 for a fused pair
    const opmill::copy_entry* entry;
    instruction_record* next; // where the step behind the piece goes
    uint32_t taken;           // for a conditional jump kept in the line, 1 + its target load's offset
};

// What the line holds in registers at a point of its code.
struct x87_line_state {
    // R11 holds the x87 stack top: behind a routine that ends with it there, and behind
    // routines that leave R11 and the top alone.
    bool top_in_r11 = false;
    // The top's field in the cpu_context is behind R11.
    bool field_behind = false;
    // ST(0)'s slot is behind XMM15 (and R11 holds the top).
    bool st0_behind = false;
};

// The most bytes x87_store_held writes: MOV [R14 + fpu_top], R11D, and RORX R10D, R11D, 25
// with MOVSD [R14 + R10 + fpu_regs], XMM15.
constexpr size_t X87_STORES_BYTES = 4 + 6 + 7;

// Writes at `out` the store of ST(0)'s slot from XMM15 when it is behind; the bytes written.
size_t x87_store_st0(x87_line_state* state, uint8_t* out);
// Writes at `out` the stores of everything the line holds back (ST(0)'s slot, then the
// top's field); the bytes written.
size_t x87_store_held(x87_line_state* state, uint8_t* out);

// The offset of the routine's load of the x87 stack top; UINT32_MAX when it lists none.
uint32_t x87_listed_top_load(const opmill::copy_entry* entry);
// Whether a piece leaves R11, the stack top's field and the x87 state alone and goes on in
// the line (`whole`: it is copied whole, to leave it), so that what holds in front of it
// holds behind it; `constants_write_r11`: its constants, as put in or not, write R11.
bool x87_passes(const opmill::copy_entry* entry, bool whole, bool constants_write_r11);

// An instruction of a piece's routine that the copy cuts out: its offset and length, and
// whether it is left out (the load of the top, when R11 does not hold the top already, is
// kept: the copy is only cut behind it).
struct x87_cut {
    uint32_t offset;
    uint32_t bytes;
    bool left_out;
    uint8_t kind;
};

// The x87 plan of one piece of a line.
class x87_piece {
public:
    // Piece `i` of the line's `count` pieces, with the state in front of it; `passes_at` and
    // `r11_before_load` (something in front of the piece's load of the top writes R11) for
    // every piece; `whole`: the piece is copied whole.
    x87_piece(const superblock_piece* pieces, uint32_t i, uint32_t count, const bool* passes_at,
              const bool* r11_before_load, bool whole, const x87_line_state& state);
    // Writes at `out` the stores the line makes in front of the piece; the bytes written.
    size_t begin(x87_line_state* state, uint8_t* out);
    // The first instruction in [from, to) still to be cut out; false when there is none.
    bool next_cut(uint32_t from, uint32_t to, x87_cut* cut) const;
    // That instruction cut out: what holds behind it.
    void take_cut(const x87_cut& cut, x87_line_state* state);
    // Where the copy is now: R11 holds the top, which the copy may not have stored; XMM15
    // holds ST(0) too, whose slot the copy may not have written.
    bool holds_top() const { return holds_top_; }
    bool holds_st0() const { return holds_top_ && holds_st0_; }
    // What holds behind the piece.
    void end(x87_line_state* state) const;

private:
    const superblock_piece& piece_;
    bool passes_ = false;
    bool field_clean_ = false;
    uint16_t st0_ = 0;
    uint32_t load_at_ = UINT32_MAX;
    bool load_left_out_ = false;
    uint32_t store_at_ = UINT32_MAX;
    uint32_t st0_store_at_ = UINT32_MAX;
    uint32_t st0_offset_at_ = UINT32_MAX;
    uint32_t st2_reload_at_ = UINT32_MAX;
    bool top_in_r11_ = false;
    // Cuts done (bits of the cut kinds).
    uint32_t done_ = 0;
    bool holds_top_ = false;
    bool holds_behind_load_ = false;
    bool holds_st0_ = false;
};

} // namespace ruk::vm
