// dinput.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::dinput {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(dinput),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"dinput.dll", module_entry_default, module_version(7), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::dinput

int ruk::dll::register_dinput_module()
{
    return REGISTER_BUILTIN_MODULE(dinput::descriptor, dinput::module_id);
}
