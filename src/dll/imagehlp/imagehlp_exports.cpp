// imagehlp.dll: export list and registration. The module only lets programs that import it load: its two rows have
// no implementation, and a guest call of either ends with "Failed to call".
#include "dll/dll_module.h"

namespace ruk::dll::imagehlp {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(imagehlp, MakeSureDirectoryPathExists),
    EXPORT_UNBOUND(imagehlp, MapFileAndCheckSumA),
    EXPORT_END(imagehlp),
};
EXPORT_COUNT(exports, 2);

const vm::builtin_module_descriptor descriptor = {u"imagehlp.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::imagehlp

int ruk::dll::register_imagehlp_module()
{
    return REGISTER_BUILTIN_MODULE(imagehlp::descriptor, imagehlp::module_id);
}
