// winmm's attach and per-process block, the installable-driver calls and the sound calls.
//
// An HDRVR is the guest address of an installable_driver record (guest values only) in the
// process heap; the host keeps the set of open ones, so a handle naming no open driver is
// refused before anything is called through it.
#include "dll/winmm/winmm.h"
#include "dll/winmm/winmm_devices.h"
#include "dll/winmm/winmm_mci.h"
#include "dll/winmm/winmm_mmio.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/dllmain.h"
#include "ruk/win32/mmsystem.h"
#include "vm/call.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32/teb.h"

#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

namespace ruk::dll::winmm {

namespace {

// Runs winmm's process attach and detach, and opens, messages and closes installable drivers for
// the guest. Attach builds a winmm_process_context with the MCI table in it and stores it under
// module_id, where the getters look it up; detach takes it down. open_driver loads a DLL, takes
// its DriverProc through DRV_LOAD, DRV_ENABLE and DRV_OPEN, and then enters the handle in
// g_drivers, which _SendDriverMessage and _CloseDriver consult. That set is shared between
// processes and guarded by g_drivers_lock. The sound calls only log and answer FALSE.
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;

// Open drivers: (process, HDRVR).
std::mutex g_drivers_lock;
// The process is part of the key because an HDRVR is a guest address, and two processes can hold
// the same number for different drivers.
std::set<std::pair<vm::process_context*, uint32_t>> g_drivers;

bool driver_is_open(vm::process_context* process, uint32_t hdrvr)
{
    // The lock covers set operations only. It is not recursive, so holding it while guest driver
    // code runs would deadlock as soon as that driver opened or closed a driver itself.
    std::lock_guard lock(g_drivers_lock);
    return g_drivers.count({process, hdrvr}) != 0;
}

// The record of an open driver, or nullptr after the E line.
win32::installable_driver* open_driver(vm::process_context* process, uint32_t hdrvr, const char* api)
{
    // Membership in g_drivers is checked before the address is turned into a host pointer, so a
    // made-up handle is not read as a record.
    if (process == nullptr || hdrvr == 0 || !driver_is_open(process, hdrvr)) {
        LOG_E("%s: invalid driver handle 0x%08x\n", api, hdrvr);
        return nullptr;
    }
    return static_cast<win32::installable_driver*>(vm::guest_to_host(vm::process_get_base(process), hdrvr));
}

// Takes the record by reference but the handle separately, because DriverProc gets both: the id
// the driver chose at DRV_OPEN and the HDRVR. Callers pass a host copy of the record, as the guest
// code may free the original during the call.
uint32_t call_driver_proc(vm::thread_context* thread, const win32::installable_driver& driver, uint32_t hdrvr,
                          uint32_t msg, uint32_t lParam1, uint32_t lParam2)
{
    // DriverProc's five stdcall arguments in order: driver id, handle, message, and the two
    // message parameters.
    const uint64_t args[] = {driver.driver_id, hdrvr, msg, lParam1, lParam2};
    return vm::thread_acall_stdcall(thread, driver.driver_proc, 5, args);
}

// Gives back what an OpenDriver that failed half-way took.
void drop_driver(vm::process_context* process, win32::installable_driver* record, uint32_t module)
{
    // Either part may be missing: a null record or a zero module is skipped, so one function
    // serves the failures before and after the record is allocated.
    if (record != nullptr) {
        vm::process_free(process, record, 1, FREED_FILL);
    }
    if (module != 0) {
        kernel32::_FreeLibrary(module);
    }
}

int attach_process(vm::thread_context* thread)
{
    vm::process_context* process = vm::thread_get_process(thread);
    if (process == nullptr) {
        LOG_E("failed to initialize MCI context\n");
        return -1;
    }
    // The braces zero the block, so sound_context reads as nullptr until something sets it.
    auto* context = new (std::nothrow) winmm_process_context{};
    if (context == nullptr) {
        LOG_E("failed to allocate winmm sound context\n");
        LOG_E("failed to initialize winmm sound context\n");
        return -1;
    }
    context->mci_context = mci_table_create();
    if (context->mci_context == nullptr) {
        delete context;
        return -1;
    }
    // From here on the getters below find the block. The MCI table is already in place, so they do
    // not hand out a half-built context.
    vm::win32_set_process_data(process, module_id, context);
    // msacm32.dll is loaded only if the process does not have it yet; a failed load fails winmm's
    // attach.
    if (vm::process_find_module(process, u"msacm32.dll") == nullptr &&
        vm::process_load_module(process, thread, u"msacm32.dll") == nullptr) {
        LOG_E("failed to load \"msacm32.dll\"\n");
        return -1;
    }
    return 0;
}

// The helpers for wave output, timers, mmio and devices run first, while the per-process context
// can still be looked up. The context itself goes last.
void detach_process(vm::thread_context* thread)
{
    vm::process_context* process = vm::thread_get_process(thread);
    if (process == nullptr) {
        return;
    }
    waveout_process_detach(process);
    time_process_detach(process);
    mmio_forget_process(vm::process_get_base(process));
    devices_forget_process(vm::process_get_base(process));
    {
        std::lock_guard lock(g_drivers_lock);
        for (auto it = g_drivers.begin(); it != g_drivers.end();) {
            // erase returns the next iterator, so the loop does not step over an element or use an
            // erased one. Entries left behind would be keyed by a dead process pointer, which a
            // later process could get again.
            it = it->first == process ? g_drivers.erase(it) : std::next(it);
        }
    }
    auto* context = winmm_get_process_context(process);
    // The stored pointer is cleared before the block is deleted, so a lookup from here on yields
    // nullptr and not freed memory.
    vm::win32_set_process_data(process, module_id, nullptr);
    if (context != nullptr) {
        mci_table_destroy(static_cast<mci_table*>(context->mci_context));
    }
    delete context;
}

} // namespace

// Only process attach can fail the load, with -1. Thread notifications and other reasons are
// answered with 0 and do nothing.
int winmm_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return attach_process(thread);
    case DLL_PROCESS_DETACH:
        detach_process(thread);
        return 0;
    default:
        return 0;
    }
}

