// The read-and-relink side of the window tree: relation queries, SetParent, enumeration, FindWindow and window text.
//
// Walks that call guest code (the enumeration callbacks) copy the handles under the user32 lock first and then call
// back for each handle that still names a window; the search of FindWindow calls no guest code and runs under the
// lock.
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_pos.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

#include <string>
#include <type_traits>
#include <vector>

namespace ruk::dll::user32 {

namespace {

// The uCmd values _GetWindow handles; its switch stops on any other.
constexpr uint32_t GW_HWNDFIRST = 0;
constexpr uint32_t GW_HWNDLAST = 1;
constexpr uint32_t GW_HWNDNEXT = 2;
constexpr uint32_t GW_HWNDPREV = 3;
constexpr uint32_t GW_OWNER = 4;
constexpr uint32_t GW_CHILD = 5;
// More links than windows can exist means a broken chain.
constexpr uint32_t MAX_STEPS = 0x2000;

// Looks a window up for calls that must report a bad handle through the last error. The callers
// hold the user32 lock for as long as they use the returned pointer.
window_object* checked_window(uint32_t hwnd)
{
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    }
    return window;
}

// The handles of a list from `first` along the next-sibling links; callers hold the user32 lock.
std::vector<uint32_t> list_from(uint32_t first)
{
    // Handles are collected and not pointers, so a caller can release the lock and later test each
    // one with is_window. The size limit ends the walk even if the sibling links form a loop.
    std::vector<uint32_t> handles;
    for (window_object* w = get_window_object(first); w != nullptr && handles.size() < MAX_STEPS;
         w = get_window_object(w->next_sibling)) {
        handles.push_back(w->self);
    }
    return handles;
}

// Runs guest code, which may create, destroy or relink windows; the enumerations release the
// user32 lock before they come here.
uint32_t call_enum_callback(uint32_t callback, uint32_t hwnd, uint32_t lParam)
{
    return vm::call_guest_stdcall(vm::thread_get_current(), callback, 2, hwnd, lParam);
}

// Calls the callback for each window of `windows` that still exists, until it answers 0.
void enumerate_until_refused(const std::vector<uint32_t>& windows, uint32_t callback, uint32_t lParam)
{
    for (uint32_t hwnd : windows) {
        if (!is_window(hwnd) || call_enum_callback(callback, hwnd, lParam) == 0) {
            break;
        }
    }
}

// Tells whether an address from the calling process also means something to the window's
// procedure. The text functions use it to choose between sending a message and handling the window
// themselves. A window without a thread counts as foreign.
bool owned_by_calling_process(uint32_t hwnd)
{
    vm::thread_context* owner = get_window_thread(hwnd);
    return owner != nullptr && vm::thread_get_process(owner) == vm::process_get_current();
}

// A class name argument of FindWindowEx as text: an atom by its atom-table name ("#" and its number for an integer
// atom), a string as it stands; empty for 0.
template <typename Char>
std::u16string class_argument(const guest_name<Char>& value, bool* ok)
{
    *ok = true;
    // The empty text for 0 is only a placeholder: find_window_named passes a null class in that
    // case, which matches every class.
    if (value.value() == 0) {
        return {};
    }
    if (value.is_id()) {
        if (const char16_t* name = vm::win32_get_atom_name_w(value.id())) {
            return name;
        }
        // An atom without a name in the table is spelled by its decimal number, so the value 49
        // becomes "#49". All characters are ASCII, so widening them one by one to UTF-16 is exact.
        const std::string number = "#" + std::to_string(value.value());
        return std::u16string(number.begin(), number.end());
    }
    *ok = value.ok();
    return class_name_spelling(value.utf16().c_str());
}

// Depth-first search in sibling order: a window is tested first, then its whole subtree, then the
// next sibling. A null class or name matches anything. The caller holds the user32 lock, because
// the class and text pointers are read in place.
uint32_t find_in_list(uint32_t first, const char16_t* klass, const char16_t* name, uint32_t depth)
{
    // The counter grows with each sibling as well as each level, and so bounds both the loop and
    // the recursion. The third window of a list started at 0 has depth 2, and its children start
    // at 3.
    for (window_object* w = get_window_object(first); w != nullptr && depth < MAX_STEPS;
         w = get_window_object(w->next_sibling), ++depth) {
        // A missing class name or text is compared as the empty string, so a search for an empty
        // name finds windows that have no text.
        const char16_t* class_name = w->klass != nullptr && w->klass->name_w != nullptr ? w->klass->name_w : u"";
        const char16_t* text = w->text != nullptr ? w->text : u"";
        bool match = false;
        if (klass != nullptr && vm::i18n_wcscmp(klass, class_name) != 0) {
            match = false;
        } else if (name == nullptr) {
            match = true;
        } else {
            match = vm::i18n_wcscmp(name, text) == 0;
        }
        if (match) {
            return w->self;
        }
        if (const uint32_t found = find_in_list(w->first_child, klass, name, depth + 1)) {
            return found;
        }
    }
    return 0;
}

} // namespace

