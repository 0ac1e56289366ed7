// mciseq.dll: export list and registration. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::mciseq {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(mciseq),
};
EXPORT_COUNT(exports, 0);

const char16_t* const dependencies[] = {u"winmm.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"mciseq.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::mciseq

int ruk::dll::register_mciseq_module()
{
    return REGISTER_BUILTIN_MODULE(mciseq::descriptor, mciseq::module_id);
}
