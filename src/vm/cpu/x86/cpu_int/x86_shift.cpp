// The rows of the shift and rotate handlers, one translation unit per width.
#include "vm/cpu/x86/cpu_int/x86_alu.h"

namespace ruk::vm {

void x86_rows_shift(x86_rows& rows)
{
    x86_rows_shift8(rows);
    x86_rows_shift16(rows);
    x86_rows_shift32(rows);
    x86_rows_shift_double(rows);
}

} // namespace ruk::vm
