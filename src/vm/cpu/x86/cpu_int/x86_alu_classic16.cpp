// The classic two-operand operations and TEST on 16-bit operands.
#include "vm/cpu/x86/cpu_int/x86_alu_classic.h"

namespace ruk::vm {

void x86_rows_alu_classic16(x86_rows& rows)
{
    alu::add_rows<uint16_t>(rows);
}

} // namespace ruk::vm
