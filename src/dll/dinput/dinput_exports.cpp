// dinput.dll: export list and registration: the three flat exports in alphabetical order,
// then the class factory's, IDirectInputA's, IDirectInput7A's own and the device's rows,
// each interface's methods in vtable order. The IDirectInputDevice2A and
// IDirectInputDevice7A rows belong to no object and have no body.
#include "dll/dinput/dinput.h"
#include "dll/dll_module.h"

namespace ruk::dll::dinput {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_STDCALL(dinput, DirectInputCreateA),
    EXPORT_STDCALL(dinput, DirectInputCreateEx),
    EXPORT_STDCALL(dinput, DllGetClassObject),
}, IDirectInputFactory::rows, IDirectInputA::rows, std::array{
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInput2A::FindDevice"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInput7A::CreateDeviceEx"),
}, IDirectInputDeviceA::rows, std::array{
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::CreateEffect"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::EnumEffects"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::GetEffectInfo"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::GetForceFeedbackState"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::SendForceFeedbackCommand"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::EnumCreatedEffectObjects"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::Escape"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::Poll"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice2A::SendDeviceData"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice7A::EnumEffectsInFile"),
    EXPORT_UNBOUND_NAMED(dinput, "IDirectInputDevice7A::WriteEffectToFile"),
    EXPORT_END(dinput),
});
// clang-format on
EXPORT_COUNT(exports, 47);

const vm::builtin_module_descriptor descriptor = {u"dinput.dll", com::com_module_entry, module_version(7),
                                                  nullptr,       sizeof exports,        exports.data()};

} // namespace

} // namespace ruk::dll::dinput

int ruk::dll::register_dinput_module()
{
    return REGISTER_BUILTIN_MODULE(dinput::descriptor, dinput::module_id);
}
