// wininet.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::wininet {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(wininet),
};

const vm::builtin_module_descriptor descriptor = {u"wininet.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::wininet

int ruk::dll::register_wininet_module()
{
    return REGISTER_BUILTIN_MODULE(wininet::descriptor, wininet::module_id);
}
