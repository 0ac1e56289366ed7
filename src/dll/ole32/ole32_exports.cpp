// ole32.dll: export list and registration.
//
// The flat exports stand in the order that fixes the ordinals, then the 14 rows of the
// IRukStream table in vtable order. Every export is stdcall. A row written EXPORT_UNBOUND has no
// host function and a call of it is the run loop's "Failed to call".
#include "dll/dll_module.h"
#include "dll/ole32/ole32.h"

namespace ruk::dll::ole32 {

uint32_t module_id;

namespace {

// clang-format off
constexpr auto exports = dll::export_list(std::array{
    EXPORT_UNBOUND(ole32, CLSIDFromProgID),
    EXPORT_STDCALL(ole32, CLSIDFromString),
    EXPORT_UNBOUND(ole32, CoAddRefServerProcess),
    EXPORT_STDCALL(ole32, CoCreateGuid),
    EXPORT_STDCALL(ole32, CoCreateInstance),
    EXPORT_UNBOUND(ole32, CoCreateInstanceEx),
    EXPORT_UNBOUND(ole32, CoFreeLibrary),
    EXPORT_UNBOUND(ole32, CoFreeUnusedLibraries),
    EXPORT_STDCALL(ole32, CoGetClassObject),
    EXPORT_STDCALL(ole32, CoInitialize),
    EXPORT_STDCALL(ole32, CoInitializeEx),
    EXPORT_UNBOUND(ole32, CoInitializeSecurity),
    EXPORT_UNBOUND(ole32, CoLoadLibrary),
    EXPORT_UNBOUND(ole32, CoRegisterMessageFilter),
    EXPORT_UNBOUND(ole32, CoReleaseServerProcess),
    EXPORT_UNBOUND(ole32, CoResumeClassObjects),
    EXPORT_UNBOUND(ole32, CoRevokeClassObject),
    EXPORT_UNBOUND(ole32, CoSetProxyBlanket),
    EXPORT_UNBOUND(ole32, CoSuspendClassObjects),
    EXPORT_STDCALL(ole32, CoTaskMemAlloc),
    EXPORT_STDCALL(ole32, CoTaskMemFree),
    EXPORT_STDCALL(ole32, CoUninitialize),
    EXPORT_UNBOUND(ole32, CreateILockBytesOnHGlobal),
    EXPORT_STDCALL(ole32, CreateStreamOnHGlobal),
    EXPORT_UNBOUND(ole32, IsAccelerator),
    EXPORT_STDCALL(ole32, IsEqualGUID),
    EXPORT_UNBOUND(ole32, OleDraw),
    EXPORT_UNBOUND(ole32, OleFlushClipboard),
    EXPORT_UNBOUND(ole32, OleInitialize),
    EXPORT_UNBOUND(ole32, OleIsCurrentClipboard),
    EXPORT_UNBOUND(ole32, OleLockRunning),
    EXPORT_UNBOUND(ole32, OleSetMenuDescriptor),
    EXPORT_UNBOUND(ole32, OleUninitialize),
    EXPORT_UNBOUND(ole32, StgCreateDocfileOnILockBytes),
    EXPORT_UNBOUND(ole32, StgOpenStorageOnILockBytes),
    EXPORT_STDCALL(ole32, StringFromCLSID),
    EXPORT_STDCALL(ole32, StringFromGUID2),
}, IRukStream::rows, std::array{
    EXPORT_END(ole32),
});
// clang-format on
EXPORT_COUNT(exports, 51);

const vm::builtin_module_descriptor descriptor = {u"ole32.dll", com::com_module_entry, 0, nullptr,
                                                  sizeof exports, exports.data()};

} // namespace

} // namespace ruk::dll::ole32

int ruk::dll::register_ole32_module()
{
    int result = REGISTER_BUILTIN_MODULE(ole32::descriptor, ole32::module_id);
    if (result == 0) {
        ole32::guid_counter_reset();
    }
    return result;
}
