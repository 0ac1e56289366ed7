// d3drm.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::d3drm {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(d3drm),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"d3drm.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::d3drm

int ruk::dll::register_d3drm_module()
{
    return REGISTER_BUILTIN_MODULE(d3drm::descriptor, d3drm::module_id);
}
