// winspool.drv: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// No row carries an ordinal: the row order numbers them.
#include "dll/dll_module.h"

namespace ruk::dll::winspool {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(winspool, ClosePrinter),
    EXPORT_UNBOUND(winspool, DocumentPropertiesA),
    EXPORT_UNBOUND(winspool, DocumentPropertiesW),
    EXPORT_UNBOUND(winspool, EnumPrintersA),
    EXPORT_UNBOUND(winspool, OpenPrinterA),
    EXPORT_UNBOUND(winspool, OpenPrinterW),
    EXPORT_END(winspool),
};
// clang-format on
EXPORT_COUNT(exports, 6);

const vm::builtin_module_descriptor descriptor = {u"winspool.drv", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::winspool

int ruk::dll::register_winspool_module()
{
    return REGISTER_BUILTIN_MODULE(winspool::descriptor, winspool::module_id);
}
