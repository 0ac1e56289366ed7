// winmm.dll: the Media Control Interface. mciSendCommandA opens and closes the five device
// types, one fixed device id and one built-in driver module each, and routes every other
// command to the open device's driver; the driver keeps its device record's guest address
// in the slot's driver data. The table is the process's, host-side: a slot holds the open
// driver's handle and the driver data, guest values only.
#include "dll/winmm/winmm_mci.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_proc.h"
#include "dll/winmm/winmm.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/mci.h"
#include "ruk/win32/mmsystem.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <new>
#include <string>

namespace ruk::dll::winmm {

namespace {

// Turns MCI commands into messages for installable drivers. open picks a row of device_types by
// type id, type name or file extension, loads that row's driver through open_driver and notes the
// handle in the process's mci_table. Later commands find the slot from the device id and go out
// through _SendDriverMessage; close empties the slot again. The mci_driver_ helpers serve the
// driver side: they answer DRV_OPEN and keep a zeroed guest block as driver data. Error texts come
// from small built-in tables, chosen by the user's language.
struct device_type {
    const char* name;
    uint32_t device_id;
    const char16_t* driver;
    uint32_t type_id;       // MCI_OPEN_TYPE_ID value, 0 for none
    const char* extension;  // element extension, nullptr for none
};

// In the table's order: the slot of a device is its index here.
constexpr device_type device_types[] = {
    {"cdaudio", 0xCDDA, u"mcicda.dll", win32::MCI_DEVTYPE_CD_AUDIO, nullptr},
    {"sequencer", 0x31D1, u"mciseq.dll", win32::MCI_DEVTYPE_SEQUENCER, nullptr},
    {"waveaudio", 0x3A5E, u"mciwave.dll", win32::MCI_DEVTYPE_WAVEFORM_AUDIO, ".wav"},
    {"avivideo", 0xA515, u"mciavi32.dll", 0, ".avi"},
    {"mpegvideo", 0x36E6, u"mciqtz32.dll", 0, ".mpg"},
};
// Sizes the arrays in mci_table, so a new row above gets its slot without further changes.
constexpr int DEVICE_TYPE_COUNT = sizeof device_types / sizeof device_types[0];

struct error_text {
    uint32_t code;
    const char16_t* text;
};

// Both language tables should carry the same codes: a code found in one alone gives a text or
// FALSE depending on the user's language.
constexpr error_text english_texts[] = {
    {0, u"The specified command was carried out."},
    {win32::MCIERR_FILE_NOT_FOUND, u"Cannot find the specified file.  Make sure the path and filename are correct."},
};
constexpr error_text japanese_texts[] = {
    {0, u"指定されたコマンドを実行しました。"},
    {win32::MCIERR_FILE_NOT_FOUND,
     u"指定されたファイルが見つかりません。パスとファイル名が正しいかどうか確認してください。"},
};

} // namespace

// Two parallel arrays, indexed by a device's place in device_types. It is defined outside the
// unnamed namespace because winmm_main.cpp handles pointers to it.
struct mci_table {
    // HDRVR of the open driver; 0 means the device is closed, and open, close and command routing
    // rely on that.
    uint32_t driver[DEVICE_TYPE_COUNT];
    // The value a driver keeps with mciSetDriverData, 0 until it is set.
    uint32_t data[DEVICE_TYPE_COUNT];
};

namespace {

// The context is stored as void*, so the cast belongs here. The result is nullptr when the process
// has no winmm context.
mci_table* current_table()
{
    return static_cast<mci_table*>(winmm_get_mci_context(vm::process_get_current()));
}

// Turns a device id into a table index: 0xCDDA gives 0 and 0xA515 gives 3. An id outside the table
// gives -1, which callers must check before indexing.
int slot_of(uint32_t device_id)
{
    for (int i = 0; i < DEVICE_TYPE_COUNT; ++i) {
        if (device_types[i].device_id == device_id) {
            return i;
        }
    }
    return -1;
}

uint8_t* current_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// Compares without regard to case for A to Z only; other bytes must match exactly and no locale is
// involved. "CDAudio" equals "cdaudio".
bool same_ascii(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (x != y) {
            return false;
        }
        // Both characters are equal at this point, so a terminator in one is the end of both
        // strings.
        if (x == '\0') {
            return true;
        }
    }
}

// Longest device type or element name read.
constexpr uint32_t NAME_LIMIT = 1024;

// What a freed driver block is filled with.
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;

// Handles MCI_OPEN: finds the slot, loads the driver, then lets it open the device with
// MCI_OPEN_DRIVER. The slot is filled between the last two steps and emptied again if the driver
// refuses. The answer is 0 or an MCI error code.
uint32_t open(uint32_t fdwCommand, uint32_t lpOpen)
{
    mci_table* table = current_table();
    win32::mci_open_parms_a parms;
    uint8_t* base = current_base();
    if (table == nullptr || !guest_range_writable(base, lpOpen, sizeof parms)) {
        LOG_E("%s: lpOpen=0x%08x is not usable\n", "open", lpOpen);
        return win32::MMSYSERR_INVALPARAM;
    }
    // The device is chosen from this host copy; the guest's own structure is written once, to
    // return the device id.
    libc::memcpy(&parms, vm::guest_to_host(base, lpOpen), sizeof parms);

    int slot = -1;
    if ((fdwCommand & win32::MCI_OPEN_TYPE) != 0) {
        if (parms.lpstrDeviceType == 0) {
            TODO_STOP(todo_for{"open"}, "fdwCommand=0x%08x\n", fdwCommand);
        }
        if ((fdwCommand & win32::MCI_OPEN_TYPE_ID) != 0) {
            // The type flags have done their work once the slot is chosen, so they are removed
            // from what the driver gets with MCI_OPEN_DRIVER.
            fdwCommand &= ~(win32::MCI_OPEN_TYPE | win32::MCI_OPEN_TYPE_ID);
            for (int i = 0; i < DEVICE_TYPE_COUNT; ++i) {
                // With MCI_OPEN_TYPE_ID the field holds a number and not a string address. Rows
                // with type id 0 cannot be chosen this way, which leaves avivideo and mpegvideo to
                // their names or extensions.
                if (device_types[i].type_id != 0 && device_types[i].type_id == parms.lpstrDeviceType) {
                    slot = i;
                }
            }
            if (slot < 0) {
                TODO_STOP(todo_for{"open"}, "lpstrDeviceType=0x%08x\n", parms.lpstrDeviceType);
            }
        } else {
            fdwCommand &= ~win32::MCI_OPEN_TYPE;
            const char* type = guest_string(guest_ptr<const char>(base, parms.lpstrDeviceType), NAME_LIMIT);
            if (type == nullptr) {
                return win32::MMSYSERR_INVALPARAM;
            }
            for (int i = 0; i < DEVICE_TYPE_COUNT && slot < 0; ++i) {
                if (same_ascii(type, device_types[i].name)) {
                    slot = i;
                }
            }
            if (slot < 0) {
                TODO_STOP(todo_for{"open"}, "lpstrDeviceType=\"%s\"\n", type);
            }
        }
    } else {
        // Without a device type the file name must decide, so an element is required; an alias is
        // not handled.
        if ((fdwCommand & win32::MCI_OPEN_ELEMENT) == 0 || (fdwCommand & win32::MCI_OPEN_ALIAS) != 0) {
            TODO_STOP(todo_for{"open"}, "fdwCommand=0x%08x\n", fdwCommand);
        }
        const char* element = guest_string(guest_ptr<const char>(base, parms.lpstrElementName), NAME_LIMIT);
        if (element == nullptr) {
            LOG_E("%s: lpstrElementName=0x%08x is not usable\n", "open", parms.lpstrElementName);
            return win32::MMSYSERR_INVALPARAM;
        }
        // The last dot counts, and the dot is part of the comparison: "C:\media.old\intro.AVI"
        // gives ".AVI", which matches avivideo. A name without a dot skips the loop and ends in
        // the stop below.
        const char* extension = libc::strrchr(element, '.');
        for (int i = 0; i < DEVICE_TYPE_COUNT && extension != nullptr && slot < 0; ++i) {
            if (device_types[i].extension != nullptr && same_ascii(extension, device_types[i].extension)) {
                slot = i;
            }
        }
        if (slot < 0) {
            TODO_STOP(todo_for{"open"}, "lpstrElementName=\"%s\"\n", element);
        }
    }
    const device_type& type = device_types[slot];
    LOG_D("[%s] MCI_OPEN\n", type.name);
    // One open device of a type per process.
    if (table->driver[slot] != 0) {
        LOG_W("%s: [%s] is already open\n", "open", type.name);
        return win32::MCIERR_DEVICE_OPEN;
    }

    // The driver's open request lies on the caller's guest stack: the driver reads it there.
    vm::thread_context* thread = vm::thread_get_current();
    auto* request = static_cast<win32::mci_open_driver_parms*>(
        vm::thread_stack_alloc(thread, sizeof(win32::mci_open_driver_parms)));
    if (request == nullptr) {
        return win32::MMSYSERR_NOMEM;
    }
    // Zeroed so that the driver does not read old stack contents in fields not filled in here.
    libc::memset(request, 0, sizeof *request);
    // The driver learns its device id from this field; mci_driver_open reads it back and returns
    // it from DRV_OPEN, which makes the device id the driver id as well. For cdaudio both are
    // 0xCDDA.
    request->wDeviceID = type.device_id;
    const uint32_t driver = open_driver(type.driver, vm::host_to_guest(base, request));
    if (driver == 0) {
        LOG_E("%s: [%s] failed to open the driver\n", "open", type.name);
        return win32::MCIERR_CANNOT_LOAD_DRIVER;
    }
    // Stored before MCI_OPEN_DRIVER is sent, so that a command or driver-data call made by the
    // driver during its open finds the device.
    table->driver[slot] = driver;
    auto* out = static_cast<win32::mci_open_parms_a*>(vm::guest_to_host(base, lpOpen));
    // Checked again because the driver's guest code has run since the first check and may have
    // changed the memory.
    if (guest_range_writable(base, lpOpen, sizeof parms)) {
        out->wDeviceID = type.device_id;
    }
    // The driver gets the caller's own structure, with wDeviceID already filled in.
    const uint32_t result = _SendDriverMessage(driver, win32::MCI_OPEN_DRIVER, fdwCommand, lpOpen);
    if (result != 0) {
        // A driver that refuses its device leaves nothing behind: it is told to close (its
        // answer does not matter here) and closed, and the slot is empty again.
        LOG_W("%s: [%s] MCI_OPEN_DRIVER failed. (%u)\n", "open", type.name, result);
        _SendDriverMessage(driver, win32::MCI_CLOSE_DRIVER, 0, 0);
        _CloseDriver(driver, 0, 0);
        // Emptied only after the driver is closed; otherwise the next open of this type would be
        // refused with MCIERR_DEVICE_OPEN.
        table->driver[slot] = 0;
    }
    return result;
}

// Handles MCI_CLOSE. An id outside the table is a stop, while a known device that is not open
// answers MCIERR_INVALID_DEVICE_ID.
uint32_t close(uint32_t IDDevice, uint32_t fdwCommand, uint32_t dwParam)
{
    mci_table* table = current_table();
    const int slot = slot_of(IDDevice);
    if (slot < 0) {
        TODO_STOP(todo_for{"close"}, "invalid device id 0x%04x\n", IDDevice);
    }
    if (table == nullptr || table->driver[slot] == 0) {
        LOG_E("%s: device 0x%04x is not open\n", "close", IDDevice);
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    const uint32_t driver = table->driver[slot];
    // The driver closes its device first, with the caller's flags and parameter, and only then is
    // the driver itself closed. The slot's driver data is left alone here; mci_driver_block_close
    // resets it.
    const uint32_t result = _SendDriverMessage(driver, win32::MCI_CLOSE_DRIVER, fdwCommand, dwParam);
    if (result != 0) {
        TODO_STOP(todo_for{"close"}, "SendDriverMessage(MCI_CLOSE_DRIVER) failed. (%d)\n", result);
    }
    _CloseDriver(driver, 0, 0);
    table->driver[slot] = 0;
    return 0;
}

} // namespace

mci_table* mci_table_create()
{
    // The braces zero the table, so a new process starts with every device closed and no driver
    // data.
    auto* table = new (std::nothrow) mci_table{};
    if (table == nullptr) {
        LOG_E("failed to allocate MCI context\n");
    }
    return table;
}

void mci_table_destroy(mci_table* table)
{
    delete table;
}

const char* mci_driver_message_name(uint32_t msg)
{
    switch (msg) {
    case win32::DRV_LOAD: return "DRV_LOAD";
    case win32::DRV_ENABLE: return "DRV_ENABLE";
    case win32::DRV_OPEN: return "DRV_OPEN";
    case win32::DRV_CLOSE: return "DRV_CLOSE";
    case win32::DRV_DISABLE: return "DRV_DISABLE";
    case win32::DRV_FREE: return "DRV_FREE";
    default: return "driver message";
    }
}

// The answer of an MCI driver to DRV_OPEN. lParam2 is the guest address of the request that open
// put on the stack. The driver fills in its type and 0xFFFFFFFF for the command table, writes the
// request back and returns the device id; an unreadable request gives 0.
uint32_t mci_driver_open(uint32_t lParam2, uint32_t device_type)
{
    LOG_D("DRV_OPEN\n");
    win32::mci_open_driver_parms request;
    if (!guest_load(lParam2, &request)) {
        return 0;
    }
    request.wCustomCommandTable = 0xFFFFFFFF;
    request.wType = device_type;
    guest_store(lParam2, request);
    return request.wDeviceID;
}

// Allocates a driver's device record in the process heap, zeroes it and makes its guest address
// the driver data of device_id. The result is that address, or 0 without memory, in which case the
// driver data is not changed.
uint32_t mci_driver_block_open(uint32_t device_id, uint32_t size)
{
    void* host = vm::process_alloc(vm::process_get_current(), size);
    if (host == nullptr) {
        return 0;
    }
    libc::memset(host, 0, size);
    const uint32_t block = vm::host_to_guest(current_base(), host);
    _mciSetDriverData(device_id, block);
    return block;
}

void mci_driver_block_close(uint32_t device_id, uint32_t block)
{
    // Cleared before the block is freed, so that mciGetDriverData does not hand out the address of
    // a freed block.
    _mciSetDriverData(device_id, 0);
    // Block 0 means nothing was allocated: the driver data is still reset, but nothing is freed.
    void* host = block != 0 ? guest_ptr<uint8_t>(current_base(), block).get() : nullptr;
    if (host != nullptr) {
        vm::process_free(vm::process_get_current(), host, 1, FREED_FILL);
    }
}

// Open and close have their own paths because they change the table. Anything else is passed on
// unchanged, and the driver's answer goes back to the app.
uint32_t _mciSendCommandA(uint32_t IDDevice, uint32_t uMsg, uint32_t fdwCommand, uint32_t dwParam)
{
    if (uMsg == win32::MCI_OPEN) {
        return open(fdwCommand, dwParam);
    }
    if (uMsg == win32::MCI_CLOSE) {
        return close(IDDevice, fdwCommand, dwParam);
    }
    const int slot = slot_of(IDDevice);
    if (slot < 0) {
        // Device id 0 is noted and answered with 0, as if the command had succeeded, so an app
        // that goes on without a device is not stopped. Other unknown ids end in a stop.
        if (IDDevice == 0) {
            TODO_NOTE("IDDevice=0x%04x, uMsg=0x%04x\n", IDDevice, uMsg);
            return 0;
        }
        TODO_STOP("IDDevice=0x%04x, uMsg=0x%04x\n", IDDevice, uMsg);
    }
    mci_table* table = current_table();
    if (table == nullptr || table->driver[slot] == 0) {
        LOG_E("%s: device 0x%04x is not open (uMsg=0x%04x)\n", __func__, IDDevice, uMsg);
        return win32::MCIERR_INVALID_DEVICE_ID;
    }
    return _SendDriverMessage(table->driver[slot], uMsg, fdwCommand, dwParam);
}

namespace {

// The slot of a driver-data call: -1 for device id 0 (after its line), a stop for any other
// id outside the table.
int driver_data_slot(const char* api, uint32_t wDeviceID)
{
    const int slot = slot_of(wDeviceID);
    if (slot < 0) {
        if (wDeviceID != 0) {
            TODO_STOP(todo_for{api}, "wDeviceID=0x%04x\n", wDeviceID);
        }
        TODO_NOTE(todo_for{api}, "wDeviceID=0x%04x\n", wDeviceID);
    }
    return slot;
}

} // namespace

uint32_t _mciGetDriverData(uint32_t wDeviceID)
{
    const int slot = driver_data_slot(__func__, wDeviceID);
    mci_table* table = current_table();
    // 0 can mean device id 0, no MCI table or data not set yet; the caller cannot tell these
    // apart.
    return slot >= 0 && table != nullptr ? table->data[slot] : 0;
}

// Answers 1 when the value is stored and 0 otherwise. The device need not be open, only its id
// must be in the table.
uint32_t _mciSetDriverData(uint32_t wDeviceID, uint32_t dwData)
{
    const int slot = driver_data_slot(__func__, wDeviceID);
    mci_table* table = current_table();
    if (slot < 0 || table == nullptr) {
        return 0;
    }
    table->data[slot] = dwData;
    return 1;
}

uint32_t _mciGetErrorStringA(uint32_t fdwError, uint32_t pszText, uint32_t cchText)
{
    const uint16_t language = kernel32::_GetUserDefaultLangID();
    const error_text* texts = english_texts;
    size_t count = sizeof english_texts / sizeof english_texts[0];
    // The low ten bits of a language id are the primary language: 0x0411 and 0x3FF give 0x11,
    // Japanese, and 0x0409 as well as 0x0809 give 0x09, English. Other languages keep the English
    // texts after a warning.
    switch (language & 0x3FF) {
    case 0x09:
        break;
    case 0x11:
        texts = japanese_texts;
        count = sizeof japanese_texts / sizeof japanese_texts[0];
        break;
    default:
        LOG_W("Unknown language 0x%04x\n", language);
        break;
    }
    const error_text* found = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (texts[i].code == fdwError) {
            found = &texts[i];
        }
    }
    uint8_t* base = current_base();
    // An unknown code, no buffer or one too small: FALSE, the buffer as the caller left it.
    if (found == nullptr || cchText == 0 || !guest_range_writable(base, pszText, cchText)) {
        LOG_E("failed to get error string (fdwError=0x%08x)\n", fdwError);
        return 0;
    }
    // The text is converted into a host buffer first, so the guest's buffer stays untouched if the
    // conversion fails or the result is too long. It is larger than the caller's, 28 bytes for
    // cchText 10, so a text slightly too long can still be converted and measured.
    std::string text(size_t(cchText) * 2 + 8, '\0');
    uint32_t bytes = 0;
    // A text that needs more than cchText bytes is refused, not cut short.
    if (vm::i18n_utf16_to_ansi(&bytes, text.data(), static_cast<uint32_t>(text.size()), found->text, -1) != 0 ||
        bytes > cchText) {
        LOG_E("failed to get error string (fdwError=0x%08x)\n", fdwError);
        return 0;
    }
    libc::memcpy(vm::guest_to_host(base, pszText), text.data(), bytes);
    return 1;
}

