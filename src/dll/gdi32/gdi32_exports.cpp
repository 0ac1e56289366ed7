// gdi32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::gdi32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(gdi32),
};

const vm::builtin_module_descriptor descriptor = {u"gdi32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::gdi32

int ruk::dll::register_gdi32_module()
{
    return REGISTER_BUILTIN_MODULE(gdi32::descriptor, gdi32::module_id);
}
