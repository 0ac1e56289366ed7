// The shift and rotate group on 8-bit operands.
#include "vm/cpu/x86/cpu_int/x86_shift.h"

namespace ruk::vm {

void x86_rows_shift8(x86_rows& rows)
{
    shift::add_rows<uint8_t>(rows);
}

} // namespace ruk::vm