// ---- Relations ----

uint32_t _GetParent(uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = checked_window(hWnd);
    if (window == nullptr) {
        return 0;
    }
    // WS_CHILD is tested first, so a window with both styles reports its parent and not its owner.
    // A window with neither style reports 0 even when it has an owner.
    if ((window->style & WS_CHILD) != 0) {
        return window->parent;
    }
    return (window->style & WS_POPUP) != 0 ? window->owner : 0;
}

// Moves a window, together with its subtree, to the head of another parent's child list, or of the
// top-level list when the new parent is 0. All checks come before the first link is changed, so a
// failed call leaves the tree as it was. The window's style bits are not touched, so _GetParent
// keeps answering by the old style.
uint32_t _SetParent(uint32_t hWndChild, uint32_t hWndNewParent)
{
    // No child (ERROR_INVALID_WINDOW_HANDLE) or a window made its own parent (the ancestor
    // test below: ERROR_INVALID_PARAMETER) fails.
    user32_guard lock;
    window_object* window = checked_window(hWndChild);
    if (window == nullptr) {
        return 0;
    }
    if (hWndNewParent != 0) {
        if (checked_window(hWndNewParent) == nullptr) {
            return 0;
        }
        // A window never becomes a descendant of itself: the tree would turn into a loop.
        window_object* ancestor = get_window_object(hWndNewParent);
        // The walk begins at the new parent itself, so a window given as its own parent is caught
        // in the first step and a descendant of it in a later one.
        for (uint32_t steps = 0; ancestor != nullptr && steps < MAX_STEPS; ++steps) {
            if (ancestor->self == hWndChild) {
                set_last_error(ERROR_INVALID_PARAMETER);
                return 0;
            }
            ancestor = get_window_object(ancestor->parent);
        }
    }
    const uint32_t old_parent = window->parent;
    // Out of the old list: the old parent's first and last links move past it, the siblings are joined.
    if (window_object* parent = get_window_object(old_parent)) {
        // Both ends are tested separately because an only child is first and last at once; its
        // sibling links are 0, so both ends become 0.
        if (parent->first_child == hWndChild) {
            parent->first_child = window->next_sibling;
        }
        if (parent->last_child == hWndChild) {
            parent->last_child = window->prev_sibling;
        }
    }
    // The neighbours are joined while the window still holds its own links; these are cleared only
    // afterwards.
    if (window_object* prev = get_window_object(window->prev_sibling)) {
        prev->next_sibling = window->next_sibling;
    }
    if (window_object* next = get_window_object(window->next_sibling)) {
        next->prev_sibling = window->prev_sibling;
    }
    // The top-level list has its head outside any window object, so the parent's links above do
    // not cover it. Without this step the head would still name a window that has moved away.
    if (get_first_top_level_window() == hWndChild) {
        set_first_top_level_window(window->next_sibling);
    }
    window->parent = hWndNewParent;
    // Cleared so that no old neighbour stays linked when the new list is empty, and because the
    // head of a list has no previous sibling.
    window->prev_sibling = 0;
    window->next_sibling = 0;
    // Into the new list at its head.
    if (window_object* parent = get_window_object(hWndNewParent)) {
        // The head is read after the unlinking, so the same parent may be given again: with
        // children A, B, C, moving C under its own parent yields C, A, B.
        window->next_sibling = parent->first_child;
        if (window_object* first = get_window_object(parent->first_child)) {
            first->prev_sibling = hWndChild;
        } else {
            // The list was empty, so the window becomes its last child as well as its first.
            parent->last_child = hWndChild;
        }
        parent->first_child = hWndChild;
    } else {
        // The top-level list keeps only a head and no tail; _GetWindow walks the links to find its
        // last window.
        const uint32_t head = get_first_top_level_window();
        window->next_sibling = head;
        if (window_object* first = get_window_object(head)) {
            first->prev_sibling = hWndChild;
        }
        set_first_top_level_window(hWndChild);
    }
    // The window's DCs (and its descendants') follow it to its new screen position.
    update_dc_origins(hWndChild);
    // A window that had no parent yields 0 here too, the same value a failure returns.
    return old_parent;
}

