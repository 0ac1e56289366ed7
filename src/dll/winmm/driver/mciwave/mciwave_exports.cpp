// mciwave.dll: export list and registration.
#include "dll/dll_module.h"
#include "dll/winmm/driver/mciwave/mciwave.h"

namespace ruk::dll::mciwave {

// Describes mciwave.dll as a builtin module: the export rows and the dependency names are gathered
// in one constant descriptor, which the registration function hands over together with module_id.
uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_STDCALL(mciwave, DriverProc),
    EXPORT_STDCALL(mciwave, waveOutProc),
    EXPORT_END(mciwave),
};
EXPORT_COUNT(exports, 2);

// The nullptr ends the list, so new names go before it.
const char16_t* const dependencies[] = {u"kernel32.dll", u"user32.dll", u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"mciwave.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mciwave

int ruk::dll::register_mciwave_module()
{
    return REGISTER_BUILTIN_MODULE(mciwave::descriptor, mciwave::module_id);
}
