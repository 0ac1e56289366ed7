// ws2_32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::ws2_32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(ws2_32),
};

const vm::builtin_module_descriptor descriptor = {u"ws2_32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::ws2_32

int ruk::dll::register_ws2_32_module()
{
    return REGISTER_BUILTIN_MODULE(ws2_32::descriptor, ws2_32::module_id);
}
