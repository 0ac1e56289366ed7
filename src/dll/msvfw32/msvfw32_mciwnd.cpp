// msvfw32.dll: the MCIWnd window class. Each request to the window becomes an MCI command
// to the device the window opened; the device draws into the window and posts MM_MCINOTIFY
// to it. A device that fails to open gives MCIWNDM_OPENA its MCI error and leaves the window
// without a device.
//
// The window's context (device id, timer id, last mode and position reported) lies in the
// process heap and holds guest values only; the module finds it through its own host-side
// table of windows, never through the window long the app can overwrite.
#include "dll/msvfw32/msvfw32.h"

#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_message.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "dll/user32/user32_timer.h"
#include "dll/winmm/winmm_mci.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "ruk/win32/mci.h"
#include "ruk/win32/message.h"
#include "ruk/win32/vfw.h"
#include "vm/module.h"
#include "vm/win32.h"
#include "vm/process.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ruk::dll::msvfw32 {

using namespace ruk::win32;

namespace {

// Turns window messages into MCI commands and reports changes in the device to the parent window.
// _MCIWndCreateA makes the window, gives it a zeroed context and enters that in g_windows; from
// then on __MCIWndProcW looks the context up for each message and passes it to a handler. Handlers
// talk to the device through command, which sets up the guest parameter block. Playing starts a
// timer, and its ticks, like the device's notifications, lead to notification_check. WM_DESTROY
// closes the device and the later WM_NCDESTROY ends the context, so that order must hold.
constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
constexpr uint32_t TIMER_ID = 1;
constexpr uint32_t TIMER_PERIOD_MS = 1000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t CHILD_STYLE = 0x50800000;  // WS_CHILD, WS_VISIBLE, WS_BORDER
constexpr uint32_t TOP_STYLE = 0x10CF0000;    // WS_OVERLAPPEDWINDOW, WS_VISIBLE

// Zero is a valid start for each field: device 0 means nothing is open and timer 0 means none
// runs. Mode 0 lies outside the MCI modes 0x20C to 0x212, so the first check posts whichever of
// those modes it finds, while position 0 is not posted until the position has first moved.
struct mciwnd_context {
    uint32_t device;
    uint32_t timer;
    int32_t mode;
    int32_t position;
};
static_assert(sizeof(mciwnd_context) == 16);

// (memory base, window) -> guest address of its context.
std::mutex g_windows_lock;
// The memory base is part of the key because windows in two guest memories can carry the same
// handle. Each access holds g_windows_lock.
std::map<std::pair<const uint8_t*, uint32_t>, uint32_t> g_windows;

// Null before _MCIWndCreateA has entered the window and after WM_NCDESTROY has erased it. The lock
// covers the lookup only, so the pointer is good just as long as the window lives; code that may
// have let the window be destroyed has to ask again.
mciwnd_context* mciwnd_get_context(uint32_t hwnd)
{
    uint8_t* base = memory_base();
    std::lock_guard guard(g_windows_lock);
    auto found = g_windows.find({base, hwnd});
    return found != g_windows.end() ? static_cast<mciwnd_context*>(vm::guest_to_host(base, found->second)) : nullptr;
}

const char* mode_name(uint32_t mode)
{
    static const char* const names[] = {"not ready", "stopped", "playing", "recording", "seeking", "paused", "open"};
    // The range check keeps the index inside the seven names: 0x20E - 0x20C = 2 gives "playing"
    // and 0x212 gives 6, "open". The 0 that status returns on failure gives null.
    return mode >= 0x20C && mode <= 0x212 ? names[mode - 0x20C] : nullptr;
}

// One MCI command with a zeroed parameter block of `size` bytes, filled by `fill`; the
// command's result, the block read back by `read`.
template <typename Fill, typename Read>
uint32_t command(uint32_t device, uint32_t message, uint32_t flags, uint32_t size, Fill fill, Read read)
{
    guest_stack_scratch scratch;
    uint32_t* block = nullptr;
    uint32_t address = 0;
    block = static_cast<decltype(block)>(scratch.alloc(size, &address));
    if (address == 0) {
        LOG_E("failed to reserve the MCI parameters\n");
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    fill(block);
    const uint32_t result = winmm::_mciSendCommandA(device, message, flags, address);
    // The block is found again from its guest address after the command. The read callback runs
    // after a failed command too and then sees whatever the block holds, zeros if the device wrote
    // nothing.
    block = static_cast<uint32_t*>(vm::guest_to_host(memory_base(), address));
    read(block);
    return result;
}

// The block's four words are callback, return value, item and track, hence the item in b[2] and
// the answer in b[1]. A failure gives 0, which a caller cannot tell from a real 0. The device must
// be open; the callers test that first.
uint32_t status(uint32_t hwnd, mciwnd_context* context, uint32_t item, const char* what)
{
    (void)hwnd;
    uint32_t value = 0;
    const uint32_t result = command(
        context->device, MCI_STATUS, MCI_STATUS_ITEM, 16, [&](uint32_t* b) { b[2] = item; },
        [&](const uint32_t* b) { value = b[1]; });
    if (result != 0) {
        LOG_W("%s: failed to get status (%s, error %u)\n", "mciwnd", what, result);
        return 0;
    }
    return value;
}

void kill_timer(uint32_t hwnd, mciwnd_context* context)
{
    // Clearing the id makes a repeated call do nothing, as when a stopped window is closed later.
    if (context->timer != 0) {
        user32::_KillTimer(hwnd, context->timer);
        context->timer = 0;
    }
}

void start_timer(uint32_t hwnd, mciwnd_context* context)
{
    // With no timer procedure the ticks arrive as WM_TIMER in the window procedure. The fixed id
    // means that playing again replaces the running timer instead of adding a second one.
    context->timer = user32::_SetTimer(hwnd, TIMER_ID, TIMER_PERIOD_MS, 0);
}

// Succeeds without a device, ending just the timer. A device that refuses to stop aborts the
// program, whereas mci_close merely logs a refusal.
uint32_t mci_stop(uint32_t hwnd, mciwnd_context* context)
{
    if (context->device != 0) {
        const uint32_t result = command(context->device, MCI_STOP, 0, 4, [](uint32_t*) {}, [](const uint32_t*) {});
        if (result != 0) {
            LOG_E("failed to stop\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    kill_timer(hwnd, context);
    return 0;
}

uint32_t mci_close(uint32_t hwnd, mciwnd_context* context)
{
    kill_timer(hwnd, context);
    if (context->device != 0) {
        const uint32_t device = context->device;
        // Cleared before the command goes out, so a message handled while the device closes finds
        // no device and cannot close it twice.
        context->device = 0;
        const uint32_t result = command(device, MCI_CLOSE, 0, 4, [](uint32_t*) {}, [](const uint32_t*) {});
        if (result != 0) {
            LOG_W("%s: MCI_CLOSE of device 0x%04x failed (%u)\n", "mci_close", device, result);
        }
    }
    return 0;
}

uint32_t mci_play(uint32_t hwnd, mciwnd_context* context, uint32_t flags)
{
    if (context->device == 0) {
        return MCIERR_INVALID_DEVICE_ID;
    }
    // The block holds callback, from and to. Only the callback window is filled in, so with
    // MCI_FROM the zeroed second word makes playback begin at position 0.
    const uint32_t result = command(
        context->device, MCI_PLAY, flags, 12, [&](uint32_t* b) { b[0] = hwnd; }, [](const uint32_t*) {});
    if (result != 0) {
        return result;
    }
    // Reached only once the device has accepted the command; a refused play leaves the timer state
    // as it was.
    start_timer(hwnd, context);
    return 0;
}

// Returns the numeric mode and, if a buffer is given, also copies its name there.
// notification_check passes 0 for both and uses the number alone.
int32_t mciwnd_getmode(uint32_t hwnd, mciwnd_context* context, uint32_t length, uint32_t buffer)
{
    // A window without a device is not ready.
    const uint32_t mode = context->device != 0 ? status(hwnd, context, MCI_STATUS_MODE, "mode") : 0x20C;
    const char* name = mode_name(mode);
    if (name == nullptr) {
        LOG_W("%s: invalid mode 0x%08x\n", "mciwnd_getmode", mode);
        return static_cast<int32_t>(mode);
    }
    if (buffer != 0) {
        // The terminator counts: "playing" needs a length of at least 8.
        const uint32_t size = static_cast<uint32_t>(libc::strlen(name)) + 1;
        if (length < size) {
            TODO_STOP("len=%d\n", static_cast<int32_t>(length));
        }
        char* out = guest_ptr<char>(memory_base(), buffer).get(size);
        // A buffer that cannot be reached loses the text, but the mode is still returned.
        if (out != nullptr) {
            libc::memcpy(out, name, size);
        }
    }
    return static_cast<int32_t>(mode);
}

bool same_ascii(const std::string& a, const char* b);

// A device type (or, without one, an element's extension) of a digital-video device.
bool is_video_device(const std::string& type, const std::string& element)
{
    // A given type decides alone, so "waveaudio" with the element "clip.avi" is not video in spite
    // of the extension.
    if (!type.empty()) {
        return same_ascii(type, "mpegvideo") || same_ascii(type, "avivideo") || same_ascii(type, "digitalvideo");
    }
    // The extension keeps its dot: "clip.AVI" gives ".AVI", which same_ascii folds to lower case.
    // An element without a dot gives an empty string, which matches neither.
    const size_t dot = element.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : element.substr(dot);
    return same_ascii(extension, ".avi") || same_ascii(extension, ".mpg");
}

// Returns 0 or the MCI error. The name is read before the earlier device is closed, so an
// unreadable name leaves that device open, while a failed MCI_OPEN leaves the window with none.
uint32_t mciwnd_open(uint32_t hwnd, mciwnd_context* context, uint32_t wFlags, uint32_t lParam)
{
    if (wFlags != 0) {
        TODO_STOP("MCIWNDM_OPENA: wFlags=0x%04x\n", wFlags);
    }
    if (lParam == 0xFFFFFFFFu) {
        TODO_STOP("Display the Open dialog box\n");
    }
    uint8_t* base = memory_base();
    guest_text<char, 260> name(base, lParam);
    if (!name.ok()) {
        return MCIERR_FILE_NOT_FOUND;
    }
    LOG_D("MCIWNDM_OPENA(0x%04x, \"%s\")\n", wFlags, name.c_str());
    // A new open closes the window's earlier device.
    mci_close(hwnd, context);

    const std::string& text = name.text();
    // The text before the first '!' is the device type: "avivideo!clip.avi" splits into "avivideo"
    // and "clip.avi". Without a '!' the whole text is the element.
    const size_t bang = text.find('!');
    const std::string type = bang == std::string::npos ? std::string() : text.substr(0, bang);
    const std::string element = bang == std::string::npos ? text : text.substr(bang + 1);
    guest_stack_scratch scratch;
    char* strings = nullptr;
    uint32_t strings_address = 0;
    // Both strings lie one after the other, each with its terminator. The worst case is a name
    // without a type: "clip.avi" takes 1 byte for the empty type and 9 for the element, which is 8
    // + 2.
    strings = static_cast<decltype(strings)>(scratch.alloc(static_cast<uint32_t>(text.size()) + 2, &strings_address));
    if (strings_address == 0) {
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    libc::memcpy(strings, type.c_str(), type.size() + 1);
    libc::memcpy(strings + type.size() + 1, element.c_str(), element.size() + 1);
    const uint32_t type_address = strings_address;
    const uint32_t element_address = strings_address + static_cast<uint32_t>(type.size()) + 1;
    const uint32_t style = user32::_GetWindowLongW(hwnd, user32::GWL_STYLE);
    const uint32_t parent = user32::_GetParent(hwnd);
    // The window style and parent go to digital-video devices, which draw into the window;
    // other devices (wave audio) take the element alone.
    const bool video = is_video_device(type, element);
    // The flags tell the device which words of the block count. Style and parent are filled in
    // below for every device but are announced to video devices only.
    uint32_t flags = MCI_OPEN_ELEMENT | (video ? MCI_DGV_OPEN_WS | MCI_DGV_OPEN_PARENT : 0);
    if (bang != std::string::npos) {
        flags |= MCI_OPEN_TYPE;
    }
    uint32_t device = 0;
    // The device id is a 16-bit value, so the upper half of its word is masked off.
    const uint32_t result = command(
        0, MCI_OPEN, flags, 28,
        [&](uint32_t* b) {
            b[2] = bang != std::string::npos ? type_address : 0;
            b[3] = element_address;
            b[5] = style;
            b[6] = parent;
        },
        [&](const uint32_t* b) { device = b[1] & 0xFFFF; });
    if (result != 0) {
        LOG_W("%s: failed to open \"%s\" (%u)\n", "mciwnd_open", name.c_str(), result);
        return result;
    }
    // Messages may have been handled while the device opened, so the context is looked up again;
    // null means the window's entry has gone.
    context = mciwnd_get_context(hwnd);
    if (context == nullptr) {
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    context->device = device;
    if (!video) {
        return 0;
    }
    int32_t right = 0;
    int32_t bottom = 0;
    // The rectangle fills b[1] to b[4], and in MCI its last two words are width and height, so
    // they serve directly as the window's size. A refusal here or from MCI_WINDOW is only logged:
    // the device stays open and the open still succeeds.
    if (command(
            device, MCI_WHERE, MCI_DGV_WHERE_DESTINATION, 20, [](uint32_t*) {},
            [&](const uint32_t* b) {
                right = static_cast<int32_t>(b[3]);
                bottom = static_cast<int32_t>(b[4]);
            }) == 0) {
        user32::_SetWindowPos(hwnd, 0, 0, 0, right, bottom, 0x16);
    } else {
        LOG_W("%s: the device gives no destination size\n", "mciwnd_open");
    }
    if (command(
            device, MCI_WINDOW, MCI_DGV_WINDOW_HWND, 16, [&](uint32_t* b) { b[1] = hwnd; },
            [](const uint32_t*) {}) != 0) {
        LOG_W("%s: the device takes no window 0x%08x\n", "mciwnd_open", hwnd);
    }
    return 0;
}

// Posts to the parent only what changed since the last post, and only the kinds chosen by the
// window's style bits. A window without a parent has nobody to tell.
void notification_check(uint32_t hwnd, mciwnd_context* context)
{
    const uint32_t parent = user32::_GetParent(hwnd);
    const uint32_t style = user32::_GetWindowLongW(hwnd, user32::GWL_STYLE);
    if (parent == 0) {
        return;
    }
    const bool unicode = user32::_IsWindowUnicode(hwnd) != 0;
    if ((style & MCIWNDF_NOTIFYMODE) != 0) {
        const int32_t mode = mciwnd_getmode(hwnd, context, 0, 0);
        // Looked up again after each query to the device, because the window may have been
        // destroyed meanwhile; a null context also skips the position check below.
        context = mciwnd_get_context(hwnd);
        // If the stored mode is 0x20E and the device now reports 0x20D, the new value is stored
        // and posted once; later ticks with 0x20D post nothing.
        if (context != nullptr && mode != context->mode) {
            context->mode = mode;
            LOG_D("post MCIWNDM_NOTIFYMODE(%d)\n", mode);
            user32::post_in_form(unicode, parent, MCIWNDM_NOTIFYMODE, hwnd, static_cast<uint32_t>(mode));
        }
    }
    if (context != nullptr && (style & MCIWNDF_NOTIFYPOS) != 0 && context->device != 0) {
        const int32_t position = static_cast<int32_t>(status(hwnd, context, MCI_STATUS_POSITION, "position"));
        context = mciwnd_get_context(hwnd);
        if (context != nullptr && position != context->position) {
            context->position = position;
            LOG_D("post MCIWNDM_NOTIFYPOS(%d)\n", position);
            user32::post_in_form(unicode, parent, MCIWNDM_NOTIFYPOS, hwnd, static_cast<uint32_t>(position));
        }
    }
}

// Folds only `a`, so `b` must be given in lower case. Both must end together: "avi" against
// "avivideo" runs out at i = 3 while b[3] is 'v', and the result is false.
bool same_ascii(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

void require_zero(const char* handler, const char* message, uint32_t wParam, uint32_t lParam)
{
    if (wParam != 0 || lParam != 0) {
        TODO_STOP(todo_for{handler}, "%s: wParam=0x%08x, lParam=0x%08x\n", message, wParam, lParam);
    }
}

} // namespace

// Removes the entries of one guest memory and leaves those of others. The contexts themselves are
// not touched.
void forget_windows(const uint8_t* base)
{
    std::lock_guard guard(g_windows_lock);
    std::erase_if(g_windows, [base](const auto& entry) { return entry.first.first == base; });
}

int register_mciwnd_class(vm::module_context* module)
{
    user32::guest_wndclassex wc{};
    wc.cbSize = sizeof(user32::guest_wndclassex);
    wc.lpfnWndProc = vm::module_get_proc_address(module, "_MCIWndProcW");
    // Room for the window long at index 0, where _MCIWndCreateA stores the context's guest
    // address.
    wc.cbWndExtra = 4;
    wc.hbrBackground = 6; // COLOR_WINDOW + 1
    const uint32_t atom = user32::register_class_w(wc, u"MCIWndClass");
    if ((atom & 0xFFFF) == 0) {
        LOG_E("failed to register class \"%S\"\n", u"MCIWndClass");
        return -1;
    }
    return 0;
}

// Returns the window handle, or 0 if the window or its context cannot be made. The window starts
// with size 0 by 0 and takes its size from the video when one is opened.
uint32_t _MCIWndCreateA(uint32_t hwndParent, uint32_t hInstance, uint32_t dwStyle, uint32_t szFile)
{
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = memory_base();
    if (process == nullptr) {
        return 0;
    }
    if (hwndParent == 0 && (dwStyle & WS_CHILD) != 0) {
        TODO_STOP("dwStyle=0x%08x\n", dwStyle);
    }
    // Both constants leave the low 16 bits clear, so the MCIWNDF bits of dwStyle reach the window
    // unchanged, where notification_check reads them.
    const uint32_t style = dwStyle | (hwndParent != 0 ? CHILD_STYLE : TOP_STYLE);
    const uint32_t hwnd =
        user32::create_window_a(0, "MCIWndClass", nullptr, style, 0, 0, 0, 0, hwndParent, 0, hInstance, 0);
    if (hwnd == 0) {
        LOG_E("failed to create a window\n");
        return 0;
    }
    auto* context = static_cast<mciwnd_context*>(vm::process_alloc(process, sizeof(mciwnd_context)));
    if (context == nullptr) {
        LOG_E("failed to allocate MCIWnd context\n");
        user32::_DestroyWindow(hwnd);
        return 0;
    }
    libc::memset(context, 0, sizeof *context);
    const uint32_t address = vm::host_to_guest(base, context);
    {
        // Must come before MCIWNDM_OPENA is sent: without an entry the window procedure answers
        // that message with 0, which would pass for a successful open.
        std::lock_guard guard(g_windows_lock);
        g_windows[{base, hwnd}] = address;
    }
    user32::_SetWindowLongW(hwnd, 0, address);
    if (szFile != 0) {
        const uint32_t result = user32::_SendMessageA(hwnd, MCIWNDM_OPENA, 0, szFile);
        if (result != 0) {
            // The window stays, without a device.
            LOG_W("%s: szFile: open failed (%u)\n", "_MCIWndCreateA", result);
        }
    }
    return hwnd;
}

uint32_t __MCIWndProcW(uint32_t hWnd, uint32_t uMsg, uint32_t wParam, uint32_t lParam)
{
    mciwnd_context* context = mciwnd_get_context(hWnd);
    if (context == nullptr) {
        // Messages before the context exists (creation) and after it went.
        if (uMsg >= 0x0400) {
            return 0;
        }
        // Creation sends messages such as WM_NCCREATE before the entry exists, and they need their
        // default handling for the window to come into being.
        return user32::_DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
    switch (uMsg) {
    // The device is closed and the timer killed while window and context both still exist.
    case WM_DESTROY:
        mci_close(hWnd, context);
        return user32::_DefWindowProcW(hWnd, uMsg, wParam, lParam);
    case WM_NCDESTROY: {
        uint8_t* base = memory_base();
        {
            std::lock_guard guard(g_windows_lock);
            // Erased before the memory is freed, so no lookup can return a freed context.
            g_windows.erase({base, hWnd});
        }
        vm::process_free(vm::process_get_current(), context, 1, FREED_FILL);
        return user32::_DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
    // Either one is just a prompt to look at the device; the message's parameters are not used.
    case WM_TIMER:
    case MM_MCINOTIFY:
        notification_check(hWnd, context);
        return 0;
    case MCIWNDM_GETPOSITIONA:
        require_zero("mciwnd_getposition", "MCIWNDM_GETPOSITION", wParam, lParam);
        return context->device != 0 ? status(hWnd, context, MCI_STATUS_POSITION, "position") : 0;
    case MCIWNDM_GETLENGTH:
        require_zero("mciwnd_getlength", "MCIWNDM_GETLENGTH", wParam, lParam);
        return context->device != 0 ? status(hWnd, context, MCI_STATUS_LENGTH, "length") : 0;
    case MCIWNDM_GETMODEA:
        return static_cast<uint32_t>(mciwnd_getmode(hWnd, context, wParam, lParam));
    case MCIWNDM_PLAYFROM:
        require_zero("mciwnd_playfrom", "MCIWNDM_PLAYFROM", wParam, lParam);
        LOG_D("MCIWNDM_PLAYFROM(%d)\n", static_cast<int32_t>(lParam));
        return mci_play(hWnd, context, MCI_NOTIFY | MCI_FROM);
    case MCIWNDM_CAN_PLAY: {
        require_zero("mciwnd_can_play", "MCIWNDM_CAN_PLAY", wParam, lParam);
        if (context->device == 0) {
            return 0;
        }
        uint32_t value = 0;
        // b[2] names the capability asked for and b[1] receives the answer.
        command(
            context->device, MCI_GETDEVCAPS, 0x100, 12, [](uint32_t* b) { b[2] = MCI_GETDEVCAPS_CAN_PLAY; },
            [&](const uint32_t* b) { value = b[1]; });
        LOG_D("MCIWNDM_CAN_PLAY=%d\n", value);
        return value;
    }
    case MCIWNDM_OPENA:
        return mciwnd_open(hWnd, context, wParam, lParam);
    // The MCI command numbers double as window messages. They lie above 0x0400, so a window
    // without a context answers them with 0.
    case MCI_CLOSE:
        require_zero("mci_close", "MCI_CLOSE", wParam, lParam);
        return mci_close(hWnd, context);
    case MCI_PLAY:
        require_zero("mci_play", "MCI_PLAY", wParam, lParam);
        return mci_play(hWnd, context, MCI_NOTIFY);
    case MCI_STOP:
        require_zero("mci_stop", "MCI_STOP", wParam, lParam);
        return mci_stop(hWnd, context);
    default:
        break;
    }
    if (uMsg < 0x0400) {
        return user32::_DefWindowProcW(hWnd, uMsg, wParam, lParam);
    }
    TODO_STOP("hWnd=0x%08x, Msg=0x%04x, wParam=0x%08x, lParam=0x%08x\n", hWnd, uMsg, wParam, lParam);
    return 0;
}

} // namespace ruk::dll::msvfw32
