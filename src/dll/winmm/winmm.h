// winmm.dll inside pondle: the module and its per-process block, installable drivers, the
// sound calls, the time services and wave output. Implementations take guest values and
// return the Windows results; the export list (winmm_exports.cpp) binds them.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::vm {
struct module_context;
struct process_context;
struct thread_context;
} // namespace ruk::vm

namespace ruk::dll::winmm {

extern uint32_t module_id;

// The per-process block (host memory, under winmm's module id). The MCI table and the sound
// block join it with the MCI layer; they are kept as opaque references until then.
struct winmm_process_context {
    void* mci_context;
    void* sound_context;
};

int winmm_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);
winmm_process_context* winmm_get_process_context(vm::process_context* process);
void* winmm_get_mci_context(vm::process_context* process);
void* winmm_get_sound_context(vm::process_context* process);

// ---- Installable drivers ----
uint32_t _OpenDriver(uint32_t lpDriverName, uint32_t lpSectionName, uint32_t lParam2);
// OpenDriver's body on a host name (the MCI layer opens its driver modules by name); lParam2
// goes to the driver's DRV_OPEN as it is.
uint32_t open_driver(const char16_t* name, uint32_t lParam2);
uint32_t _CloseDriver(uint32_t hdrvr, uint32_t lParam1, uint32_t lParam2);
uint32_t _SendDriverMessage(uint32_t hdrvr, uint32_t msg, uint32_t lParam1, uint32_t lParam2);
uint32_t _DefDriverProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t msg, uint32_t lParam1, uint32_t lParam2);

// ---- Sound ----
uint32_t _PlaySoundA(uint32_t pszSound, uint32_t hmod, uint32_t fdwSound);
uint32_t _sndPlaySoundA(uint32_t lpszSound, uint32_t fuSound);

// ---- Time ----
uint32_t _timeGetSystemTime(uint32_t pmmt, uint32_t cbmmt);
uint32_t _timeGetDevCaps(uint32_t ptc, uint32_t cbtc);
uint32_t _timeBeginPeriod(uint32_t uPeriod);
uint32_t _timeEndPeriod(uint32_t uPeriod);
uint32_t _timeSetEvent(uint32_t uDelay, uint32_t uResolution, uint32_t lpTimeProc, uint32_t dwUser,
                       uint32_t fuEvent);
uint32_t _timeKillEvent(uint32_t uTimerID);
// Ends every timer of the process (its detach).
void time_process_detach(vm::process_context* process);

// ---- Wave output ----
uint32_t _waveOutGetNumDevs();
uint32_t _waveOutGetDevCapsA(uint32_t uDeviceID, uint32_t pwoc, uint32_t cbwoc);
uint32_t _waveOutGetErrorTextA(uint32_t mmrError, uint32_t pszText, uint32_t cchText);
uint32_t _waveOutGetID(uint32_t hwo, uint32_t puDeviceID);
uint32_t _waveOutOpen(uint32_t phwo, uint32_t uDeviceID, uint32_t pwfx, uint32_t dwCallback, uint32_t dwInstance,
                      uint32_t fdwOpen);
uint32_t _waveOutClose(uint32_t hwo);
uint32_t _waveOutPrepareHeader(uint32_t hwo, uint32_t pwh, uint32_t cbwh);
uint32_t _waveOutUnprepareHeader(uint32_t hwo, uint32_t pwh, uint32_t cbwh);
uint32_t _waveOutWrite(uint32_t hwo, uint32_t pwh, uint32_t cbwh);
uint32_t _waveOutPause(uint32_t hwo);
uint32_t _waveOutRestart(uint32_t hwo);
uint32_t _waveOutReset(uint32_t hwo);
uint32_t _waveOutGetPosition(uint32_t hwo, uint32_t pmmt, uint32_t cbmmt);
uint32_t _waveOutGetVolume(uint32_t hwo, uint32_t pdwVolume);
uint32_t _waveOutSetVolume(uint32_t hwo, uint32_t dwVolume);
// Closes every device of the process (its detach).
void waveout_process_detach(vm::process_context* process);

} // namespace ruk::dll::winmm
