// The rows of the integer arithmetic and logic handlers, spread over several translation
// units (one per width for the classic operations) so that they compile in parallel.
#include "vm/cpu/x86/cpu_int/x86_alu.h"

namespace ruk::vm {

void x86_rows_alu(x86_rows& rows)
{
    x86_rows_alu_classic8(rows);
    x86_rows_alu_classic16(rows);
    x86_rows_alu_classic32(rows);
    x86_rows_alu_unary(rows);
    x86_rows_alu_muldiv(rows);
    x86_rows_alu_misc(rows);
}

} // namespace ruk::vm
