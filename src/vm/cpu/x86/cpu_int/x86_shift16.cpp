// The shift and rotate group on 16-bit operands.
#include "vm/cpu/x86/cpu_int/x86_shift.h"

namespace ruk::vm {

void x86_rows_shift16(x86_rows& rows)
{
    shift::add_rows<uint16_t>(rows);
}

} // namespace ruk::vm
