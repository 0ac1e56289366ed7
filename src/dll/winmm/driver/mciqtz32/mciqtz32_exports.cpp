// mciqtz32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::mciqtz32 {

// Describes mciqtz32.dll as a builtin module with the default entry, one export listed as unbound
// and five dependencies; the register function passes the descriptor on with module_id.
uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(mciqtz32, DriverProc), // (5)
    EXPORT_END(mciqtz32),
};
EXPORT_COUNT(exports, 1);

// The descriptor holds no length for this list, so the nullptr must stay last.
const char16_t* const dependencies[] = {u"kernel32.dll", u"ole32.dll", u"quartz.dll", u"user32.dll", u"winmm.dll",
                                        nullptr};
const vm::builtin_module_descriptor descriptor = {u"mciqtz32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mciqtz32

int ruk::dll::register_mciqtz32_module()
{
    return REGISTER_BUILTIN_MODULE(mciqtz32::descriptor, mciqtz32::module_id);
}
