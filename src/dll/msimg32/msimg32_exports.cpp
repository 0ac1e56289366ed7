// msimg32.dll: export list and registration.
//
// One row without ordinal.
#include "dll/dll_module.h"
#include "dll/msimg32/msimg32.h"

namespace ruk::dll::msimg32 {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(msimg32, AlphaBlend),
    EXPORT_END(msimg32),
};
// clang-format on
EXPORT_COUNT(exports, 1);

const vm::builtin_module_descriptor descriptor = {u"msimg32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msimg32

int ruk::dll::register_msimg32_module()
{
    return REGISTER_BUILTIN_MODULE(msimg32::descriptor, msimg32::module_id);
}
