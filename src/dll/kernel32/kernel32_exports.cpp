// kernel32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::kernel32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(kernel32),
};

const vm::builtin_module_descriptor descriptor = {u"kernel32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::kernel32

int ruk::dll::register_kernel32_module()
{
    return REGISTER_BUILTIN_MODULE(kernel32::descriptor, kernel32::module_id);
}
