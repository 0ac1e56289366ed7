// msvcrt.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::msvcrt {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(msvcrt),
};

const vm::builtin_module_descriptor descriptor = {u"msvcrt.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msvcrt

int ruk::dll::register_msvcrt_module()
{
    return REGISTER_BUILTIN_MODULE(msvcrt::descriptor, msvcrt::module_id);
}
