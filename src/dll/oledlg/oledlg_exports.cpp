// oledlg.dll: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// Rows with an ordinal are exported under it; the others are numbered in row order.
#include "dll/dll_module.h"

namespace ruk::dll::oledlg {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND_ORDINAL(oledlg, OleUIBusyA, 8),
    EXPORT_UNBOUND_ORDINAL(oledlg, OleUIBusyW, 14),
    EXPORT_END(oledlg),
};
// clang-format on
EXPORT_COUNT(exports, 2);

const vm::builtin_module_descriptor descriptor = {u"oledlg.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::oledlg

int ruk::dll::register_oledlg_module()
{
    return REGISTER_BUILTIN_MODULE(oledlg::descriptor, oledlg::module_id);
}
