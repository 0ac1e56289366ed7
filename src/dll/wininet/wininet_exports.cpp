// wininet.dll: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// No row carries an ordinal: the row order numbers them.
#include "dll/dll_module.h"

namespace ruk::dll::wininet {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(wininet, FtpGetFileA),
    EXPORT_UNBOUND(wininet, HttpAddRequestHeadersA),
    EXPORT_UNBOUND(wininet, HttpEndRequestW),
    EXPORT_UNBOUND(wininet, HttpOpenRequestA),
    EXPORT_UNBOUND(wininet, HttpQueryInfoA),
    EXPORT_UNBOUND(wininet, HttpSendRequestA),
    EXPORT_UNBOUND(wininet, HttpSendRequestExW),
    EXPORT_UNBOUND(wininet, InternetAttemptConnect),
    EXPORT_UNBOUND(wininet, InternetCanonicalizeUrlA),
    EXPORT_UNBOUND(wininet, InternetCloseHandle),
    EXPORT_UNBOUND(wininet, InternetConnectA),
    EXPORT_UNBOUND(wininet, InternetCrackUrlA),
    EXPORT_UNBOUND(wininet, InternetGetLastResponseInfoA),
    EXPORT_UNBOUND(wininet, InternetOpenA),
    EXPORT_UNBOUND(wininet, InternetOpenUrlA),
    EXPORT_UNBOUND(wininet, InternetQueryDataAvailable),
    EXPORT_UNBOUND(wininet, InternetReadFile),
    EXPORT_UNBOUND(wininet, InternetSetFilePointer),
    EXPORT_UNBOUND(wininet, InternetSetStatusCallback),
    EXPORT_UNBOUND(wininet, InternetWriteFile),
    EXPORT_END(wininet),
};
// clang-format on
EXPORT_COUNT(exports, 20);

const vm::builtin_module_descriptor descriptor = {u"wininet.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::wininet

int ruk::dll::register_wininet_module()
{
    return REGISTER_BUILTIN_MODULE(wininet::descriptor, wininet::module_id);
}
