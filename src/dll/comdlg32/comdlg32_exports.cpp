// comdlg32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::comdlg32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(comdlg32),
};

const vm::builtin_module_descriptor descriptor = {u"comdlg32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::comdlg32

int ruk::dll::register_comdlg32_module()
{
    return REGISTER_BUILTIN_MODULE(comdlg32::descriptor, comdlg32::module_id);
}
