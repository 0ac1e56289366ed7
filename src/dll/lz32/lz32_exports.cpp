// lz32.dll: export list and registration.
//
// Rows carry no ordinal: the row order numbers them. A row written EXPORT_UNBOUND has no host
// function and a call of it is the run loop's "Failed to call".
#include "dll/dll_module.h"
#include "dll/lz32/lz32.h"

namespace ruk::dll::lz32 {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(lz32, LZClose),
    EXPORT_STDCALL(lz32, LZOpenFileA),
    EXPORT_UNBOUND(lz32, LZRead),
    EXPORT_UNBOUND(lz32, LZSeek),
    EXPORT_END(lz32),
};
// clang-format on
EXPORT_COUNT(exports, 4);

const vm::builtin_module_descriptor descriptor = {u"lz32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::lz32

int ruk::dll::register_lz32_module()
{
    return REGISTER_BUILTIN_MODULE(lz32::descriptor, lz32::module_id);
}
