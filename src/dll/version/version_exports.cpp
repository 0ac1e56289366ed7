// version.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::version {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(version),
};

const vm::builtin_module_descriptor descriptor = {u"version.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::version

int ruk::dll::register_version_module()
{
    return REGISTER_BUILTIN_MODULE(version::descriptor, version::module_id);
}
