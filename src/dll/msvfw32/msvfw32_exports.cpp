// msvfw32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::msvfw32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(msvfw32),
};
EXPORT_COUNT(exports, 0);

const char16_t* const dependencies[] = {u"user32.dll", u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"msvfw32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msvfw32

int ruk::dll::register_msvfw32_module()
{
    return REGISTER_BUILTIN_MODULE(msvfw32::descriptor, msvfw32::module_id);
}
