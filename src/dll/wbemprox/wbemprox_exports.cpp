// wbemprox.dll: export list and registration: DllGetClassObject, then the rows of the
// class factory's and the locator's tables, each interface's methods in vtable order.
#include "dll/dll_module.h"
#include "dll/wbemprox/wbemprox.h"

namespace ruk::dll::wbemprox {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL(wbemprox, DllGetClassObject),
}, CWbemLocatorFactory::rows, CWbemLocator::rows, std::array{
    EXPORT_END(wbemprox),
});
// clang-format on
EXPORT_COUNT(exports, 10);

const vm::builtin_module_descriptor descriptor = {u"wbemprox.dll", com::com_module_entry, 0, nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::wbemprox

int ruk::dll::register_wbemprox_module()
{
    return REGISTER_BUILTIN_MODULE(wbemprox::descriptor, wbemprox::module_id);
}
