// user32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::user32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(user32),
};

const char16_t* const dependencies[] = {u"gdi32.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"user32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::user32

int ruk::dll::register_user32_module()
{
    return REGISTER_BUILTIN_MODULE(user32::descriptor, user32::module_id);
}
