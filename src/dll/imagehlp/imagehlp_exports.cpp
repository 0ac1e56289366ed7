// imagehlp.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::imagehlp {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(imagehlp),
};

const vm::builtin_module_descriptor descriptor = {u"imagehlp.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::imagehlp

int ruk::dll::register_imagehlp_module()
{
    return REGISTER_BUILTIN_MODULE(imagehlp::descriptor, imagehlp::module_id);
}