// Answers nullptr for a null process, and the getters built on it pass that on, so callers can
// check one result instead of two.
winmm_process_context* winmm_get_process_context(vm::process_context* process)
{
    return process != nullptr ? static_cast<winmm_process_context*>(vm::win32_get_process_data(process, module_id))
                              : nullptr;
}

void* winmm_get_mci_context(vm::process_context* process)
{
    winmm_process_context* context = winmm_get_process_context(process);
    return context != nullptr ? context->mci_context : nullptr;
}

void* winmm_get_sound_context(vm::process_context* process)
{
    winmm_process_context* context = winmm_get_process_context(process);
    return context != nullptr ? context->sound_context : nullptr;
}

// ---- Installable drivers ----

uint32_t _OpenDriver(uint32_t lpDriverName, uint32_t lpSectionName, uint32_t lParam2)
{
    vm::process_context* process = vm::process_get_current();
    if (vm::thread_get_current() == nullptr || process == nullptr) {
        return 0;
    }
    uint8_t* base = vm::process_get_base(process);
    if (lpDriverName == 0) {
        TODO_STOP("lpDriverName == NULL\n");
    }
    if (lpSectionName != 0) {
        // The section string is read for the message alone; an unreadable one is shown as "?".
        const char16_t* section = guest_wstring(guest_ptr<const char16_t>(base, lpSectionName));
        TODO_STOP("lpSectionName=\"%S\"\n", section != nullptr ? section : u"?");
    }
    const char16_t* name = guest_wstring(guest_ptr<const char16_t>(base, lpDriverName));
    // A name that cannot be read from guest memory sets ERROR_NOACCESS and answers a null handle.
    if (name == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return open_driver(name, lParam2);
}

// Opens a driver by host-side name and answers its HDRVR, or 0. It is the common path of the
// OpenDriver export and of the MCI open command, and a different overload from the record lookup
// above. A failed step gives back what the steps before it took.
uint32_t open_driver(const char16_t* name, uint32_t lParam2)
{
    vm::thread_context* thread = vm::thread_get_current();
    vm::process_context* process = vm::process_get_current();
    if (thread == nullptr || process == nullptr) {
        return 0;
    }
    uint8_t* base = vm::process_get_base(process);
    // As LoadLibraryW: a name without a dot is a DLL's.
    std::u16string file(name);
    // "mciwave" becomes "mciwave.dll", while "mciwave.dll" or "sound.drv" stays as given.
    if (file.find(u'.') == std::u16string::npos) {
        file += u".dll";
    }
    vm::module_context* library = vm::process_load_module(process, thread, file.c_str());
    const uint32_t module = library != nullptr ? vm::module_get_image_base(library) : 0;
    if (module == 0) {
        LOG_W("%s: LoadLibraryW(\"%S\") failed.\n", "_OpenDriver", name);
        return 0;
    }
    vm::module_context* loaded = vm::process_find_module_by_address(process, module);
    const uint32_t driver_proc = loaded != nullptr ? vm::module_get_proc_address(loaded, "DriverProc") : 0xFFFFFFFFu;
    // Both 0 and 0xFFFFFFFF count as no DriverProc; the second also stands for a module that could
    // not be found by its address. No record exists yet, so only the library is released.
    if (driver_proc == 0xFFFFFFFFu || driver_proc == 0) {
        LOG_W("%s: GetProcAddress(\"DriverProc\") failed.\n", "_OpenDriver");
        drop_driver(process, nullptr, module);
        return 0;
    }
    auto* record =
        static_cast<win32::installable_driver*>(vm::process_alloc(process, sizeof(win32::installable_driver)));
    if (record == nullptr) {
        LOG_E("failed to allocate driver record\n");
        drop_driver(process, nullptr, module);
        return 0;
    }
    *record = {module, driver_proc, 0};
    const uint32_t hdrvr = vm::host_to_guest(base, record);
    // This copy keeps driver id 0 and serves DRV_LOAD, DRV_ENABLE and DRV_OPEN, as well as
    // DRV_FREE after a failed enable: the driver has no id until it has answered DRV_OPEN.
    const win32::installable_driver driver = *record;
    if (call_driver_proc(thread, driver, hdrvr, win32::DRV_LOAD, 0, 0) != 1) {
        LOG_W("%s: SendDriverMessage(DRV_LOAD) failed.\n", "_OpenDriver");
        drop_driver(process, record, module);
        return 0;
    }
    if (call_driver_proc(thread, driver, hdrvr, win32::DRV_ENABLE, 0, 0) != 1) {
        LOG_W("%s: SendDriverMessage(DRV_ENABLE) failed.\n", "_OpenDriver");
        // DRV_LOAD succeeded, so the driver is told to free itself before its record and library
        // go. A failed DRV_LOAD above gets no such message.
        call_driver_proc(thread, driver, hdrvr, win32::DRV_FREE, 0, 0);
        drop_driver(process, record, module);
        return 0;
    }
    // The driver id is what DRV_OPEN answers, 0 included.
    const uint32_t id = call_driver_proc(thread, driver, hdrvr, win32::DRV_OPEN, 0, lParam2);
    record = static_cast<win32::installable_driver*>(vm::guest_to_host(base, hdrvr));
    // The id is written to the guest record and not to the local copy, because later messages
    // start from the record.
    record->driver_id = id;
    {
        std::lock_guard lock(g_drivers_lock);
        // The handle counts as open only now. Until DRV_OPEN has returned, _SendDriverMessage and
        // _CloseDriver refuse it, even from inside the driver.
        g_drivers.insert({process, hdrvr});
    }
    return hdrvr;
}

uint32_t _SendDriverMessage(uint32_t hdrvr, uint32_t msg, uint32_t lParam1, uint32_t lParam2)
{
    vm::process_context* process = vm::process_get_current();
    win32::installable_driver* record = open_driver(process, hdrvr, "_SendDriverMessage");
    if (record == nullptr) {
        return 0;
    }
    // Copied before the call, since the driver may close its own handle while handling the message
    // and the record would then be freed.
    const win32::installable_driver driver = *record;
    return call_driver_proc(vm::thread_get_current(), driver, hdrvr, msg, lParam1, lParam2);
}

uint32_t _CloseDriver(uint32_t hdrvr, uint32_t lParam1, uint32_t lParam2)
{
    vm::process_context* process = vm::process_get_current();
    win32::installable_driver* record = open_driver(process, hdrvr, "_CloseDriver");
    if (record == nullptr) {
        return 0;
    }
    {
        // Closed once: a second CloseDriver of the same handle, also from inside the
        // driver, finds no open driver.
        std::lock_guard lock(g_drivers_lock);
        g_drivers.erase({process, hdrvr});
    }
    // The copy outlives the messages below and still supplies the module for _FreeLibrary at the
    // end.
    const win32::installable_driver driver = *record;
    vm::thread_context* thread = vm::thread_get_current();
    // Shutdown mirrors opening: DRV_CLOSE, DRV_DISABLE, then DRV_FREE. An answer other than 1 to
    // any of the three is not handled and ends in a stop.
    if (call_driver_proc(thread, driver, hdrvr, win32::DRV_CLOSE, lParam1, lParam2) != 1) {
        TODO_STOP("SendDriverMessage(DRV_CLOSE) failed.\n");
    }
    if (call_driver_proc(thread, driver, hdrvr, win32::DRV_DISABLE, 0, 0) != 1) {
        TODO_STOP("SendDriverMessage(DRV_DISABLE) failed.\n");
    }
    if (call_driver_proc(thread, driver, hdrvr, win32::DRV_FREE, 0, 0) != 1) {
        TODO_STOP("SendDriverMessage(DRV_FREE) failed.\n");
    }
    // The library is released only after the last message, as DriverProc lives in it.
    kernel32::_FreeLibrary(driver.module);
    vm::process_free(process, vm::guest_to_host(vm::process_get_base(process), hdrvr), 1, FREED_FILL);
    return 0;
}

uint32_t _DefDriverProc(uint32_t dwDriverId, uint32_t hdrvr, uint32_t msg, uint32_t lParam1, uint32_t lParam2)
{
    // Messages below DRV_USER are answered with DRV_OK, which is 1, the value open_driver and
    // _CloseDriver expect. A driver that forwards DRV_LOAD or DRV_ENABLE here therefore passes
    // those checks.
    if (msg < win32::DRV_USER) {
        LOG_W("%s: [STUB] return DRV_OK (dwDriverId=0x%08x, hdrvr=0x%08x, msg=0x%08x)\n", "_DefDriverProc",
              dwDriverId, hdrvr, msg);
        return win32::DRV_OK;
    }
    LOG_W("%s: [STUB] return 0 (dwDriverId=0x%08x, hdrvr=0x%08x, msg=0x%08x)\n", "_DefDriverProc", dwDriverId,
          hdrvr, msg);
    return 0;
}

// ---- Sound ----

// Playing a sound by name is not built: the call answers FALSE after its W line, and the app
// goes on without the sound.
uint32_t _PlaySoundA(uint32_t pszSound, uint32_t hmod, uint32_t fdwSound)
{
    LOG_W("%s: [STUB] return FALSE (pszSound=0x%08x, fdwSound=0x%08x)\n", "_PlaySoundA", pszSound, fdwSound);
    return 0;
}

// Answers like _PlaySoundA, and the flags are logged without being acted on.
uint32_t _sndPlaySoundA(uint32_t lpszSound, uint32_t fuSound)
{
    LOG_W("%s: [STUB] return FALSE (lpszSound=0x%08x, fuSound=0x%08x)\n", "_sndPlaySoundA", lpszSound, fuSound);
    return 0;
}

} // namespace ruk::dll::winmm
