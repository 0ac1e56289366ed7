// msacm32.dll inside the module: the per-process driver table, the open driver and stream
// handles, and the driver calls that the driver, format and stream files share.
//
// Everything the module trusts lives host-side, in the process's msacm32_process: the 64
// slots with each driver's procedure, the open driver handles (HACMDRIVER) and the open
// streams (HACMSTREAM). The guest blocks behind those handles hold guest values only (a
// driver handle's slot and instance id, a stream's ACMDRVSTREAMINSTANCE), which the module
// writes for the driver and the app and never reads back: a handle is checked by looking it
// up here.
#pragma once

#include "dll/guest_args.h"
#include "ruk/win32/msacm.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace ruk::vm {
struct thread_context;
struct module_context;
struct cpu_context;
}

namespace ruk::dll::msacm32 {

extern uint32_t module_id;

constexpr uint32_t DRIVER_SLOTS = 64;

enum class slot_kind : uint8_t {
    free,
    driver, // a DriverProc: a driver found at attach or added as a function
    notify, // a window registered for notifications, never called as a driver
};

struct driver_slot {
    slot_kind kind = slot_kind::free;
    uint32_t module = 0;    // guest HMODULE (hinstModule of an added driver)
    uint32_t procedure = 0; // guest DriverProc, or the window of a notification
};

// An open driver handle (its guest block holds the slot and the instance id for the app).
struct open_driver {
    uint32_t slot = 0;
    uint32_t procedure = 0;
    uint32_t instance = 0; // what DRV_OPEN returned
};

// An open stream: the driver handle its messages go to, and whether the stream opened that
// handle itself (and closes it with the stream).
struct open_stream {
    uint32_t had = 0;
    bool own_driver = false;
};

struct msacm32_process {
    std::mutex lock; // over everything below; never held while a driver runs
    driver_slot slots[DRIVER_SLOTS];
    std::map<uint32_t, open_driver> drivers; // by HACMDRIVER
    std::map<uint32_t, open_stream> streams; // by HACMSTREAM
};

// The calling process's table; NULL before msacm32 attached (no driver, no handle).
msacm32_process* current_process();
// The calling process's memory base.
uint8_t* memory_base();

// ---- Driver table (msacm32_driver.cpp) ----

// The driver ids of the slots that hold drivers, in slot order.
std::vector<uint32_t> driver_ids();
// `procedure` called as a DriverProc on the calling thread; MMSYSERR_ERROR (logged) without
// a guest thread.
uint32_t call_driver_proc(uint32_t procedure, uint32_t dwDriverId, uint32_t hdrvr, uint32_t message, uint32_t lParam1,
                          uint32_t lParam2);
// Opens the driver of a driver id into *had: 0; MMSYSERR_INVALHANDLE for an id naming no
// driver; MMSYSERR_ERROR when the driver refuses DRV_OPEN (nothing left behind);
// MMSYSERR_NOMEM.
uint32_t driver_open(uint32_t driver_id, uint32_t* had);
// Closes an open driver handle: 0, or MMSYSERR_INVALHANDLE.
uint32_t driver_close(uint32_t had);
// The open driver of a handle; false when the handle names none.
bool find_driver(uint32_t had, open_driver* driver);
// Sends a message to an open driver; MMSYSERR_INVALHANDLE when the handle names none.
uint32_t driver_message(uint32_t had, uint32_t message, uint32_t lParam1, uint32_t lParam2);

int msacm32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

// ---- Exports ----

uint32_t __RukDefAcmDrvProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t msg, uint32_t lParam1, uint32_t lParam2);
uint32_t __DriverProc_MP3(uint32_t dwDriverId, uint32_t hdrvr, uint32_t msg, uint32_t lParam1, uint32_t lParam2);
uint32_t _acmGetVersion();
uint32_t _acmMetrics(uint32_t hao, uint32_t uMetric, uint32_t pMetric);
uint32_t _acmDriverAddA(uint32_t phadid, uint32_t hinstModule, uint32_t lParam, uint32_t dwPriority, uint32_t fdwAdd);
uint32_t _acmDriverOpen(uint32_t phad, uint32_t hadid, uint32_t fdwOpen);
uint32_t _acmDriverClose(uint32_t had, uint32_t fdwClose);
uint32_t _acmDriverDetailsA(uint32_t hadid, uint32_t padd, uint32_t fdwDetails);
uint32_t _acmDriverEnum(uint32_t fnCallback, uint32_t dwInstance, uint32_t fdwEnum);

uint32_t _acmFormatTagDetailsA(uint32_t had, uint32_t paftd, uint32_t fdwDetails);
uint32_t _acmFormatSuggest(uint32_t had, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t cbwfxDst, uint32_t fdwSuggest);

uint32_t _acmStreamOpen(uint32_t phas, uint32_t had, uint32_t pwfxSrc, uint32_t pwfxDst, uint32_t pwfltr,
                        uint32_t dwCallback, uint32_t dwInstance, uint32_t fdwOpen);
uint32_t _acmStreamClose(uint32_t has, uint32_t fdwClose);
uint32_t _acmStreamSize(uint32_t has, uint32_t cbInput, uint32_t pdwOutputBytes, uint32_t fdwSize);
uint32_t _acmStreamPrepareHeader(uint32_t has, uint32_t pash, uint32_t fdwPrepare);
uint32_t _acmStreamUnprepareHeader(uint32_t has, uint32_t pash, uint32_t fdwUnprepare);
uint32_t _acmStreamConvert(uint32_t has, uint32_t pash, uint32_t fdwConvert);

// The size of a WAVEFORMATEX the driver reads at `address`: 18, plus cbSize for a format
// other than PCM; 0 when those bytes are not readable guest memory.
uint32_t readable_format_size(uint32_t address);

} // namespace ruk::dll::msacm32
