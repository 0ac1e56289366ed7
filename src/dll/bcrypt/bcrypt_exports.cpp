// bcrypt.dll: export list and registration. The module carries names only: every row is without
// host function, so an app that imports it loads, and a call of one ends the run with
// "Failed to call".
#include "dll/dll_module.h"

namespace ruk::dll::bcrypt {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(bcrypt, BCryptCloseAlgorithmProvider),
    EXPORT_UNBOUND(bcrypt, BCryptGenRandom),
    EXPORT_UNBOUND(bcrypt, BCryptOpenAlgorithmProvider),
    EXPORT_END(bcrypt),
};
EXPORT_COUNT(exports, 3);

const vm::builtin_module_descriptor descriptor = {u"bcrypt.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::bcrypt

int ruk::dll::register_bcrypt_module()
{
    return REGISTER_BUILTIN_MODULE(bcrypt::descriptor, bcrypt::module_id);
}
