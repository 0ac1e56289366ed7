// Data that compilers place among instructions and that leads to more code: switch jump
// tables (with their optional byte index arrays and the tables that are indexed
// downwards), and the type descriptors and string constants of Borland-built programs.
//
// Every table, array and descriptor is read through bounded accessors; their extent is
// confined by the roles the section marking gave the bytes (`address`, `index`), which
// only bytes of the executable sections carry.
#include "platform/libc.h"
#include "vm/codegen/disasm/disasm_internal.h"
#include "platform/log.h"

#include <algorithm>

namespace ruk::vm {

namespace {

constexpr uint32_t DISASM_DECIDED_TYPEID = DISASM_DATA | (DISASM_KIND_TYPEID << DISASM_KIND_SHIFT);
constexpr uint32_t DISASM_DECIDED_BYTE = DISASM_DATA | (DISASM_KIND_BYTE << DISASM_KIND_SHIFT);
constexpr uint32_t UNBOUNDED = 0x7FFFFFFF;

// Start routine of Borland-built programs: a short jump over "fb:C++HOOK", NOP, JMP rel32.
constexpr uint8_t BORLAND_STUB[14] = {0xEB, 0x10, 0x66, 0x62, 0x3A, 0x43, 0x2B,
                                      0x2B, 0x48, 0x4F, 0x4F, 0x4B, 0x90, 0xE9};

bool has_role(disasm_context* context, uint64_t offset, uint32_t role)
{
    return offset <= 0xFFFFFFFFu && disasm_record(context, static_cast<uint32_t>(offset)) != nullptr &&
           (disasm_flags(context, static_cast<uint32_t>(offset)) & role) != 0;
}

void remove_role(disasm_context* context, uint64_t offset, uint32_t role)
{
    if (offset <= 0xFFFFFFFFu) {
        if (disasm_byte* record = disasm_record(context, static_cast<uint32_t>(offset))) {
            record->flags &= ~role;
        }
    }
}

// Number of prefix, opcode, ModRM and SIB bytes: where the displacement starts.
uint32_t head_length(uint32_t flags)
{
    return (flags & DISASM_PREFIX_MASK) + ((flags >> DISASM_OPCODE_SHIFT) & 3) + ((flags >> DISASM_MODRM_SHIFT) & 3);
}

uint32_t coded_size(uint32_t code)
{
    static constexpr uint32_t sizes[8] = {0, 1, 2, 4, 8, 0, 0, 0};
    return sizes[code & 7];
}

// The immediate of the instruction at `offset`, unsigned at its encoded width.
uint32_t immediate_of(disasm_context* context, uint32_t offset)
{
    const uint32_t flags = disasm_flags(context, offset);
    const uint32_t at = head_length(flags) + coded_size(flags >> DISASM_DISP_SHIFT);
    const uint32_t width = coded_size(flags >> DISASM_IMM_SHIFT);
    uint32_t value = 0;
    if (width == 0 || width > 4 || !disasm_read(context, uint64_t{offset} + at, &value, width)) {
        return 0;
    }
    return value;
}

// Value of an entry count taken as a signed number, none or less counting as 0.
uint32_t count_of(uint32_t value) { return static_cast<int32_t>(value) > 0 ? value : 0; }

// The name of a type descriptor: its length (without the NUL), or -1 when it runs off
// the image.
int64_t name_length(disasm_context* context, uint64_t offset)
{
    for (uint64_t i = offset; i < context->image_size; ++i) {
        if (context->image[i] == 0) {
            return static_cast<int64_t>(i - offset);
        }
    }
    return -1;
}

// A zero-terminated list of u32 at `offset`: its size in bytes with the terminator, or
// -1 when it runs off the image.
int64_t list_size(disasm_context* context, uint64_t offset)
{
    for (uint64_t at = offset; at + 4 <= context->image_size; at += 4) {
        if (disasm_read_u32(context, at) == 0) {
            return static_cast<int64_t>(at + 4 - offset);
        }
    }
    return -1;
}

// A code address of a type descriptor: 0, or the start of a valid path in the code.
bool code_address_acceptable(disasm_context* context, uint32_t address)
{
    return address == 0 ||
           (disasm_in_code_section(context, address) && disasm_path_is_valid(context, address - context->image_base));
}

void follow_address(disasm_context* context, uint32_t address)
{
    if (address != 0) {
        disasm_follow(context, address - context->image_base);
    }
}

} // namespace

int disasm_match_index_load(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument)
{
    (void)record;
    const int first = disasm_byte_at(context, predecessor);
    const int second = disasm_byte_at(context, uint64_t{predecessor} + 1);
    const int modrm = first == 0x8A ? second
                      : first == 0x0F && second == 0xB6 ? disasm_byte_at(context, uint64_t{predecessor} + 2)
                                                       : -1;
    return modrm >= 0 && (modrm & 0xC0) == 0x80 && (modrm & 7) != 4 && static_cast<uint32_t>(modrm & 0x38) == argument
               ? 1
               : 0;
}

bool disasm_match_compare(disasm_context* context, uint32_t compare, uint32_t jump, uint32_t reg)
{
    const uint32_t flags = disasm_flags(context, compare);
    const uint64_t opcode_at = uint64_t{compare} + (flags & DISASM_PREFIX_MASK);
    const int opcode = disasm_byte_at(context, opcode_at);
    const int modrm = disasm_byte_at(context, opcode_at + 1);
    const bool is_compare =
        ((opcode == 0x81 || opcode == 0x83) && modrm >= 0xF8 && static_cast<uint32_t>(modrm & 7) == reg) ||
        (opcode == 0x3D && reg == 0);
    const disasm_byte* q = disasm_record(context, compare);
    if (!is_compare || q == nullptr || q->next != jump + 1) {
        return false;
    }
    const int j0 = disasm_byte_at(context, jump);
    return j0 == 0x77 || (j0 == 0x0F && disasm_byte_at(context, uint64_t{jump} + 1) == 0x87);
}

int disasm_match_guard(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument)
{
    return disasm_match_compare(context, predecessor, record, argument) ? 1 : 0;
}

int disasm_match_neg(disasm_context* context, uint32_t record, uint32_t predecessor, uint32_t argument)
{
    (void)record;
    if (disasm_byte_at(context, predecessor) == 0xF7 &&
        disasm_byte_at(context, uint64_t{predecessor} + 1) == static_cast<int>(0xD8 | argument)) {
        return 1;
    }
    return disasm_flow_kind(disasm_flags(context, predecessor)) == DISASM_FLOW_NEUTRAL ? 0 : -1;
}

namespace {

// The byte index array at `array` of the table of `count` entries at `table`: `k` bytes
// when the guard told, else the run of bytes that are entry numbers.
void mark_index_array(disasm_context* context, uint32_t p, uint32_t array, uint32_t k, uint32_t table,
                      uint32_t count)
{
    // An array that would begin inside the table begins behind it; its length is then
    // measured there.
    const uint64_t table_end = uint64_t{table} + 4 * count;
    uint32_t start = array;
    if (array >= table && array < table_end) {
        start = static_cast<uint32_t>(table_end);
        k = 0;
    }
    const int first = disasm_byte_at(context, start);
    if (k == 0 && first >= 0 && static_cast<uint32_t>(first) < count) {
        while (has_role(context, uint64_t{start} + k, DISASM_INDEX) &&
               static_cast<uint32_t>(disasm_byte_at(context, uint64_t{start} + k)) < count) {
            ++k;
        }
    }
    if (k == 0) {
        return;
    }
    LOG_D("found index array @ 0x%08x (for 0x%08x, %d entries)\n", start, p, static_cast<int>(k));
    for (uint32_t j = 0; j < k; ++j) {
        disasm_decide(context, start + j, DISASM_INDEX);
    }
    remove_role(context, uint64_t{start} + k, DISASM_BODY);
}

// One JMP [i * 4 + table] at `p`: estimates, marks and follows its table.
void estimate_table(disasm_context* context, uint32_t p)
{
    const uint32_t flags = disasm_flags(context, p);
    if (disasm_flow_kind(flags) != DISASM_FLOW_JMP_INDIRECT || !disasm_can_start(context, p) ||
        disasm_byte_at(context, p) != 0xFF || disasm_byte_at(context, uint64_t{p} + 1) != 0x24) {
        return;
    }
    const int sib = disasm_byte_at(context, uint64_t{p} + 2);
    if (sib < 0 || (sib & 0xC7) != 0x85) {
        return;
    }
    const uint32_t index_reg = (static_cast<uint32_t>(sib) >> 3) & 7;
    const uint32_t address = disasm_read_u32(context, uint64_t{p} + 3);
    if (!disasm_in_code_section(context, address)) {
        return;
    }
    const uint32_t base = context->image_base;

    // A byte index array loaded in front of the jump: MOV r8 / MOVZX r32 from [reg + X].
    uint32_t guarded = index_reg;
    uint32_t array = DISASM_NONE; // offset of the array
    uint32_t from = p;
    const uint32_t load = disasm_find_backward(context, p, index_reg * 8, false, disasm_match_index_load);
    if (load != DISASM_NONE) {
        const uint32_t load_flags = disasm_flags(context, load);
        const uint32_t x = disasm_read_u32(context, uint64_t{load} + head_length(load_flags));
        const int modrm = disasm_byte_at(context, uint64_t{load} + head_length(load_flags) - 1);
        if (disasm_in_code_section(context, x) && modrm >= 0) {
            array = x - base;
            guarded = static_cast<uint32_t>(modrm) & 7;
            from = load;
        }
    }

    // The guarding CMP reg, imm directly followed by JA.
    const uint32_t guard = disasm_find_backward(context, from, guarded, true, disasm_match_guard);
    uint32_t n = 0;
    uint32_t k = 0;
    if (guard != DISASM_NONE) {
        const uint32_t limit = count_of(immediate_of(context, guard) + 1);
        if (array != DISASM_NONE) {
            while (k < limit && has_role(context, uint64_t{array} + k, DISASM_INDEX)) {
                ++k;
            }
            for (uint32_t j = 0; j < k; ++j) {
                const uint32_t entry = static_cast<uint32_t>(disasm_byte_at(context, uint64_t{array} + j)) + 1;
                n = entry > n ? entry : n;
            }
        } else {
            n = limit;
        }
    }

    // NEG of the index register: the table runs downwards from its address.
    const bool negated = disasm_find_backward(context, p, index_reg, true, disasm_match_neg) != DISASM_NONE;
    const int64_t direction = negated ? -1 : 1;

    uint32_t table = address - base;
    if (disasm_in_code_section(context, disasm_read_u32(context, table)) || direction < 0) {
        n = n == 0 ? UNBOUNDED : n;
    } else if (n == 0) {
        if (disasm_in_code_section(context, disasm_read_u32(context, uint64_t{table} + 4))) {
            table += 4;
        }
        n = UNBOUNDED;
    }

    // Walk the entries. Every entry must lie on bytes that still may be table entries,
    // which only the executable sections have: the walk cannot leave them.
    uint32_t count = 0;
    for (;; ++count) {
        if (count == n) {
            break;
        }
        const int64_t entry = int64_t{table} + 4 * int64_t{count} * direction;
        if (entry < 0) {
            return;
        }
        const uint64_t at = static_cast<uint64_t>(entry);
        const uint32_t value = disasm_read_u32(context, at);
        if (!disasm_in_code_section(context, value)) {
            break;
        }
        for (uint32_t b = 0; b < 4; ++b) {
            if (!has_role(context, at + b, DISASM_ADDRESS)) {
                return; // the table overlaps something else: leave it
            }
        }
        if (direction < 0 && at % 4 == 0 && disasm_byte_at(context, at + 1) == 0x8D &&
            disasm_byte_at(context, at + 2) == 0x49 && disasm_byte_at(context, at + 3) == 0x00) {
            // The filler LEA ECX, [ECX + 0] in front of the table.
            for (uint32_t b = 0; b < 4; ++b) {
                remove_role(context, at + b, DISASM_ADDRESS);
            }
            break;
        }
        if (!disasm_can_start(context, value - base)) {
            break;
        }
    }
    if (count == 0) {
        return;
    }
    if (direction < 0) {
        table = table + 4 - 4 * count;
    }
    LOG_D("found address table @ 0x%08x (for 0x%08x, %d entries)\n", table, p, static_cast<int>(count));

    // A call right in front of the table never returns into it.
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t entry = table + 4 * j;
        uint32_t slots = 0;
        uint32_t* preds = disasm_preds(context, entry, &slots);
        for (uint32_t s = 0; s < slots; ++s) {
            const uint32_t q = preds[s];
            if (q == DISASM_NONE) {
                continue;
            }
            const uint32_t q_flags = disasm_flags(context, q);
            const uint32_t flow = disasm_flow_kind(q_flags);
            if (uint64_t{q} + disasm_length(q_flags) == entry &&
                (flow == DISASM_FLOW_CALL || flow == DISASM_FLOW_CALL_INDIRECT)) {
                disasm_record(context, q)->next = 0;
                preds[s] = DISASM_NONE;
            }
        }
    }
    // The table and its index array are settled before any target is followed, so that
    // no path followed from the table can claim a byte of either.
    for (uint32_t j = 0; j < 4 * count; ++j) {
        disasm_decide(context, table + j, DISASM_ADDRESS);
    }
    remove_role(context, uint64_t{table} + 4 * count, DISASM_BODY);
    if (array != DISASM_NONE) {
        mark_index_array(context, p, array, k, table, count);
    }
    for (uint32_t j = 0; j < count; ++j) {
        disasm_follow(context, disasm_read_u32(context, uint64_t{table} + 4 * j) - base);
    }
}

} // namespace

