// advapi32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::advapi32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(advapi32),
};

const vm::builtin_module_descriptor descriptor = {u"advapi32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::advapi32

int ruk::dll::register_advapi32_module()
{
    return REGISTER_BUILTIN_MODULE(advapi32::descriptor, advapi32::module_id);
}
