// mcicda.dll: export list and registration.
#include "dll/dll_module.h"
#include "dll/winmm/driver/mcicda/mcicda.h"

namespace ruk::dll::mcicda {

// Makes mcicda.dll known as a builtin module with a single stdcall export, DriverProc. The
// register function passes on the descriptor, which joins the module's name, its dependencies and
// its export table, together with module_id.
uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_STDCALL(mcicda, DriverProc),
    EXPORT_END(mcicda),
};
EXPORT_COUNT(exports, 1);

const char16_t* const dependencies[] = {u"user32.dll", u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"mcicda.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mcicda

int ruk::dll::register_mcicda_module()
{
    return REGISTER_BUILTIN_MODULE(mcicda::descriptor, mcicda::module_id);
}