uint32_t _GetWindow(uint32_t hWnd, uint32_t uCmd)
{
    user32_guard lock;
    window_object* window = checked_window(hWnd);
    if (window == nullptr) {
        return 0;
    }
    // A null parent means the window is in the top-level list, whose ends are found differently
    // from those of a child list.
    window_object* parent = get_window_object(window->parent);
    switch (uCmd) {
    case GW_HWNDFIRST:
        return parent != nullptr ? parent->first_child : get_first_top_level_window();
    case GW_HWNDLAST: {
        if (parent != nullptr) {
            return parent->last_child;
        }
        // Starts at the window itself, as the last window of its list lies at or after it. The
        // walk keeps the last window that could be looked up, so a link to a missing window ends
        // it with a valid handle.
        window_object* last = window;
        for (uint32_t steps = 0; last->next_sibling != 0 && steps < MAX_STEPS; ++steps) {
            window_object* next = get_window_object(last->next_sibling);
            if (next == nullptr) {
                break;
            }
            last = next;
        }
        return last->self;
    }
    case GW_HWNDNEXT:
        return window->next_sibling;
    case GW_HWNDPREV:
        return window->prev_sibling;
    case GW_OWNER:
        return window->owner;
    case GW_CHILD:
        return window->first_child;
    default:
        TODO_STOP("uCmd=%u\n", uCmd);
    }
}

uint32_t _GetTopWindow(uint32_t hWnd)
{
    if (hWnd == 0) {
        return get_first_top_level_window();
    }
    user32_guard lock;
    window_object* window = checked_window(hWnd);
    return window != nullptr ? window->first_child : 0;
}

uint32_t _GetDesktopWindow()
{
    return get_desktop_window();
}

uint32_t _GetForegroundWindow()
{
    user32_guard lock;
    for (uint32_t hwnd : list_from(get_first_top_level_window())) {
        // The lookup needs no null test: the lock has been held since list_from found these
        // handles.
        if ((get_window_object(hwnd)->style & WS_VISIBLE) != 0) {
            return hwnd;
        }
    }
    // No visible window at all (not even the desktop): there is no foreground window.
    LOG_E("failed to get top window\n");
    return 0;
}

uint32_t _GetLastActivePopup(uint32_t hWnd)
{
    const uint32_t active = _GetActiveWindow();
    LOG_W("%s: [STUB] return 0x%08x (hWnd=0x%08x)\n", "_GetLastActivePopup", active, hWnd);
    return active;
}

uint32_t _SetForegroundWindow(uint32_t hWnd)
{
    LOG_W("%s: [STUB] return FALSE (hWnd=0x%08x)\n", "_SetForegroundWindow", hWnd);
    return 0;
}

uint32_t _BringWindowToTop(uint32_t hWnd)
{
    LOG_W("%s: [STUB] return TRUE (hWnd=0x%08x)\n", "_BringWindowToTop", hWnd);
    return 1;
}

