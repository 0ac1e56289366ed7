// msimg32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::msimg32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(msimg32),
};

const vm::builtin_module_descriptor descriptor = {u"msimg32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msimg32

int ruk::dll::register_msimg32_module()
{
    return REGISTER_BUILTIN_MODULE(msimg32::descriptor, msimg32::module_id);
}
