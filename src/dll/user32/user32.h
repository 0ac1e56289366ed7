// user32.dll: the core data model and the implementations of the module, class, window and window-tree calls.
//
// Per process user32 keeps a `user32_process_context`, per guest thread a `user32_thread_context`, both in host
// memory and found through the VM's per-module data slots under user32's module id. Window classes
// (`window_class`) hang off the process's class table by atom; windows (`window_object`) are the payloads of USER
// objects of type 27, whose handles are even numbers from 2 to 0x3FFE. Everything holding host pointers lives in host
// memory; only blocks whose address the guest is handed (class and menu names, window text) lie in guest memory, and
// they hold no host pointers.
//
// Locks. The user32 lock (`user32_lock`, a host recursive mutex shared by the whole VM) guards the message rings, the
// procedure-handle table and the window tree: tree links change and are walked under it, and a walk that calls guest
// code (enumeration callbacks, destruction messages) first copies the handles and then works on the copy. Each window
// also has its own recursive lock, held while its update fields are read or written. The input sinks never take the
// user32 lock. The GUI thread table of a process is written under the process lock.
//
// Other built-in DLLs and the other user32 areas call the `_Name` implementations directly as plain host functions
// with guest values.
#pragma once

#include "dll/guest_args.h"
#include "dll/thunk.h"
#include "dll/user32/user32_message.h"
#include "ruk/win32/error.h"
#include "ruk/win32/message.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ruk::vm {
struct thread_context;
struct module_context;
struct process_context;
} // namespace ruk::vm

