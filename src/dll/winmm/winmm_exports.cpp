// winmm.dll: export list and registration; registering winmm also registers its five MCI
// drivers. Exports join the list with their implementations.
#include "dll/dll_module.h"
#include "dll/winmm/winmm_devices.h"
#include "dll/winmm/winmm_mmio.h"

namespace ruk::dll::winmm {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_STDCALL(winmm, auxGetDevCapsA),
    EXPORT_STDCALL(winmm, auxGetNumDevs),
    EXPORT_STDCALL(winmm, auxGetVolume),
    EXPORT_STDCALL(winmm, auxSetVolume),
    EXPORT_STDCALL(winmm, joyConfigChanged),
    EXPORT_STDCALL(winmm, joyGetDevCapsA),
    EXPORT_STDCALL(winmm, joyGetNumDevs),
    EXPORT_STDCALL(winmm, joyGetPos),
    EXPORT_STDCALL(winmm, joyGetPosEx),
    EXPORT_UNBOUND(winmm, joyReleaseCapture),
    EXPORT_STDCALL(winmm, joySetCapture),
    EXPORT_UNBOUND(winmm, joySetThreshold),
    EXPORT_STDCALL(winmm, midiOutClose),
    EXPORT_STDCALL(winmm, midiOutGetDevCapsA),
    EXPORT_UNBOUND(winmm, midiOutGetErrorTextA),
    EXPORT_STDCALL(winmm, midiOutGetNumDevs),
    EXPORT_STDCALL(winmm, midiOutGetVolume),
    EXPORT_STDCALL(winmm, midiOutLongMsg),
    EXPORT_STDCALL(winmm, midiOutOpen),
    EXPORT_STDCALL(winmm, midiOutPrepareHeader),
    EXPORT_STDCALL(winmm, midiOutReset),
    EXPORT_STDCALL(winmm, midiOutSetVolume),
    EXPORT_STDCALL(winmm, midiOutShortMsg),
    EXPORT_STDCALL(winmm, midiOutUnprepareHeader),
    EXPORT_STDCALL(winmm, midiStreamClose),
    EXPORT_STDCALL(winmm, midiStreamOpen),
    EXPORT_STDCALL(winmm, mixerClose),
    EXPORT_STDCALL(winmm, mixerGetControlDetailsA),
    EXPORT_STDCALL(winmm, mixerGetDevCapsA),
    EXPORT_STDCALL(winmm, mixerGetID),
    EXPORT_STDCALL(winmm, mixerGetLineControlsA),
    EXPORT_STDCALL(winmm, mixerGetLineInfoA),
    EXPORT_STDCALL(winmm, mixerGetNumDevs),
    EXPORT_STDCALL(winmm, mixerOpen),
    EXPORT_STDCALL(winmm, mixerSetControlDetails),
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
EXPORT_COUNT(exports, 47);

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
