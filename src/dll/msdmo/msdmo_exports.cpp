// msdmo.dll: export list and registration.
//
// One row without ordinal.
#include "dll/dll_module.h"
#include "dll/msdmo/msdmo.h"

namespace ruk::dll::msdmo {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(msdmo, DMOEnum),
    EXPORT_END(msdmo),
};
// clang-format on
EXPORT_COUNT(exports, 1);

const vm::builtin_module_descriptor descriptor = {u"msdmo.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msdmo

int ruk::dll::register_msdmo_module()
{
    return REGISTER_BUILTIN_MODULE(msdmo::descriptor, msdmo::module_id);
}
