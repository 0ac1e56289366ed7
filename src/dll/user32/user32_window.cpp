// Window objects: handles, the window tree, creation with its message sequence, destruction, and the accessors through
// which the other areas and DLLs reach a window's fields.
//
// A window is a USER object of type 27 whose payload is its `window_object` (host memory). The tree: windows without
// parent form the top-level list (head: the first-top-level-window variable), children their parent's child list;
// in both, list order is z-order (first on top) and a new window goes to the head. Tree links change and are walked
// under the user32 lock; the accessors take it too, so a record is never read while another thread frees it.
#include "dll/gdi32/gdi32.h"
#include "dll/guest_args.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_hook.h"
#include "dll/user32/user32_menu.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "platform/libc.h"
#include "vm/call.h"
#include "vm/config.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"
#include "vm/win32/object.h"

#include <new>
#include <type_traits>
#include <vector>

namespace ruk::dll::user32 {

namespace {

// Turns a CreateWindowEx call into a window record in the handle table and takes it down again.
// The two entry points resolve the class to an atom and the title to UTF-16, then `create_window`
// settles size, parent and owner, links the record, attaches its DC and sends the creation
// messages. Every later lookup goes through `get_window_object`, whose result holds only while the
// user32 lock does. Guest code may destroy windows at any message, so handles are copied out under
// the lock and looked up again afterwards. `_DestroyWindow` sends the destruction messages, the
// forget functions send none, and both end in `undo_window`.
constexpr uint32_t LAST_WINDOW_HANDLE = 0x3FFE;

// CBT_CREATEWND.
struct guest_cbt_createwnd {
    // Guest address of the CREATESTRUCT. The hook procedure reads this struct in guest memory, so
    // both fields are 32-bit guest values and not host pointers.
    uint32_t lpcs;
    // Passed as 0 (HWND_TOP), which agrees with `link_at_head` placing each new window first.
    uint32_t hwndInsertAfter;
};

// Five POINTs of two 32-bit coordinates each: 5 * 8 = 40 bytes.
constexpr uint32_t MINMAXINFO_SIZE = 40;

// Handed to `win32_create_object` as the window type's callback. Since it frees nothing, whatever
// the record owns has to be released before `win32_release_object` is called, as `undo_window`
// does.
int destroy_window_object(uint32_t handle)
{
    (void)handle; // DestroyWindow releases what the window owns itself
    return 0;
}


// The class atom of a CreateWindowExA / CreateWindowExW argument: the value itself below 0x10000, else the atom of
// the class name in the call's characters. False (ERROR_CLASS_DOES_NOT_EXIST) for a name no atom has.
template <typename Char>
bool class_atom(const guest_name<Char>& lpClassName, uint16_t* atom)
{
    // A numeric argument is passed on without a lookup: 0xC001 gives atom 0xC001 even if no class
    // has it. That case is caught later, when `create_window` calls `find_class`.
    if (lpClassName.is_id()) {
        *atom = lpClassName.id();
        return true;
    }
    // Chosen at compile time, because the atom search and the log format differ between the two
    // character types. A name that could not be read (`ok()` false) yields atom 0 and so fails
    // exactly like an unknown name.
    if constexpr (std::is_same_v<Char, char16_t>) {
        *atom = lpClassName.ok() ? vm::win32_find_atom_w(class_name_spelling(lpClassName.c_str())) : 0;
        if (*atom == 0) {
            LOG_E("failed to find class \"%S\"\n", lpClassName.c_str());
        }
    } else {
        *atom = lpClassName.ok() ? vm::win32_find_atom(class_name_spelling(lpClassName.c_str())) : 0;
        if (*atom == 0) {
            LOG_E("failed to find class \"%s\"\n", lpClassName.c_str());
        }
    }
    if (*atom == 0) {
        set_last_error(ERROR_CLASS_DOES_NOT_EXIST);
        return false;
    }
    return true;
}

// ---- Tree links (callers hold the user32 lock) ----

void link_at_head(window_object* window)
{
    // The record's `parent` and `self` must be set before this call: the first picks the list, the
    // second is what the neighbours store. With B, C in the list, linking A sets A.next = B,
    // B.prev = A and the head to A.
    window->prev_sibling = 0;
    if (window->parent != 0) {
        // Used without a null test: `create_window` has confirmed the parent under the same hold
        // of the lock.
        window_object* parent = get_window_object(window->parent);
        window->next_sibling = parent->first_child;
        if (window_object* old = get_window_object(parent->first_child)) {
            old->prev_sibling = window->self;
        } else {
            // The list was empty, so the new window is its tail as well as its head. The top-level
            // list keeps no tail, hence no such step in the other branch.
            parent->last_child = window->self;
        }
        parent->first_child = window->self;
    } else {
        const uint32_t head = get_first_top_level_window();
        window->next_sibling = head;
        if (window_object* old = get_window_object(head)) {
            old->prev_sibling = window->self;
        }
        set_first_top_level_window(window->self);
    }
}

// Joins the neighbours and moves whichever list ends pointed here. For A, B, C, removing B sets
// A.next = C and C.prev = A; removing an only child leaves the parent's `first_child` and
// `last_child` at 0. The window's own `parent` and child list are kept, because destruction still
// needs them.
void unlink(window_object* window)
{
    window_object* prev = get_window_object(window->prev_sibling);
    window_object* next = get_window_object(window->next_sibling);
    if (prev != nullptr) {
        prev->next_sibling = window->next_sibling;
    }
    if (next != nullptr) {
        next->prev_sibling = window->prev_sibling;
    }
    if (window_object* parent = get_window_object(window->parent)) {
        if (parent->first_child == window->self) {
            parent->first_child = window->next_sibling;
        }
        if (parent->last_child == window->self) {
            parent->last_child = window->prev_sibling;
        }
    }
    if (get_first_top_level_window() == window->self) {
        set_first_top_level_window(window->next_sibling);
    }
    // With the links cleared, a second call changes nothing. `_DestroyWindow` depends on that: it
    // unlinks before its messages, and `undo_window` unlinks again at the end.
    window->prev_sibling = 0;
    window->next_sibling = 0;
}

// ---- Seams to the hook and menu areas ----

// The WH_CBT creation hooks of the calling thread: a non-zero result vetoes the window.
int32_t call_cbt_create_hook(uint32_t hwnd, uint32_t cbt_address)
{
    return call_hooks(WH_CBT, HCBT_CREATEWND, hwnd, cbt_address);
}

// The class menu of a window without parent and without hMenu: the class's menu name in the window's form loaded
// from the instance (LoadMenuA or LoadMenuW); 0 for no class menu or one that cannot be loaded.
uint32_t load_class_menu(window_class* klass, uint8_t unicode, uint32_t instance)
{
    const uint32_t name = unicode != 0 ? klass->menu_name_w_address : klass->menu_name_a_address;
    if (name == 0) {
        return 0;
    }
    return unicode != 0 ? _LoadMenuW(instance, guest_at<const char16_t>(name)) : _LoadMenuA(instance, guest_at<const char>(name));
}

// ---- Creation ----

uint32_t class_background_color(window_class* klass)
{
    // `hbrBackground` holds either a system colour index plus one or a brush handle. A value of 6
    // therefore asks for system colour 5 (COLOR_WINDOW), and the offset lets 0 mean no background.
    const uint32_t brush = klass->hbrBackground;
    if (brush == 0) {
        return 0;
    }
    if (brush < 4096) {
        return vm::win32_get_sys_color(static_cast<int32_t>(brush - 1));
    }
    // Anything that is not a live brush falls through to 0, which as a COLORREF is black.
    if (gdi32::gdi_object_type(brush) == gdi32::OBJ_BRUSH) {
        if (const auto* logbrush = static_cast<const gdi32::gdi_logbrush*>(gdi32::gdi_get_object_data(brush))) {
            return logbrush->color;
        }
    }
    return 0;
}

// The owner of a popup: the first window without WS_CHILD walking up from `start` through the parents.
uint32_t popup_owner(uint32_t start)
{
    // A `start` of 0 or a stale handle gives owner 0, since the lookup returns null at once. For a
    // button inside a dialog, the button has WS_CHILD and is skipped, and the dialog is returned.
    // The step limit ends the walk even if the parent links formed a loop.
    user32_guard lock;
    window_object* window = get_window_object(start);
    for (uint32_t steps = 0; window != nullptr && steps <= LAST_WINDOW_HANDLE; ++steps) {
        if ((window->style & WS_CHILD) == 0) {
            return window->self;
        }
        window = get_window_object(window->parent);
    }
    return 0;
}

// The children of a window, copied under the lock (what follows runs guest code).
std::vector<uint32_t> copy_children(uint32_t hwnd)
{
    // Returned in z-order, topmost first; empty if the window is gone. The list is only a
    // snapshot, so `destroy_children` tests each handle again before using it.
    std::vector<uint32_t> children;
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    for (window_object* child = window != nullptr ? get_window_object(window->first_child) : nullptr;
         child != nullptr && children.size() <= LAST_WINDOW_HANDLE; child = get_window_object(child->next_sibling)) {
        children.push_back(child->self);
    }
    return children;
}

// Destroys the windows of the list that are still children of `parent`.
void destroy_children(uint32_t parent, const std::vector<uint32_t>& children)
{
    for (uint32_t child : children) {
        // Destroying one child runs guest procedures that may destroy or replace the next ones, so
        // each handle is checked just before its turn. The guard's block ends before
        // `_DestroyWindow`, so no message is sent with this lock held.
        bool still_child = false;
        {
            user32_guard lock;
            window_object* window = get_window_object(child);
            still_child = window != nullptr && window->parent == parent;
        }
        if (still_child && _DestroyWindow(child) == 0) {
            LOG_E("failed to destroy child window (hWnd=0x%08x)\n", child);
        }
    }
}

// Takes a window out of the tree and frees it with all it owns.
void undo_window(uint32_t hwnd)
{
    // Sends no messages. Does nothing for a handle that no longer names a window, so a repeated
    // call is harmless. The tree links and the update region go first, while the record can still
    // be found by its handle.
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return;
    }
    unlink(window);
    discard_update_region(hwnd);
    if (window->own_dc != 0) {
        gdi32::_DeleteDC(window->own_dc);
    }
    // `create_window` stores one DC in both `client_dc` and `window_dc` and takes an additional
    // reference on it, so each field gets its own `_DeleteDC`.
    if (window->client_dc != 0) {
        gdi32::_DeleteDC(window->client_dc);
    }
    if (window->window_dc != 0) {
        gdi32::_DeleteDC(window->window_dc);
    }
    if (window->text != nullptr) {
        vm::i18n_free(window->text);
    }
    libc::free(window->extra);
    if (window->klass != nullptr) {
        // Gives back the count `create_window` took on the class; until then the class stays in
        // use by this window.
        window->klass->window_count.fetch_sub(1);
    }
    // The record was built by placement new inside the object's payload, so its destructor is
    // called by hand and must run before the object itself is released.
    window->~window_object();
    vm::win32_release_object(hwnd);
}

// The name copy the CREATESTRUCT points at, in the window's form (i18n heap, guest memory); 0 for no name.
uint32_t creation_name(const char16_t* name, uint8_t unicode, void** copy)
{
    *copy = nullptr;
    // No name stays 0, so the procedure can tell it from an empty title, although the window
    // itself stores an empty string in both cases.
    if (name == nullptr) {
        return 0;
    }
    *copy = unicode != 0 ? static_cast<void*>(vm::i18n_wcsdup(name, -1))
                         : static_cast<void*>(vm::i18n_utf16_to_ansi_dup(name, -1));
    // Aborts instead of returning 0, which the caller would take for a window without a name.
    if (*copy == nullptr) {
        LOG_E("failed to allocate window name buffer\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    return vm::process_host_to_guest(*copy);
}

// Tells `create_window` which cleanup applies: `refused_early` takes the window away with no
// destruction messages of its own, `refused_by_create` goes through `_DestroyWindow`.
enum class creation { made, refused_early, refused_by_create };

// The creation messages. A hook veto or WM_NCCREATE FALSE refuses the window before it exists for its procedure;
// WM_CREATE -1 refuses it after, so it is then destroyed with the usual messages.
creation send_creation_messages(uint32_t hwnd, window_class* klass, uint8_t unicode, const char16_t* name,
                            const guest_createstruct& values)
{
    // The three structures are passed to guest procedures by address, so they come from the
    // thread's guest-visible stack and not from host locals. If one cannot be had, no message has
    // been sent yet and the early refusal fits.
    vm::thread_context* thread = vm::thread_get_current();
    auto* cs = static_cast<guest_createstruct*>(vm::thread_stack_alloc(thread, sizeof(guest_createstruct)));
    auto* cbt = static_cast<guest_cbt_createwnd*>(vm::thread_stack_alloc(thread, sizeof(guest_cbt_createwnd)));
    void* minmax = vm::thread_stack_alloc(thread, MINMAXINFO_SIZE);
    if (cs == nullptr || cbt == nullptr || minmax == nullptr) {
        return creation::refused_early;
    }
    void* name_copy = nullptr;
    *cs = values;
    // `values` arrives with name and class at 0; both are filled in here because their form, ANSI
    // or UTF-16, follows the window and not the call that created it.
    cs->lpszName = creation_name(name, unicode, &name_copy);
    cs->lpszClass = unicode != 0 ? klass->name_w_address : klass->name_a_address;
    const uint32_t cs_address = vm::process_host_to_guest(cs);
    *cbt = {cs_address, 0};
    libc::memset(minmax, 0, MINMAXINFO_SIZE);

    // Starts as the early refusal, so each branch that ends before WM_CREATE reports it without
    // setting anything. The chain fixes the order: hook, WM_GETMINMAXINFO, WM_NCCREATE,
    // WM_NCCALCSIZE, WM_CREATE.
    creation created = creation::refused_early;
    // WM_NCCREATE is the one step here that must answer non-zero to go on; the hook refuses by
    // answering non-zero.
    if (call_cbt_create_hook(hwnd, vm::process_host_to_guest(cbt)) != 0) {
        LOG_D("%s: creation of 0x%08x vetoed by a hook\n", "create_window", hwnd);
    } else if (send_in_form(unicode != 0, hwnd, WM_GETMINMAXINFO, 0, vm::process_host_to_guest(minmax)) != 0) {
        TODO_STOP("failed to send WM_GETMINMAXINFO to 0x%08x\n", hwnd);
    } else if (send_in_form(unicode != 0, hwnd, WM_NCCREATE, 0, cs_address) == 0) {
        LOG_D("%s: WM_NCCREATE refused 0x%08x\n", "create_window", hwnd);
    } else if (send_in_form(unicode != 0, hwnd, WM_NCCALCSIZE, 0, 0) != 0) {
        TODO_STOP("failed to send WM_NCCALCSIZE to 0x%08x\n", hwnd);
    } else {
        const uint32_t result = send_in_form(unicode != 0, hwnd, WM_CREATE, 0, cs_address);
        // This is -1 seen as an unsigned 32-bit value. Any other non-zero answer is logged, and
        // the window is still made.
        if (result == 0xFFFFFFFF) {
            LOG_D("%s: WM_CREATE refused 0x%08x\n", "create_window", hwnd);
            created = creation::refused_by_create;
        } else {
            if (result != 0) {
                LOG_W("%s: WM_CREATE(0x%08x)=0x%08x\n", "create_window", hwnd, result);
            }
            created = creation::made;
        }
    }
    // The copy lives only as long as the creation messages, so the name pointer in the
    // CREATESTRUCT is no longer valid once they have returned.
    if (name_copy != nullptr) {
        vm::i18n_free(name_copy);
    }
    return created;
}

} // namespace

// ---- Lookup and accessors ----

window_object* get_window_object(uint32_t hwnd)
{
    // Window handles are the even numbers from 2 to 0x3FFE: 0, 0x0003 and 0x4000 are all turned
    // away before the table is asked. Takes no lock itself; callers hold it for as long as they
    // use the record.
    if (hwnd < 2 || hwnd > LAST_WINDOW_HANDLE || (hwnd & 1) != 0) {
        return nullptr;
    }
    vm::win32_object* object = vm::win32_get_object(hwnd);
    if (object == nullptr || object->type != vm::WIN32_OBJECT_WINDOW || object->payload_size < sizeof(window_object)) {
        return nullptr;
    }
    // The record lies directly behind the object header, the same place where `create_window`
    // constructs it. Comparing `self` also rejects a payload that does not hold the record of this
    // very handle.
    auto* window = reinterpret_cast<window_object*>(object + 1);
    return window->self == hwnd ? window : nullptr;
}

bool is_window(uint32_t hwnd)
{
    user32_guard lock;
    return get_window_object(hwnd) != nullptr;
}

// Null for a handle that names no window. `_SetTimer` reports that as an invalid handle, and
// `destroy_thread_windows` reads it as a window that has already gone.
vm::thread_context* get_window_thread(uint32_t hwnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window != nullptr ? window->owner_thread : nullptr;
}

window_class* get_window_class(uint32_t hwnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window != nullptr ? window->klass : nullptr;
}

// Does not return null: a missing window, or a class without a wide name, gives an empty string.
const char16_t* get_window_class_name(uint32_t hwnd)
{
    window_class* klass = get_window_class(hwnd);
    return klass != nullptr && klass->name_w != nullptr ? klass->name_w : u"";
}

// The getter's 0 means either a zero field or no such window, and the setter ignores a missing
// window silently. Each call takes the lock on its own, so a get followed by a set is not one
// atomic step.
#define WINDOW_FIELD_ACCESSORS(getter, setter, field)                                                                  \
    uint32_t getter(uint32_t hwnd)                                                                                     \
    {                                                                                                                  \
        user32_guard lock;                                                                                             \
        window_object* window = get_window_object(hwnd);                                                               \
        return window != nullptr ? window->field : 0;                                                                  \
    }                                                                                                                  \
    void setter(uint32_t hwnd, uint32_t value)                                                                         \
    {                                                                                                                  \
        user32_guard lock;                                                                                             \
        if (window_object* window = get_window_object(hwnd)) {                                                         \
            window->field = value;                                                                                     \
        }                                                                                                              \
    }

WINDOW_FIELD_ACCESSORS(get_window_style, set_window_style, style)
WINDOW_FIELD_ACCESSORS(get_window_exstyle, set_window_exstyle, exstyle)
WINDOW_FIELD_ACCESSORS(get_window_user_data, set_window_user_data, user_data)
WINDOW_FIELD_ACCESSORS(get_window_menu, set_window_menu, menu_or_id)
#undef WINDOW_FIELD_ACCESSORS

uint32_t get_window_proc(uint32_t hwnd, bool ansi)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window == nullptr ? 0 : ansi ? window->wndproc_a : window->wndproc_w;
}

// A child's id shares its field with the menu handle; only the low 16 bits count, so 0x000103E9
// reads as 0x03E9.
uint32_t get_window_id(uint32_t hwnd)
{
    return get_window_menu(hwnd) & 0xFFFF;
}

uint32_t get_window_instance(uint32_t hwnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window != nullptr ? window->instance : 0;
}

// The whole 32-bit value must lie inside the extra bytes: with 8 of them, index 4 is the last one
// accepted, as 5 would reach byte 8. Indexes need not be multiples of 4, hence the memcpy.
uint32_t get_window_extra(uint32_t hwnd, int32_t index)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr || index < 0 || window->extra == nullptr || index > window->extra_size - 4) {
        return 0;
    }
    uint32_t value;
    libc::memcpy(&value, window->extra + index, sizeof value);
    return value;
}

