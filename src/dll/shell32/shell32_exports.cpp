// shell32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::shell32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(shell32),
};

const vm::builtin_module_descriptor descriptor = {u"shell32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::shell32

int ruk::dll::register_shell32_module()
{
    return REGISTER_BUILTIN_MODULE(shell32::descriptor, shell32::module_id);
}
