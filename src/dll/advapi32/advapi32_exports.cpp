// advapi32.dll: export list, registration and the attach routine.
//
// The rows stand in the order that fixes the ordinals (the first row is ordinal 1); every
// export is stdcall. Only the registry functions and GetUserNameA have host functions; a
// call of any other row is the run loop's "Failed to call".
#include "dll/advapi32/advapi32.h"
#include "dll/dll_module.h"
#include "vm/fs/registry.h"
#include "vm/module.h"

namespace ruk::dll::advapi32 {

// Describes advapi32.dll to the VM as data and ties the saved registry to process lifetime. The
// export table pairs guest-visible names with host functions or marks them unbound, the descriptor
// joins that table to the attach routine, and registration hands the descriptor over together with
// this id variable. From then on control enters through the attach routine on process attach and
// detach, and through the bound rows when guest code calls an export. The registry state itself
// lives in the VM's store, not here.
uint32_t module_id;

namespace {

// The app's saved registry changes are read when the first process attaches (user.reg is
// in the store by then) and written when a process that changed the registry detaches.
int module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    (void)thread;
    (void)module;
    // The started check makes loading a one-time step: when a second process attaches, this test
    // fails, the detach test fails too, and the call does nothing. Thread attach and detach
    // reasons also fall through both tests.
    if (reason == DLL_PROCESS_ATTACH && !vm::registry_persist_started()) {
        // Belongs in attach rather than in registration, because the load relies on user.reg
        // already being in the store.
        vm::registry_persist_start_app();
    } else if (reason == DLL_PROCESS_DETACH) {
        // Runs at each process detach, not just the last one, and leaves it to the store to decide
        // whether there is something to write. It does not depend on which process did the
        // loading.
        vm::registry_persist_save_if_changed();
    }
    // The same 0 is returned for every reason, so the caller cannot learn from it whether anything
    // was loaded or saved.
    return 0;
}

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(advapi32, AddAccessAllowedAce),
    EXPORT_UNBOUND(advapi32, AccessCheck),
    EXPORT_UNBOUND(advapi32, AdjustTokenPrivileges),
    EXPORT_UNBOUND(advapi32, AllocateAndInitializeSid),
    EXPORT_UNBOUND(advapi32, CloseServiceHandle),
    EXPORT_UNBOUND(advapi32, ControlService),
    EXPORT_UNBOUND(advapi32, CreateServiceA),
    EXPORT_UNBOUND(advapi32, CreateServiceW),
    EXPORT_UNBOUND(advapi32, CryptAcquireContextW),
    EXPORT_UNBOUND(advapi32, CryptCreateHash),
    EXPORT_UNBOUND(advapi32, CryptDestroyHash),
    EXPORT_UNBOUND(advapi32, CryptGetHashParam),
    EXPORT_UNBOUND(advapi32, CryptHashData),
    EXPORT_UNBOUND(advapi32, CryptReleaseContext),
    EXPORT_UNBOUND(advapi32, DeleteService),
    EXPORT_UNBOUND(advapi32, DeregisterEventSource),
    EXPORT_UNBOUND(advapi32, DuplicateToken),
    EXPORT_UNBOUND(advapi32, EqualSid),
    EXPORT_UNBOUND(advapi32, FreeSid),
    EXPORT_UNBOUND(advapi32, GetFileSecurityA),
    EXPORT_UNBOUND(advapi32, GetKernelObjectSecurity),
    EXPORT_UNBOUND(advapi32, GetLengthSid),
    EXPORT_UNBOUND(advapi32, GetSecurityDescriptorControl),
    EXPORT_UNBOUND(advapi32, GetSecurityDescriptorDacl),
    EXPORT_UNBOUND(advapi32, GetSecurityDescriptorGroup),
    EXPORT_UNBOUND(advapi32, GetSecurityDescriptorLength),
    EXPORT_UNBOUND(advapi32, GetSecurityDescriptorOwner),
    EXPORT_UNBOUND(advapi32, GetSecurityDescriptorSacl),
    EXPORT_UNBOUND(advapi32, GetTokenInformation),
    EXPORT_STDCALL(advapi32, GetUserNameA),
    EXPORT_UNBOUND(advapi32, GetUserNameW),
    EXPORT_UNBOUND(advapi32, ImpersonateSelf),
    EXPORT_UNBOUND(advapi32, InitializeAcl),
    EXPORT_UNBOUND(advapi32, InitializeSecurityDescriptor),
    EXPORT_UNBOUND(advapi32, IsValidAcl),
    EXPORT_UNBOUND(advapi32, IsValidSecurityDescriptor),
    EXPORT_UNBOUND(advapi32, IsValidSid),
    EXPORT_UNBOUND(advapi32, LookupPrivilegeValueA),
    EXPORT_UNBOUND(advapi32, OpenProcessToken),
    EXPORT_UNBOUND(advapi32, OpenSCManagerA),
    EXPORT_UNBOUND(advapi32, OpenServiceA),
    EXPORT_UNBOUND(advapi32, OpenThreadToken),
    EXPORT_STDCALL(advapi32, RegCloseKey),
    EXPORT_STDCALL(advapi32, RegCreateKeyA),
    EXPORT_STDCALL(advapi32, RegCreateKeyW),
    EXPORT_STDCALL(advapi32, RegCreateKeyExA),
    EXPORT_STDCALL(advapi32, RegCreateKeyExW),
    EXPORT_STDCALL(advapi32, RegDeleteKeyA),
    EXPORT_STDCALL(advapi32, RegDeleteKeyW),
    EXPORT_STDCALL(advapi32, RegDeleteValueA),
    EXPORT_STDCALL(advapi32, RegDeleteValueW),
    EXPORT_STDCALL(advapi32, RegEnumKeyA),
    EXPORT_STDCALL(advapi32, RegEnumKeyW),
    EXPORT_STDCALL(advapi32, RegEnumKeyExA),
    EXPORT_STDCALL(advapi32, RegEnumKeyExW),
    EXPORT_STDCALL(advapi32, RegEnumValueA),
    EXPORT_UNBOUND(advapi32, RegEnumValueW),
    EXPORT_STDCALL(advapi32, RegFlushKey),
    EXPORT_UNBOUND(advapi32, RegisterEventSourceA),
    EXPORT_STDCALL(advapi32, RegNotifyChangeKeyValue),
    EXPORT_STDCALL(advapi32, RegOpenKeyA),
    EXPORT_STDCALL(advapi32, RegOpenKeyW),
    EXPORT_STDCALL(advapi32, RegOpenKeyExA),
    EXPORT_STDCALL(advapi32, RegOpenKeyExW),
    EXPORT_UNBOUND(advapi32, RegQueryInfoKeyA),
    EXPORT_UNBOUND(advapi32, RegQueryInfoKeyW),
    EXPORT_UNBOUND(advapi32, RegQueryValueA),
    EXPORT_UNBOUND(advapi32, RegQueryValueW),
    EXPORT_STDCALL(advapi32, RegQueryValueExA),
    EXPORT_STDCALL(advapi32, RegQueryValueExW),
    EXPORT_STDCALL(advapi32, RegSetValueA),
    EXPORT_STDCALL(advapi32, RegSetValueExA),
    EXPORT_STDCALL(advapi32, RegSetValueExW),
    EXPORT_UNBOUND(advapi32, ReportEventA),
    EXPORT_UNBOUND(advapi32, RevertToSelf),
    EXPORT_UNBOUND(advapi32, SetFileSecurityA),
    EXPORT_UNBOUND(advapi32, SetKernelObjectSecurity),
    EXPORT_UNBOUND(advapi32, SetSecurityDescriptorDacl),
    EXPORT_UNBOUND(advapi32, SetSecurityDescriptorGroup),
    EXPORT_UNBOUND(advapi32, SetSecurityDescriptorOwner),
    EXPORT_UNBOUND(advapi32, StartServiceA),
    EXPORT_END(advapi32),
};
// clang-format on
EXPORT_COUNT(exports, 81);

// The size is that of the whole table in bytes, with whatever EXPORT_END adds, and not the row
// count of 81. It needs the array itself: through a pointer, sizeof would give the pointer's size.
// Row position matters as well: GetUserNameA is row 30, so a row inserted above it would make it
// ordinal 31, and the count given to EXPORT_COUNT must change with the table.
const vm::builtin_module_descriptor descriptor = {u"advapi32.dll", module_entry, 0, nullptr, sizeof exports,
                                                  exports};

} // namespace

} // namespace ruk::dll::advapi32

// Defined by its qualified name outside the namespace, so it must match a declaration made earlier
// in ruk::dll. The descriptor is still reachable as advapi32::descriptor, since names in an
// unnamed namespace are visible through the enclosing one.
int ruk::dll::register_advapi32_module()
{
    return REGISTER_BUILTIN_MODULE(advapi32::descriptor, advapi32::module_id);
}
