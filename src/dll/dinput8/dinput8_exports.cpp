// dinput8.dll: export list and registration: the two flat exports in alphabetical order,
// then the class factory's, IDirectInput8A's, IDirectInput8W's and the device's rows, each
// interface's methods in vtable order.
#include "dll/dinput8/dinput8.h"
#include "dll/dll_module.h"

namespace ruk::dll::dinput8 {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL(dinput8, DirectInput8Create),
    EXPORT_STDCALL(dinput8, DllGetClassObject),
}, IDirectInput8Factory::rows, IDirectInput8A::rows, IDirectInput8W::rows, IDirectInputDevice8A::rows, std::array{
    EXPORT_END(dinput8),
});
// clang-format on
EXPORT_COUNT(exports, 61);

const vm::builtin_module_descriptor descriptor = {u"dinput8.dll", com::com_module_entry, module_version(8),
                                                  nullptr,        sizeof exports,        exports.data()};

} // namespace

} // namespace ruk::dll::dinput8

int ruk::dll::register_dinput8_module()
{
    return REGISTER_BUILTIN_MODULE(dinput8::descriptor, dinput8::module_id);
}