namespace ruk::dll::user32 {

// The id the registration assigned; user32's per-process and per-thread data are kept under it.
extern uint32_t module_id;

// ---- Window styles and the messages the core sends ----
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr uint32_t CS_OWNDC = 0x0020;
constexpr uint32_t CW_USEDEFAULT = 0x80000000;


// GetWindowLong / SetWindowLong and GetClassLong / SetClassLong indexes.
constexpr int32_t GWL_WNDPROC = -4;
constexpr int32_t GWL_HINSTANCE = -6;
constexpr int32_t GWL_HWNDPARENT = -8;
constexpr int32_t GWL_ID = -12;
constexpr int32_t GWL_STYLE = -16;
constexpr int32_t GWL_EXSTYLE = -20;
constexpr int32_t GWL_USERDATA = -21;
constexpr int32_t GCL_HBRBACKGROUND = -10;
constexpr int32_t GCL_HCURSOR = -12;
constexpr int32_t GCL_HICON = -14;
constexpr int32_t GCL_WNDPROC = -24;
constexpr int32_t GCL_STYLE = -26;

// The desktop window's class atom ("#32769") and the other built-in classes.
constexpr uint16_t ATOM_POPUP_MENU_CLASS = 32768;
constexpr uint16_t ATOM_DESKTOP_CLASS = 32769;
constexpr uint16_t ATOM_DIALOG_CLASS = 32770;

// ---- Records ----

// The first 48 bytes of the thread record: the Windows GUITHREADINFO layout.
struct gui_thread_info {
    uint32_t cbSize;
    uint32_t flags;
    uint32_t hwndActive; // the thread's active window
    uint32_t hwndFocus;  // the thread's focus window
    uint32_t hwndCapture;
    uint32_t hwndMenuOwner;
    uint32_t hwndMoveSize;
    uint32_t hwndCaret;
    int32_t rcCaret[4];
};
static_assert(sizeof(gui_thread_info) == 48);

// One timer of a thread; elapse 0 marks a free slot.
struct timer_slot {
    uint32_t hwnd;      // 0 for a thread timer
    uint32_t id;
    uint64_t procedure; // guest TIMERPROC, 0 for none
    uint32_t elapse;    // ms
    uint32_t remaining; // ms until the next WM_TIMER
    uint32_t last_tick; // GetTickCount at the last countdown
};
constexpr uint32_t TIMER_SLOTS = 512;

// user32's record of one guest thread (host memory, zero-filled at thread attach).
struct user32_thread_context {
    gui_thread_info info;
    uint32_t last_message_time;
    uint32_t last_message_pos; // y in the high, x in the low 16 bits
    timer_slot timers[TIMER_SLOTS];
    int32_t timer_count;
    message_ring rings[3]; // RING_SENT, RING_POSTED, RING_REPLY
};

constexpr uint32_t GUI_THREAD_SLOTS = 256;
constexpr uint32_t SYSTEM_COLOR_COUNT = 32;
constexpr uint32_t STOCK_CURSOR_COUNT = 16;
constexpr uint32_t CLASS_ATOM_LAST = 0xFFFD;

struct window_class;

// user32's record of one process (host memory, zero-filled at process attach).
struct user32_process_context {
    // The threads of this process that have a thread record; a null entry is free. Written under the process lock;
    // the input sinks read it under the same lock.
    vm::thread_context* gui_threads[GUI_THREAD_SLOTS];
    uint32_t system_color_brushes[SYSTEM_COLOR_COUNT];
    uint32_t stock_cursors[STOCK_CURSOR_COUNT]; // 0 until the cursor objects exist
    // One class per atom value 1..0xFFFD (CLASS_ATOM_LAST + 1 entries), read and written atomically through
    // class_slot(); a slot being built holds CLASS_SLOT_CLAIMED. A zero-filled block of its own, so that the
    // half megabyte of slots no class uses is never written.
    window_class** classes;
    int32_t pointer_x; // the pointer's last position given to the sinks (the device's at attach)
    int32_t pointer_y;
    int32_t reported_pointer_x; // the position of the last mouse message retrieved
    int32_t reported_pointer_y;
    uint32_t vkey_state[256];    // the device's state (GetAsyncKeyState); every entry 0xC0000000 at attach
    uint32_t vkey_reported[256]; // as the retrieved messages left it (GetKeyState); 0xC0000000 at attach
    input_queue input;           // under the process lock
};

// The class table's mark of a slot whose record is being built.
window_class* const CLASS_SLOT_CLAIMED = reinterpret_cast<window_class*>(~uintptr_t{0});

// The class slot of an atom (1..CLASS_ATOM_LAST) in a process's table.
inline std::atomic_ref<window_class*> class_slot(user32_process_context* context, uint32_t atom)
{
    return std::atomic_ref<window_class*>(context->classes[atom]);
}

// One registered window class (host memory; the class extra bytes follow the record).
struct window_class {
    vm::process_context* owner;  // the registering process when hInstance is not 0, else null
    uint16_t atom;
    uint8_t unicode;             // 1 for UTF-16 registrations and the built-in classes
    const char16_t* name_w;      // the atom table's names (not copies)
    const char* name_a;
    char16_t* menu_name_w;       // i18n-heap copies when the menu name is a string, else null
    char* menu_name_a;
    uint32_t style;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    uint32_t hInstance;
    uint32_t hIcon;
    uint32_t hIconSm;
    uint32_t hCursor;
    uint32_t hbrBackground;      // a brush handle or a system colour index + 1
    uint32_t name_w_address;     // guest addresses in the owner process (names, menu copies or resource id)
    uint32_t menu_name_w_address;
    uint32_t wndproc_w;          // procedure value for UTF-16 callers
    uint32_t name_a_address;
    uint32_t menu_name_a_address;
    uint32_t wndproc_a;          // procedure value for ANSI callers
    std::atomic<int32_t> window_count; // live windows of the class
    uint8_t extra[];             // cbClsExtra bytes
};

// One window property; atom 0 marks a free entry.
struct window_prop {
    uint16_t atom;
    int32_t value;
};
constexpr uint32_t WINDOW_PROP_COUNT = 32;

// One window: the payload of its USER object (host memory, built in place at creation).
struct window_object {
    vm::thread_context* owner_thread; // the creating thread; messages go to its rings
    uint16_t class_atom;
    uint32_t style;
    uint32_t exstyle;
    uint8_t is_dialog;
    uint8_t is_modal;
    uint8_t unicode;                  // 1: sent and posted to with the W forms
    uint32_t wndproc_a;               // procedure values (guest addresses or procedure handles)
    uint32_t wndproc_w;
    uint32_t user_data;
    uint32_t menu_or_id;              // hMenu without parent, the control id for a child
    uint32_t instance;
    uint8_t* extra;                   // cbWndExtra zero-filled bytes (host memory), null when 0
    int32_t extra_size;
    uint32_t window_dc;
    uint32_t client_dc;               // the window DC's handle, holding its own reference
    uint32_t own_dc;                  // CS_OWNDC copy, else 0
    window_prop props[WINDOW_PROP_COUNT];
    uint32_t update_region;           // guarded by `lock`
    uint8_t erase_pending;            // guarded by `lock`
    std::recursive_mutex lock;
    uint32_t self;
    uint32_t owner;
    uint32_t parent;
    uint32_t prev_sibling;
    uint32_t next_sibling;
    uint32_t first_child;
    uint32_t last_child;
    int32_t rect[4];                  // left, top, right, bottom relative to the parent (desktop for no parent)
    char16_t* text;                   // UTF-16 in the i18n heap; never null after creation
    window_class* klass;              // the class the window was made from (counted in its window_count)
    uint8_t destroying;               // DestroyWindow has begun
};

// A guest address of the calling process as a typed pointer.
template <typename T>
guest_ptr<T> guest_at(uint32_t address)
{
    return guest_ptr<T>(vm::process_get_base(vm::process_get_current()), address);
}

// ---- Accessors of the module (user32_module.cpp) ----

// user32's record of a process or thread, and of the calling ones; null when there is none.
user32_process_context* user32_process(vm::process_context* process);
user32_thread_context* user32_thread(vm::thread_context* thread);
user32_process_context* current_process_context();
user32_thread_context* current_thread_context();

// The user32 lock: one recursive lock for the whole VM.
void user32_lock();
void user32_unlock();
struct user32_guard {
    user32_guard() { user32_lock(); }
    ~user32_guard() { user32_unlock(); }
    user32_guard(const user32_guard&) = delete;
    user32_guard& operator=(const user32_guard&) = delete;
};

// Module-wide state.
uint32_t get_current_cursor();
void set_current_cursor(uint32_t hcursor);
uint32_t get_desktop_window();
void set_desktop_window(uint32_t hwnd);
uint32_t get_first_top_level_window();
void set_first_top_level_window(uint32_t hwnd);
// The last stamp given to a queued message; read and written under the user32 lock.
uint32_t& message_stamp();
// Clears the module-wide state (each registration, i.e. each VM start).
void reset_module_state();

// The calling process's stock cursor 0..15, 0 for any other index.
uint32_t get_stock_cursor(int32_t index);

int user32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason);