void disasm_estimate_jump_tables(disasm_context* context)
{
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        estimate_table(context, p);
    }
    for (uint32_t p = context->code_start; p < context->code_end; ++p) {
        disasm_byte* record = disasm_record(context, p);
        if (!disasm_is_decided(record->flags)) {
            record->flags &= ~(DISASM_ADDRESS | DISASM_INDEX);
        }
    }
}

int32_t disasm_match_typeid(disasm_context* context, uint32_t offset)
{
    const uint64_t t = offset;
    const uint32_t size = disasm_read_u32(context, t);
    uint16_t mask = 0;
    uint16_t name_offset = 0;
    if (size < 1 || size > 0x7FFFFFFF || !disasm_read(context, t + 4, &mask, 2) ||
        !disasm_read(context, t + 6, &name_offset, 2) || mask == 0 || (mask & 0xF80C) != 0 || name_offset == 0 ||
        name_offset % 4 != 0) {
        return -1;
    }
    const int64_t name = name_length(context, t + name_offset);
    if (name <= 0) {
        return -1;
    }
    const bool class_form = (mask & 2) != 0;
    const int class_flags = disasm_byte_at(context, t + 0x0C);
    const bool second_list = class_form && class_flags >= 0 && (class_flags & 2) != 0;
    uint64_t length = 0;
    uint32_t code[3] = {0, 0, 0};
    if (class_form) {
        uint16_t list = 0;
        if (name_offset != (second_list ? 0x30 : 0x20) || !disasm_read(context, t + 0x12, &list, 2) || list == 0 ||
            list % 4 != 0 || t + list >= context->image_size) {
            return -1;
        }
        code[0] = disasm_read_u32(context, t + 0x14);
        code[1] = disasm_read_u32(context, t + 0x1C);
        code[2] = second_list ? disasm_read_u32(context, t + 0x28) : 0;
        for (uint32_t address : code) {
            if (!code_address_acceptable(context, address)) {
                return -1;
            }
        }
        const int64_t first_list = list_size(context, t + list);
        if (first_list < 0) {
            return -1;
        }
        length = list + static_cast<uint64_t>(first_list);
        if (second_list) {
            uint16_t check = 0;
            if (!disasm_read(context, t + 0x2E, &check, 2) || check != length) {
                return -1;
            }
            const int64_t second = list_size(context, t + length);
            if (second < 0) {
                return -1;
            }
            length += static_cast<uint64_t>(second);
        }
    } else {
        if (name_offset != 12 && name_offset != 16) {
            return -1;
        }
        length = name_offset + static_cast<uint64_t>(name) + 1;
    }
    if (t + length > context->image_size) {
        return -1;
    }

    disasm_decide(context, offset, DISASM_DECIDED_TYPEID);
    for (uint64_t i = 1; i < length; ++i) {
        disasm_decide(context, static_cast<uint32_t>(t + i), DISASM_DECIDED_CONTINUATION);
    }
    while (length % 4 != 0) {
        disasm_decide(context, static_cast<uint32_t>(t + length), DISASM_PADDING);
        ++length;
    }
    if (class_form) {
        follow_address(context, code[0]);
        follow_address(context, code[1]);
        if (second_list) {
            follow_address(context, code[2]);
        }
    }
    char text[256];
    // The log shows at most 255 characters of a longer name.
    const uint64_t shown = std::min<uint64_t>(static_cast<uint64_t>(name), sizeof text - 1);
    libc::memcpy(text, context->image + t + name_offset, shown);
    text[shown] = 0;
    LOG_D("found typeID @ 0x%08x (len=0x%04x, mask=0x%04x, vtbl=0x%08x): \"%s\"\n", offset,
          static_cast<uint32_t>(length), mask, disasm_read_u32(context, t + 8), text);
    return static_cast<int32_t>(length);
}

