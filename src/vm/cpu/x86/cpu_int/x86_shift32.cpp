// The shift and rotate group on 32-bit operands.
#include "vm/cpu/x86/cpu_int/x86_shift.h"

namespace ruk::vm {

void x86_rows_shift32(x86_rows& rows)
{
    shift::add_rows<uint32_t>(rows);
}

} // namespace ruk::vm