uint32_t _GetSysColorBrush(int32_t nIndex);
uint32_t _WaitForInputIdle(uint32_t hProcess, uint32_t dwMilliseconds);
uint32_t _GetProcessWindowStation();
uint32_t _GetUserObjectInformationA(uint32_t hObj, int32_t nIndex, guest_ptr<void> pvInfo, uint32_t nLength,
                                    guest_ptr<uint32_t> lpnLengthNeeded);
uint32_t __DesktopWindowThreadProc(uint32_t lpParameter);

// ---- Classes, window longs and procedure handles (user32_class.cpp) ----

constexpr uint32_t WNDPROC_HANDLE_BASE = 0xFFFF0000;
constexpr uint32_t WNDPROC_HANDLE_COUNT = 4096;

uint16_t register_class(uint8_t unicode, uint16_t atom, uint32_t hInstance, uint32_t menu_name, uint32_t style,
                        uint32_t wndproc_w, uint32_t wndproc_a, int32_t cbClsExtra, int32_t cbWndExtra, uint32_t hIcon,
                        uint32_t hIconSm, uint32_t hCursor, uint32_t hbrBackground);
// The calling process's class of the atom for the instance (a class of instance 0 matches every instance), or null.
window_class* find_class(uint16_t atom, uint32_t hInstance);
// The predefined control classes, with their dialog template ordinals. Wherever a class is named, a name that equals
// one of theirs without regard to case names that class, as on Windows; other class names must match exactly.
struct predefined_class {
    uint16_t ordinal;
    const char16_t* name;
    const char* ansi_name;
};
constexpr predefined_class predefined_classes[] = {
    {0x80, u"Button", "Button"},     {0x81, u"Edit", "Edit"},           {0x82, u"Static", "Static"},
    {0x83, u"ListBox", "ListBox"},   {0x84, u"ScrollBar", "ScrollBar"}, {0x85, u"ComboBox", "ComboBox"},
};
// A class name as the atom table knows it: the registered spelling of a predefined class it names in any case, else
// the name itself.
const char16_t* class_name_spelling(const char16_t* name);
const char* class_name_spelling(const char* name);
// The procedure handle of a procedure (the same one for the same procedure), 0 when the table is full.
uint32_t alloc_wndproc_handle(uint32_t procedure);
// Replaces a procedure handle by the procedure it stands for; true when the procedure expects the other character
// set (an odd number of steps). A handle outside the table resolves to 0.
bool resolve_wndproc(uint32_t* procedure);
inline bool is_wndproc_handle(uint32_t value)
{
    return value >= WNDPROC_HANDLE_BASE;
}
// Clears the procedure-handle table (the first process attach of a VM).
void reset_wndproc_handles();

