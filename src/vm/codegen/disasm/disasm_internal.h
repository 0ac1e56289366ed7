// Private to static code discovery: the per-byte records, the context of one discovery
// run and the primitives every pass uses.
//
// Records exist only for the code range (the span from the lowest to the highest byte
// that may hold code, BaseOfCode..+SizeOfCode included); every other offset of the image
// is permanently decided data. Only the bytes of executable sections that the file gives
// may hold code: zero-filled sections and uninitialised section tails are data. Links are offsets, not pointers, and the predecessor lists
// live in one shared pool, so a record costs 20 bytes plus its share of the pool instead
// of a pointer-sized record and a growable array per byte.
#pragma once

#include <cstdint>

namespace ruk::vm {

// Offset value meaning "no record".
constexpr uint32_t DISASM_NONE = 0xFFFFFFFF;

// `flags` fields.
constexpr uint32_t DISASM_PREFIX_MASK = 0x00000007;
constexpr uint32_t DISASM_OPCODE_SHIFT = 4;
constexpr uint32_t DISASM_MODRM_SHIFT = 6;
constexpr uint32_t DISASM_DISP_SHIFT = 8;
constexpr uint32_t DISASM_IMM_SHIFT = 12;
constexpr uint32_t DISASM_FLOW_SHIFT = 16;
constexpr uint32_t DISASM_FLOW_MASK = 0x000F0000;
constexpr uint32_t DISASM_KIND_SHIFT = 20;
constexpr uint32_t DISASM_KIND_MASK = 0x00F00000;
constexpr uint32_t DISASM_ROLE_MASK = 0xFF000000; // bits 30 and 31 are never set

// Roles.
constexpr uint32_t DISASM_START = 0x01000000;
constexpr uint32_t DISASM_BODY = 0x02000000;
constexpr uint32_t DISASM_DATA = 0x04000000;
constexpr uint32_t DISASM_PADDING = 0x08000000;
constexpr uint32_t DISASM_ADDRESS = 0x10000000;
constexpr uint32_t DISASM_INDEX = 0x20000000;

// Flow kinds.
constexpr uint32_t DISASM_FLOW_OTHER = 0;
constexpr uint32_t DISASM_FLOW_JCC = 1;
constexpr uint32_t DISASM_FLOW_JMP = 2;
constexpr uint32_t DISASM_FLOW_JMP_INDIRECT = 3;
constexpr uint32_t DISASM_FLOW_CALL = 4;
constexpr uint32_t DISASM_FLOW_CALL_INDIRECT = 5;
constexpr uint32_t DISASM_FLOW_RET = 6;
constexpr uint32_t DISASM_FLOW_NEUTRAL = 7;
constexpr uint32_t DISASM_FLOW_X87_DATA = 15;

// Data kinds.
constexpr uint32_t DISASM_KIND_NONE = 0;
constexpr uint32_t DISASM_KIND_BYTE = 1;
constexpr uint32_t DISASM_KIND_WORD = 2;
constexpr uint32_t DISASM_KIND_DWORD = 3;
constexpr uint32_t DISASM_KIND_QWORD = 4;
constexpr uint32_t DISASM_KIND_FLOAT = 5;
constexpr uint32_t DISASM_KIND_DOUBLE = 6;
constexpr uint32_t DISASM_KIND_REAL80 = 7;
constexpr uint32_t DISASM_KIND_BCD80 = 8;
constexpr uint32_t DISASM_KIND_MARKER = 10;
constexpr uint32_t DISASM_KIND_PASCAL = 12;
constexpr uint32_t DISASM_KIND_DELPHI = 13;
constexpr uint32_t DISASM_KIND_TYPEID = 14;
constexpr uint32_t DISASM_KIND_CONTINUATION = 15;

// Whole-flags values written when a pass decides a record.
constexpr uint32_t DISASM_DECIDED_CONTINUATION = DISASM_DATA | (DISASM_KIND_CONTINUATION << DISASM_KIND_SHIFT);
constexpr uint32_t DISASM_DECIDED_MARKER = DISASM_DATA | (DISASM_KIND_MARKER << DISASM_KIND_SHIFT);
constexpr uint32_t DISASM_DECIDED_PASCAL = DISASM_DATA | (DISASM_KIND_PASCAL << DISASM_KIND_SHIFT);
constexpr uint32_t DISASM_DECIDED_DELPHI = DISASM_DATA | (DISASM_KIND_DELPHI << DISASM_KIND_SHIFT);

// The working record of one byte of the code range. Links hold the linked record's
// offset + 1 (0 = none); `walk_mark` holds the number of the validity walk that last
// passed the record (0 = none).
struct disasm_byte {
    uint32_t flags;
    uint32_t next;
    uint32_t target;
    uint32_t walk_mark;
    uint32_t pred_begin; // first slot in the context's predecessor pool
};

// The bytes of an executable section that the file gives.
struct disasm_section {
    uint32_t start; // VirtualAddress
    uint32_t end;   // VirtualAddress + min(VirtualSize, SizeOfRawData), clipped to the image
};

struct disasm_context {
    const char16_t* name; // of the image, for the log lines (NULL: none)
    const uint8_t* image;
    const uint8_t* nt;
    const uint8_t* sections;
    uint32_t image_base;
    uint32_t image_size;
    uint32_t entry_point;
    uint32_t export_rva;
    uint32_t export_size;
    // The executable sections in table order, each cut to the bytes the file gives.
    disasm_section* exec_sections;
    uint32_t exec_section_count;
    // The same sections whole (VirtualSize, clipped to the image): a branch may lead into
    // bytes that the file does not give, where code is written at run time.
    disasm_section* exec_extents;
    uint32_t exec_extent_count;
    // The range the passes walk: [code_start, code_end).
    uint32_t code_start;
    uint32_t code_end;
    // Records cover [record_start, record_end); `exec_map` has one bit per record, set
    // when the byte lies in an executable section.
    uint32_t record_start;
    uint32_t record_end;
    disasm_byte* records;
    uint8_t* exec_map;
    // Predecessors of record r: pool[r.pred_begin .. next record's pred_begin (or
    // pred_count for the last)), in the order they were decoded; DISASM_NONE marks a
    // removed slot. Built once by disasm_link_predecessors after the decode pass.
    uint32_t* pred_pool;
    uint32_t pred_count;
    bool linked;
    // Number of the last validity walk: each walk marks with a number of its own, so
    // that marks left by an earlier walk never pass for marks of this one.
    uint32_t walk_count;
    // The first byte where decided code met a conflicting decision (code running into
    // bytes that stop being code, a pass taking decided code for data), DISASM_NONE
    // while there is none: the image's code overlaps itself, and discovery warns once.
    uint32_t conflict;
};

// Sets up the context for the image at `image`: checks the headers and the section
// table, allocates the records (all decided data) and marks the executable bytes.
// Returns 0, or -1 after logging one line when the geometry is unusable.
int disasm_context_init(disasm_context* context, const uint8_t* image, uint32_t mapped);
void disasm_context_release(disasm_context* context);

// Record of `offset`, or NULL outside the code range.
inline disasm_byte* disasm_record(disasm_context* context, uint32_t offset)
{
    const uint32_t index = offset - context->record_start;
    return offset >= context->record_start && index < context->record_end - context->record_start
               ? &context->records[index]
               : nullptr;
}

// Flags of `offset`: bytes outside the code range are decided data.
inline uint32_t disasm_flags(disasm_context* context, uint32_t offset)
{
    const disasm_byte* record = disasm_record(context, offset);
    return record != nullptr ? record->flags : DISASM_DATA;
}

inline uint32_t disasm_roles(uint32_t flags) { return flags & DISASM_ROLE_MASK; }
inline uint32_t disasm_flow_kind(uint32_t flags) { return (flags & DISASM_FLOW_MASK) >> DISASM_FLOW_SHIFT; }
inline uint32_t disasm_data_kind(uint32_t flags) { return (flags & DISASM_KIND_MASK) >> DISASM_KIND_SHIFT; }

// True when the roles hold exactly one role.
inline bool disasm_is_decided(uint32_t flags)
{
    const uint32_t roles = disasm_roles(flags);
    return roles == DISASM_START || roles == DISASM_BODY || roles == DISASM_DATA || roles == DISASM_PADDING ||
           roles == DISASM_ADDRESS || roles == DISASM_INDEX;
}

// Size in bytes of a data item of `kind` (0 for kinds without a fixed size).
uint32_t disasm_kind_size(uint32_t kind);

// Instruction length coded in `flags` (0 for a byte never decoded).
uint32_t disasm_length(uint32_t flags);

// True when `offset` lies in an executable section (in the bytes the file gives it).
bool disasm_in_exec_section(const disasm_context* context, uint64_t offset);

// True when `offset` lies in an executable section, its bytes without raw data included.
bool disasm_in_exec_extent(const disasm_context* context, uint64_t offset);

// True when the 32-bit address minus ImageBase lies in an executable section.
bool disasm_in_code_section(const disasm_context* context, uint32_t address);

// Image bytes, bounded by the image: false when [offset, offset + count) leaves it.
bool disasm_read(const disasm_context* context, uint64_t offset, void* out, uint32_t count);
uint32_t disasm_read_u32(const disasm_context* context, uint64_t offset); // 0 outside
int disasm_byte_at(const disasm_context* context, uint64_t offset);      // -1 outside

// Opens the bytes of the executable sections: every role an instruction, filler, table
// address or index byte could give them. Returns 0, or -1 after logging one line.
int disasm_mark_sections(disasm_context* context);

// Decodes every offset of the code range (an offset that is rejected loses the `start`
// role) and links the predecessors. Returns 0, or -1 after logging one line.
int disasm_decode_code_range(disasm_context* context);

// --- the coverage decoder ---

// Decodes the instruction at `offset` into its record: -1 when rejected, its length when
// accepted (a record decoded before is accepted again unchanged).
int32_t disasm_decode_at(disasm_context* context, uint32_t offset);

// Number of filler bytes at `bytes`, reading no more than `available` bytes.
uint32_t disasm_padding_length(const uint8_t* bytes, uint32_t available);

// Builds the predecessor lists from the links the decoder set. Runs once, after every
// offset of the code range has been decoded.
int disasm_link_predecessors(disasm_context* context);

// --- traversal primitives ---

bool disasm_can_start(disasm_context* context, uint32_t offset);
// Validity walk from `offset`: the path of undecided instructions from there (with the
// paths of their branch targets) is plausible code.
bool disasm_path_is_valid(disasm_context* context, uint32_t offset);
// disasm_can_start and a validity walk.
bool disasm_starts_valid_path(disasm_context* context, uint32_t offset);
// Decides the code reached from `offset`; false, with nothing changed, when `offset` is
// an undecided byte of the code range where no instruction could start.
bool disasm_follow(disasm_context* context, uint32_t offset);
void disasm_unlink(disasm_context* context, uint32_t offset);
void disasm_fill_gap(disasm_context* context, uint32_t offset, uint32_t count);
// Unlinks the record and writes its flags whole (no-op outside the code range, and on
// a byte of a decided instruction unless it is decided a body byte again).
void disasm_decide(disasm_context* context, uint32_t offset, uint32_t flags);

// Matcher of disasm_find_backward: 1 found, 0 go on, anything else stop.
using disasm_matcher = int (*)(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument);
// Searches back over fall-through predecessors; DISASM_NONE when nothing is found.
uint32_t disasm_find_backward(disasm_context* context, uint32_t offset, uint32_t argument, bool recursive,
                              disasm_matcher matcher);

// Predecessor slots of a record (pointer into the pool and count).
uint32_t* disasm_preds(disasm_context* context, uint32_t offset, uint32_t* count);

void disasm_progress(disasm_context* context);

// --- heuristic passes ---

bool disasm_is_delphi_string(disasm_context* context, uint32_t offset);
void disasm_search_seh_handlers(disasm_context* context);
void disasm_search_patterns(disasm_context* context);
void disasm_estimate_padding(disasm_context* context);
void disasm_fix_leading_trailing(disasm_context* context);
void disasm_search_strings(disasm_context* context);
void disasm_fix_unknown_as_data(disasm_context* context);
void disasm_fix_unknown_as_code(disasm_context* context);

// --- jump tables and Borland type descriptors ---

// Matchers for disasm_find_backward. Index load: MOV r8 / MOVZX r32 from [base + disp32]
// whose destination register times 8 is `argument`. Guard: CMP `argument`, imm directly
// followed by JA. NEG: NEG `argument`, searched back over neutral instructions only.
int disasm_match_index_load(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument);
int disasm_match_guard(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument);
int disasm_match_neg(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument);
// CMP `reg`, imm at `compare` whose fall-through successor is still the JA at `jump`.
bool disasm_match_compare(disasm_context* context, uint32_t compare, uint32_t jump, uint32_t reg);

// Finds the tables of the JMP [reg * 4 + table] dispatches, marks their entries (and
// byte index arrays) and follows every entry as code.
void disasm_estimate_jump_tables(disasm_context* context);

// A Borland type descriptor at `offset`: decides it (with its alignment filler) and
// follows the code it names; returns its length including the filler, or -1 when the
// bytes there are no descriptor (nothing is changed then).
int32_t disasm_match_typeid(disasm_context* context, uint32_t offset);

// True when the entry point holds the Borland start stub.
bool disasm_has_borland_stub(disasm_context* context);
// Marks the start stub and searches the code for type descriptors and string constants.
void disasm_search_borland_ids(disasm_context* context);

} // namespace ruk::vm
