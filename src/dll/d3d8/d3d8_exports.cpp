// d3d8.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::d3d8 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(d3d8),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"d3d8.dll", module_entry_default, module_version(8), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::d3d8

int ruk::dll::register_d3d8_module()
{
    return REGISTER_BUILTIN_MODULE(d3d8::descriptor, d3d8::module_id);
}
