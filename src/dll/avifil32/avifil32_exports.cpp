// avifil32.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::avifil32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(avifil32),
};
EXPORT_COUNT(exports, 0);

const char16_t* const dependencies[] = {u"msvfw32.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"avifil32.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::avifil32

int ruk::dll::register_avifil32_module()
{
    return REGISTER_BUILTIN_MODULE(avifil32::descriptor, avifil32::module_id);
}
