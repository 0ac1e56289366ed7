// d3drm.dll: export list and registration. The module carries names only: every row is without
// host function, so an app that imports it loads, and a call of one ends the run with
// "Failed to call".
#include "dll/dll_module.h"

namespace ruk::dll::d3drm {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(d3drm, Direct3DRMCreate),
    EXPORT_END(d3drm),
};
EXPORT_COUNT(exports, 1);

const vm::builtin_module_descriptor descriptor = {u"d3drm.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::d3drm

int ruk::dll::register_d3drm_module()
{
    return REGISTER_BUILTIN_MODULE(d3drm::descriptor, d3drm::module_id);
}
