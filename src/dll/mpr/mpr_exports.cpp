// mpr.dll: export list and registration.
//
// The one export has no host function: the DLL exists so that programs importing it load, and
// a call of it is the run loop's "Failed to call".
#include "dll/dll_module.h"

namespace ruk::dll::mpr {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(mpr, WNetGetConnectionA),
    EXPORT_END(mpr),
};
// clang-format on
EXPORT_COUNT(exports, 1);

const vm::builtin_module_descriptor descriptor = {u"mpr.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mpr

int ruk::dll::register_mpr_module()
{
    return REGISTER_BUILTIN_MODULE(mpr::descriptor, mpr::module_id);
}
