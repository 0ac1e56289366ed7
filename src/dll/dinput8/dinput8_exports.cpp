// dinput8.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::dinput8 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(dinput8),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"dinput8.dll", module_entry_default, module_version(8), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::dinput8

int ruk::dll::register_dinput8_module()
{
    return REGISTER_BUILTIN_MODULE(dinput8::descriptor, dinput8::module_id);
}