// Keeps the same bounds as `get_window_extra`; a write outside them is dropped without an error.
void set_window_extra(uint32_t hwnd, int32_t index, uint32_t value)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr || index < 0 || window->extra == nullptr || index > window->extra_size - 4) {
        return;
    }
    libc::memcpy(window->extra + index, &value, sizeof value);
}

// Hands out the window's own buffer, not a copy. The pointer is good only until `set_window_text`
// replaces the text or the window is freed. Null means no such window, an empty string no title.
const char16_t* get_window_text(uint32_t hwnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window != nullptr ? window->text : nullptr;
}

void set_window_text(uint32_t hwnd, const char16_t* text)
{
    // Copied before the old text is freed, so `text` may point at the window's current title. Null
    // becomes an empty string. If the copy fails, the old title stays.
    char16_t* copy = vm::i18n_wcsdup(text != nullptr ? text : u"", -1);
    if (copy == nullptr) {
        LOG_E("failed to allocate window name buffer\n");
        return;
    }
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        vm::i18n_free(copy);
        return;
    }
    char16_t* old = window->text;
    window->text = copy;
    if (old != nullptr) {
        vm::i18n_free(old);
    }
}

// `own` matters only together with `client`; that DC is 0 unless the class has CS_OWNDC. The other
// two fields hold the same DC after creation.
uint32_t get_window_dc(uint32_t hwnd, bool client, bool own)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return 0;
    }
    if (client && own) {
        return window->own_dc;
    }
    return client ? window->client_dc : window->window_dc;
}

