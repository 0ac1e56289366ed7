// dsound.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::dsound {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(dsound),
};
EXPORT_COUNT(exports, 0);

const vm::builtin_module_descriptor descriptor = {u"dsound.dll", module_entry_default, module_version(9), nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::dsound

int ruk::dll::register_dsound_module()
{
    return REGISTER_BUILTIN_MODULE(dsound::descriptor, dsound::module_id);
}
