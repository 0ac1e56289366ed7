// winmm.dll: export list and registration; registering winmm also registers its five MCI
// drivers.
//
// The rows stand in the table's order; none carries an ordinal. Every export is stdcall. A
// row written EXPORT_UNBOUND has no host function yet and a call of it is the run loop's
// "Failed to call"; where the export is to get one, the comment gives its argument count.
#include "dll/dll_module.h"
#include "dll/kernel32/kernel32.h"
#include "dll/winmm/winmm.h"

namespace ruk::dll::winmm {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(winmm, CloseDriver),
    EXPORT_STDCALL(winmm, DefDriverProc),
    EXPORT_UNBOUND(winmm, GetDriverModuleHandle),
    EXPORT_STDCALL(winmm, PlaySoundA),
    EXPORT_UNBOUND(winmm, PlaySoundW),
    EXPORT_UNBOUND(winmm, auxGetDevCapsA), // (3)
    EXPORT_UNBOUND(winmm, auxGetNumDevs), // (0)
    EXPORT_UNBOUND(winmm, auxGetVolume), // (2)
    EXPORT_UNBOUND(winmm, auxSetVolume), // (2)
    EXPORT_UNBOUND(winmm, joyConfigChanged), // (1)
    EXPORT_UNBOUND(winmm, joyGetDevCapsA), // (3)
    EXPORT_UNBOUND(winmm, joyGetNumDevs), // (0)
    EXPORT_UNBOUND(winmm, joyGetPos), // (2)
    EXPORT_UNBOUND(winmm, joyGetPosEx), // (2)
    EXPORT_UNBOUND(winmm, joyReleaseCapture),
    EXPORT_UNBOUND(winmm, joySetCapture), // (4)
    EXPORT_UNBOUND(winmm, joySetThreshold),
    EXPORT_UNBOUND(winmm, mciGetDeviceIDA),
    EXPORT_UNBOUND(winmm, mciGetDriverData), // (1)
    EXPORT_UNBOUND(winmm, mciGetErrorStringA), // (3)
    EXPORT_UNBOUND(winmm, mciSendCommandA), // (4)
    EXPORT_UNBOUND(winmm, mciSendStringA), // (4)
    EXPORT_UNBOUND(winmm, mciSetDriverData), // (2)
    EXPORT_UNBOUND(winmm, midiOutClose),
    EXPORT_UNBOUND(winmm, midiOutGetDevCapsA), // (3)
    EXPORT_UNBOUND(winmm, midiOutGetErrorTextA),
    EXPORT_UNBOUND(winmm, midiOutGetNumDevs), // (0)
    EXPORT_UNBOUND(winmm, midiOutGetVolume),
    EXPORT_UNBOUND(winmm, midiOutLongMsg), // (3)
    EXPORT_UNBOUND(winmm, midiOutOpen), // (5)
    EXPORT_UNBOUND(winmm, midiOutPrepareHeader), // (3)
    EXPORT_UNBOUND(winmm, midiOutReset),
    EXPORT_UNBOUND(winmm, midiOutSetVolume),
    EXPORT_UNBOUND(winmm, midiOutShortMsg), // (2)
    EXPORT_UNBOUND(winmm, midiOutUnprepareHeader), // (3)
    EXPORT_UNBOUND(winmm, midiStreamClose), // (1)
    EXPORT_UNBOUND(winmm, midiStreamOpen), // (6)
    EXPORT_UNBOUND(winmm, midiStreamOut),
    EXPORT_UNBOUND(winmm, midiStreamPause),
    EXPORT_UNBOUND(winmm, midiStreamPosition),
    EXPORT_UNBOUND(winmm, midiStreamProperty),
    EXPORT_UNBOUND(winmm, midiStreamRestart),
    EXPORT_UNBOUND(winmm, midiStreamStop),
    EXPORT_UNBOUND(winmm, mixerClose), // (1)
    EXPORT_UNBOUND(winmm, mixerGetControlDetailsA), // (3)
    EXPORT_UNBOUND(winmm, mixerGetDevCapsA), // (3)
    EXPORT_UNBOUND(winmm, mixerGetID), // (3)
    EXPORT_UNBOUND(winmm, mixerGetLineControlsA), // (3)
    EXPORT_UNBOUND(winmm, mixerGetLineInfoA), // (3)
    EXPORT_UNBOUND(winmm, mixerGetNumDevs), // (0)
    EXPORT_UNBOUND(winmm, mixerOpen), // (5)
    EXPORT_UNBOUND(winmm, mixerSetControlDetails), // (3)
    EXPORT_UNBOUND(winmm, mmioAdvance), // (3)
    EXPORT_UNBOUND(winmm, mmioAscend), // (3)
    EXPORT_UNBOUND(winmm, mmioClose), // (2)
    EXPORT_UNBOUND(winmm, mmioCreateChunk),
    EXPORT_UNBOUND(winmm, mmioDescend), // (4)
    EXPORT_UNBOUND(winmm, mmioGetInfo), // (3)
    EXPORT_UNBOUND(winmm, mmioOpenA), // (3)
    EXPORT_UNBOUND(winmm, mmioRead), // (3)
    EXPORT_UNBOUND(winmm, mmioSeek), // (3)
    EXPORT_UNBOUND(winmm, mmioSetInfo), // (3)
    EXPORT_UNBOUND(winmm, mmioStringToFOURCCA), // (2)
    EXPORT_UNBOUND(winmm, mmioWrite),
    EXPORT_STDCALL(winmm, OpenDriver),
    EXPORT_STDCALL(winmm, SendDriverMessage),
    EXPORT_STDCALL(winmm, sndPlaySoundA),
    EXPORT_STDCALL(winmm, timeBeginPeriod),
    EXPORT_STDCALL(winmm, timeEndPeriod),
    // The millisecond tick is kernel32's.
    RUK_EXPORT_ROW(winmm, "timeGetTime", 0xFFFF, &kernel32::_GetTickCount, stdcall_convention, "winmm",
                   "timeGetTime"),
    EXPORT_STDCALL(winmm, timeGetDevCaps),
    EXPORT_STDCALL(winmm, timeGetSystemTime),
    EXPORT_STDCALL(winmm, timeKillEvent),
    EXPORT_STDCALL(winmm, timeSetEvent),
    EXPORT_UNBOUND(winmm, waveInClose),
    EXPORT_UNBOUND(winmm, waveInGetPosition),
    EXPORT_UNBOUND(winmm, waveInReset),
    EXPORT_UNBOUND(winmm, waveInStop),
    EXPORT_UNBOUND(winmm, waveInUnprepareHeader),
    EXPORT_STDCALL(winmm, waveOutClose),
    EXPORT_STDCALL(winmm, waveOutGetDevCapsA),
    EXPORT_STDCALL(winmm, waveOutGetErrorTextA),
    EXPORT_STDCALL(winmm, waveOutGetID),
    EXPORT_STDCALL(winmm, waveOutGetNumDevs),
    EXPORT_UNBOUND(winmm, waveOutGetPitch),
    EXPORT_STDCALL(winmm, waveOutGetPosition),
    EXPORT_STDCALL(winmm, waveOutGetVolume),
    EXPORT_STDCALL(winmm, waveOutOpen),
    EXPORT_STDCALL(winmm, waveOutPause),
    EXPORT_STDCALL(winmm, waveOutPrepareHeader),
    EXPORT_STDCALL(winmm, waveOutReset),
    EXPORT_STDCALL(winmm, waveOutRestart),
    EXPORT_STDCALL(winmm, waveOutSetVolume),
    EXPORT_STDCALL(winmm, waveOutUnprepareHeader),
    EXPORT_STDCALL(winmm, waveOutWrite),
    EXPORT_UNBOUND(winmm, _mciAVIWndProc), // (4)
    EXPORT_END(winmm),
};
// clang-format on
EXPORT_COUNT(exports, 96);

const char16_t* const dependencies[] = {u"user32.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"winmm.dll", winmm_module_entry, 0, dependencies,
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
