// winmm.dll: the mixer, the auxiliary output, the joystick and MIDI output (see
// winmm_devices.cpp). Each is an export; the implementations take the export's arguments.
#pragma once

#include "dll/thunk.h"
#include "ruk/win32/mixer.h"

#include <cstdint>

namespace ruk::dll::winmm {

// Declares the host functions behind winmm's mixer, auxiliary, joystick and MIDI output exports.
// The parameters stand for the guest's stdcall arguments, so their number and order must stay as
// the guest pushes them. The export table in winmm_exports.cpp names these functions without the
// leading underscore, and winmm's process detach calls devices_forget_process.
uint32_t _mixerGetNumDevs();
uint32_t _mixerOpen(guest_ptr<uint32_t> phmx, uint32_t uMxId, uint32_t dwCallback, uint32_t dwInstance,
                    uint32_t fdwOpen);
uint32_t _mixerClose(uint32_t hmx);
uint32_t _mixerGetDevCapsA(uint32_t uMxId, guest_ptr<win32::mixercaps_a> pmxcaps, uint32_t cbmxcaps);
uint32_t _mixerGetID(uint32_t hmxobj, guest_ptr<uint32_t> puMxId, uint32_t fdwId);
uint32_t _mixerGetLineInfoA(uint32_t hmxobj, guest_ptr<win32::mixerline_a> pmxl, uint32_t fdwInfo);
uint32_t _mixerGetLineControlsA(uint32_t hmxobj, guest_ptr<win32::mixerlinecontrols_a> pmxlc, uint32_t fdwControls);
uint32_t _mixerGetControlDetailsA(uint32_t hmxobj, guest_ptr<const win32::mixercontroldetails> pmxcd,
                                  uint32_t fdwDetails);
uint32_t _mixerSetControlDetails(uint32_t hmxobj, guest_ptr<const win32::mixercontroldetails> pmxcd,
                                 uint32_t fdwDetails);

uint32_t _auxGetNumDevs();
uint32_t _auxGetDevCapsA(uint32_t uDeviceID, guest_ptr<win32::auxcaps_a> pac, uint32_t cbac);
uint32_t _auxGetVolume(uint32_t uDeviceID, guest_ptr<uint32_t> lpdwVolume);
// Win32 packs two 16-bit levels into dwVolume, left in the low word and right in the high word:
// 0xFFFF0000 is a silent left and a full right channel.
uint32_t _auxSetVolume(uint32_t uDeviceID, uint32_t dwVolume);

uint32_t _joyGetNumDevs();
// The joystick structures come as plain guest addresses, not as guest_ptr, so the compiler does
// not check what pjc and pji point to.
uint32_t _joyGetDevCapsA(uint32_t uJoyID, uint32_t pjc, uint32_t cbjc);
uint32_t _joyGetPos(uint32_t uJoyID, uint32_t pji);
uint32_t _joyGetPosEx(uint32_t uJoyID, uint32_t pji);
uint32_t _joySetCapture(uint32_t hwnd, uint32_t uJoyID, uint32_t uPeriod, uint32_t fChanged);
uint32_t _joyConfigChanged(uint32_t dwFlags);

uint32_t _midiOutGetNumDevs();
uint32_t _midiOutGetDevCapsA(uint32_t uDeviceID, guest_ptr<uint8_t> pmoc, uint32_t cbmoc);
uint32_t _midiOutOpen(guest_ptr<uint32_t> phmo, uint32_t uDeviceID, uint32_t dwCallback, uint32_t dwInstance,
                      uint32_t fdwOpen);
uint32_t _midiOutClose(uint32_t hmo);
uint32_t _midiOutReset(uint32_t hmo);
uint32_t _midiOutSetVolume(uint32_t hmo, uint32_t dwVolume);
uint32_t _midiOutGetVolume(uint32_t hmo, guest_ptr<uint32_t> lpdwVolume);
// The MIDI message is packed from the low byte up: 0x007F3C90 is status 0x90 (note on, channel 0),
// note 0x3C, velocity 0x7F.
uint32_t _midiOutShortMsg(uint32_t hmo, uint32_t dwMsg);
uint32_t _midiOutLongMsg(uint32_t hmo, uint32_t pmh, uint32_t cbmh);
uint32_t _midiOutPrepareHeader(uint32_t hmo, uint32_t pmh, uint32_t cbmh);
uint32_t _midiOutUnprepareHeader(uint32_t hmo, uint32_t pmh, uint32_t cbmh);
// Of the midiStream exports only open and close have a function here; the export table leaves the
// others unbound.
uint32_t _midiStreamOpen(guest_ptr<uint32_t> phms, guest_ptr<const uint32_t> puDeviceID, uint32_t cMidi,
                         uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen);
uint32_t _midiStreamClose(uint32_t hms);

// Forgets the MIDI handles of a process that ends (winmm's process detach).
void devices_forget_process(const uint8_t* memory_base);

} // namespace ruk::dll::winmm
