// mciavi32.dll: export list and registration. Its DriverProc is the default driver procedure.
#include "dll/dll_module.h"
#include "dll/winmm/winmm.h"

namespace ruk::dll::mciavi32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    RUK_EXPORT_ROW(mciavi32, "DriverProc", 0xFFFF, &winmm::_DefDriverProc, stdcall_convention, "mciavi32",
                   "DriverProc"),
    EXPORT_END(mciavi32),
};
EXPORT_COUNT(exports, 1);

const char16_t* const dependencies[] = {u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"mciavi32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mciavi32

int ruk::dll::register_mciavi32_module()
{
    return REGISTER_BUILTIN_MODULE(mciavi32::descriptor, mciavi32::module_id);
}
