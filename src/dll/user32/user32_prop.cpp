// user32 window properties: GetPropA, SetPropA and RemovePropA over the window's property entries, read and written
// under the user32 lock. A handle that names no window fails with ERROR_INVALID_WINDOW_HANDLE.
#include "dll/user32/user32_prop.h"

#include "dll/guest_args.h"
#include "dll/kernel32/kernel32.h"
#include "dll/user32/user32.h"
#include "platform/log.h"
#include "vm/win32.h"

namespace ruk::dll::user32 {

namespace {

// The atom a GetPropA or RemovePropA name stands for; 0 when hwnd names no window (ERROR_INVALID_WINDOW_HANDLE), a
// string name is unreadable or was never added.
uint16_t find_name_atom(uint32_t hwnd, const guest_name<char>& name)
{
    if (!is_window(hwnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (name.is_id()) {
        return name.id();
    }
    if (!name.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    const uint32_t atom = kernel32::_GlobalFindAtomA(name);
    if (atom == 0) {
        LOG_E("failed to find atom of \"%s\"\n", name.c_str());
    }
    return static_cast<uint16_t>(atom);
}

// The window's entry for the atom, or null. The caller holds the user32 lock.
window_prop* find_prop(window_object* window, uint16_t atom)
{
    for (window_prop& prop : window->props) {
        if (prop.atom == atom) {
            return &prop;
        }
    }
    return nullptr;
}

// The entry for the atom of the window hwnd names, or null. The caller holds the user32 lock.
window_prop* find_window_prop(uint32_t hwnd, uint16_t atom)
{
    window_object* window = get_window_object(hwnd);
    return window != nullptr ? find_prop(window, atom) : nullptr;
}

} // namespace

uint32_t _GetPropA(uint32_t hWnd, const guest_name<char>& lpString)
{
    const uint16_t atom = find_name_atom(hWnd, lpString);
    if (atom == 0) {
        return 0;
    }
    user32_guard lock;
    const window_prop* prop = find_window_prop(hWnd, atom);
    return prop != nullptr ? static_cast<uint32_t>(prop->value) : 0;
}

uint32_t _SetPropA(uint32_t hWnd, const guest_name<char>& lpString, uint32_t hData)
{
    if (!is_window(hWnd)) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    uint32_t atom = lpString.value();
    if (atom == 0) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!lpString.is_id()) {
        if (!lpString.ok()) {
            set_last_error(ERROR_NOACCESS);
            return 0;
        }
        atom = kernel32::_GlobalAddAtomA(lpString);
        if (atom == 0) {
            LOG_E("failed to add atom\n");
            vm::win32_abort(__FILE__, __LINE__);
        }
    }
    user32_guard lock;
    window_object* window = get_window_object(hWnd);
    if (window == nullptr) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A name already set gets the new value; a new name the first free entry.
    window_prop* prop = find_prop(window, static_cast<uint16_t>(atom));
    if (prop == nullptr) {
        prop = find_prop(window, 0);
    }
    if (prop == nullptr) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    *prop = {static_cast<uint16_t>(atom), static_cast<int32_t>(hData)};
    return 1;
}

uint32_t _RemovePropA(uint32_t hWnd, const guest_name<char>& lpString)
{
    const uint16_t atom = find_name_atom(hWnd, lpString);
    if (atom == 0) {
        return 0;
    }
    user32_guard lock;
    window_prop* prop = find_window_prop(hWnd, atom);
    if (prop == nullptr) {
        return 0;
    }
    const uint32_t value = static_cast<uint32_t>(prop->value);
    *prop = {0, 0};
    return value;
}

} // namespace ruk::dll::user32
