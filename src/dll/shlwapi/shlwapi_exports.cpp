// shlwapi.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::shlwapi {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(shlwapi),
};

const vm::builtin_module_descriptor descriptor = {u"shlwapi.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::shlwapi

int ruk::dll::register_shlwapi_module()
{
    return REGISTER_BUILTIN_MODULE(shlwapi::descriptor, shlwapi::module_id);
}