uint32_t _IsChild(uint32_t hWndParent, uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    if (window == nullptr || get_window_object(hWndParent) == nullptr) {
        return 0;
    }
    // Starts at the parent, so a window is not its own child. Descendants at any depth count, and
    // the step limit ends the walk in a broken chain.
    window_object* ancestor = get_window_object(window->parent);
    for (uint32_t steps = 0; ancestor != nullptr && steps < MAX_STEPS; ++steps) {
        if (ancestor->self == hWndParent) {
            return 1;
        }
        ancestor = get_window_object(ancestor->parent);
    }
    return 0;
}

uint32_t _IsWindow(uint32_t hWnd)
{
    return is_window(hWnd) ? 1 : 0;
}

uint32_t _GetWindowThreadProcessId(uint32_t hWnd, guest_ptr<uint32_t> lpdwProcessId)
{
    vm::thread_context* thread = get_window_thread(hWnd);
    if (thread == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A NULL pointer is allowed and just skips the process id. A pointer that is given but
    // unusable fails the whole call, although the thread is already known.
    if (!lpdwProcessId.is_null()) {
        uint32_t* out = lpdwProcessId.get();
        if (out == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        *out = vm::process_get_id(vm::thread_get_process(thread));
    }
    return vm::thread_get_id(thread);
}

uint32_t _IsWindowUnicode(uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    // This query and the style queries below use the plain lookup and not checked_window: an
    // unknown handle answers 0 and they set no error for it.
    return window != nullptr ? window->unicode : 0;
}

uint32_t _IsWindowVisible(uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    return window != nullptr && (window->style & WS_VISIBLE) != 0 ? 1 : 0;
}

uint32_t _IsIconic(uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    return window != nullptr && (window->style & WS_MINIMIZE) != 0 ? 1 : 0;
}

uint32_t _IsZoomed(uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    return window != nullptr && (window->style & WS_MAXIMIZE) != 0 ? 1 : 0;
}

uint32_t _IsWindowEnabled(uint32_t hWnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    // The bit is inverted here, so the null test matters: an unknown handle must not pass as
    // enabled.
    return window != nullptr && (window->style & WS_DISABLED) == 0 ? 1 : 0;
}

// ---- Enumeration ----

uint32_t _EnumWindows(uint32_t lpEnumFunc, uint32_t lParam)
{
    std::vector<uint32_t> windows;
    {
        user32_guard lock;
        windows = list_from(get_first_top_level_window());
    }
    enumerate_until_refused(windows, lpEnumFunc, lParam);
    return 1;
}

uint32_t _EnumChildWindows(uint32_t hWndParent, uint32_t lpEnumFunc, uint32_t lParam)
{
    std::vector<uint32_t> children;
    {
        user32_guard lock;
        // A handle that names no window leaves the list empty; no callback is made and the call
        // still answers 1.
        if (window_object* parent = get_window_object(hWndParent)) {
            children = list_from(parent->first_child);
        }
    }
    enumerate_until_refused(children, lpEnumFunc, lParam);
    return 1;
}

uint32_t _EnumThreadWindows(uint32_t dwThreadId, uint32_t lpfn, uint32_t lParam)
{
    std::vector<uint32_t> windows;
    {
        user32_guard lock;
        for (uint32_t hwnd : list_from(get_first_top_level_window())) {
            // Owners are compared by thread id while the lock is held; only the matching handles
            // leave the block, and each is tested again before its callback.
            vm::thread_context* owner = get_window_object(hwnd)->owner_thread;
            if (owner != nullptr && vm::thread_get_id(owner) == dwThreadId) {
                windows.push_back(hwnd);
            }
        }
    }
    // The answer is 1 only if at least one window reached the callback and no callback answered 0.
    // A thread without windows therefore gives 0.
    uint32_t result = 0;
    bool refused = false;
    for (uint32_t hwnd : windows) {
        if (!is_window(hwnd)) {
            continue;
        }
        result = 1;
        refused = call_enum_callback(lpfn, hwnd, lParam) == 0 || refused;
    }
    return refused ? 0 : result;
}

// ---- Search ----

uint32_t find_window(uint32_t parent, const char16_t* klass, const char16_t* name)
{
    // Held for the whole search, including the recursion, since the walk follows window pointers
    // and reads their texts directly.
    user32_guard lock;
    if (parent == 0) {
        return find_in_list(get_first_top_level_window(), klass, name, 0);
    }
    window_object* window = get_window_object(parent);
    return window != nullptr ? find_in_list(window->first_child, klass, name, 0) : 0;
}

namespace {

// FindWindowExA / FindWindowExW with the names in guest strings of `Char`.
template <typename Char>
uint32_t find_window_named(uint32_t hWndParent, uint32_t hWndChildAfter, const guest_name<Char>& lpszClass,
                           guest_ptr<const Char> lpszWindow)
{
    if (hWndChildAfter != 0) {
        TODO_STOP("hwndChildAfter=0x%08x\n", hWndChildAfter);
    }
    bool ok = true;
    // Both names are copied to host strings before find_window takes the lock, so guest memory is
    // not read during the search.
    const std::u16string klass = class_argument(lpszClass, &ok);
    std::u16string name;
    if (!ok || (!lpszWindow.is_null() && !guest_text_to_host(lpszWindow, &name))) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Null and empty differ: a null name matches any window, while an empty one matches only
    // windows with empty text. The strings are host copies that live until the search returns.
    return find_window(hWndParent, lpszClass.value() != 0 ? klass.c_str() : nullptr,
                       lpszWindow.is_null() ? nullptr : name.c_str());
}

// The checks GetWindowTextA / GetWindowTextW share, and the call of the window's own procedure for a window of the
// calling process. True when the stored text is to be copied into *out, nMaxCount units long: another process's
// window, whose procedure cannot write into this process. Otherwise *result is the answer.
template <typename Char>
bool foreign_text_buffer(const char* function, uint32_t hWnd, guest_ptr<Char> lpString, int32_t nMaxCount,
                         Char** out, int32_t* result)
{
    *result = 0;
    // A zero handle gets ERROR_INVALID_HANDLE, other handles that name no window
    // ERROR_INVALID_WINDOW_HANDLE.
    if (hWnd == 0) {
        TODO_NOTE(todo_for{function}, "hWnd=NULL\n");
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    // The window's own procedure answers and writes the caller's buffer, so it may return
    // something other than the stored text. The buffer address is passed on without being checked
    // here.
    if (owned_by_calling_process(hWnd)) {
        const uint32_t wParam = static_cast<uint32_t>(nMaxCount);
        *result = static_cast<int32_t>(std::is_same_v<Char, char16_t>
                                           ? _SendMessageW(hWnd, WM_GETTEXT, wParam, lpString.address())
                                           : _SendMessageA(hWnd, WM_GETTEXT, wParam, lpString.address()));
        return false;
    }
    // With no room even for a terminator the answer is 0 and the buffer is left alone. Past this
    // point nMaxCount is at least 1, which the callers rely on when they compute nMaxCount - 1.
    if (nMaxCount <= 0) {
        return false;
    }
    *out = lpString.get(static_cast<uint32_t>(nMaxCount));
    if (*out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return false;
    }
    return true;
}

// SetWindowTextA / SetWindowTextW: WM_SETTEXT in the call's character set.
uint32_t set_window_text(uint32_t hWnd, uint32_t text_address, bool unicode)
{
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Setting the text has no path for foreign windows, unlike reading it: the call fails before
    // any message is sent.
    if (!owned_by_calling_process(hWnd)) {
        // The text's address means nothing in the window's process.
        set_last_error(ERROR_ACCESS_DENIED);
        return 0;
    }
    const uint32_t result = unicode ? _SendMessageW(hWnd, WM_SETTEXT, 0, text_address)
                                    : _SendMessageA(hWnd, WM_SETTEXT, 0, text_address);
    // The procedure may answer any non-zero value; the caller gets plain TRUE or FALSE.
    return result != 0 ? 1 : 0;
}

} // namespace

uint32_t _FindWindowExW(uint32_t hWndParent, uint32_t hWndChildAfter, const guest_name<char16_t>& lpszClass,
                        guest_ptr<const char16_t> lpszWindow)
{
    return find_window_named(hWndParent, hWndChildAfter, lpszClass, lpszWindow);
}

uint32_t _FindWindowExA(uint32_t hWndParent, uint32_t hWndChildAfter, const guest_name<char>& lpszClass,
                        guest_ptr<const char> lpszWindow)
{
    return find_window_named(hWndParent, hWndChildAfter, lpszClass, lpszWindow);
}

uint32_t _FindWindowA(const guest_name<char>& lpClassName, guest_ptr<const char> lpWindowName)
{
    // Parent 0 makes the search begin at the head of the top-level list.
    return _FindWindowExA(0, 0, lpClassName, lpWindowName);
}

uint32_t _FindWindowW(const guest_name<char16_t>& lpClassName, guest_ptr<const char16_t> lpWindowName)
{
    return _FindWindowExW(0, 0, lpClassName, lpWindowName);
}

// ---- Window text ----

int32_t _GetWindowTextA(uint32_t hWnd, guest_ptr<char> lpString, int32_t nMaxCount)
{
    char* out = nullptr;
    int32_t result = 0;
    if (!foreign_text_buffer("_GetWindowTextA", hWnd, lpString, nMaxCount, &out, &result)) {
        return result;
    }
    std::u16string text;
    {
        // The text is copied under the lock and converted after its release, so a change by
        // another thread cannot disturb the conversion.
        user32_guard lock;
        const char16_t* stored = get_window_text(hWnd);
        text = stored != nullptr ? stored : u"";
    }
    uint32_t written = 0;
    vm::i18n_utf16_to_ansi(&written, out, static_cast<uint32_t>(nMaxCount - 1), text.c_str(),
                           static_cast<int32_t>(text.size()));
    // Keeps the terminator inside the buffer whatever count the conversion reports: with nMaxCount
    // 5, at most 4 bytes count as text and the zero goes to index 4 at the latest.
    if (written > static_cast<uint32_t>(nMaxCount - 1)) {
        written = static_cast<uint32_t>(nMaxCount - 1);
    }
    out[written] = 0;
    return static_cast<int32_t>(written);
}

int32_t _GetWindowTextW(uint32_t hWnd, guest_ptr<char16_t> lpString, int32_t nMaxCount)
{
    char16_t* out = nullptr;
    int32_t result = 0;
    if (!foreign_text_buffer("_GetWindowTextW", hWnd, lpString, nMaxCount, &out, &result)) {
        return result;
    }
    // The characters go straight from the stored text to the buffer, so the lock stays held until
    // the copy is done.
    user32_guard lock;
    const char16_t* stored = get_window_text(hWnd);
    int32_t length = 0;
    // One unit is kept for the terminator: "Hello" with nMaxCount 4 copies "Hel", puts the zero at
    // index 3 and returns 3. A window without text yields an empty string and 0.
    while (stored != nullptr && length < nMaxCount - 1 && stored[length] != 0) {
        out[length] = stored[length];
        ++length;
    }
    out[length] = 0;
    return length;
}

int32_t _GetWindowTextLengthA(uint32_t hWnd)
{
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // This message carries no address, so it goes to windows of other processes too, without the
    // ownership test the text calls make. The window's procedure decides the length.
    return static_cast<int32_t>(_SendMessageA(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

uint32_t _SetWindowTextA(uint32_t hWnd, guest_ptr<const char> lpString)
{
    // Only the address is handed on; the text is not read here, and the flag selects the ANSI or
    // UTF-16 send so that the receiver knows how to read it.
    return set_window_text(hWnd, lpString.address(), false);
}

uint32_t _SetWindowTextW(uint32_t hWnd, guest_ptr<const char16_t> lpString)
{
    return set_window_text(hWnd, lpString.address(), true);
}

} // namespace ruk::dll::user32
