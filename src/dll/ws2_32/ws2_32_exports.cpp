// ws2_32.dll: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// Rows with an ordinal are exported under it; the others are numbered in row order.
#include "dll/dll_module.h"

namespace ruk::dll::ws2_32 {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND_ORDINAL(ws2_32, WSAStartup, 115),
    EXPORT_UNBOUND_ORDINAL(ws2_32, WSACleanup, 116),
    EXPORT_END(ws2_32),
};
// clang-format on
EXPORT_COUNT(exports, 2);

const vm::builtin_module_descriptor descriptor = {u"ws2_32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::ws2_32

int ruk::dll::register_ws2_32_module()
{
    return REGISTER_BUILTIN_MODULE(ws2_32::descriptor, ws2_32::module_id);
}