// CREATESTRUCTA / CREATESTRUCTW: the same 48 bytes, the two names in the call's characters.
struct guest_createstruct {
    uint32_t lpCreateParams;
    uint32_t hInstance;
    uint32_t hMenu;
    uint32_t hwndParent;
    int32_t cy;
    int32_t cx;
    int32_t y;
    int32_t x;
    uint32_t style;
    uint32_t lpszName;
    uint32_t lpszClass;
    uint32_t dwExStyle;
};
static_assert(sizeof(guest_createstruct) == 48);

// WNDCLASSA / WNDCLASSW and WNDCLASSEXA / WNDCLASSEXW as the guest passes them.
struct guest_wndclass {
    uint32_t style;
    uint32_t lpfnWndProc;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    uint32_t hInstance;
    uint32_t hIcon;
    uint32_t hCursor;
    uint32_t hbrBackground;
    uint32_t lpszMenuName;
    uint32_t lpszClassName;
};
static_assert(sizeof(guest_wndclass) == 40);
struct guest_wndclassex {
    uint32_t cbSize;
    uint32_t style;
    uint32_t lpfnWndProc;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    uint32_t hInstance;
    uint32_t hIcon;
    uint32_t hCursor;
    uint32_t hbrBackground;
    uint32_t lpszMenuName;
    uint32_t lpszClassName;
    uint32_t hIconSm;
};
static_assert(sizeof(guest_wndclassex) == 48);

uint32_t _RegisterClassA(guest_ptr<const guest_wndclass> lpWndClass);
uint32_t _RegisterClassW(guest_ptr<const guest_wndclass> lpWndClass);
uint32_t _RegisterClassExA(guest_ptr<const guest_wndclassex> lpwcx);
uint32_t _RegisterClassExW(guest_ptr<const guest_wndclassex> lpwcx);
// RegisterClassExW on host values: the class named `class_name`, with the structure's other fields.
uint32_t register_class_w(const guest_wndclassex& wc, const char16_t* class_name);
uint32_t _GetClassInfoA(uint32_t hInstance, const guest_name<char>& lpClassName, guest_ptr<guest_wndclass> lpWndClass);
uint32_t _GetClassInfoExA(uint32_t hInstance, const guest_name<char>& lpszClass, guest_ptr<guest_wndclassex> lpwcx);
int32_t _GetClassNameA(uint32_t hWnd, guest_ptr<char> lpClassName, int32_t nMaxCount);
uint32_t _GetClassLongA(uint32_t hWnd, int32_t nIndex);
uint32_t _GetClassLongW(uint32_t hWnd, int32_t nIndex);
uint32_t _SetClassLongA(uint32_t hWnd, int32_t nIndex, uint32_t dwNewLong);
uint32_t _UnregisterClassA(const guest_name<char>& lpClassName, uint32_t hInstance);
uint32_t _GetWindowLongA(uint32_t hWnd, int32_t nIndex);
uint32_t _GetWindowLongW(uint32_t hWnd, int32_t nIndex);
uint32_t _SetWindowLongA(uint32_t hWnd, int32_t nIndex, uint32_t dwNewLong);
uint32_t _SetWindowLongW(uint32_t hWnd, int32_t nIndex, uint32_t dwNewLong);

