// user32's attach routine, its per-process and per-thread records, the module-wide state, the desktop window thread
// and the process-level calls (GetSysColorBrush, WaitForInputIdle, the window-station stubs).
#include "devices/input/input.h"
#include "dll/gdi32/gdi32_pen.h"
#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_hook.h"
#include "dll/user32/user32_icon.h"
#include "dll/user32/user32_paint.h"
#include "platform/libc.h"
#include "ruk/win32/dllmain.h"
#include "vm/call.h"
#include "vm/config.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/process_lifecycle.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"
#include "vm/win32/object.h"
#include "vm/win32/teb.h"

#include <atomic>
#include <mutex>
#include <new>

namespace ruk::dll::user32 {

namespace {

// Builds and tears down the per-process and per-thread records that user32_process and
// user32_thread look up. user32_module_entry turns loader notifications into the attach and detach
// routines; process attach installs its record first and ends with the thread attach, which enters
// the thread in that record's GUI-thread table. The first thread attach also starts the desktop
// thread, which creates the desktop window and publishes its handle in the module-wide state.
// reset_module_state must clear that state before another VM start, or the tables and the desktop
// would not be set up again.
constexpr uint32_t KEY_STATE_UP = 0xC0000000;
constexpr uint32_t DESKTOP_STYLE = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Module-wide state: one copy for the whole VM, reset when the module is registered (each VM start).
std::recursive_mutex g_lock;
// Set by the first process attach, which clears the shared window-procedure and hook tables; later
// processes must not clear them, as the entries may be in use.
std::atomic<bool> g_tables_ready{false};
std::atomic<uint32_t> g_current_cursor{0};
// 0 means not started, DESKTOP_THREAD_STARTING that one thread attach has claimed the start, and
// any other value is the thread's handle.
std::atomic<uint32_t> g_desktop_thread{0};
std::atomic<uint32_t> g_desktop_window{0};
std::atomic<uint32_t> g_first_top_level{0};
// A plain integer, unlike its atomic neighbours, and handed out by reference, so whoever changes
// it has to provide the locking.
uint32_t g_message_stamp = 0;
// The desktop thread's handle while its start is under way.
constexpr uint32_t DESKTOP_THREAD_STARTING = 0xFFFFFFFF;

// One window class the system itself supplies. The procedures are given as export names because
// their guest addresses are known only once the module is loaded.
struct builtin_class {
    const char16_t* name;
    const char* proc_w;
    const char* proc_a;
    int32_t wnd_extra;
    uint32_t background;
};
const builtin_class builtin_classes[] = {
    {u"#32768", "_MenuWndProcW", "_MenuWndProcA", 30, 5},
    {u"#32769", "DefWindowProcW", "DefWindowProcA", 0, 2},
    {u"#32770", "DefDlgProcW", "DefDlgProcA", 30, 16},
};

// Runs on each process attach. Every class gets its atom and both procedure addresses, and the
// first failure stops the loop and fails the whole attach; classes registered before it are not
// undone.
int register_builtin_classes(vm::module_context* module)
{
    for (const builtin_class& c : builtin_classes) {
        const uint16_t atom = vm::win32_add_atom_w(c.name, vm::WIN32_ATOM_STRING_FIRST);
        const uint32_t proc_w = vm::module_get_proc_address(module, c.proc_w);
        const uint32_t proc_a = vm::module_get_proc_address(module, c.proc_a);
        if (atom == 0 || register_class(1, atom, 0, 0, 0, proc_w, proc_a, 0, c.wnd_extra, 0, 0, 0, c.background) == 0) {
            LOG_E("failed to register class \"%S\"\n", c.name);
            return -1;
        }
    }
    return 0;
}

// A module that is already in the process counts as success, so it is not loaded a second time.
int load_into_process(vm::process_context* process, vm::thread_context* thread, const char16_t* name)
{
    if (vm::process_find_module(process, name) != nullptr) {
        return 0;
    }
    if (vm::process_load_module(process, thread, name) == nullptr) {
        LOG_E("failed to load \"%S\"\n", name);
        return -1;
    }
    return 0;
}

// Safe to call twice for a thread: an existing record ends it at once with success. That matters
// because process attach calls it directly for the attaching thread.
int attach_thread(vm::thread_context* thread, vm::module_context* module)
{
    if (user32_thread(thread) != nullptr) {
        return 0;
    }
    vm::process_context* process = vm::thread_get_process(thread);
    user32_process_context* process_context = user32_process(process);
    auto* context = new (std::nothrow) user32_thread_context{};
    if (context == nullptr) {
        LOG_E("failed to allocate the thread context\n");
        return -1;
    }
    context->info.cbSize = sizeof(gui_thread_info);
    vm::win32_set_thread_data(thread, module_id, context);

    if (process_context != nullptr) {
        // The input sinks read the table on the main thread under the same lock.
        vm::process_lock(process);
        bool present = false;
        // The table is searched whole before a slot is taken, since detaching threads leave holes.
        // In {A, empty, C} a new thread B goes to slot 1, but stopping at that hole would miss
        // that C is already listed further on. When no slot is free the thread stays unlisted and
        // the attach still succeeds.
        for (vm::thread_context* entry : process_context->gui_threads) {
            present = present || entry == thread;
        }
        if (present) {
            LOG_D("thread %p is already registered\n", static_cast<void*>(thread));
        } else {
            for (vm::thread_context*& entry : process_context->gui_threads) {
                if (entry == nullptr) {
                    entry = thread;
                    break;
                }
            }
        }
        vm::process_unlock(process);
    }

    // The desktop window thread: once per VM, started by the first thread attach (the System process's boot).
    uint32_t none = 0;
    // The exchange succeeds for just one caller, the one that finds 0. Claiming the start before
    // _CreateThread matters: a thread that attaches meanwhile, the new one included, sees a value
    // other than 0 and does not start another desktop thread.
    if (g_desktop_thread.compare_exchange_strong(none, DESKTOP_THREAD_STARTING)) {
        // The thread runs guest code, so its start is the exported guest address. The image base
        // is its parameter and reaches create_window as lpParameter.
        const uint32_t start = vm::module_get_proc_address(module, "_DesktopWindowThreadProc");
        const uint32_t handle = start != 0 ? kernel32::_CreateThread(guest_ptr<void>(), 0, start,
                                                                     vm::module_get_image_base(module), 0,
                                                                     guest_ptr<uint32_t>())
                                           : 0;
        if (handle == 0) {
            // Gives the claim back so that a later thread attach can try again, while this one
            // fails.
            g_desktop_thread.store(0);
            LOG_E("failed to create desktop window thread\n");
            return -1;
        }
        g_desktop_thread.store(handle);
    }
    return 0;
}

// Order matters: the windows are destroyed while the thread still has its record and its place in
// the table, then the table entry is cleared, then the record is unhooked, and only then freed. A
// thread without a record just loses its hooks.
void detach_thread(vm::thread_context* thread)
{
    // The thread's hooks go with it.
    drop_thread_hooks(thread);
    user32_thread_context* context = user32_thread(thread);
    if (context == nullptr) {
        return;
    }
    destroy_thread_windows();
    // Windows of the thread under other threads' windows, or that survived their destruction messages.
    forget_thread_windows(thread);
    vm::process_context* process = vm::thread_get_process(thread);
    if (user32_process_context* process_context = user32_process(process)) {
        vm::process_lock(process);
        for (vm::thread_context*& entry : process_context->gui_threads) {
            if (entry == thread) {
                entry = nullptr;
            }
        }
        vm::process_unlock(process);
    }
    {
        // No ring of the thread is looked at once its record is gone.
        user32_guard lock;
        vm::win32_set_thread_data(thread, module_id, nullptr);
    }
    delete context;
}

// Returns 0 on success and -1 at the first step that fails. The steps build on each other: the
// record must be installed before anything that looks it up, and the thread attach comes last.
int attach_process(vm::thread_context* thread, vm::module_context* module)
{
    vm::process_context* process = vm::thread_get_process(thread);
    if (process == nullptr) {
        LOG_E("failed to allocate the process context\n");
        return -1;
    }
    auto* context = new (std::nothrow) user32_process_context{};
    // calloc hands out a block this large as fresh zero pages: no slot is written before use.
    window_class** classes =
        context != nullptr ? static_cast<window_class**>(libc::calloc(CLASS_ATOM_LAST + 1, sizeof(window_class*)))
                           : nullptr;
    // Covers both allocations, since the table is not requested when the record failed; deleting a
    // null record does nothing.
    if (classes == nullptr) {
        delete context;
        LOG_E("failed to allocate the process context\n");
        return -1;
    }
    context->classes = classes;
    // From here on the record belongs to the process data. A later failure returns without freeing
    // it; detach_process does that.
    vm::win32_set_process_data(process, module_id, context);

    // exchange returns the old value, so the tables are cleared once per VM start even when two
    // processes attach together.
    if (!g_tables_ready.exchange(true)) {
        reset_wndproc_handles();
        reset_hooks();
    }
    vm::process_set_input_sinks(process, post_keyboard_event, post_mouse_motion_event, post_mouse_button_event);
    if (register_builtin_classes(module) != 0) {
        return -1;
    }
    // Comes before the brushes below, which are gdi32 objects.
    if (load_into_process(process, thread, u"gdi32.dll") != 0 || load_into_process(process, thread, u"comctl32.dll")) {
        return -1;
    }
    // One brush per system colour is made up front, so _GetSysColorBrush can hand out the same
    // handle each time instead of creating one per call.
    for (uint32_t i = 0; i < SYSTEM_COLOR_COUNT; ++i) {
        context->system_color_brushes[i] = gdi32::_CreateSolidBrush(vm::win32_get_sys_color(static_cast<int32_t>(i)));
        if (context->system_color_brushes[i] == 0) {
            LOG_E("failed to create system color brush\n");
            return -1;
        }
    }
    // Both tables start equal, current state and reported state, so no key appears changed before
    // the first input.
    for (uint32_t i = 0; i < 256; ++i) {
        context->vkey_state[i] = KEY_STATE_UP;
        context->vkey_reported[i] = KEY_STATE_UP;
    }
    // The pointer is where the device last saw it, also when it has not moved since.
    vm::input_get_mouse_position(&context->pointer_x, &context->pointer_y);
    // As with the keys, the reported position starts equal to the real one, so the first
    // comparison shows no movement.
    context->reported_pointer_x = context->pointer_x;
    context->reported_pointer_y = context->pointer_y;
    // The sixteen system cursors, kept for the life of the process.
    if (create_system_cursors(context->stock_cursors) != 0) {
        LOG_E("failed to create system cursors\n");
        return -1;
    }
    return attach_thread(thread, module);
}

void detach_process(vm::thread_context* thread)
{
    vm::process_context* process = vm::thread_get_process(thread);
    user32_process_context* context = user32_process(process);
    if (context == nullptr) {
        return;
    }
    // Done first, so that no further input event is directed at the record being taken apart.
    vm::process_set_input_sinks(process, nullptr, nullptr, nullptr);
    // No thread of the process runs guest code any more: nothing of its windows may stay in the shared tree.
    forget_process_windows(process);
    // Hooks of threads that ended without their thread detach.
    drop_process_hooks(process);
    // Unlinked before it is freed: from here user32_process gives null for this process instead of
    // a dangling pointer.
    vm::win32_set_process_data(process, module_id, nullptr);
    for (uint32_t cursor : context->stock_cursors) {
        // An attach that stopped early leaves zeros in the table, as the record starts zeroed.
        if (cursor != 0) {
            vm::win32_release_object(cursor);
        }
    }
    // The classes stay registered: windows of other processes may still name them.
    libc::free(context->classes);
    delete context;
}

} // namespace

// ---- Records and module-wide state ----

user32_process_context* user32_process(vm::process_context* process)
{
    // Gives null for a null process as well as for one without a record, so callers can chain the
    // lookup and test just the final result. user32_thread does the same for threads.
    return process != nullptr ? static_cast<user32_process_context*>(vm::win32_get_process_data(process, module_id))
                              : nullptr;
}

user32_thread_context* user32_thread(vm::thread_context* thread)
{
    return thread != nullptr ? static_cast<user32_thread_context*>(vm::win32_get_thread_data(thread, module_id))
                             : nullptr;
}

user32_process_context* current_process_context()
{
    return user32_process(vm::process_get_current());
}

user32_thread_context* current_thread_context()
{
    return user32_thread(vm::thread_get_current());
}

// The lock is recursive: a thread that holds it may take it again, and must then release it the
// same number of times.
void user32_lock()
{
    g_lock.lock();
}

void user32_unlock()
{
    g_lock.unlock();
}

uint32_t get_current_cursor()
{
    return g_current_cursor.load();
}

void set_current_cursor(uint32_t hcursor)
{
    g_current_cursor.store(hcursor);
}

// 0 until the desktop thread has created its window.
uint32_t get_desktop_window()
{
    return g_desktop_window.load();
}

void set_desktop_window(uint32_t hwnd)
{
    g_desktop_window.store(hwnd);
}

uint32_t get_first_top_level_window()
{
    return g_first_top_level.load();
}

void set_first_top_level_window(uint32_t hwnd)
{
    g_first_top_level.store(hwnd);
}

// Callers read and advance the one counter through this reference.
uint32_t& message_stamp()
{
    return g_message_stamp;
}

// Only sets values back; it frees no object and stops no thread, so it must not run while a VM
// still uses the module. Clearing g_tables_ready and g_desktop_thread is what makes the next
// attach reset the tables and start a desktop thread.
void reset_module_state()
{
    g_tables_ready.store(false);
    g_current_cursor.store(0);
    reset_show_cursor_count();
    g_desktop_thread.store(0);
    g_desktop_window.store(0);
    g_first_top_level.store(0);
    g_message_stamp = 0;
}

// An index outside the table or a process without a record gives 0, so the index needs no check by
// the caller.
uint32_t get_stock_cursor(int32_t index)
{
    user32_process_context* context = current_process_context();
    if (context == nullptr || index < 0 || index >= static_cast<int32_t>(STOCK_CURSOR_COUNT)) {
        return 0;
    }
    return context->stock_cursors[index];
}

// Attach results are passed on, where -1 means failure; detach and any other reason report 0.
int user32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return attach_process(thread, module);
    case DLL_THREAD_ATTACH:
        return attach_thread(thread, module);
    case DLL_THREAD_DETACH:
        detach_thread(thread);
        return 0;
    case DLL_PROCESS_DETACH:
        detach_process(thread);
        return 0;
    default:
        return 0;
    }
}

