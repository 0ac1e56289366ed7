// winspool.drv: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::winspool {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(winspool),
};

const vm::builtin_module_descriptor descriptor = {u"winspool.drv", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::winspool

int ruk::dll::register_winspool_module()
{
    return REGISTER_BUILTIN_MODULE(winspool::descriptor, winspool::module_id);
}
