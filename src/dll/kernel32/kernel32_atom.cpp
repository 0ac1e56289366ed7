// kernel32.dll: global atoms, a front end over the VM-wide atom table. Names compare byte
// for byte; string atoms are handed out from 0xC000 on.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

namespace ruk::dll::kernel32 {

namespace {

// An integer atom given as the name stands for the text "#n".
struct integer_name {
    explicit integer_name(uint16_t id) { libc::snprintf(text, sizeof text, "#%u", id); }
    char text[8];
};

} // namespace

uint32_t _GlobalAddAtomA(const guest_name<char>& lpString)
{
    if (lpString.is_id()) {
        return vm::win32_add_atom(integer_name(lpString.id()).text, vm::WIN32_ATOM_STRING_FIRST);
    }
    if (!lpString.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_add_atom(lpString.c_str(), vm::WIN32_ATOM_STRING_FIRST);
}

uint32_t _GlobalAddAtomExA(const guest_name<char>& lpString, uint32_t Flags)
{
    (void)Flags;
    return _GlobalAddAtomA(lpString);
}

uint32_t _GlobalAddAtomW(const guest_name<char16_t>& lpString)
{
    if (lpString.is_id()) {
        return vm::win32_add_atom(integer_name(lpString.id()).text, vm::WIN32_ATOM_STRING_FIRST);
    }
    if (!lpString.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_add_atom_w(lpString.c_str(), vm::WIN32_ATOM_STRING_FIRST);
}

uint32_t _GlobalAddAtomExW(const guest_name<char16_t>& lpString, uint32_t Flags)
{
    (void)Flags;
    return _GlobalAddAtomW(lpString);
}

uint32_t _GlobalFindAtomA(const guest_name<char>& lpString)
{
    if (lpString.is_id()) {
        return vm::win32_find_atom(integer_name(lpString.id()).text);
    }
    if (!lpString.ok()) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_find_atom(lpString.c_str());
}

uint32_t _GlobalDeleteAtom(uint32_t nAtom)
{
    if (nAtom > 0xFFFF || vm::win32_delete_atom(static_cast<uint16_t>(nAtom)) != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 0;
}

} // namespace ruk::dll::kernel32
