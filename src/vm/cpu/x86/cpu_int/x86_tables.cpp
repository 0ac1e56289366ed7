// The interpreter's decode tables: four dispatch maps of 65,536 handlers and the per-opcode
// side tables (ModRM, immediate kind, branch kind, block end). Nothing here is a compiled
// literal: the side tables come from the opcode lists below and the dispatch maps from the
// declarative rows of the handler families, filled once, on the first decode, under a
// thread-safe one-time guard.
#include "vm/cpu/x86/cpu_int/x86_interp.h"

#include <chrono>
#include <initializer_list>
#include <mutex>

namespace ruk::vm {

namespace {

// An inclusive opcode range of a list.
struct opcode_range {
    uint8_t first;
    uint8_t last;
};

void mark(uint8_t (&table)[256], std::initializer_list<opcode_range> ranges, uint8_t value)
{
    for (const opcode_range& range : ranges) {
        for (unsigned op = range.first; op <= range.last; ++op) {
            table[op] = value;
        }
    }
}

// Opcodes encoded with a ModRM byte.
void fill_modrm(x86_tables& t)
{
    mark(t.has_modrm[0],
         {{0x00, 0x03}, {0x08, 0x0B}, {0x10, 0x13}, {0x18, 0x1B}, {0x20, 0x23}, {0x28, 0x2B}, {0x30, 0x33},
          {0x38, 0x3B}, {0x62, 0x63}, {0x69, 0x69}, {0x6B, 0x6B}, {0x80, 0x8F}, {0xC0, 0xC1}, {0xC4, 0xC7},
          {0xD0, 0xD3}, {0xD8, 0xDF}, {0xF6, 0xF7}, {0xFE, 0xFF}},
         1);
    mark(t.has_modrm[1],
         {{0x00, 0x03}, {0x0D, 0x0D}, {0x0F, 0x0F}, {0x10, 0x24}, {0x26, 0x26}, {0x28, 0x2F}, {0x38, 0x38},
          {0x3A, 0x3A}, {0x40, 0x76}, {0x78, 0x79}, {0x7C, 0x7F}, {0x90, 0x9F}, {0xA3, 0xA5}, {0xAB, 0xAF},
          {0xB0, 0xC7}, {0xD0, 0xFE}},
         1);
}

// Immediate kinds (see decoded_instruction): 1 imm8, 2 imm16, 3 imm16 + imm8, 4 imm32,
// 5 memory offset, 6 far pointer, 7/8/9 imm8/imm16/imm32 only for ModRM reg 0.
void fill_immediates(x86_tables& t)
{
    for (int map = 0; map < 2; ++map) {
        uint8_t (&kinds)[256] = t.imm_kind[map];
        mark(kinds,
             {{0x04, 0x04}, {0x0C, 0x0C}, {0x14, 0x14}, {0x1C, 0x1C}, {0x24, 0x24}, {0x2C, 0x2C}, {0x34, 0x34},
              {0x3C, 0x3C}, {0x6A, 0x6B}, {0x70, 0x7F}, {0x80, 0x80}, {0x82, 0x83}, {0xA8, 0xA8}, {0xB0, 0xB7},
              {0xC0, 0xC1}, {0xC6, 0xC6}, {0xCD, 0xCD}, {0xD4, 0xD5}, {0xE0, 0xE7}, {0xEB, 0xEB}},
             1);
        mark(kinds, {{0xC8, 0xC8}}, 3);
        mark(kinds, {{0xA0, 0xA3}}, 5);
        mark(kinds, {{0xF6, 0xF6}}, 7);
        // The operand-sized immediates: 2 bytes in map 0, 4 in map 1.
        uint8_t sized = map == 0 ? 2 : 4;
        mark(kinds,
             {{0x05, 0x05}, {0x0D, 0x0D}, {0x15, 0x15}, {0x1D, 0x1D}, {0x25, 0x25}, {0x2D, 0x2D}, {0x35, 0x35},
              {0x3D, 0x3D}, {0x68, 0x69}, {0x81, 0x81}, {0xA9, 0xA9}, {0xB8, 0xBF}, {0xC7, 0xC7}, {0xE8, 0xE9}},
             sized);
        mark(kinds, {{0xC2, 0xC2}, {0xCA, 0xCA}}, 2);
        mark(kinds, {{0xEA, 0xEA}}, map == 0 ? 4 : 6);
        mark(kinds, {{0xF7, 0xF7}}, map == 0 ? 8 : 9);
    }
    for (int map = 2; map < 4; ++map) {
        mark(t.imm_kind[map], {{0x71, 0x73}, {0xA4, 0xA4}, {0xAC, 0xAC}, {0xBA, 0xBA}, {0xC4, 0xC5}}, 1);
        mark(t.imm_kind[map], {{0x80, 0x8F}}, map == 2 ? 2 : 4);
    }
}

void fill_branches(x86_tables& t)
{
    for (int map = 0; map < 2; ++map) {
        mark(t.branch_kind[map], {{0x70, 0x7F}, {0xE0, 0xE3}}, 1);
    }
    for (int map = 2; map < 4; ++map) {
        mark(t.branch_kind[map], {{0x80, 0x8F}}, map == 2 ? 2 : 4);
        // RDTSC reads no immediate: its target is its fall-through address.
        mark(t.branch_kind[map], {{0x31, 0x31}}, 1);
    }
    mark(t.block_end[0],
         {{0x70, 0x7F}, {0xC2, 0xC3}, {0xCA, 0xCF}, {0xE0, 0xE3}, {0xE8, 0xEB}, {0xF1, 0xF1}, {0xFF, 0xFF}}, 1);
    mark(t.block_end[1], {{0x31, 0x31}, {0x80, 0x8F}}, 1);
}

// The no-op slots: NOP (and PAUSE), WAIT, the direct JMPs the decoder follows, LOCK, CLI,
// STI, and the 0F hint and cache-control slots.
void rows_nop(x86_rows& rows)
{
    for (uint8_t op : {0x90, 0x9B, 0xE9, 0xEB, 0xF0, 0xFA, 0xFB}) {
        x86_add_row(rows, X86_MAP_1B, op, -1, x86_form::all, &cpu_nop);
    }
    x86_add_row(rows, X86_MAP_0F, 0x08, -1, x86_form::all, &cpu_nop);
    x86_add_row(rows, X86_MAP_0F, 0x09, -1, x86_form::all, &cpu_nop);
    for (int member = 0; member < 4; ++member) {
        x86_add_row(rows, X86_MAP_0F, 0x18, member, x86_form::memory, &cpu_nop);
    }
}

void apply_rows(x86_tables& t, const x86_rows& rows)
{
    for (const x86_table_row& row : rows) {
        for (unsigned map = 0; map < 4; ++map) {
            if ((row.maps & (1u << map)) == 0) {
                continue;
            }
            x86_handler* entries = t.dispatch[map] + static_cast<unsigned>(row.opcode) * 256;
            for (unsigned selector = 0; selector < 256; ++selector) {
                if (x86_row_selects(row, selector)) {
                    entries[selector] = row.handler;
                }
            }
        }
    }
}

x86_table_fill_stats g_fill_stats{};

x86_tables* build_tables()
{
    auto started = std::chrono::steady_clock::now();
    auto* t = new x86_tables{};
    constexpr size_t entries = 65536;
    for (auto& map : t->dispatch) {
        map = new x86_handler[entries];
        for (size_t i = 0; i < entries; ++i) {
            map[i] = &x86_invalid_opcode;
        }
    }
    fill_modrm(*t);
    fill_immediates(*t);
    fill_branches(*t);

    x86_rows rows;
    rows.reserve(8192);
    // The FS prefix slot is never reached (the decoder consumes the prefix).
    x86_add_row(rows, X86_MAP_1B, 0x64, -1, x86_form::all, &x86_fs_override);
    x86_rows_alu(rows);
    x86_rows_shift(rows);
    x86_rows_bit(rows);
    x86_rows_control(rows);
    x86_rows_data(rows);
    x86_rows_stack(rows);
    x86_rows_string(rows);
    x86_rows_mmx(rows);
    x86_rows_x87(rows);
    // Last, so that the no-op slots stay no-ops whatever a family filled around them.
    rows_nop(rows);
    apply_rows(*t, rows);

    auto elapsed = std::chrono::steady_clock::now() - started;
    g_fill_stats.nanoseconds =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    g_fill_stats.bytes = sizeof(x86_tables) + 4 * entries * sizeof(x86_handler);
    return t;
}

std::once_flag g_tables_once;
const x86_tables* g_tables = nullptr;

} // namespace

const x86_tables& x86_get_tables()
{
    std::call_once(g_tables_once, [] { g_tables = build_tables(); });
    return *g_tables;
}

x86_table_fill_stats x86_get_table_fill_stats()
{
    return g_fill_stats;
}

} // namespace ruk::vm
