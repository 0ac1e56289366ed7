// wbemprox.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::wbemprox {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(wbemprox),
};

const vm::builtin_module_descriptor descriptor = {u"wbemprox.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::wbemprox

int ruk::dll::register_wbemprox_module()
{
    return REGISTER_BUILTIN_MODULE(wbemprox::descriptor, wbemprox::module_id);
}
