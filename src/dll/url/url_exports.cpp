// url.dll: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// No row carries an ordinal: the row order numbers them.
#include "dll/dll_module.h"

namespace ruk::dll::url {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(url, InetIsOffline),
    EXPORT_END(url),
};
// clang-format on
EXPORT_COUNT(exports, 1);

const vm::builtin_module_descriptor descriptor = {u"url.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::url

int ruk::dll::register_url_module()
{
    return REGISTER_BUILTIN_MODULE(url::descriptor, url::module_id);
}
