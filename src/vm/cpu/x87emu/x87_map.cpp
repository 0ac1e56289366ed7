// The map of the 2,048 x87 encodings (escape bytes D8..DF, each with its 256 ModRM bytes).
// The handler families name what they emulate; every encoding left over gets a report
// handler of its own, which logs its name ("EmESC<escape - D8>_<ModRM>") and faults 3.
// The rows are the same for both operand sizes.
#include "vm/cpu/x87emu/x87emu.h"

#include <array>
#include <utility>

namespace ruk::vm {

namespace {

constexpr char hex_digit(unsigned value)
{
    return static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
}

// Encoding number: (escape - 0xD8) * 256 + ModRM.
template <unsigned Encoding>
struct x87_report {
    static constexpr char name[10] = {'E', 'm', 'E', 'S', 'C', hex_digit(Encoding >> 8), '_',
                                      hex_digit((Encoding >> 4) & 15), hex_digit(Encoding & 15), '\0'};

    static void handler(cpu_context* cpu, decoded_instruction*, uint8_t*)
    {
        x87_exception_no_fpu_inst(cpu, X87_FAULT_UNEMULATED, name);
    }
};

template <size_t... E>
constexpr std::array<x86_handler, 2048> make_report_handlers(std::index_sequence<E...>)
{
    return {&x87_report<E>::handler...};
}

template <size_t... E>
constexpr std::array<const char*, 2048> make_report_names(std::index_sequence<E...>)
{
    return {x87_report<E>::name...};
}

constexpr std::array<x86_handler, 2048> report_handlers = make_report_handlers(std::make_index_sequence<2048>{});
constexpr std::array<const char*, 2048> report_names = make_report_names(std::make_index_sequence<2048>{});

} // namespace

x86_handler x87_report_handler(uint8_t escape, uint8_t modrm)
{
    return report_handlers[(static_cast<unsigned>(escape - 0xD8) & 7) * 256 + modrm];
}

const char* x87_report_name(uint8_t escape, uint8_t modrm)
{
    return report_names[(static_cast<unsigned>(escape - 0xD8) & 7) * 256 + modrm];
}

void x86_rows_x87(x86_rows& rows)
{
    x86_rows emulated;
    x87_rows_state(emulated);
    x87_rows_load_store(emulated);
    x87_rows_arithmetic(emulated);
    x87_rows_transcendental(emulated);

    std::array<std::array<bool, 256>, 8> covered{};
    for (const x86_table_row& row : emulated) {
        for (unsigned modrm = 0; modrm < 256; ++modrm) {
            if (x86_row_selects(row, modrm)) {
                covered[row.opcode - 0xD8][modrm] = true;
            }
        }
    }
    for (unsigned escape = 0; escape < 8; ++escape) {
        for (unsigned modrm = 0; modrm < 256; ++modrm) {
            if (!covered[escape][modrm]) {
                x86_add_row(rows, X86_MAP_1B, static_cast<uint8_t>(0xD8 + escape), static_cast<int>(modrm),
                            x86_form::byte, report_handlers[escape * 256 + modrm]);
            }
        }
    }
    rows.insert(rows.end(), emulated.begin(), emulated.end());
}

} // namespace ruk::vm
