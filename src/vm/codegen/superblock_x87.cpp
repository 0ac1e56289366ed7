// The x87 caching of a line of copied routines (codegen_superblock.cpp).
//
// x87 code in a line keeps some of the x87 state in host registers between its routines:
// the stack top stays in R11 across routines that leave R11 alone (the later loads of it
// are left out of the copy), the x87 routines that name the top's field only in their load
// and store of it run without the store, and those that compute ST(0) in place run without
// their store of its slot while what follows reads ST(0) from XMM15. The line stores what it
// holds where anything else comes and in every exit, and the origins of the copy say where
// it holds what, so that a fault or a store into the line's own code there puts it into the
// cpu_context first (codegen_copy_store_fpu).
//
// Where R11 holds the top, a routine that loads it need not read it back from the
// cpu_context, which would wait for the store just made. The top's field is behind R11
// once an x87 routine that names the field only in its load and its store ran without the
// store; the line stores R11 once, where something other than them comes: in front of a
// routine that touches R11 or the field, of one that leaves the line, of a loop's jump
// back, and in the line's exits. ST(0)'s slot is behind XMM15 once an x87 routine that
// computes ST(0) in place ran without its store of it, up to something other than them,
// routines that read ST(0) from XMM15 only and leave the slot alone, and FXCH, which writes
// it; in front of anything else (a pop among them: the popped value stays in its slot), and
// in the exits, the line writes the slot.
#include "vm/codegen/superblock_x87.h"

#include "platform/libc.h"

