// The classic two-operand operations and TEST on 32-bit operands.
#include "vm/cpu/x86/cpu_int/x86_alu_classic.h"

namespace ruk::vm {

void x86_rows_alu_classic32(x86_rows& rows)
{
    alu::add_rows<uint32_t>(rows);
}

} // namespace ruk::vm
