// url.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::url {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(url),
};

const vm::builtin_module_descriptor descriptor = {u"url.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::url

int ruk::dll::register_url_module()
{
    return REGISTER_BUILTIN_MODULE(url::descriptor, url::module_id);
}
