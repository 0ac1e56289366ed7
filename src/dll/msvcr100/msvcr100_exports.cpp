// msvcr100.dll and its debug variant msvcr100d.dll: one export list, two descriptors. The
// rows name the module "msvcr100" in both, stand in the order that fixes the ordinals and
// carry no ordinal of their own; every export is cdecl. An EXPORT_UNBOUND row has no host
// function: a call of it is the run loop's "Failed to call".
#include "dll/dll_module.h"
#include "dll/msvcr100/msvcr100.h"

namespace ruk::dll::msvcr100 {

uint32_t module_id;
uint32_t debug_module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND(msvcr100, __dllonexit),
    EXPORT_UNBOUND(msvcr100, __getmainargs),
    EXPORT_UNBOUND(msvcr100, __set_app_type),
    EXPORT_UNBOUND(msvcr100, __setusermatherr),
    EXPORT_DATA(msvcr100, _acmdln, 4),
    EXPORT_UNBOUND(msvcr100, _amsg_exit),
    EXPORT_UNBOUND(msvcr100, _cexit),
    EXPORT_UNBOUND(msvcr100, _commode),
    EXPORT_UNBOUND(msvcr100, _configthreadlocale),
    EXPORT_UNBOUND(msvcr100, _controlfp_s),
    EXPORT_UNBOUND(msvcr100, _crt_debugger_hook),
    EXPORT_UNBOUND(msvcr100, _CRT_RTC_INITW),
    EXPORT_UNBOUND(msvcr100, _CrtDbgReportW),
    EXPORT_CDECL(msvcr100, _CrtSetCheckCount),
    EXPORT_UNBOUND(msvcr100, _except_handler4_common),
    EXPORT_UNBOUND(msvcr100, _exit),
    EXPORT_UNBOUND(msvcr100, _fmode),
    EXPORT_CDECL(msvcr100, _initterm),
    EXPORT_CDECL(msvcr100, _initterm_e),
    EXPORT_UNBOUND(msvcr100, _invoke_watson),
    EXPORT_CDECL(msvcr100, _ismbblead),
    EXPORT_UNBOUND(msvcr100, _lock),
    EXPORT_UNBOUND(msvcr100, _onexit),
    EXPORT_UNBOUND(msvcr100, _unlock),
    EXPORT_UNBOUND(msvcr100, _wcscpy_s),
    EXPORT_UNBOUND(msvcr100, _wmakepath_s),
    EXPORT_UNBOUND(msvcr100, _wsplitpath_s),
    EXPORT_UNBOUND(msvcr100, _XcptFilter),
    EXPORT_CDECL(msvcr100, exit),
    EXPORT_CDECL(msvcr100, sprintf),
    EXPORT_CDECL(msvcr100, strlen),
    EXPORT_UNBOUND(msvcr100, wcscpy_s),
    EXPORT_UNBOUND_NAMED(msvcr100, "?terminate@@YAXXZ"),
    EXPORT_END(msvcr100),
};
// clang-format on
EXPORT_COUNT(exports, 33);

const vm::builtin_module_descriptor descriptor = {u"msvcr100.dll", msvcr100_module_entry, 0, nullptr,
                                                  sizeof exports, exports};
const vm::builtin_module_descriptor debug_descriptor = {u"msvcr100d.dll", msvcr100d_module_entry, 0, nullptr,
                                                        sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msvcr100

int ruk::dll::register_msvcr100_module()
{
    if (REGISTER_BUILTIN_MODULE(msvcr100::descriptor, msvcr100::module_id) != 0) {
        return -1;
    }
    return REGISTER_BUILTIN_MODULE(msvcr100::debug_descriptor, msvcr100::debug_module_id);
}
