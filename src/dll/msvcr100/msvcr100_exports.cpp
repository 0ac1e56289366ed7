// msvcr100.dll and its debug variant msvcr100d.dll: one export list, two descriptors. The
// rows name the module "msvcr100" in both. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::msvcr100 {

uint32_t module_id;
uint32_t debug_module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(msvcr100),
};

const vm::builtin_module_descriptor descriptor = {u"msvcr100.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};
const vm::builtin_module_descriptor debug_descriptor = {u"msvcr100d.dll", module_entry_default, 0, nullptr,
                                                        sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msvcr100

int ruk::dll::register_msvcr100_module()
{
    if (REGISTER_BUILTIN_MODULE(msvcr100::descriptor, msvcr100::module_id) != 0) {
        return -1;
    }
    return REGISTER_BUILTIN_MODULE(msvcr100::debug_descriptor, msvcr100::debug_module_id);
}
