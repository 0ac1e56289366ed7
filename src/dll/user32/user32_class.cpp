// Window classes (one class table per process, indexed by atom), the class calls, the window-long calls and the
// procedure handles that let a class or window keep one procedure value per character set.
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

#include <atomic>
#include <new>
#include <type_traits>

namespace ruk::dll::user32 {

namespace {

// Guest procedure addresses behind the handles 0xFFFF0000 + i; guarded by the user32 lock.
uint32_t g_wndproc_table[WNDPROC_HANDLE_COUNT];

user32_process_context* class_owner_context()
{
    return current_process_context();
}

// The atom of a class name argument: a value below 0x10000 is the atom itself, anything else a guest string looked
// up (never added). 0 when unknown or unreadable.
uint16_t find_class_atom_a(const guest_name<char>& name)
{
    // An id comes back without a check that such an atom exists; find_class turns down 0 and
    // anything above CLASS_ATOM_LAST.
    if (name.is_id()) {
        return name.id();
    }
    // The name is first brought to the table's spelling, so a predefined class is found however
    // the guest writes its letters. An unreadable name gives 0, which find_class answers with
    // null, so callers need no separate test.
    return name.ok() ? vm::win32_find_atom(class_name_spelling(name.c_str())) : 0;
}

// True when the two names are equal with the ASCII letters taken without case.
template <typename Char>
bool same_name_without_case(const Char* a, const char* b)
{
    // Moves "a" to "z" down by 32, so 0x61 becomes 0x41; other values pass unchanged, letters
    // outside ASCII included.
    auto fold = [](uint32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; };
    for (;; ++a, ++b) {
        // Both sides widen through their unsigned types. A plain char holding 0xE9 could otherwise
        // become 0xFFFFFFE9 and differ from the UTF-16 unit 0x00E9.
        const auto x = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(*a));
        const auto y = static_cast<uint32_t>(static_cast<unsigned char>(*b));
        // Names of different length part here too, because the terminator of the shorter one
        // differs from the unit opposite. Neither pointer therefore runs past its own end.
        if (fold(x) != fold(y)) {
            return false;
        }
        // The units are equal at this point, so one zero means that both names end together.
        if (x == 0) {
            return true;
        }
    }
}

// Frees a record that no slot points to any more, or that was not published yet. The menu strings
// are the record's own copies; a menu given by id leaves both pointers null. The class names
// belong to the atom table and are left alone.
void free_class(window_class* klass)
{
    if (klass->menu_name_w != nullptr) {
        vm::i18n_free(klass->menu_name_w);
    }
    if (klass->menu_name_a != nullptr) {
        vm::i18n_free(klass->menu_name_a);
    }
    // The record was built by placement new in calloc memory, so the destructor has to be run by
    // hand before the raw block goes back.
    klass->~window_class();
    libc::free(klass);
}

// Copies a string menu name in both forms into the i18n heap; false when the name cannot be read or copied.
bool copy_menu_name(window_class* klass, uint8_t unicode, uint32_t menu_name)
{
    if (unicode != 0) {
        const char16_t* text = guest_wstring(guest_at<const char16_t>(menu_name));
        if (text == nullptr) {
            return false;
        }
        klass->menu_name_w = vm::i18n_wcsdup(text, -1);
        // The second form is made only if the first copy succeeded, so one null test on each
        // pointer below covers both steps.
        klass->menu_name_a = klass->menu_name_w != nullptr ? vm::i18n_utf16_to_ansi_dup(text, -1) : nullptr;
    } else {
        const char* text = guest_string(guest_at<const char>(menu_name));
        if (text == nullptr) {
            return false;
        }
        klass->menu_name_a = vm::i18n_strdup(text, -1);
        klass->menu_name_w = klass->menu_name_a != nullptr ? vm::i18n_ansi_to_utf16_dup(text, -1) : nullptr;
    }
    if (klass->menu_name_w == nullptr || klass->menu_name_a == nullptr) {
        // A copy that did succeed stays in the record; the caller's free_class releases it.
        return false;
    }
    // The guest is given these addresses by the class queries, so they must stay valid as long as
    // the record, which owns the strings behind them.
    klass->menu_name_w_address = vm::process_host_to_guest(klass->menu_name_w);
    klass->menu_name_a_address = vm::process_host_to_guest(klass->menu_name_a);
    return true;
}

// register_class with the reason of a refusal: ERROR_CLASS_ALREADY_EXISTS when another instance holds the name.
uint16_t register_class_checked(uint8_t unicode, uint16_t atom, uint32_t hInstance, uint32_t menu_name,
                                uint32_t style, uint32_t wndproc_w, uint32_t wndproc_a, int32_t cbClsExtra,
                                int32_t cbWndExtra, uint32_t hIcon, uint32_t hIconSm, uint32_t hCursor,
                                uint32_t hbrBackground, uint32_t* error)
{
    *error = ERROR_INVALID_PARAMETER;
    // Registering a class that this instance can already see succeeds and leaves the existing
    // record as it is: the new style, procedure and icons are not taken over.
    if (find_class(atom, hInstance) != nullptr) {
        return atom;
    }
    user32_process_context* context = class_owner_context();
    // The atom is the index into the class table, so its range is settled before class_slot is
    // called.
    if (context == nullptr || atom == 0 || atom > CLASS_ATOM_LAST) {
        return 0;
    }
    window_class* expected = nullptr;
    // Claims the slot in one atomic step, so of two threads registering the same atom one gets in.
    // find_class treats the claimed mark as no class, which hides the unfinished record. Each
    // failure below has to store null again, or the atom could not be registered any more.
    if (!class_slot(context, atom).compare_exchange_strong(expected, CLASS_SLOT_CLAIMED)) {
        *error = ERROR_CLASS_ALREADY_EXISTS;
        return 0;
    }
    // Negative extra sizes are taken as none.
    const int32_t class_extra = cbClsExtra > 0 ? cbClsExtra : 0;
    // The class extra bytes share the allocation and follow the record: 8 extra bytes ask for
    // sizeof(window_class) + 8. calloc hands them out zeroed.
    void* memory = libc::calloc(1, sizeof(window_class) + static_cast<size_t>(class_extra));
    if (memory == nullptr) {
        LOG_E("failed to allocate a class context\n");
        class_slot(context, atom).store(nullptr);
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    auto* klass = new (memory) window_class{};
    vm::process_context* process = vm::process_get_current();
    // Instance 0 stands for a class open to every instance, as find_class reads it, so it gets no
    // owner.
    klass->owner = hInstance != 0 ? process : nullptr;
    klass->atom = atom;
    klass->unicode = unicode;
    // The names are taken from the atom table and not from the caller's buffer, which may change
    // once the call returns.
    klass->name_w = vm::win32_get_atom_name_w(atom);
    klass->name_a = vm::win32_get_atom_name(atom);
    klass->name_w_address = klass->name_w != nullptr ? vm::process_host_to_guest(klass->name_w) : 0;
    klass->name_a_address = klass->name_a != nullptr ? vm::process_host_to_guest(klass->name_a) : 0;
    klass->style = style;
    klass->cbClsExtra = class_extra;
    klass->cbWndExtra = cbWndExtra > 0 ? cbWndExtra : 0;
    klass->hInstance = hInstance;
    klass->hIcon = hIcon;
    klass->hIconSm = hIconSm;
    klass->hCursor = hCursor;
    klass->hbrBackground = hbrBackground;
    klass->wndproc_w = wndproc_w;
    klass->wndproc_a = wndproc_a;
    if (menu_name >= NAME_ID_LIMIT) {
        if (!copy_menu_name(klass, unicode, menu_name)) {
            // The slot still holds the claimed mark, so nobody else can have this record and it
            // can be freed before the slot is opened again.
            free_class(klass);
            class_slot(context, atom).store(nullptr);
            *error = ERROR_NOACCESS;
            return 0;
        }
    } else {
        // A value below the limit is a resource id, or 0 for no menu. It is kept as it is in the
        // address fields, while the string pointers stay null so that free_class has nothing to
        // free.
        klass->menu_name_w_address = menu_name;
        klass->menu_name_a_address = menu_name;
    }
    // Publishing comes last: from this store on, other threads can get the record through
    // find_class, so every field must be filled in by now.
    class_slot(context, atom).store(klass);
    LOG_D("%s: \"%S\" (%s) -> 0x%04x\n", "register_class", klass->name_w != nullptr ? klass->name_w : u"",
          unicode != 0 ? "Unicode" : "ANSI", atom);
    return atom;
}

// RegisterClassEx's body once the class name is an atom (0: the call fails).
uint32_t register_class_as(const guest_wndclassex& wc, uint8_t unicode, uint16_t atom)
{
    const char* api = unicode != 0 ? "_RegisterClassExW" : "_RegisterClassExA";
    if (atom == 0) {
        return 0;
    }
    // The procedure keeps its own address for the character set it was registered with, and the
    // other set gets a handle to it. An ANSI class with procedure 0x401000 gets wndproc_a 0x401000
    // and, with an empty table, wndproc_w 0xFFFF0000. Following that handle tells the caller that
    // the character set changes on the way.
    const uint32_t handle = alloc_wndproc_handle(wc.lpfnWndProc);
    const uint32_t proc_w = unicode != 0 ? wc.lpfnWndProc : handle;
    const uint32_t proc_a = unicode != 0 ? handle : wc.lpfnWndProc;
    uint32_t error = 0;
    const uint16_t result =
        register_class_checked(unicode, atom, wc.hInstance, wc.lpszMenuName, wc.style, proc_w, proc_a, wc.cbClsExtra,
                               wc.cbWndExtra, wc.hIcon, wc.hIconSm, wc.hCursor, wc.hbrBackground, &error);
    if (result == 0) {
        // A refused registration is the app's to handle, as on Windows.
        TODO_NOTE(todo_for{api}, "failed to register a class\n");
        set_last_error(error);
    }
    return result;
}

uint32_t register_class_ex(const guest_wndclassex& wc, uint8_t unicode)
{
    uint16_t atom = 0;
    if (unicode != 0) {
        // A class named by atom is used directly; a string is added to the global atoms. If adding
        // fails the atom is 0, and register_class_as then ends the call.
        const guest_name<char16_t> name = guest_at<const char16_t>(wc.lpszClassName);
        atom = name.is_id() ? name.id() : static_cast<uint16_t>(kernel32::_GlobalAddAtomW(name));
    } else {
        const guest_name<char> name = guest_at<const char>(wc.lpszClassName);
        atom = name.is_id() ? name.id() : static_cast<uint16_t>(kernel32::_GlobalAddAtomA(name));
    }
    return register_class_as(wc, unicode, atom);
}

uint32_t register_class_plain(guest_ptr<const guest_wndclass> lpWndClass, uint8_t unicode)
{
    const guest_wndclass* wc = lpWndClass.get();
    if (wc == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    // Widens the short structure to the extended one so that both share a single path. The values
    // are given by position and must follow the field order of guest_wndclassex; the closing 0 is
    // the small icon, which the short form lacks.
    const guest_wndclassex ex = {sizeof(guest_wndclassex), wc->style,         wc->lpfnWndProc, wc->cbClsExtra,
                                 wc->cbWndExtra,           wc->hInstance,     wc->hIcon,       wc->hCursor,
                                 wc->hbrBackground,        wc->lpszMenuName,  wc->lpszClassName, 0};
    return register_class_ex(ex, unicode);
}

// The class of a window, or null with ERROR_INVALID_WINDOW_HANDLE.
window_class* checked_window_class(uint32_t hwnd)
{
    // Callers take the user32 lock first and hold it while they use the record.
    window_class* klass = get_window_class(hwnd);
    if (klass == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
    }
    return klass;
}

uint32_t get_class_long(uint32_t hWnd, int32_t nIndex, bool ansi)
{
    user32_guard lock;
    window_class* klass = checked_window_class(hWnd);
    if (klass == nullptr) {
        return 0;
    }
    switch (nIndex) {
    case GCL_STYLE:
        return klass->style;
    case GCL_WNDPROC:
        // The value may be a procedure handle when the class was registered in the other character
        // set, so it has to go through resolve_wndproc before it can be called as an address.
        return ansi ? klass->wndproc_a : klass->wndproc_w;
    case GCL_HBRBACKGROUND:
        return klass->hbrBackground;
    default:
        TODO_NOTE(todo_for{"_GetClassLongW"}, "return 0 (nIndex=%d)\n", nIndex);
        return 0;
    }
}

uint32_t get_window_long(uint32_t hWnd, int32_t nIndex, bool ansi)
{
    uint32_t value = 0;
    {
        // The lock covers the reads of the window object and ends with this block. The parent
        // query is the one case that leaves by break, so _GetParent runs after the lock is
        // released.
        user32_guard lock;
        window_object* window = get_window_object(hWnd);
        if (window == nullptr) {
            set_last_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (nIndex) {
        case GWL_WNDPROC:
            return ansi ? window->wndproc_a : window->wndproc_w;
        case GWL_USERDATA:
            return window->user_data;
        case GWL_EXSTYLE:
            return window->exstyle;
        case GWL_STYLE:
            return window->style;
        case GWL_ID:
            // The field serves as menu handle or control id; as an id it has 16 bits, so the upper
            // half is cut off.
            return window->menu_or_id & 0xFFFF;
        case GWL_HWNDPARENT:
            break;
        case GWL_HINSTANCE:
            return window->instance;
        default:
            // Indexes from 0 up are offsets into the window's extra bytes, while the named values
            // are negative.
            if (nIndex >= 0) {
                return get_window_extra(hWnd, nIndex);
            }
            TODO_STOP("nIndex=%d\n", nIndex);
        }
    }
    value = _GetParent(hWnd);
    return value;
}

} // namespace

// ---- Class table and procedure handles ----

const char16_t* class_name_spelling(const char16_t* name)
{
    // The result is either a string of the table or the argument itself, so it must not be kept
    // longer than the argument. "STATIC" and "static" both come back in the table's one spelling,
    // which makes the later atom lookup independent of case.
    for (const predefined_class& c : predefined_classes) {
        if (same_name_without_case(name, c.ansi_name)) {
            return c.name;
        }
    }
    return name;
}

const char* class_name_spelling(const char* name)
{
    for (const predefined_class& c : predefined_classes) {
        if (same_name_without_case(name, c.ansi_name)) {
            return c.ansi_name;
        }
    }
    return name;
}

window_class* find_class(uint16_t atom, uint32_t hInstance)
{
    if (atom == 0 || atom > CLASS_ATOM_LAST) {
        return nullptr;
    }
    user32_process_context* context = current_process_context();
    if (context == nullptr) {
        return nullptr;
    }
    window_class* klass = class_slot(context, atom).load();
    // A claimed slot belongs to a registration still under way, and its value is a mark that must
    // not be followed as a pointer.
    if (klass == nullptr || klass == CLASS_SLOT_CLAIMED) {
        return nullptr;
    }
    // There is one slot per atom, not one per instance. A class registered by instance 0x400000 is
    // hidden from 0x10000000, yet it still occupies the slot, so registering the same name from
    // there fails with ERROR_CLASS_ALREADY_EXISTS.
    return klass->hInstance == 0 || klass->hInstance == hInstance ? klass : nullptr;
}

// For callers that supply both procedures themselves: no procedure handle is made here, and a
// refusal gives 0 without setting the last error.
uint16_t register_class(uint8_t unicode, uint16_t atom, uint32_t hInstance, uint32_t menu_name, uint32_t style,
                        uint32_t wndproc_w, uint32_t wndproc_a, int32_t cbClsExtra, int32_t cbWndExtra, uint32_t hIcon,
                        uint32_t hIconSm, uint32_t hCursor, uint32_t hbrBackground)
{
    uint32_t error = 0;
    return register_class_checked(unicode, atom, hInstance, menu_name, style, wndproc_w, wndproc_a, cbClsExtra,
                                  cbWndExtra, hIcon, hIconSm, hCursor, hbrBackground, &error);
}

void reset_wndproc_handles()
{
    user32_guard lock;
    // Entries are otherwise kept for good. After this, handles given out earlier lead to 0 until
    // their entry is filled again, possibly with another procedure.
    libc::memset(g_wndproc_table, 0, sizeof g_wndproc_table);
}

// Gives one handle per procedure, so repeated registrations of the same procedure use up one
// entry. The argument may itself be a handle, which makes a chain. The result is 0 for procedure 0
// and when the table is full.
uint32_t alloc_wndproc_handle(uint32_t procedure)
{
    if (procedure == 0) {
        return 0;
    }
    user32_guard lock;
    uint32_t free_index = WNDPROC_HANDLE_COUNT;
    for (uint32_t i = 0; i < WNDPROC_HANDLE_COUNT; ++i) {
        if (g_wndproc_table[i] == procedure) {
            return WNDPROC_HANDLE_BASE + i;
        }
        // Remembers the first empty entry but goes on searching, as the procedure may already
        // stand further along.
        if (g_wndproc_table[i] == 0 && free_index == WNDPROC_HANDLE_COUNT) {
            free_index = i;
        }
    }
    if (free_index == WNDPROC_HANDLE_COUNT) {
        return 0;
    }
    // A handle never stands for itself: following it would never end.
    if (procedure == WNDPROC_HANDLE_BASE + free_index) {
        return 0;
    }
    g_wndproc_table[free_index] = procedure;
    return WNDPROC_HANDLE_BASE + free_index;
}

// Replaces a handle with the procedure behind it and tells whether the character set changes on
// the way. Each handle is one change, so two cancel out: with 0xFFFF0002 leading to 0xFFFF0000 and
// that to 0x401000, the procedure is 0x401000 and the result false. A plain address is left alone
// and gives false.
bool resolve_wndproc(uint32_t* procedure)
{
    user32_guard lock;
    bool toggled = false;
    // Every step leads to another entry; more steps than entries means a cycle.
    for (uint32_t steps = 0; is_wndproc_handle(*procedure); ++steps) {
        const uint32_t index = *procedure & 0xFFFF;
        // A handle beyond the table or a cycle ends with procedure 0, so the caller has to check
        // for it.
        if (index >= WNDPROC_HANDLE_COUNT || steps > WNDPROC_HANDLE_COUNT) {
            *procedure = 0;
            return toggled;
        }
        *procedure = g_wndproc_table[index];
        toggled = !toggled;
    }
    return toggled;
}

// ---- Class APIs ----

uint32_t _RegisterClassA(guest_ptr<const guest_wndclass> lpWndClass)
{
    return register_class_plain(lpWndClass, 0);
}

uint32_t _RegisterClassW(guest_ptr<const guest_wndclass> lpWndClass)
{
    return register_class_plain(lpWndClass, 1);
}

uint32_t _RegisterClassExA(guest_ptr<const guest_wndclassex> lpwcx)
{
    const guest_wndclassex* wc = lpwcx.get();
    if (wc == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return register_class_ex(*wc, 0);
}

uint32_t _RegisterClassExW(guest_ptr<const guest_wndclassex> lpwcx)
{
    const guest_wndclassex* wc = lpwcx.get();
    if (wc == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return register_class_ex(*wc, 1);
}

// For classes whose name lies in host memory. The name comes from the second argument,
// lpszClassName in the structure is not read, and the procedure counts as a Unicode one.
uint32_t register_class_w(const guest_wndclassex& wc, const char16_t* class_name)
{
    // The atom GlobalAddAtomW gives the name.
    const uint16_t atom = vm::win32_add_atom_w(class_name, vm::WIN32_ATOM_STRING_FIRST);
    return register_class_as(wc, 1, atom);
}

uint32_t _GetClassInfoExA(uint32_t hInstance, const guest_name<char>& lpszClass, guest_ptr<guest_wndclassex> lpwcx)
{
    const uint16_t atom = find_class_atom_a(lpszClass);
    guest_wndclassex info{};
    {
        // The fields are copied while the lock is held and written to the guest afterwards, so a
        // class unregistered in between cannot be read after it was freed.
        user32_guard lock;
        window_class* klass = find_class(atom, hInstance);
        if (klass == nullptr) {
            if (lpszClass.is_id()) {
                LOG_E("failed to find the window class: 0x%04x\n", lpszClass.value());
            } else {
                LOG_E("failed to find the window class: \"%s\"\n", lpszClass.c_str());
            }
            set_last_error(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The ANSI procedure and the ANSI name addresses are chosen here. The strings are not
        // copied: the guest gets pointers into the class record and the atom table.
        info = {sizeof(guest_wndclassex), klass->style,         klass->wndproc_a,       klass->cbClsExtra,
                klass->cbWndExtra,        klass->hInstance,     klass->hIcon,           klass->hCursor,
                klass->hbrBackground,     klass->menu_name_a_address, klass->name_a_address, klass->hIconSm};
    }
    guest_wndclassex* out = lpwcx.get();
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    *out = info;
    return 1;
}

uint32_t _GetClassInfoA(uint32_t hInstance, const guest_name<char>& lpClassName, guest_ptr<guest_wndclass> lpWndClass)
{
    // _GetClassInfoExA writes through a guest address, so the intermediate structure has to lie in
    // guest memory; a host local would not do.
    void* scratch = vm::thread_stack_alloc(vm::thread_get_current(), sizeof(guest_wndclassex));
    if (scratch == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t address = vm::process_host_to_guest(scratch);
    if (_GetClassInfoExA(hInstance, lpClassName, guest_at<guest_wndclassex>(address)) == 0) {
        return 0;
    }
    guest_wndclassex ex;
    libc::memcpy(&ex, scratch, sizeof ex);
    // Looked at after the class was found, so an unknown class is reported before a bad output
    // pointer. The structure size and the small icon are dropped, having no place in the short
    // form.
    guest_wndclass* out = lpWndClass.get();
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    *out = {ex.style,         ex.lpfnWndProc,  ex.cbClsExtra,   ex.cbWndExtra,    ex.hInstance,
            ex.hIcon,         ex.hCursor,      ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return 1;
}

int32_t _GetClassNameA(uint32_t hWnd, guest_ptr<char> lpClassName, int32_t nMaxCount)
{
    user32_guard lock;
    window_class* klass = checked_window_class(hWnd);
    if (klass == nullptr) {
        return 0;
    }
    if (nMaxCount <= 0) {
        return 0;
    }
    // The full nMaxCount bytes have to be writable, even when the name is shorter.
    char* out = lpClassName.get(static_cast<uint32_t>(nMaxCount));
    if (out == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const char* name = klass->name_a != nullptr ? klass->name_a : "";
    int32_t length = 0;
    // One byte is kept for the terminator: with nMaxCount 4, the name "STATIC" becomes "STA" and
    // the result is 3.
    while (length < nMaxCount - 1 && name[length] != 0) {
        out[length] = name[length];
        ++length;
    }
    out[length] = 0;
    return length;
}

uint32_t _GetClassLongA(uint32_t hWnd, int32_t nIndex)
{
    return get_class_long(hWnd, nIndex, true);
}

uint32_t _GetClassLongW(uint32_t hWnd, int32_t nIndex)
{
    return get_class_long(hWnd, nIndex, false);
}

uint32_t _SetClassLongA(uint32_t hWnd, int32_t nIndex, uint32_t dwNewLong)
{
    user32_guard lock;
    window_class* klass = checked_window_class(hWnd);
    if (klass == nullptr) {
        return 0;
    }
    uint32_t* field = nullptr;
    switch (nIndex) {
    case GCL_WNDPROC:
        field = &klass->wndproc_a;
        break;
    case GCL_HICON:
        field = &klass->hIcon;
        break;
    case GCL_HCURSOR:
        field = &klass->hCursor;
        break;
    default:
        // The pointer is still null in this branch and is followed right below, so this must not
        // return.
        TODO_STOP("hWnd=0x%08x, nIndex=%d, dwNewLong=0x%08x\n", hWnd, nIndex, dwNewLong);
    }
    const uint32_t old = *field;
    *field = dwNewLong;
    return old;
}

uint32_t _UnregisterClassA(const guest_name<char>& lpClassName, uint32_t hInstance)
{
    const uint16_t atom = find_class_atom_a(lpClassName);
    user32_guard lock;
    window_class* klass = find_class(atom, hInstance);
    user32_process_context* context = current_process_context();
    if (klass == nullptr || context == nullptr) {
        set_last_error(ERROR_CLASS_DOES_NOT_EXIST);
        return 0;
    }
    // Windows of the class keep using its record; it goes only when none is left.
    if (klass->window_count.load() != 0) {
        set_last_error(ERROR_CLASS_HAS_WINDOWS);
        return 0;
    }
    // The slot is emptied before the record is freed, so that find_class cannot hand out a dead
    // pointer.
    class_slot(context, atom).store(nullptr);
    free_class(klass);
    return 1;
}

// ---- Window longs ----

uint32_t _GetWindowLongA(uint32_t hWnd, int32_t nIndex)
{
    return get_window_long(hWnd, nIndex, true);
}

uint32_t _GetWindowLongW(uint32_t hWnd, int32_t nIndex)
{
    return get_window_long(hWnd, nIndex, false);
}

uint32_t _SetWindowLongW(uint32_t hWnd, int32_t nIndex, uint32_t dwNewLong)
{
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    if (window == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uint32_t old = 0;
    switch (nIndex) {
    case GWL_USERDATA:
        old = window->user_data;
        window->user_data = dwNewLong;
        return old;
    case GWL_EXSTYLE:
        old = window->exstyle;
        window->exstyle = dwNewLong;
        return old;
    case GWL_STYLE:
        old = window->style;
        window->style = dwNewLong;
        return old;
    case GWL_ID:
        if (dwNewLong >= 0x10000) {
            TODO_STOP("dwNewLong=0x%08x\n", dwNewLong);
        }
        // The old id is cut to 16 bits, as get_window_long does, because the field may have held
        // more.
        old = window->menu_or_id & 0xFFFF;
        window->menu_or_id = dwNewLong;
        return old;
    case GWL_WNDPROC:
        old = window->wndproc_w;
        window->wndproc_w = dwNewLong;
        // Both procedure fields must lead to the same code, so the ANSI side becomes a handle to
        // the new value. The old value returned may be a handle too; a guest that later puts it
        // back creates a chain, which resolve_wndproc follows. The allocation takes the user32
        // lock again while this call holds it, so that lock has to allow re-entry.
        window->wndproc_a = alloc_wndproc_handle(dwNewLong);
        return old;
    default:
        if (nIndex >= 0) {
            old = get_window_extra(hWnd, nIndex);
            set_window_extra(hWnd, nIndex, dwNewLong);
            return old;
        }
        TODO_STOP("nIndex=%d, dwNewLong=0x%08x\n", nIndex, dwNewLong);
    }
}

uint32_t _SetWindowLongA(uint32_t hWnd, int32_t nIndex, uint32_t dwNewLong)
{
    // The procedure is the one value kept per character set; the other indexes share the Unicode
    // path.
    if (nIndex != GWL_WNDPROC) {
        return _SetWindowLongW(hWnd, nIndex, dwNewLong);
    }
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    if (window == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const uint32_t old = window->wndproc_a;
    window->wndproc_a = dwNewLong;
    // The mirror image of the Unicode call: the ANSI field takes the value itself and the Unicode
    // field a handle to it.
    window->wndproc_w = alloc_wndproc_handle(dwNewLong);
    return old;
}

} // namespace ruk::dll::user32
