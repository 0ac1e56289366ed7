// oleaut32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::oleaut32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(oleaut32),
};

const vm::builtin_module_descriptor descriptor = {u"oleaut32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::oleaut32

int ruk::dll::register_oleaut32_module()
{
    return REGISTER_BUILTIN_MODULE(oleaut32::descriptor, oleaut32::module_id);
}
