// winmm.dll: export list and registration; registering winmm also registers its five MCI
// drivers. Exports join the list with their implementations.
#include "dll/dll_module.h"
#include "dll/winmm/winmm_mmio.h"

namespace ruk::dll::winmm {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_STDCALL(winmm, mmioAdvance),
    EXPORT_STDCALL(winmm, mmioAscend),
    EXPORT_STDCALL(winmm, mmioClose),
    EXPORT_UNBOUND(winmm, mmioCreateChunk),
    EXPORT_STDCALL(winmm, mmioDescend),
    EXPORT_STDCALL(winmm, mmioGetInfo),
    EXPORT_STDCALL(winmm, mmioOpenA),
    EXPORT_STDCALL(winmm, mmioRead),
    EXPORT_STDCALL(winmm, mmioSeek),
    EXPORT_STDCALL(winmm, mmioSetInfo),
    EXPORT_STDCALL(winmm, mmioStringToFOURCCA),
    EXPORT_UNBOUND(winmm, mmioWrite),
    EXPORT_END(winmm),
};
EXPORT_COUNT(exports, 12);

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
