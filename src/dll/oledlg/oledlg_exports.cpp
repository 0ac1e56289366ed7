// oledlg.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::oledlg {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(oledlg),
};

const vm::builtin_module_descriptor descriptor = {u"oledlg.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::oledlg

int ruk::dll::register_oledlg_module()
{
    return REGISTER_BUILTIN_MODULE(oledlg::descriptor, oledlg::module_id);
}