// ---- APIs ----

uint32_t _GetSysColorBrush(int32_t nIndex)
{
    // The brushes belong to the calling process's record, so the same index can give different
    // handles in different processes.
    user32_process_context* context = current_process_context();
    if (context == nullptr || nIndex < 0 || nIndex >= static_cast<int32_t>(SYSTEM_COLOR_COUNT)) {
        return 0;
    }
    return context->system_color_brushes[nIndex];
}

// Counts a process as idle once the first slot of its GUI-thread table is filled, that is, when a
// thread has attached to user32; its message queue is not examined. The test is repeated every 100
// ms: a timeout of 250 tests at 0, 100 and 200 and then gives WAIT_TIMEOUT, and a timeout of 0
// gives it without testing. With 0xFFFFFFFF the counter wraps from 4294967200 to 4 and the wait
// continues.
uint32_t _WaitForInputIdle(uint32_t hProcess, uint32_t dwMilliseconds)
{
    for (uint32_t waited = 0; waited < dwMilliseconds; waited += 100) {
        // Resolved again on each pass; a handle that is not a process simply keeps the loop
        // waiting until the timeout.
        const uint32_t handle = kernel32::kernel_object_resolve(hProcess);
        vm::process_context* process =
            vm::win32_get_object_type(handle) == vm::WIN32_OBJECT_PROCESS ? vm::win32_get_process(handle) : nullptr;
        if (user32_process_context* context = user32_process(process)) {
            vm::process_lock(process);
            const bool idle = context->gui_threads[0] != nullptr;
            vm::process_unlock(process);
            if (idle) {
                return 0;
            }
        }
        kernel32::_Sleep(100);
    }
    return WAIT_TIMEOUT;
}

