// d3dx9_32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::d3dx9_32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(d3dx9_32),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"d3dx9_32.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::d3dx9_32

int ruk::dll::register_d3dx9_32_module()
{
    return REGISTER_BUILTIN_MODULE(d3dx9_32::descriptor, d3dx9_32::module_id);
}
