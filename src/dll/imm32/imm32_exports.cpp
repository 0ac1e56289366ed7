// imm32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::imm32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(imm32),
};

const char16_t* const dependencies[] = {u"user32.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"imm32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::imm32

int ruk::dll::register_imm32_module()
{
    return REGISTER_BUILTIN_MODULE(imm32::descriptor, imm32::module_id);
}
