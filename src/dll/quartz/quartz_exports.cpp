// quartz.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::quartz {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(quartz),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"quartz.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::quartz

int ruk::dll::register_quartz_module()
{
    return REGISTER_BUILTIN_MODULE(quartz::descriptor, quartz::module_id);
}
