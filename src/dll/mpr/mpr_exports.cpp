// mpr.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::mpr {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(mpr),
};

const vm::builtin_module_descriptor descriptor = {u"mpr.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mpr

int ruk::dll::register_mpr_module()
{
    return REGISTER_BUILTIN_MODULE(mpr::descriptor, mpr::module_id);
}
