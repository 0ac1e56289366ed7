// olepro32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::olepro32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(olepro32),
};

const vm::builtin_module_descriptor descriptor = {u"olepro32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::olepro32

int ruk::dll::register_olepro32_module()
{
    return REGISTER_BUILTIN_MODULE(olepro32::descriptor, olepro32::module_id);
}
