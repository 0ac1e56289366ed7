// wsock32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::wsock32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(wsock32),
};

const vm::builtin_module_descriptor descriptor = {u"wsock32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::wsock32

int ruk::dll::register_wsock32_module()
{
    return REGISTER_BUILTIN_MODULE(wsock32::descriptor, wsock32::module_id);
}