bool is_dialog_window(uint32_t hwnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window != nullptr && window->is_dialog != 0;
}

// Clears the modal mark, so a window that was modal becomes a plain dialog.
// `set_modal_dialog_window` sets both marks.
void set_dialog_window(uint32_t hwnd)
{
    user32_guard lock;
    if (window_object* window = get_window_object(hwnd)) {
        window->is_dialog = 1;
        window->is_modal = 0;
    }
}

bool is_modal_dialog_window(uint32_t hwnd)
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    return window != nullptr && window->is_dialog != 0 && window->is_modal != 0;
}

void set_modal_dialog_window(uint32_t hwnd)
{
    user32_guard lock;
    if (window_object* window = get_window_object(hwnd)) {
        window->is_dialog = 1;
        window->is_modal = 1;
    }
}

// Left, top, right, bottom, relative to the parent, or to the screen for a top-level window. On
// false, `rect` is left untouched.
bool get_window_rect_local(uint32_t hwnd, int32_t rect[4])
{
    user32_guard lock;
    window_object* window = get_window_object(hwnd);
    if (window == nullptr) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        rect[i] = window->rect[i];
    }
    return true;
}

// Adds the left and top of each ancestor to both corners. A child at {10, 20, 110, 70} in a
// top-level window whose corner is (100, 50) gives {110, 70, 210, 120}. The lock is taken again
// inside `get_window_rect_local`, so it has to be re-entrant; holding it throughout keeps the
// second lookup of `hwnd` from returning null.
bool get_window_rect_screen(uint32_t hwnd, int32_t rect[4])
{
    user32_guard lock;
    if (!get_window_rect_local(hwnd, rect)) {
        return false;
    }
    window_object* ancestor = get_window_object(get_window_object(hwnd)->parent);
    for (uint32_t steps = 0; ancestor != nullptr && steps <= LAST_WINDOW_HANDLE; ++steps) {
        rect[0] += ancestor->rect[0];
        rect[2] += ancestor->rect[0];
        rect[1] += ancestor->rect[1];
        rect[3] += ancestor->rect[1];
        ancestor = get_window_object(ancestor->parent);
    }
    return true;
}