namespace ruk::vm {

using namespace opmill;

namespace {

// MOV R11D, [R14 + fpu_top], the load of the x87 stack top, and MOV [R14 + fpu_top], R11D,
// its store.
constexpr uint8_t FPU_TOP_LOAD[4] = {0x45, 0x8B, 0x5E, CPU_FPU_TOP};
constexpr uint8_t FPU_TOP_STORE[4] = {0x45, 0x89, 0x5E, CPU_FPU_TOP};
// MOVSD [R14 + R10 + fpu_regs], XMMn (n 8, 9 or 15 in the ModRM byte), a store of ST(0)'s
// slot at the offset RORX R10D, R11D, 25 gives; a line writes the slot with those two, from
// XMM15.
constexpr uint8_t ST0_STORE_PREFIX[4] = {0xF2, 0x47, 0x0F, 0x11};
constexpr uint8_t ST0_STORE_SUFFIX[2] = {0x16, CPU_FPU_REGS};
constexpr uint8_t ST0_STORE_XMM15[7] = {0xF2, 0x47, 0x0F, 0x11, 0x7C, 0x16, CPU_FPU_REGS};
constexpr size_t ST0_STORE_BYTES = sizeof ST0_STORE_XMM15;
constexpr uint8_t ST0_OFFSET[6] = {0xC4, 0x43, 0x7B, 0xF0, 0xD3, 0x19};
// LEA R9D, [R11 + 0x40000000]; RORX R9D, R9D, 25; MOVSD XMM13, [R14 + R9 + fpu_regs]: the
// reload of the copy of ST(2) behind a pop.
constexpr uint8_t ST2_RELOAD[20] = {0x45, 0x8D, 0x8B, 0x00, 0x00, 0x00, 0x40, 0xC4, 0x43, 0x7B,
                                    0xF0, 0xC9, 0x19, 0xF2, 0x47, 0x0F, 0x10, 0x6C, 0x0E, CPU_FPU_REGS};
// The byte sequences name the fields with 8-bit displacements.
static_assert(CPU_FPU_TOP < 0x80 && CPU_FPU_REGS < 0x80);
static_assert(X87_STORES_BYTES == sizeof FPU_TOP_STORE + sizeof ST0_OFFSET + sizeof ST0_STORE_XMM15);

// The kinds of instructions cut out of a piece, in the order a tie between them is taken.
enum cut_kind : uint8_t {
    CUT_TOP_LOAD,    // the load of the top (left out, or kept with the bytes in front)
    CUT_TOP_STORE,   // the store of the top
    CUT_ST0_STORE,   // the store of ST(0)'s slot
    CUT_ST0_OFFSET,  // the RORX only that store reads
    CUT_ST2_RELOAD,  // a pop's reload of the copy of ST(2)
    CUT_KINDS,
};

// The offset of the instruction that opmill lists at 1 + `listed` in the piece's routine,
// when the piece holds it and it begins with `bytes`; else UINT32_MAX.
uint32_t listed_at(const superblock_piece& p, uint32_t listed, const uint8_t* bytes, size_t size, size_t length)
{
    return listed != 0 && listed - 1 + length <= p.length && libc::memcmp(p.source + listed - 1, bytes, size) == 0
               ? listed - 1
               : UINT32_MAX;
}

} // namespace

size_t x87_store_st0(x87_line_state* state, uint8_t* out)
{
    if (!state->st0_behind) {
        return 0;
    }
    libc::memcpy(out, ST0_OFFSET, sizeof ST0_OFFSET);
    libc::memcpy(out + sizeof ST0_OFFSET, ST0_STORE_XMM15, sizeof ST0_STORE_XMM15);
    state->st0_behind = false;
    return sizeof ST0_OFFSET + sizeof ST0_STORE_XMM15;
}

size_t x87_store_held(x87_line_state* state, uint8_t* out)
{
    size_t n = x87_store_st0(state, out);
    if (state->field_behind) {
        libc::memcpy(out + n, FPU_TOP_STORE, sizeof FPU_TOP_STORE);
        n += sizeof FPU_TOP_STORE;
        state->field_behind = false;
    }
    return n;
}

uint32_t x87_listed_top_load(const copy_entry* entry)
{
    return (entry->flags & COPY_LOADS_FPU_TOP) != 0 ? entry->fpu_top_load - 1U : UINT32_MAX;
}

bool x87_passes(const copy_entry* entry, bool whole, bool constants_write_r11)
{
    // Routines that never name R11 or the field, or name R11 only for constants put in
    // without it.
    return !whole && ((entry->flags & COPY_LEAVES_FPU_TOP) != 0 ||
                      ((entry->flags & COPY_LEAVES_FPU_TOP_WITH_CONSTANTS) != 0 && !constants_write_r11));
}

x87_piece::x87_piece(const superblock_piece* pieces, uint32_t i, uint32_t count, const bool* passes_at,
                     const bool* r11_before_load, bool whole, const x87_line_state& state)
    : piece_(pieces[i]), passes_(passes_at[i]), top_in_r11_(state.top_in_r11)
{
    const superblock_piece& p = piece_;
    // The piece's load of the top, when R11 holds it already, is left out of the copy,
    // unless something in front of it in the piece writes R11: a constant read into R11
    // that is not put in, or is put in still through R11.
    load_at_ = (p.entry->flags & COPY_LOADS_FPU_TOP) != 0
                   ? listed_at(p, p.entry->fpu_top_load, FPU_TOP_LOAD, sizeof FPU_TOP_LOAD, sizeof FPU_TOP_LOAD)
                   : UINT32_MAX;
    load_left_out_ = state.top_in_r11 && load_at_ != UINT32_MAX && !r11_before_load[i];
    // Routines that leave R11 and the field alone keep what holds; the x87 routines that
    // name the field only in their load and store of it run without the store.
    field_clean_ = !whole && !passes_ && (p.entry->fpu_flags & COPY_FPU_FIELD_CLEAN) != 0 && load_at_ != UINT32_MAX &&
                   !r11_before_load[i] && (load_left_out_ || !state.top_in_r11);
    store_at_ = field_clean_ ? listed_at(p, p.entry->fpu_top_store, FPU_TOP_STORE, sizeof FPU_TOP_STORE,
                                         sizeof FPU_TOP_STORE)
                             : UINT32_MAX;
    // What the piece does with ST(0)'s slot; the store of it that may be left out, and the
    // offset only that store reads, which goes with it.
    st0_ = field_clean_ ? p.entry->fpu_flags & COPY_FPU_ST0_MASK : 0;
    st0_store_at_ = st0_ == COPY_FPU_ST0_DEFERS
                        ? listed_at(p, p.entry->fpu_flags >> COPY_FPU_ST0_STORE_SHIFT, ST0_STORE_PREFIX,
                                    sizeof ST0_STORE_PREFIX, ST0_STORE_BYTES)
                        : UINT32_MAX;
    if (st0_store_at_ != UINT32_MAX &&
        ((p.source[st0_store_at_ + 4] & 0xC7) != 0x44 ||
         libc::memcmp(p.source + st0_store_at_ + 5, ST0_STORE_SUFFIX, sizeof ST0_STORE_SUFFIX) != 0)) {
        st0_store_at_ = UINT32_MAX;
    }
    st0_offset_at_ = st0_store_at_ != UINT32_MAX
                         ? listed_at(p, p.entry->st0_offset, ST0_OFFSET, sizeof ST0_OFFSET, sizeof ST0_OFFSET)
                         : UINT32_MAX;
    // A pop's reload of the copy of ST(2) is left out where the next x87 routine writes
    // that copy first, with only routines in front of it that leave R11, the top and the
    // copy alone and do not leave the line. Up to there XMM13 is not ST(2), and nothing
    // reads it: a fault leaves threaded code, which is entered again through x86_run,
    // which loads the copies from the slots; a store into the line's own code goes on in
    // the originals of those routines, which leave XMM13 alone too, up to the retired
    // record, which enters again through x86_run, or up to the one that writes it.
    if (!whole && (p.entry->fpu_flags & COPY_FPU_ENDS_WITH_ST2_RELOAD) != 0 && p.length >= sizeof ST2_RELOAD &&
        libc::memcmp(p.source + p.length - sizeof ST2_RELOAD, ST2_RELOAD, sizeof ST2_RELOAD) == 0 &&
        (field_clean_ || (!passes_ && (p.entry->flags & COPY_KEEPS_FPU_TOP) != 0))) {
        for (uint32_t j = i + 1; j < count; ++j) {
            const superblock_piece& q = pieces[j];
            if ((q.entry->fpu_flags & COPY_FPU_WRITES_ST2_COPY_FIRST) != 0) {
                st2_reload_at_ = p.length - uint32_t{sizeof ST2_RELOAD};
                break;
            }
            if (!passes_at[j] || q.taken != 0 || (q.entry->fpu_flags & COPY_FPU_NAMES_ST2_COPY) != 0) {
                break;
            }
        }
    }
    const uint32_t at[CUT_KINDS] = {load_at_, store_at_, st0_store_at_, st0_offset_at_, st2_reload_at_};
    for (uint32_t k = 0; k < CUT_KINDS; ++k) {
        done_ |= at[k] == UINT32_MAX ? 1U << k : 0;
    }
}

size_t x87_piece::begin(x87_line_state* state, uint8_t* out)
{
    size_t n = 0;
    if (!passes_ && !field_clean_) {
        n = x87_store_held(state, out);
    } else if (!passes_ && (st0_ == 0 || (st0_ == COPY_FPU_ST0_DEFERS && st0_store_at_ == UINT32_MAX))) {
        n = x87_store_st0(state, out);
    }
    // Where R11 holds the top in the piece: in front of its load (or where the load would
    // be), and behind it; where XMM15 holds ST(0) ahead of its slot: in front of the
    // store left out, and behind it (a routine that clears it cannot fault).
    holds_top_ = passes_ ? top_in_r11_ : field_clean_ && load_left_out_;
    holds_behind_load_ = passes_ ? top_in_r11_ : field_clean_;
    holds_st0_ = state->st0_behind && st0_ != COPY_FPU_ST0_CLEARS;
    return n;
}

bool x87_piece::next_cut(uint32_t from, uint32_t to, x87_cut* cut) const
{
    const uint32_t at[CUT_KINDS] = {load_at_, store_at_, st0_store_at_, st0_offset_at_, st2_reload_at_};
    const uint32_t size[CUT_KINDS] = {sizeof FPU_TOP_LOAD, sizeof FPU_TOP_STORE, ST0_STORE_BYTES, sizeof ST0_OFFSET,
                                      sizeof ST2_RELOAD};
    bool found = false;
    for (uint32_t k = 0; k < CUT_KINDS; ++k) {
        if ((done_ & 1U << k) == 0 && at[k] >= from && at[k] + size[k] <= to && (!found || at[k] < cut->offset)) {
            *cut = x87_cut{at[k], size[k], k != CUT_TOP_LOAD || load_left_out_, static_cast<uint8_t>(k)};
            found = true;
        }
    }
    return found;
}

void x87_piece::take_cut(const x87_cut& cut, x87_line_state* state)
{
    done_ |= 1U << cut.kind;
    switch (cut.kind) {
    case CUT_TOP_LOAD:
        holds_top_ = holds_behind_load_;
        break;
    case CUT_TOP_STORE:
        state->field_behind = true;
        break;
    case CUT_ST0_STORE:
        holds_st0_ = true;
        state->st0_behind = true;
        break;
    default:
        break;
    }
}

void x87_piece::end(x87_line_state* state) const
{
    state->top_in_r11 = passes_ ? state->top_in_r11 : field_clean_ || (piece_.entry->flags & COPY_KEEPS_FPU_TOP) != 0;
    if (st0_ == COPY_FPU_ST0_CLEARS) {
        state->st0_behind = false;
    }
}

} // namespace ruk::vm
