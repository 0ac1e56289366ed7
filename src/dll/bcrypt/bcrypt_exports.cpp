// bcrypt.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::bcrypt {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(bcrypt),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"bcrypt.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::bcrypt

int ruk::dll::register_bcrypt_module()
{
    return REGISTER_BUILTIN_MODULE(bcrypt::descriptor, bcrypt::module_id);
}