void set_window_rect_local(uint32_t hwnd, const int32_t rect[4])
{
    user32_guard lock;
    if (window_object* window = get_window_object(hwnd)) {
        for (int i = 0; i < 4; ++i) {
            window->rect[i] = rect[i];
        }
    }
}

// ---- Creation ----

uint32_t create_window(uint8_t unicode, uint16_t atom, const char16_t* name, uint32_t style, uint32_t exstyle,
                       int32_t x, int32_t y, int32_t width, int32_t height, uint32_t parent, uint32_t menu,
                       uint32_t instance, uint32_t param)
{
    vm::thread_context* thread = vm::thread_get_current();
    // Room for the driver name, which `_CreateDCA` takes as a guest string. It is reserved first,
    // when a failure has nothing to undo.
    char* driver = static_cast<char*>(vm::thread_stack_alloc(thread, 16));
    if (driver == nullptr) {
        return 0;
    }
    const int32_t desktop_width = vm::config_get_desktop_width();
    const int32_t desktop_height = vm::config_get_desktop_height();

    window_class* klass = nullptr;
    {
        // From here until the record is linked, each early return has to give the class count back
        // itself; afterwards `undo_window` does it.
        user32_guard lock;
        klass = find_class(atom, instance);
        if (klass != nullptr) {
            // Counted at once, so the class cannot be unregistered under the new window.
            klass->window_count.fetch_add(1);
        }
    }
    if (klass == nullptr) {
        LOG_E("failed to find the window class: 0x%04x\n", atom);
        set_last_error(ERROR_CLASS_DOES_NOT_EXIST);
        return 0;
    }

    // Size and position.
    if (static_cast<uint32_t>(width) == CW_USEDEFAULT) {
        if ((style & (WS_CHILD | WS_POPUP)) != 0) {
            width = 0;
            height = 0;
        } else {
            width = desktop_width;
            height = desktop_height;
        }
    }
    // Must follow the CW_USEDEFAULT test, as that value (0x80000000) is negative here. A height of
    // CW_USEDEFAULT with an ordinary width is not caught above, so it becomes the desktop height
    // below.
    if (width < 0 || width > desktop_width) {
        width = desktop_width;
    }
    if (height < 0 || height > desktop_height) {
        height = desktop_height;
    }
    // Centres the window, so the final width has to be known first: on a desktop 800 wide, a width
    // of 300 gives x = 250. Unlike the size, x and y are defaulted independently.
    if (static_cast<uint32_t>(x) == CW_USEDEFAULT) {
        x = (desktop_width - width) / 2;
    }
    if (static_cast<uint32_t>(y) == CW_USEDEFAULT) {
        y = (desktop_height - height) / 2;
    }
    // A window covering the desktop is put at the origin, even when the caller gave another
    // position.
    if (width == desktop_width && height == desktop_height) {
        x = 0;
        y = 0;
    }

    // Parent and owner.
    uint32_t window_parent = 0;
    uint32_t owner = 0;
    // WS_CHILD is tested first, so a style with both bits makes a child. In the other cases
    // `window_parent` stays 0, which puts the window on the top-level list, and the `parent`
    // argument only decides its owner.
    if ((style & WS_CHILD) != 0) {
        if (!is_window(parent)) {
            klass->window_count.fetch_sub(1);
            set_last_error(ERROR_TLW_WITH_WSCHILD);
            return 0;
        }
        window_parent = parent;
    } else if ((style & WS_POPUP) != 0) {
        owner = popup_owner(parent);
    } else if (is_window(parent)) {
        owner = parent;
    }

    const uint32_t hwnd = vm::win32_create_object(vm::WIN32_OBJECT_WINDOW, sizeof(window_object), nullptr,
                                                  destroy_window_object, nullptr);
    if (hwnd == 0) {
        LOG_E("failed to create user32 window object\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    char16_t* text = vm::i18n_wcsdup(name != nullptr ? name : u"", -1);
    // Zeroed, so guest code reads 0 from bytes it has not set. A class without extra bytes leaves
    // this null, which the extra accessors check for.
    uint8_t* extra = klass->cbWndExtra > 0 ? static_cast<uint8_t*>(libc::calloc(1, klass->cbWndExtra)) : nullptr;
    if (text == nullptr || (klass->cbWndExtra > 0 && extra == nullptr)) {
        LOG_E("failed to allocate window name buffer\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    {
        user32_guard lock;
        // Tested again because the lock was released after `is_window`. The record is not
        // constructed yet, so the pieces are released one by one and not through `undo_window`.
        if (window_parent != 0 && get_window_object(window_parent) == nullptr) {
            // The parent went meanwhile (another thread destroyed it).
            vm::win32_release_object(hwnd);
            vm::i18n_free(text);
            libc::free(extra);
            klass->window_count.fetch_sub(1);
            set_last_error(ERROR_TLW_WITH_WSCHILD);
            return 0;
        }
        auto* window = new (vm::win32_get_object(hwnd) + 1) window_object{};
        window->owner_thread = thread;
        window->instance = instance;
        window->class_atom = atom;
        window->klass = klass;
        window->wndproc_a = klass->wndproc_a;
        window->wndproc_w = klass->wndproc_w;
        // If either class procedure is a procedure handle, the window takes the form the class was
        // registered in; otherwise the form of the CreateWindowEx call decides.
        window->unicode = is_wndproc_handle(klass->wndproc_a) || is_wndproc_handle(klass->wndproc_w) ? klass->unicode
                                                                                                      : unicode;
        window->extra_size = klass->cbWndExtra;
        window->extra = extra;
        window->rect[0] = x;
        window->rect[1] = y;
        window->rect[2] = x + width;
        window->rect[3] = y + height;
        window->self = hwnd;
        window->owner = owner;
        window->parent = window_parent;
        window->text = text;
        window->style = style;
        window->exstyle = exstyle;
        window->user_data = param;
        window->menu_or_id = menu;
        // Other threads can find the window in the tree as soon as the lock is released, so every
        // field they may read is filled in before this.
        link_at_head(window);
    }
    const uint8_t window_unicode = static_cast<uint8_t>(_IsWindowUnicode(hwnd));

    // The window DC: a display DC at the window's screen position, its background the class background.
    libc::memcpy(driver, "DISPLAY", 8);
    const uint32_t dc = gdi32::_CreateDCA(guest_at<const char>(vm::process_host_to_guest(driver)),
                                          guest_ptr<const char>(), guest_ptr<const char>(), guest_ptr<const void>());
    if (dc == 0) {
        LOG_E("failed to create DC of window\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    gdi32::dc_set_bk_color(dc, class_background_color(klass));
    // The DC is about to be stored in two fields; this reference is for the second, matching the
    // two `_DeleteDC` calls in `undo_window`.
    vm::win32_add_ref(dc);
    int32_t screen[4];
    get_window_rect_screen(hwnd, screen);
    gdi32::dc_set_origin(dc, screen[0], screen[1]);
    const uint32_t own_dc = (klass->style & CS_OWNDC) != 0 ? gdi32::dc_create_memory_copy(dc) : 0;
    // Tests `window_parent` and not `parent`, so an owned popup still gets its class menu. Done
    // before the messages, because the CREATESTRUCT carries the menu.
    if (window_parent == 0 && menu == 0) {
        menu = load_class_menu(klass, window_unicode, instance);
    }
    {
        user32_guard lock;
        window_object* window = get_window_object(hwnd);
        window->window_dc = dc;
        window->client_dc = dc;
        window->own_dc = own_dc;
        window->menu_or_id = menu;
    }

    // In CREATESTRUCT order, height comes before width and y before x. Size and position are the
    // settled ones, with no CW_USEDEFAULT left, while `parent` is the caller's argument, which for
    // a popup need not be its owner.
    const guest_createstruct values = {param, instance, menu, parent, height, width, y, x, style, 0, 0, exstyle};
    switch (send_creation_messages(hwnd, klass, window_unicode, name, values)) {
    case creation::made:
        break;
    case creation::refused_early:
        // Windows its procedure made meanwhile go with it: nothing of the refused window is left.
        destroy_children(hwnd, copy_children(hwnd));
        undo_window(hwnd);
        return 0;
    case creation::refused_by_create:
        _DestroyWindow(hwnd);
        return 0;
    }
    if (!is_window(hwnd)) {
        // Destroyed by its own creation messages.
        return 0;
    }

    if ((style & WS_CHILD) != 0) {
        if ((style & WS_VISIBLE) != 0) {
            // A child made visible is painted like one that was shown: it needs its first WM_PAINT even when its
            // parent has been painted already.
            _InvalidateRect(hwnd, guest_ptr<const gdi32::gdi_rect>(), 1);
        }
        if ((exstyle & WS_EX_NOPARENTNOTIFY) == 0) {
            const bool parent_unicode = _IsWindowUnicode(window_parent) != 0;
            const uint32_t id = parent_unicode ? _GetWindowLongW(hwnd, GWL_ID) : _GetWindowLongA(hwnd, GWL_ID);
            // Message in the low word, child id in the high word: id 5 gives 0x00050001.
            const uint32_t wParam = (id << 16) | WM_CREATE;
            if (parent_unicode) {
                _PostMessageW(window_parent, WM_PARENTNOTIFY, wParam, hwnd);
            } else {
                _PostMessageA(window_parent, WM_PARENTNOTIFY, wParam, hwnd);
            }
        }
    } else if ((style & WS_VISIBLE) != 0 && (style & WS_DISABLED) == 0) {
        // Reached only by enabled top-level windows created visible. One created with WS_DISABLED
        // is neither shown nor given the focus here.
        constexpr int32_t SW_SHOWNORMAL = 1;
        _ShowWindow(hwnd, SW_SHOWNORMAL);
        _SetFocus(hwnd);
    }
    return hwnd;
}

uint32_t _CreateWindowExA(uint32_t dwExStyle, const guest_name<char>& lpClassName, guest_ptr<const char> lpWindowName,
                          uint32_t dwStyle, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight, uint32_t hWndParent,
                          uint32_t hMenu, uint32_t hInstance, uint32_t lpParam)
{
    uint16_t atom = 0;
    if (!class_atom(lpClassName, &atom)) {
        return 0;
    }
    // Window text is kept in UTF-16, so the ANSI title is converted first. `create_window` makes
    // its own copy, and this one is freed after it returns whether or not a window was made. A
    // null title is allowed; an unreadable one fails with ERROR_NOACCESS.
    char16_t* name = nullptr;
    if (!lpWindowName.is_null()) {
        const char* text = guest_string(lpWindowName);
        if (text == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        name = vm::i18n_ansi_to_utf16_dup(text, -1);
        if (name == nullptr) {
            LOG_E("failed to allocate window name buffer\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    const uint32_t hwnd =
        create_window(0, atom, name, dwStyle, dwExStyle, X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam);
    if (name != nullptr) {
        vm::i18n_free(name);
    }
    return hwnd;
}

uint32_t _CreateWindowExW(uint32_t dwExStyle, const guest_name<char16_t>& lpClassName, guest_ptr<const char16_t> lpWindowName,
                          uint32_t dwStyle, int32_t X, int32_t Y, int32_t nWidth, int32_t nHeight, uint32_t hWndParent,
                          uint32_t hMenu, uint32_t hInstance, uint32_t lpParam)
{
    uint16_t atom = 0;
    if (!class_atom(lpClassName, &atom)) {
        return 0;
    }
    // Already UTF-16, so the guest's string is used in place and there is nothing to free.
    const char16_t* name = nullptr;
    if (!lpWindowName.is_null()) {
        name = guest_wstring(lpWindowName);
        if (name == nullptr) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
    }
    return create_window(1, atom, name, dwStyle, dwExStyle, X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance,
                         lpParam);
}

// ---- Destruction ----

uint32_t _DestroyWindow(uint32_t hWnd)
{
    // These are copied under the lock because the steps below send messages without it, and the
    // procedures that run may change the window.
    bool unicode = false;
    uint32_t parent = 0;
    uint32_t style = 0;
    uint32_t exstyle = 0;
    int32_t covered[4] = {};
    {
        user32_guard lock;
        window_object* window = get_window_object(hWnd);
        if (window == nullptr) {
            LOG_E("failed to get window context (hWnd=0x%08x)\n", hWnd);
            set_last_error(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (window->destroying != 0) {
            // Destroyed again from one of its own destruction messages: the first call finishes the job.
            return 1;
        }
        // Set under the same hold of the lock as the test above, so only one call gets past this
        // point for a window.
        window->destroying = 1;
        unicode = window->unicode != 0;
        parent = window->parent;
        style = window->style;
        exstyle = window->exstyle;
    }
    user32_thread_context* context = current_thread_context();
    if (context == nullptr) {
        LOG_E("failed to get GUI thread information\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Taken while the window and its ancestors can still be looked up; the repaint at the end
    // needs it after the record is gone.
    get_window_rect_screen(hWnd, covered);

    // A successor takes the activation and the focus.
    if (context->info.hwndActive == hWnd || context->info.hwndFocus == hWnd) {
        uint32_t successor = 0;
        {
            user32_guard lock;
            window_object* window = get_window_object(hWnd);
            // Looks for the nearest visible sibling in front, then behind, then takes the parent
            // whatever its visibility. With A, B, this window, C from top to bottom, B is chosen;
            // if A and B are hidden, C is. A top-level window without visible siblings has
            // successor 0.
            for (window_object* w = get_window_object(window->prev_sibling); w != nullptr && successor == 0;
                 w = get_window_object(w->prev_sibling)) {
                successor = (w->style & WS_VISIBLE) != 0 ? w->self : 0;
            }
            for (window_object* w = get_window_object(window->next_sibling); w != nullptr && successor == 0;
                 w = get_window_object(w->next_sibling)) {
                successor = (w->style & WS_VISIBLE) != 0 ? w->self : 0;
            }
            if (successor == 0) {
                successor = window->parent;
            }
        }
        if (successor != 0) {
            _SetActiveWindow(successor);
            _InvalidateRect(successor, guest_ptr<const gdi32::gdi_rect>(), 0);
        }
        // Without a successor, or if the activation did not move, the thread record would keep a
        // handle that is about to be freed. The focus gets the same treatment below.
        if (context->info.hwndActive == hWnd) {
            context->info.hwndActive = 0;
        }
        if (successor != 0) {
            _SetFocus(successor);
        }
        if (context->info.hwndFocus == hWnd) {
            context->info.hwndFocus = 0;
        }
    }

    {
        // Unlinked before the messages, so procedures walking the siblings no longer meet this
        // window. Its handle, parent field and children stay valid until `undo_window`.
        user32_guard lock;
        unlink(get_window_object(hWnd));
    }

    if ((style & WS_CHILD) != 0 && (style & WS_POPUP) == 0 && (exstyle & WS_EX_NOPARENTNOTIFY) == 0 &&
        is_window(parent)) {
        const bool parent_unicode = _IsWindowUnicode(parent) != 0;
        const uint32_t id = parent_unicode ? _GetWindowLongW(hWnd, GWL_ID) : _GetWindowLongA(hWnd, GWL_ID);
        // Sent, whereas creation posts its notice: the parent is told while `hWnd` still names a
        // window. Id 5 gives wParam 0x00050002.
        send_in_form(parent_unicode, parent, WM_PARENTNOTIFY, (id << 16) | WM_DESTROY, hWnd);
    }
    send_in_form(unicode, hWnd, WM_DESTROY, 0, 0);
    // The children go after the window's WM_DESTROY and before its WM_NCDESTROY.
    destroy_children(hWnd, copy_children(hWnd));
    send_in_form(unicode, hWnd, WM_NCDESTROY, 0, 0);

    undo_window(hWnd);
    // Comes after the window is freed, so it can no longer take part in painting the area it used
    // to cover.
    repaint_uncovered_area(covered);
    return 1;
}

namespace {

// Frees a window and everything below it, children first, without messages; callers hold the user32 lock.
void forget_subtree(uint32_t hwnd, uint32_t depth)
{
    window_object* window = get_window_object(hwnd);
    if (window == nullptr || depth > LAST_WINDOW_HANDLE) {
        return;
    }
    // Reads the head afresh on each pass: the recursive call ends in `undo_window`, which unlinks
    // that child and moves `first_child` on to the next one.
    while (window->first_child != 0 && get_window_object(window->first_child) != nullptr) {
        forget_subtree(window->first_child, depth + 1);
    }
    undo_window(hwnd);
}

// The topmost windows of the tree whose owner thread matches (their subtrees go with them).
template <typename Matches>
void collect_matching(uint32_t first, const Matches& matches, std::vector<uint32_t>* out, uint32_t depth)
{
    for (window_object* w = get_window_object(first); w != nullptr && depth <= LAST_WINDOW_HANDLE;
         w = get_window_object(w->next_sibling), ++depth) {
        // A match is not searched further, since `forget_subtree` frees everything below it,
        // including windows of other owners. Below a window that does not match the search goes
        // on, so a thread's child inside another thread's window is found too.
        if (matches(w->owner_thread)) {
            out->push_back(w->self);
        } else {
            collect_matching(w->first_child, matches, out, depth + 1);
        }
    }
}

// Collects first and frees afterwards, because freeing a window clears the sibling link the walk
// would follow. Both parts run under one hold of the lock, which is possible as no messages are
// sent.
template <typename Matches>
void forget_windows(const Matches& matches)
{
    user32_guard lock;
    std::vector<uint32_t> windows;
    collect_matching(get_first_top_level_window(), matches, &windows, 0);
    for (uint32_t hwnd : windows) {
        forget_subtree(hwnd, 0);
    }
}

} // namespace

void forget_thread_windows(vm::thread_context* thread)
{
    // Compares the pointers only, so the thread record itself is not read.
    forget_windows([thread](vm::thread_context* owner) { return owner == thread; });
}

void forget_process_windows(vm::process_context* process)
{
    forget_windows([process](vm::thread_context* owner) {
        // A window without an owner thread belongs to no process and is passed over before its
        // process is asked for.
        return owner != nullptr && vm::thread_get_process(owner) == process;
    });
}

// Unlike the forget functions, this runs the full `_DestroyWindow` with its messages, on the
// calling thread. Only top-level windows are listed, as children are destroyed along with their
// parents.
void destroy_thread_windows()
{
    vm::thread_context* thread = vm::thread_get_current();
    std::vector<uint32_t> windows;
    {
        user32_guard lock;
        for (window_object* w = get_window_object(get_first_top_level_window()); w != nullptr;
             w = get_window_object(w->next_sibling)) {
            if (w->owner_thread == thread) {
                windows.push_back(w->self);
            }
            if (windows.size() > LAST_WINDOW_HANDLE) {
                break;
            }
        }
    }
    for (uint32_t hwnd : windows) {
        // Destroying an earlier window runs guest code that may already have destroyed this one,
        // so its ownership is checked again right before the call.
        if (get_window_thread(hwnd) == thread) {
            _DestroyWindow(hwnd);
        }
    }
}

} // namespace ruk::dll::user32