uint32_t _mciSendStringA(uint32_t lpszCommand, uint32_t lpszReturnString, uint32_t cchReturn, uint32_t hwndCallback)
{
    (void)lpszReturnString;
    (void)cchReturn;
    (void)hwndCallback;
    // Read only for the note below, which shows an empty string if the address is unreadable.
    const char* command = guest_string(guest_ptr<const char>(current_base(), lpszCommand), NAME_LIMIT);
    // No command string is parsed: the app hears that the command is not recognised, and its
    // return buffer stays as it was.
    TODO_NOTE("lpszCommand=\"%s\"\n", command != nullptr ? command : "");
    return win32::MCIERR_UNRECOGNIZED_COMMAND;
}

uint32_t __mciAVIWndProc(uint32_t hwnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam)
{
    // The driver's notification goes on to the parent window, as the app listens there and not on
    // the AVI window.
    if (uMsg == win32::MM_MCINOTIFY) {
        const uint32_t parent = user32::_GetParent(hwnd);
        // Sent in the parent's own form, Unicode or ANSI, so that its window procedure gets the
        // message the way it was registered.
        return user32::send_in_form(user32::_IsWindowUnicode(parent) != 0, parent, uMsg, wParam, lParam);
    }
    return user32::_DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

} // namespace ruk::dll::winmm