// ---- Window objects, creation and destruction (user32_window.cpp) ----

uint32_t _CreateWindowExA(uint32_t dwExStyle, const guest_name<char>& lpClassName, guest_ptr<const char> lpWindowName,
                          uint32_t dwStyle, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight, uint32_t hWndParent,
                          uint32_t hMenu, uint32_t hInstance, uint32_t lpParam);
uint32_t _CreateWindowExW(uint32_t dwExStyle, const guest_name<char16_t>& lpClassName, guest_ptr<const char16_t> lpWindowName,
                          uint32_t dwStyle, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight, uint32_t hWndParent,
                          uint32_t hMenu, uint32_t hInstance, uint32_t lpParam);
// CreateWindowExW and CreateWindowExA on host values: the class by its name and the window's name (null for none), in
// UTF-16 or in the ANSI code page.
uint32_t create_window_w(uint32_t exstyle, const char16_t* class_name, const char16_t* window_name, uint32_t style,
                         int32_t x, int32_t y, int32_t width, int32_t height, uint32_t parent, uint32_t menu,
                         uint32_t instance, uint32_t param);
uint32_t create_window_a(uint32_t exstyle, const char* class_name, const char* window_name, uint32_t style, int32_t x,
                         int32_t y, int32_t width, int32_t height, uint32_t parent, uint32_t menu, uint32_t instance,
                         uint32_t param);
// The common body; `name` is a host UTF-16 string or null. 0 when the window cannot be made (nothing is left).
uint32_t create_window(uint8_t unicode, uint16_t atom, const char16_t* name, uint32_t style, uint32_t exstyle,
                       int32_t x, int32_t y, int32_t width, int32_t height, uint32_t parent, uint32_t menu,
                       uint32_t instance, uint32_t param);
uint32_t _DestroyWindow(uint32_t hWnd);
// Destroys every top-level window whose owner thread is the calling thread.
void destroy_thread_windows();
// Frees, without messages, every window (with all below it) that a thread or the threads of a process own: what is
// left of them when the thread or process detaches, since no guest code of theirs runs any more.
void forget_thread_windows(vm::thread_context* thread);
void forget_process_windows(vm::process_context* process);

// The record of a live window, or null (no log line). The pointer stays valid while the caller holds the user32
// lock or until the window is destroyed.
window_object* get_window_object(uint32_t hwnd);
bool is_window(uint32_t hwnd);
vm::thread_context* get_window_thread(uint32_t hwnd);
window_class* get_window_class(uint32_t hwnd);
const char16_t* get_window_class_name(uint32_t hwnd);
uint32_t get_window_style(uint32_t hwnd);
void set_window_style(uint32_t hwnd, uint32_t style);
uint32_t get_window_exstyle(uint32_t hwnd);
void set_window_exstyle(uint32_t hwnd, uint32_t exstyle);
uint32_t get_window_proc(uint32_t hwnd, bool ansi);
uint32_t get_window_user_data(uint32_t hwnd);
void set_window_user_data(uint32_t hwnd, uint32_t value);
uint32_t get_window_id(uint32_t hwnd);
uint32_t get_window_menu(uint32_t hwnd);
void set_window_menu(uint32_t hwnd, uint32_t menu);
uint32_t get_window_instance(uint32_t hwnd);
uint32_t get_window_extra(uint32_t hwnd, int32_t index);
void set_window_extra(uint32_t hwnd, int32_t index, uint32_t value);
// The window text (UTF-16, i18n heap), null for no window; the setter stores a copy ("" for null).
const char16_t* get_window_text(uint32_t hwnd);
void set_window_text(uint32_t hwnd, const char16_t* text);
uint32_t get_window_dc(uint32_t hwnd, bool client, bool own);
bool is_dialog_window(uint32_t hwnd);
void set_dialog_window(uint32_t hwnd);
bool is_modal_dialog_window(uint32_t hwnd);
void set_modal_dialog_window(uint32_t hwnd);
// The window's rectangle relative to its parent, and its rectangle in desktop coordinates (the ancestors' origins
// added); false for no window.
bool get_window_rect_local(uint32_t hwnd, int32_t rect[4]);
bool get_window_rect_screen(uint32_t hwnd, int32_t rect[4]);
void set_window_rect_local(uint32_t hwnd, const int32_t rect[4]);

