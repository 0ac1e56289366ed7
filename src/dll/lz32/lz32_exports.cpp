// lz32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::lz32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(lz32),
};

const vm::builtin_module_descriptor descriptor = {u"lz32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::lz32

int ruk::dll::register_lz32_module()
{
    return REGISTER_BUILTIN_MODULE(lz32::descriptor, lz32::module_id);
}
