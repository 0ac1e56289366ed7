// msdmo.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::msdmo {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(msdmo),
};

const vm::builtin_module_descriptor descriptor = {u"msdmo.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msdmo

int ruk::dll::register_msdmo_module()
{
    return REGISTER_BUILTIN_MODULE(msdmo::descriptor, msdmo::module_id);
}
