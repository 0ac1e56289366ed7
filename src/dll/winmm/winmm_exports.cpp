// winmm.dll: export list and registration; registering winmm also registers its five MCI
// drivers. Exports join the list with their implementations.
#include "dll/dll_module.h"

namespace ruk::dll::winmm {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_END(winmm),
};
EXPORT_COUNT(exports, 0);

const char16_t* const dependencies[] = {u"user32.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"winmm.dll", module_entry_default, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::winmm

int ruk::dll::register_winmm_module()
{
    if (REGISTER_BUILTIN_MODULE(winmm::descriptor, winmm::module_id) != 0) {
        return -1;
    }
    if (register_mciavi32_module() != 0 || register_mcicda_module() != 0 || register_mciqtz32_module() != 0 ||
        register_mciseq_module() != 0 || register_mciwave_module() != 0) {
        return -1;
    }
    return 0;
}