// The handle is a constant with no window-station object behind it.
uint32_t _GetProcessWindowStation()
{
    LOG_W("%s: [STUB] return 0x%08x\n", "_GetProcessWindowStation", 1u);
    return 1;
}

uint32_t _GetUserObjectInformationA(uint32_t hObj, int32_t nIndex, guest_ptr<void> pvInfo, uint32_t nLength,
                                    guest_ptr<uint32_t> lpnLengthNeeded)
{
    constexpr int32_t UOI_FLAGS = 1;
    constexpr uint32_t USEROBJECTFLAGS_SIZE = 12;
    if (nIndex != UOI_FLAGS) {
        TODO_STOP("unknown index %d\n", nIndex);
    }
    if (nLength != USEROBJECTFLAGS_SIZE) {
        TODO_STOP("invalid length %u\n", nLength);
    }
    // The length is known to be 12 here, three 32-bit fields, and all of them are answered with 0.
    auto* flags = static_cast<uint8_t*>(pvInfo.get(USEROBJECTFLAGS_SIZE));
    if (flags == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    libc::memset(flags, 0, USEROBJECTFLAGS_SIZE);
    LOG_W("%s: [STUB] return TRUE (nIndex=UOI_FLAGS)\n", "_GetUserObjectInformationA");
    return 1;
}

// Body of the desktop thread: creates a window covering the whole configured desktop, publishes it
// and then serves its messages until the loop ends.
uint32_t __DesktopWindowThreadProc(uint32_t lpParameter)
{
    vm::thread_context* thread = vm::thread_get_current();
    vm::process_context* process = vm::process_get_current();
    uint8_t* base = vm::process_get_base(process);
    // The message lives on the guest stack because the retrieval and dispatch calls take a guest
    // address.
    void* msg = vm::thread_stack_alloc(thread, sizeof(guest_msg));
    const uint32_t hwnd = create_window(1, ATOM_DESKTOP_CLASS, nullptr, DESKTOP_STYLE, 0, 0, 0,
                                        vm::config_get_desktop_width(), vm::config_get_desktop_height(), 0, 0,
                                        lpParameter, 0);
    if (hwnd == 0 || msg == nullptr) {
        LOG_E("failed to create desktop window\n");
        return static_cast<uint32_t>(-1);
    }
    // Published before the first update and message, so code run by them can already find the
    // desktop window.
    set_desktop_window(hwnd);
    _UpdateWindow(hwnd);
    const uint32_t address = vm::host_to_guest(base, msg);
    // A failed retrieval (-1) ends the loop like WM_QUIT instead of spinning.
    while (static_cast<int32_t>(_GetMessageW(guest_ptr<guest_msg>(base, address), hwnd, 0, 0)) > 0) {
        _DispatchMessageW(guest_ptr<const guest_msg>(base, address));
    }
    return 0;
}

} // namespace ruk::dll::user32
