// d3d9.dll: export list and registration. The module carries names only: every row is without
// host function, so an app that imports it loads, and a call of one ends the run with
// "Failed to call".
#include "dll/dll_module.h"

namespace ruk::dll::d3d9 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(d3d9, D3DPERF_BeginEvent),
    EXPORT_UNBOUND(d3d9, Direct3DCreate9),
    EXPORT_END(d3d9),
};
EXPORT_COUNT(exports, 2);

const vm::builtin_module_descriptor descriptor = {u"d3d9.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::d3d9

int ruk::dll::register_d3d9_module()
{
    return REGISTER_BUILTIN_MODULE(d3d9::descriptor, d3d9::module_id);
}