// ---- Relations, enumeration, search and text (user32_relation.cpp) ----

uint32_t _GetParent(uint32_t hWnd);
uint32_t _SetParent(uint32_t hWndChild, uint32_t hWndNewParent);
uint32_t _GetWindow(uint32_t hWnd, uint32_t uCmd);
uint32_t _GetTopWindow(uint32_t hWnd);
uint32_t _GetDesktopWindow();
uint32_t _GetForegroundWindow();
uint32_t _GetLastActivePopup(uint32_t hWnd);
uint32_t _SetForegroundWindow(uint32_t hWnd);
uint32_t _BringWindowToTop(uint32_t hWnd);
uint32_t _IsChild(uint32_t hWndParent, uint32_t hWnd);
uint32_t _IsWindow(uint32_t hWnd);
uint32_t _GetWindowThreadProcessId(uint32_t hWnd, guest_ptr<uint32_t> lpdwProcessId);
uint32_t _EnumWindows(uint32_t lpEnumFunc, uint32_t lParam);
uint32_t _EnumChildWindows(uint32_t hWndParent, uint32_t lpEnumFunc, uint32_t lParam);
uint32_t _EnumThreadWindows(uint32_t dwThreadId, uint32_t lpfn, uint32_t lParam);
uint32_t _FindWindowA(const guest_name<char>& lpClassName, guest_ptr<const char> lpWindowName);
uint32_t _FindWindowW(const guest_name<char16_t>& lpClassName, guest_ptr<const char16_t> lpWindowName);
uint32_t _FindWindowExA(uint32_t hWndParent, uint32_t hWndChildAfter, const guest_name<char>& lpszClass,
                        guest_ptr<const char> lpszWindow);
uint32_t _FindWindowExW(uint32_t hWndParent, uint32_t hWndChildAfter, const guest_name<char16_t>& lpszClass,
                        guest_ptr<const char16_t> lpszWindow);
// The search behind FindWindowEx with host strings: `klass` null for any class, `name` null for any text.
uint32_t find_window(uint32_t parent, const char16_t* klass, const char16_t* name);
int32_t _GetWindowTextA(uint32_t hWnd, guest_ptr<char> lpString, int32_t nMaxCount);
int32_t _GetWindowTextW(uint32_t hWnd, guest_ptr<char16_t> lpString, int32_t nMaxCount);
int32_t _GetWindowTextLengthA(uint32_t hWnd);
uint32_t _SetWindowTextA(uint32_t hWnd, guest_ptr<const char> lpString);
uint32_t _SetWindowTextW(uint32_t hWnd, guest_ptr<const char16_t> lpString);
uint32_t _IsWindowUnicode(uint32_t hWnd);
uint32_t _IsWindowVisible(uint32_t hWnd);
uint32_t _IsIconic(uint32_t hWnd);
uint32_t _IsZoomed(uint32_t hWnd);
uint32_t _IsWindowEnabled(uint32_t hWnd);

} // namespace ruk::dll::user32
