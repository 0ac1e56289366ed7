// msacm32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::msacm32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(msacm32),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"msacm32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msacm32

int ruk::dll::register_msacm32_module()
{
    return REGISTER_BUILTIN_MODULE(msacm32::descriptor, msacm32::module_id);
}
