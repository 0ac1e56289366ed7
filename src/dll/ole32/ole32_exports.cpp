// ole32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::ole32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(ole32),
};

const vm::builtin_module_descriptor descriptor = {u"ole32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::ole32

int ruk::dll::register_ole32_module()
{
    return REGISTER_BUILTIN_MODULE(ole32::descriptor, ole32::module_id);
}
