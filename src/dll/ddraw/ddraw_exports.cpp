// ddraw.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::ddraw {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(ddraw),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"ddraw.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::ddraw

int ruk::dll::register_ddraw_module()
{
    return REGISTER_BUILTIN_MODULE(ddraw::descriptor, ddraw::module_id);
}
