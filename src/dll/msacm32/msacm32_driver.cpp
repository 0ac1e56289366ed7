// msacm32.dll: the driver table. At process attach every "Z:\*.acm" that loads and exports
// DriverProc takes the next of 64 slots; acmDriverAddA adds more. Drivers are opened, asked
// and closed only through their DriverProc, called on the calling guest thread. A driver
// that refuses DRV_OPEN is passed over by the enumeration and the searches, and gives
// MMSYSERR_ERROR where the app names it.
#include "dll/msacm32/msacm32_internal.h"

#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32_message.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/dllmain.h"
#include "vm/call.h"
#include "vm/cpu/cpu_context.h"
#include "vm/i18n.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32/teb.h"

#include <new>

namespace ruk::dll::msacm32 {

using namespace ruk::win32;

namespace {

// Keeps each process's table of codec drivers and turns the ids of that table into open handles
// that take messages. An id is ACM_DRIVER_ID_BASE plus a slot number: driver_open resolves it to a
// procedure, sends DRV_OPEN and records the handle in the process's map, where driver_message and
// driver_close look it up before they call the procedure. One mutex guards the slots and maps, and
// it is released before a driver is called, because a driver may call back into these functions
// and the mutex is not recursive. The attach routine has to store the table first; until then
// lookups find no driver.
constexpr uint32_t INVALID_HANDLE_VALUE = 0xFFFFFFFF;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t MAX_PATH = 260;
// WIN32_FIND_DATAA: its attributes at +0, the file name at +44; 320 bytes in all.
constexpr uint32_t FIND_DATA_SIZE = 320;
// The attributes (4 bytes), three 8-byte file times and four 4-byte fields come first: 4 + 24 + 16
// = 44.
constexpr uint32_t FIND_DATA_NAME = 44;
// The instance id of a driver handle block, after its slot.
struct driver_handle_block {
    uint32_t slot;
    uint32_t instance;
};

// A bounded UTF-16 field converted into an ANSI field of `capacity` bytes, always terminated.
void field_to_ansi(char* destination, uint32_t capacity, const char16_t* source, uint32_t units)
{
    // The scan is bounded by `units` because a driver may fill its field to the last unit and
    // leave no terminator.
    uint32_t length = 0;
    while (length < units && source[length] != 0) {
        ++length;
    }
    // Clearing the whole field first terminates an empty text for the early return below and
    // leaves no stale host bytes behind a short one.
    libc::memset(destination, 0, capacity);
    if (length == 0) {
        return;
    }
    uint32_t written = 0;
    // A text longer than the field is cut: the conversion stops at the capacity.
    vm::i18n_utf16_to_ansi(&written, destination, capacity - 1, source, static_cast<int32_t>(length));
    // For a field of 32 bytes the conversion is offered 31, so the terminator belongs at index 31
    // at the latest; the clamp keeps the index inside the field whatever count was reported.
    destination[written < capacity ? written : capacity - 1] = '\0';
}

// The first free slot taken for a driver or a notification; -1 when all are taken.
int32_t take_slot(msacm32_process* context, slot_kind kind, uint32_t module, uint32_t procedure)
{
    std::lock_guard<std::mutex> guard(context->lock);
    // The lowest free index wins, under the lock, so two threads cannot take the same slot.
    // Nothing in this file sets a slot back to free, so an id goes on naming the same entry until
    // detach.
    for (uint32_t i = 0; i < DRIVER_SLOTS; ++i) {
        if (context->slots[i].kind == slot_kind::free) {
            context->slots[i] = driver_slot{kind, module, procedure};
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// The attach scan: every "Z:\*.acm" that loads and has a DriverProc, in the listing's order.
void scan_drivers(msacm32_process* context)
{
    // The kernel32 calls below take guest addresses, so the path, the find record and the
    // procedure name have to sit in guest memory, not in host locals.
    guest_stack_scratch scratch;
    char* path = nullptr;
    uint8_t* find_data = nullptr;
    char* proc_name = nullptr;
    uint32_t path_address = 0;
    path = static_cast<decltype(path)>(scratch.alloc(MAX_PATH, &path_address));
    uint32_t find_address = 0;
    find_data = static_cast<decltype(find_data)>(scratch.alloc(FIND_DATA_SIZE, &find_address));
    uint32_t name_address = 0;
    proc_name = static_cast<decltype(proc_name)>(scratch.alloc(16, &name_address));
    if (path_address == 0 || find_address == 0 || name_address == 0) {
        LOG_E("failed to reserve the driver search\n");
        return;
    }
    uint8_t* base = memory_base();
    // The byte counts include the terminators: 8 characters plus one here, 10 plus one for the
    // procedure name.
    libc::memcpy(path, "Z:\\*.acm", 9);
    libc::memcpy(proc_name, "DriverProc", 11);
    const uint32_t find = kernel32::_FindFirstFileA(guest_ptr<const char>(base, path_address),
                                                    guest_ptr<void>(base, find_address));
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    bool full = false;
    // A `continue` in this loop jumps to the condition at the bottom, so a skipped entry still
    // advances the search.
    do {
        uint32_t attributes;
        libc::memcpy(&attributes, find_data, sizeof attributes);
        const char* name = reinterpret_cast<const char*>(find_data + FIND_DATA_NAME);
        uint32_t length = 0;
        // The path buffer must hold "Z:\", the name and a terminator. The count stops at 260 - 4 =
        // 256 and a name that reaches it is skipped, so the longest one used has 255 bytes and
        // fills 3 + 255 + 1 = 259 of the 260.
        while (length < MAX_PATH - 4 && name[length] != '\0') {
            ++length;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || length == 0 || length >= MAX_PATH - 4) {
            continue;
        }
        // Only the part after "Z:\" is replaced: with the name "a.acm" the search pattern becomes
        // "Z:\a.acm". The search itself goes on through its handle, not through this buffer.
        libc::memcpy(path + 3, name, length);
        path[3 + length] = '\0';
        const uint32_t module = kernel32::_LoadLibraryA(guest_ptr<const char>(base, path_address));
        if (module == 0) {
            LOG_W("skipped driver %s: it does not load\n", path);
            continue;
        }
        const uint32_t procedure = kernel32::_GetProcAddress(module, name_address);
        if (procedure == 0) {
            LOG_W("skipped driver %s: no DriverProc\n", path);
            continue;
        }
        const int32_t slot = take_slot(context, slot_kind::driver, module, procedure);
        if (slot < 0) {
            // The drivers found so far stay; the rest of the folder is not loaded.
            LOG_E("too many drivers\n");
            // Ending through the flag instead of returning lets the search handle be closed below.
            full = true;
        } else {
            LOG_I("driver %s: id 0x%08x\n", path, ACM_DRIVER_ID_BASE + static_cast<uint32_t>(slot));
        }
    } while (!full && kernel32::_FindNextFileA(find, guest_ptr<void>(base, find_address)) != 0);
    kernel32::_FindClose(find);
}

// The procedure of the driver slot a driver id names; 0 when it names no driver.
uint32_t procedure_of_id(msacm32_process* context, uint32_t driver_id, uint32_t* slot)
{
    // The range is checked before the subtraction, so an id below the base cannot wrap round to a
    // huge slot number.
    if (context == nullptr || driver_id < ACM_DRIVER_ID_BASE || driver_id >= ACM_DRIVER_ID_BASE + DRIVER_SLOTS) {
        return 0;
    }
    *slot = driver_id - ACM_DRIVER_ID_BASE;
    std::lock_guard<std::mutex> guard(context->lock);
    const driver_slot& entry = context->slots[*slot];
    // A notification slot keeps a window in `procedure`; answering 0 for it prevents that value
    // from being called as guest code.
    return entry.kind == slot_kind::driver ? entry.procedure : 0;
}

// The largest format of the drivers' first format tags.
uint32_t get_max_size_format()
{
    // Each driver is opened, asked and closed in turn, and one that fails to open or answer adds
    // nothing. Answers of 18, 50 and 32 give 50; with no answer at all the result stays 0.
    uint32_t largest = 0;
    for (uint32_t driver_id : driver_ids()) {
        uint32_t had = 0;
        if (driver_open(driver_id, &had) != MMSYSERR_NOERROR) {
            continue;
        }
        guest_stack_scratch scratch;
        acmformattagdetailsa* details = nullptr;
        uint32_t address = 0;
        details = static_cast<decltype(details)>(scratch.alloc(sizeof *details, &address));
        if (address != 0) {
            details->head.cbStruct = sizeof *details;
            if (_acmFormatTagDetailsA(had, address, 0) == MMSYSERR_NOERROR && details->head.cbFormatSize > largest) {
                largest = details->head.cbFormatSize;
            }
        }
        // This stands outside the address check so that the handle is also closed when no scratch
        // memory was available.
        driver_close(had);
    }
    return largest;
}

} // namespace

// ---- Module-wide helpers ----

msacm32_process* current_process()
{
    // msacm32_module_entry clears this pointer on detach, so the result can turn null again;
    // callers have to test it.
    vm::process_context* process = vm::process_get_current();
    return process != nullptr ? static_cast<msacm32_process*>(vm::win32_get_process_data(process, module_id))
                              : nullptr;
}

// Null without a current process. The exports that write through guest pointers test for that
// before they convert an address.
uint8_t* memory_base()
{
    vm::process_context* process = vm::process_get_current();
    return process != nullptr ? vm::process_get_base(process) : nullptr;
}

// The ids are copied out under the lock, so callers can open and call drivers while they walk the
// list. A driver added during the walk is not part of it.
std::vector<uint32_t> driver_ids()
{
    std::vector<uint32_t> ids;
    msacm32_process* context = current_process();
    if (context == nullptr) {
        return ids;
    }
    std::lock_guard<std::mutex> guard(context->lock);
    for (uint32_t i = 0; i < DRIVER_SLOTS; ++i) {
        if (context->slots[i].kind == slot_kind::driver) {
            ids.push_back(ACM_DRIVER_ID_BASE + i);
        }
    }
    return ids;
}

// The first argument changes its meaning with the message: 0 for DRV_LOAD, the driver id for
// DRV_OPEN, and the instance that DRV_OPEN returned for whatever is sent to an open handle. The
// caller must not hold the context's lock.
uint32_t call_driver_proc(uint32_t procedure, uint32_t dwDriverId, uint32_t hdrvr, uint32_t message, uint32_t lParam1,
                          uint32_t lParam2)
{
    vm::thread_context* thread = vm::thread_get_current();
    if (thread == nullptr || vm::thread_get_cpu(thread) == nullptr) {
        LOG_E("failed to call driver 0x%08x: no guest thread\n", procedure);
        return MMSYSERR_ERROR;
    }
    return vm::thread_call_stdcall(thread, procedure, 5, uint64_t{dwDriverId}, uint64_t{hdrvr}, uint64_t{message},
                                   uint64_t{lParam1}, uint64_t{lParam2});
}

uint32_t driver_open(uint32_t driver_id, uint32_t* had)
{
    msacm32_process* context = current_process();
    uint32_t slot = 0;
    const uint32_t procedure = procedure_of_id(context, driver_id, &slot);
    if (procedure == 0) {
        return MMSYSERR_INVALHANDLE;
    }
    vm::process_context* process = vm::process_get_current();
    // The guest address of this block is the handle, so handles that are open at the same time
    // differ even for the same driver. It has to exist before DRV_OPEN, which already receives it.
    auto* block = static_cast<driver_handle_block*>(vm::process_alloc(process, sizeof(driver_handle_block)));
    if (block == nullptr) {
        LOG_E("failed to allocate a driver handle\n");
        return MMSYSERR_NOMEM;
    }
    block->slot = slot;
    block->instance = 0;
    const uint32_t handle = vm::process_host_to_guest(block);

    uint32_t instance = 0;
    // Preset to a failure so that a missing scratch record, which leaves the driver uncalled, ends
    // in the refusal branch below.
    uint32_t error = MMSYSERR_ERROR;
    {
        guest_stack_scratch scratch;
        acmdrvopendesca* desc = nullptr;
        uint32_t desc_address = 0;
        desc = static_cast<decltype(desc)>(scratch.alloc(sizeof *desc, &desc_address));
        if (desc_address != 0) {
            desc->cbStruct = sizeof *desc;
            desc->fccType = ACMDRIVERDETAILS_FCCTYPE_AUDIOCODEC;
            instance = call_driver_proc(procedure, driver_id, handle, DRV_OPEN, 0, desc_address);
            // Copied out here because the record belongs to the scratch area of this block.
            error = desc->dwError;
        }
    }
    // A driver can refuse in two ways, by returning 0 or by leaving a code in dwError, and either
    // one is enough. The handle is not in the map yet, so freeing the block is all the undoing
    // needed.
    if (instance == 0 || error != MMSYSERR_NOERROR) {
        LOG_W("driver 0x%08x refused DRV_OPEN (result 0x%08x, dwError %u)\n", driver_id, instance, error);
        vm::process_free(process, block, 1, 0xFEEEFEEE);
        return MMSYSERR_ERROR;
    }
    block->instance = instance;
    {
        // The handle becomes known only after the driver has accepted. A lookup of it made from
        // inside DRV_OPEN therefore fails with MMSYSERR_INVALHANDLE.
        std::lock_guard<std::mutex> guard(context->lock);
        context->drivers[handle] = open_driver{slot, procedure, instance};
    }
    *had = handle;
    return MMSYSERR_NOERROR;
}

// Hands out a copy made under the lock, so the caller can use the procedure and instance after the
// lock is released, even if the map changes meanwhile.
bool find_driver(uint32_t had, open_driver* driver)
{
    msacm32_process* context = current_process();
    if (context == nullptr || had == 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(context->lock);
    auto found = context->drivers.find(had);
    if (found == context->drivers.end()) {
        return false;
    }
    *driver = found->second;
    return true;
}

// The lookup yields both the procedure and the instance. DriverProc gets that instance, not the
// driver id, as its first argument.
uint32_t driver_message(uint32_t had, uint32_t message, uint32_t lParam1, uint32_t lParam2)
{
    open_driver driver;
    if (!find_driver(had, &driver)) {
        return MMSYSERR_INVALHANDLE;
    }
    return call_driver_proc(driver.procedure, driver.instance, had, message, lParam1, lParam2);
}

uint32_t driver_close(uint32_t had)
{
    msacm32_process* context = current_process();
    open_driver driver;
    if (context == nullptr || !find_driver(had, &driver)) {
        return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard<std::mutex> guard(context->lock);
        // The handle leaves the map before the driver is told, so a message or close sent to it
        // from inside DRV_CLOSE is answered with MMSYSERR_INVALHANDLE instead of reaching the
        // driver again.
        context->drivers.erase(had);
    }
    if (call_driver_proc(driver.procedure, driver.instance, had, DRV_CLOSE, 0, 0) == 0) {
        TODO_STOP(todo_for{"close"}, "failed to call msacm32 driver proc (DRV_CLOSE)\n");
    }
    // The block is freed last because DRV_CLOSE still passes its address as the handle.
    vm::process_free(vm::process_get_current(), vm::process_guest_to_host(had), 1, 0xFEEEFEEE);
    return MMSYSERR_NOERROR;
}

// ---- Attach ----

int msacm32_module_entry(vm::thread_context* thread, vm::module_context*, uint32_t reason)
{
    vm::process_context* process = vm::thread_get_process(thread);
    if (process == nullptr) {
        return 0;
    }
    if (reason == DLL_PROCESS_ATTACH) {
        auto* context = new (std::nothrow) msacm32_process{};
        if (context == nullptr) {
            LOG_E("failed to allocate the driver table\n");
            return 0;
        }
        // Stored before the scan so that code running while a driver loads already finds the table
        // through current_process.
        vm::win32_set_process_data(process, module_id, context);
        scan_drivers(context);
    } else if (reason == DLL_PROCESS_DETACH) {
        auto* context = static_cast<msacm32_process*>(vm::win32_get_process_data(process, module_id));
        // Cleared before the delete, so that current_process cannot return a pointer to a
        // destroyed table.
        vm::win32_set_process_data(process, module_id, nullptr);
        // The driver DLLs stay loaded; their handles and streams end with the process.
        delete context;
    }
    return 0;
}

// ---- Exports ----

uint32_t __RukDefAcmDrvProc(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return ACMERR_NOTPOSSIBLE;
}

// Ignores its arguments just as __RukDefAcmDrvProc does, so every message gets the same code.
uint32_t __DriverProc_MP3(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)
{
    return ACMERR_NOTPOSSIBLE;
}

uint32_t _acmGetVersion()
{
    constexpr uint32_t version = 0x05000000;
    LOG_W("%s: [STUB] return 0x%08x\n", __func__, version);
    return version;
}

uint32_t _acmMetrics(uint32_t hao, uint32_t uMetric, uint32_t pMetric)
{
    uint8_t* base = memory_base();
    // Checked before the metric is looked at, so a bad pointer fails without a driver being
    // opened.
    if (base == nullptr || !guest_range_writable(base, pMetric, 4)) {
        return MMSYSERR_INVALPARAM;
    }
    uint32_t value = 0;
    if (uMetric == ACM_METRIC_MAX_SIZE_FORMAT) {
        if (hao != 0) {
            TODO_STOP("hao=0x%08x\n", hao);
        }
        // This opens and closes every driver in the table on each call; the result is not cached.
        value = get_max_size_format();
    } else if (uMetric == ACM_METRIC_DRIVER_PRIORITY) {
        TODO_NOTE("ACM_METRIC_DRIVER_PRIORITY\n");
    } else {
        TODO_STOP("hao=0x%08x, uMetric=0x%08x\n", hao, uMetric);
    }
    libc::memcpy(vm::guest_to_host(base, pMetric), &value, sizeof value);
    return MMSYSERR_NOERROR;
}

uint32_t _acmDriverAddA(uint32_t phadid, uint32_t hinstModule, uint32_t lParam, uint32_t dwPriority, uint32_t fdwAdd)
{
    uint8_t* base = memory_base();
    msacm32_process* context = current_process();
    if (base == nullptr || !guest_range_writable(base, phadid, 4)) {
        return MMSYSERR_INVALPARAM;
    }
    if (context == nullptr) {
        LOG_E("no driver table\n");
        return MMSYSERR_ERROR;
    }
    // Only the type bits are examined; other bits of fdwAdd have no effect here. The type decides
    // what lParam is: a DriverProc or a window.
    const uint32_t type = fdwAdd & ACM_DRIVERADDF_TYPEMASK;
    slot_kind kind;
    if (type == ACM_DRIVERADDF_FUNCTION) {
        if (lParam == 0) {
            return MMSYSERR_INVALPARAM;
        }
        // The driver is asked before a slot is taken, so a refusal leaves the table unchanged. It
        // has no id or handle yet, hence the two zeros.
        if (call_driver_proc(lParam, 0, 0, DRV_LOAD, 0, 0) == 0) {
            LOG_W("%s: driver 0x%08x refused DRV_LOAD\n", __func__, lParam);
            return MMSYSERR_ERROR;
        }
        kind = slot_kind::driver;
    } else if (type == ACM_DRIVERADDF_NOTIFYHWND) {
        // For a window, dwPriority is the number of the message sent to it, not a priority.
        user32::send_message_native(lParam, dwPriority, 0, 0);
        kind = slot_kind::notify;
    } else {
        TODO_STOP("unknown type: %u\n", type);
    }
    const int32_t slot = take_slot(context, kind, hinstModule, lParam);
    if (slot < 0) {
        LOG_E("too many drivers\n");
        return MMSYSERR_NOMEM;
    }
    // Slot 3 gives ACM_DRIVER_ID_BASE + 3. A notification gets an id in the same way, but
    // driver_open answers MMSYSERR_INVALHANDLE for it.
    const uint32_t id = ACM_DRIVER_ID_BASE + static_cast<uint32_t>(slot);
    libc::memcpy(vm::guest_to_host(base, phadid), &id, sizeof id);
    return MMSYSERR_NOERROR;
}

uint32_t _acmDriverOpen(uint32_t phad, uint32_t hadid, uint32_t fdwOpen)
{
    if (fdwOpen != 0) {
        TODO_STOP("fdwOpen=0x%08x\n", fdwOpen);
    }
    uint8_t* base = memory_base();
    // Checked before the driver is opened; otherwise a bad pointer would leave an open handle that
    // the app never learns.
    if (base == nullptr || !guest_range_writable(base, phad, 4)) {
        return MMSYSERR_INVALPARAM;
    }
    uint32_t had = 0;
    const uint32_t result = driver_open(hadid, &had);
    // On failure the app's variable keeps its old value.
    if (result == MMSYSERR_NOERROR) {
        libc::memcpy(vm::guest_to_host(base, phad), &had, sizeof had);
    }
    return result;
}

uint32_t _acmDriverClose(uint32_t had, uint32_t fdwClose)
{
    if (fdwClose != 0) {
        TODO_STOP("fdwClose=0x%08x\n", fdwClose);
    }
    msacm32_process* context = current_process();
    if (context != nullptr) {
        // Streams send their messages through this handle, so it must stay open while one of them
        // uses it. The guard ends with this block because driver_close locks the same mutex again.
        std::lock_guard<std::mutex> guard(context->lock);
        for (const auto& [has, stream] : context->streams) {
            if (stream.had == had) {
                return ACMERR_BUSY;
            }
        }
    }
    return driver_close(had);
}

uint32_t _acmDriverDetailsA(uint32_t hadid, uint32_t padd, uint32_t fdwDetails)
{
    uint8_t* base = memory_base();
    // Only the first four bytes, cbStruct, are needed so far; the range to be written depends on
    // their value and is checked below.
    if (base == nullptr || !guest_range_committed(base, padd, 4)) {
        return MMSYSERR_INVALPARAM;
    }
    uint32_t size;
    libc::memcpy(&size, vm::guest_to_host(base, padd), sizeof size);
    // The app's cbStruct limits the answer. A value of 8 gets just the first 8 bytes, a value
    // above the structure's size is cut to that size, and one below 4 is rejected because cbStruct
    // itself would not fit.
    if (size > sizeof(acmdriverdetailsa)) {
        size = sizeof(acmdriverdetailsa);
    }
    if (size < sizeof(uint32_t) || !guest_range_writable(base, padd, size)) {
        return MMSYSERR_INVALPARAM;
    }
    if (fdwDetails != 0) {
        TODO_STOP("fdwDetails=0x%08x\n", fdwDetails);
    }
    uint32_t had = 0;
    uint32_t result = driver_open(hadid, &had);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // The answer is put together on the host, zeroed, and copied to the app at the very end, so a
    // driver's failure leaves the app's record untouched.
    acmdriverdetailsa answer{};
    {
        guest_stack_scratch scratch;
        acmdriverdetailsw* wide = nullptr;
        uint32_t address = 0;
        wide = static_cast<decltype(wide)>(scratch.alloc(sizeof *wide, &address));
        if (address == 0) {
            result = MMSYSERR_NOMEM;
        } else {
            // Drivers are asked with the wide structure; the ANSI record is converted from it
            // field by field.
            wide->head.cbStruct = sizeof *wide;
            result = driver_message(had, ACMDM_DRIVER_DETAILS, address, 0);
        }
        if (result == MMSYSERR_NOERROR) {
            answer.head = wide->head;
            field_to_ansi(answer.szShortName, sizeof answer.szShortName, wide->szShortName,
                          ACMDRIVERDETAILS_SHORTNAME_CHARS);
            field_to_ansi(answer.szLongName, sizeof answer.szLongName, wide->szLongName,
                          ACMDRIVERDETAILS_LONGNAME_CHARS);
            field_to_ansi(answer.szCopyright, sizeof answer.szCopyright, wide->szCopyright,
                          ACMDRIVERDETAILS_COPYRIGHT_CHARS);
            field_to_ansi(answer.szLicensing, sizeof answer.szLicensing, wide->szLicensing,
                          ACMDRIVERDETAILS_LICENSING_CHARS);
            field_to_ansi(answer.szFeatures, sizeof answer.szFeatures, wide->szFeatures,
                          ACMDRIVERDETAILS_FEATURES_CHARS);
        }
    }
    // Reached whether or not the driver answered, so the handle opened for this question does not
    // stay open.
    driver_close(had);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    // Replaces the size of the wide structure, which came along with the copied head, by the
    // number of bytes the app really receives.
    answer.head.cbStruct = size;
    libc::memcpy(vm::guest_to_host(base, padd), &answer, size);
    return MMSYSERR_NOERROR;
}

uint32_t _acmDriverEnum(uint32_t fnCallback, uint32_t dwInstance, uint32_t fdwEnum)
{
    // The two accepted flags do not change which drivers are listed.
    if ((fdwEnum & ~(ACM_DRIVERENUMF_NOLOCAL | ACM_DRIVERENUMF_DISABLED)) != 0) {
        TODO_STOP("fdwEnum=0x%08x\n", fdwEnum);
    }
    if (fnCallback == 0) {
        return MMSYSERR_INVALPARAM;
    }
    // The list is a snapshot, so the callback may add drivers without disturbing the loop.
    for (uint32_t driver_id : driver_ids()) {
        guest_stack_scratch scratch;
        acmdriverdetailsa* details = nullptr;
        uint32_t address = 0;
        details = static_cast<decltype(details)>(scratch.alloc(sizeof *details, &address));
        if (address == 0) {
            return MMSYSERR_NOMEM;
        }
        details->head.cbStruct = sizeof *details;
        // A driver that does not open or answer is left out.
        if (_acmDriverDetailsA(driver_id, address, 0) != MMSYSERR_NOERROR) {
            continue;
        }
        // _acmDriverDetailsA has closed its handle again by now, so the enumeration holds no
        // driver open while the app's callback runs.
        const uint32_t support = details->head.fdwSupport;
        if (vm::call_guest_stdcall(vm::thread_get_current(), fnCallback, 3, uint64_t{driver_id}, uint64_t{dwInstance},
                                   uint64_t{support}) == 0) {
            // A callback result of 0 ends the enumeration early, which still counts as success.
            break;
        }
    }
    return MMSYSERR_NOERROR;
}

} // namespace ruk::dll::msacm32