bool disasm_has_borland_stub(disasm_context* context)
{
    uint8_t bytes[sizeof BORLAND_STUB];
    return disasm_read(context, context->entry_point, bytes, sizeof bytes) &&
           libc::memcmp(bytes, BORLAND_STUB, sizeof bytes) == 0;
}

void disasm_search_borland_ids(disasm_context* context)
{
    const uint32_t e = context->entry_point;
    disasm_follow(context, e);
    disasm_decide(context, e + 2, DISASM_DECIDED_MARKER);
    for (uint32_t i = 3; i <= 11; ++i) {
        disasm_decide(context, e + i, DISASM_DECIDED_CONTINUATION);
    }
    for (uint32_t i = 13; i <= 17; ++i) {
        disasm_decide(context, e + i, DISASM_DECIDED_BYTE);
    }
    disasm_follow(context, e + 18);

    for (uint64_t p = uint64_t{context->code_start} + 16; p < context->code_end;) {
        const uint32_t at = static_cast<uint32_t>(p);
        if (disasm_is_decided(disasm_flags(context, at))) {
            p += 4;
            continue;
        }
        const int32_t length = disasm_match_typeid(context, at);
        if (length > 0) {
            p += static_cast<uint32_t>(length);
            continue;
        }
        p += 4;
        if (disasm_is_delphi_string(context, at)) {
            const uint32_t count = disasm_read_u32(context, uint64_t{at} + 4);
            disasm_decide(context, at, DISASM_DECIDED_DELPHI);
            for (uint32_t i = 1; i <= count + 8; ++i) {
                disasm_decide(context, at + i, DISASM_DECIDED_CONTINUATION);
            }
            continue;
        }
        // A Pascal string candidate: typed, left open for the string pass. A record that
        // already carries another data kind keeps it.
        const int m = disasm_byte_at(context, at);
        disasm_byte* record = disasm_record(context, at);
        const uint32_t kind = disasm_data_kind(record->flags);
        if (m <= 2 || (kind != DISASM_KIND_NONE && kind != DISASM_KIND_PASCAL)) {
            continue;
        }
        bool fits = true;
        for (int i = 0; i < m && fits; ++i) {
            fits = has_role(context, uint64_t{at} + i, DISASM_DATA);
        }
        for (int i = 1; i <= m && fits; ++i) {
            const int c = disasm_byte_at(context, uint64_t{at} + i);
            fits = c >= 0x20 && c <= 0x7E && disasm_record(context, at + i) != nullptr;
        }
        if (!fits) {
            continue;
        }
        record->flags |= DISASM_KIND_PASCAL << DISASM_KIND_SHIFT;
        for (int i = 1; i <= m; ++i) {
            disasm_record(context, at + i)->flags |= DISASM_KIND_CONTINUATION << DISASM_KIND_SHIFT;
        }
    }
}

} // namespace ruk::vm
