// mciseq.dll: export list and registration. Its DriverProc is the default driver procedure.
#include "dll/dll_module.h"
#include "dll/winmm/winmm.h"

namespace ruk::dll::mciseq {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    RUK_EXPORT_ROW(mciseq, "DriverProc", 0xFFFF, &winmm::_DefDriverProc, stdcall_convention, "mciseq",
                   "DriverProc"),
    EXPORT_END(mciseq),
};
EXPORT_COUNT(exports, 1);

const char16_t* const dependencies[] = {u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"mciseq.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mciseq

int ruk::dll::register_mciseq_module()
{
    return REGISTER_BUILTIN_MODULE(mciseq::descriptor, mciseq::module_id);
}
