// winmm.dll: export list and registration; registering winmm also registers its five MCI
// drivers.
//
// The rows stand in the table's order; none carries an ordinal. Every export is stdcall. A
// row written EXPORT_UNBOUND has no host function yet and a call of it is the run loop's
// "Failed to call"; where the export is to get one, the comment gives its argument count.
#include "dll/dll_module.h"
#include "dll/kernel32/kernel32.h"
#include "dll/winmm/winmm.h"
#include "dll/winmm/winmm_devices.h"
#include "dll/winmm/winmm_mci.h"
#include "dll/winmm/winmm_mmio.h"

namespace ruk::dll::winmm {

// Describes winmm.dll to the module loader and registers it. The exports table ties guest-visible
// names to host functions, the descriptor joins that table with the entry point and the
// dependencies, and register_winmm_module hands the descriptor over together with module_id. The
// same module_id is the key under which winmm_main.cpp stores and finds its per-process block, so
// registration has to come before a process attaches winmm. The MCI driver modules are registered
// in the same call because winmm loads them by file name when a device is opened.
uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(winmm, CloseDriver),
    EXPORT_STDCALL(winmm, DefDriverProc),
    EXPORT_UNBOUND(winmm, GetDriverModuleHandle),
    EXPORT_STDCALL(winmm, PlaySoundA),
    EXPORT_UNBOUND(winmm, PlaySoundW),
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
    EXPORT_UNBOUND(winmm, mciGetDeviceIDA),
    EXPORT_STDCALL(winmm, mciGetDriverData),
    EXPORT_STDCALL(winmm, mciGetErrorStringA),
    EXPORT_STDCALL(winmm, mciSendCommandA),
    EXPORT_STDCALL(winmm, mciSendStringA),
    EXPORT_STDCALL(winmm, mciSetDriverData),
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
    EXPORT_UNBOUND(winmm, midiStreamOut),
    EXPORT_UNBOUND(winmm, midiStreamPause),
    EXPORT_UNBOUND(winmm, midiStreamPosition),
    EXPORT_UNBOUND(winmm, midiStreamProperty),
    EXPORT_UNBOUND(winmm, midiStreamRestart),
    EXPORT_UNBOUND(winmm, midiStreamStop),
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
    EXPORT_STDCALL(winmm, _mciAVIWndProc),
    EXPORT_END(winmm),
};
// clang-format on
EXPORT_COUNT(exports, 96);

// The nullptr ends the list, as the descriptor carries no count for it. Two kinds of module are
// left out on purpose of the table: msacm32.dll is loaded by winmm's process attach, and the MCI
// drivers are loaded when mciSendCommandA opens their device.
const char16_t* const dependencies[] = {u"user32.dll", nullptr};
// The table's size is given in bytes, not in rows, and takes in the closing EXPORT_END row. It
// follows the array by itself when a row is added; the number in EXPORT_COUNT has to be changed by
// hand.
const vm::builtin_module_descriptor descriptor = {u"winmm.dll", winmm_module_entry, 0, dependencies,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::winmm

// Answers 0 when winmm and its MCI drivers are all registered, and -1 as soon as one registration
// reports something other than 0. The result does not tell which one failed.
int ruk::dll::register_winmm_module()
{
    // Winmm goes first: if it cannot be registered, the drivers are not tried, since their way in
    // is winmm's own MCI calls.
    if (REGISTER_BUILTIN_MODULE(winmm::descriptor, winmm::module_id) != 0) {
        return -1;
    }
    // The calls run from left to right and || stops at the first failure. If
    // register_mciqtz32_module fails, for example, mciavi32 and mcicda have been registered, while
    // mciseq and mciwave are not attempted. A new driver module needs its call here as well as a
    // row in device_types.
    if (register_mciavi32_module() != 0 || register_mcicda_module() != 0 || register_mciqtz32_module() != 0 ||
        register_mciseq_module() != 0 || register_mciwave_module() != 0) {
        return -1;
    }
    return 0;
}
