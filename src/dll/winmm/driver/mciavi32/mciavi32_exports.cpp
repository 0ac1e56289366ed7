// mciavi32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::mciavi32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(mciavi32),
};
EXPORT_COUNT(exports, 0);

const char16_t* const dependencies[] = {u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"mciavi32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mciavi32

int ruk::dll::register_mciavi32_module()
{
    return REGISTER_BUILTIN_MODULE(mciavi32::descriptor, mciavi32::module_id);
}
