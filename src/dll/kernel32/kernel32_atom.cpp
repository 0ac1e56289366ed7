// kernel32.dll: global atoms, a front end over the VM-wide atom table. Names compare byte
// for byte; string atoms are handed out from 0xC000 on.
#include "dll/kernel32/kernel32.h"

#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32.h"
#include "vm/win32/atom.h"

namespace ruk::dll::kernel32 {

namespace {

// A name argument below 0x10000 is an integer atom, not a pointer (the guest's first 64 KiB
// are never readable): it stands for the text "#n".
bool integer_name(uint32_t address, char (&text)[8])
{
    if (address >= 0x10000) {
        return false;
    }
    libc::snprintf(text, sizeof text, "#%u", address);
    return true;
}

} // namespace

uint32_t _GlobalAddAtomA(guest_ptr<const char> lpString)
{
    char number[8];
    if (integer_name(lpString.address(), number)) {
        return vm::win32_add_atom(number, vm::WIN32_ATOM_STRING_FIRST);
    }
    const char* name = guest_string(lpString);
    if (name == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_add_atom(name, vm::WIN32_ATOM_STRING_FIRST);
}

uint32_t _GlobalAddAtomExA(guest_ptr<const char> lpString, uint32_t Flags)
{
    (void)Flags;
    return _GlobalAddAtomA(lpString);
}

uint32_t _GlobalAddAtomW(guest_ptr<const char16_t> lpString)
{
    char number[8];
    if (integer_name(lpString.address(), number)) {
        return vm::win32_add_atom(number, vm::WIN32_ATOM_STRING_FIRST);
    }
    const char16_t* name = guest_wstring(lpString);
    if (name == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_add_atom_w(name, vm::WIN32_ATOM_STRING_FIRST);
}

uint32_t _GlobalAddAtomExW(guest_ptr<const char16_t> lpString, uint32_t Flags)
{
    (void)Flags;
    return _GlobalAddAtomW(lpString);
}

uint32_t _GlobalFindAtomA(guest_ptr<const char> lpString)
{
    char number[8];
    if (integer_name(lpString.address(), number)) {
        return vm::win32_find_atom(number);
    }
    const char* name = guest_string(lpString);
    if (name == nullptr) {
        set_last_error(ERROR_NOACCESS);
        return 0;
    }
    return vm::win32_find_atom(name);
}

uint32_t _GlobalDeleteAtom(uint32_t nAtom)
{
    if (nAtom > 0xFFFF || vm::win32_delete_atom(static_cast<uint16_t>(nAtom)) != 0) {
        vm::win32_abort(__FILE__, __LINE__);
    }
    return 0;
}

} // namespace ruk::dll::kernel32
