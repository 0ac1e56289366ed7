// msacm32.dll: export list and registration. The attach routine builds the process's driver
// table from the drivers on drive Z:.
#include "dll/dll_module.h"
#include "dll/msacm32/msacm32_internal.h"

namespace ruk::dll::msacm32 {

// Describes msacm32.dll to the module loader through a table of export names, some bound to host
// functions and the others unbound, and a descriptor that joins this table to the attach routine.
// Registration passes on the descriptor together with module_id. The driver code uses the same id
// as the key under which it stores and finds each process's driver table.
uint32_t module_id;

namespace {

// The host function behind a bound row has one more leading underscore than the export: acmMetrics
// is served by _acmMetrics, and _DriverProc_MP3 by __DriverProc_MP3.
const vm::export_row exports[] = {
    EXPORT_STDCALL(msacm32, _RukDefAcmDrvProc),
    EXPORT_STDCALL(msacm32, _DriverProc_MP3),
    EXPORT_STDCALL(msacm32, acmDriverAddA),
    EXPORT_UNBOUND(msacm32, acmDriverAddW),
    EXPORT_STDCALL(msacm32, acmDriverClose),
    EXPORT_STDCALL(msacm32, acmDriverDetailsA),
    EXPORT_UNBOUND(msacm32, acmDriverDetailsW),
    EXPORT_STDCALL(msacm32, acmDriverEnum),
    EXPORT_UNBOUND(msacm32, acmDriverID),
    EXPORT_UNBOUND(msacm32, acmDriverMessage),
    EXPORT_STDCALL(msacm32, acmDriverOpen),
    EXPORT_UNBOUND(msacm32, acmDriverPriority),
    EXPORT_UNBOUND(msacm32, acmDriverRemove),
    EXPORT_UNBOUND(msacm32, acmFilterChooseA),
    EXPORT_UNBOUND(msacm32, acmFilterChooseW),
    EXPORT_UNBOUND(msacm32, acmFilterDetailsA),
    EXPORT_UNBOUND(msacm32, acmFilterDetailsW),
    EXPORT_UNBOUND(msacm32, acmFilterEnumA),
    EXPORT_UNBOUND(msacm32, acmFilterEnumW),
    EXPORT_UNBOUND(msacm32, acmFilterTagDetailsA),
    EXPORT_UNBOUND(msacm32, acmFilterTagDetailsW),
    EXPORT_UNBOUND(msacm32, acmFilterTagEnumA),
    EXPORT_UNBOUND(msacm32, acmFilterTagEnumW),
    EXPORT_UNBOUND(msacm32, acmFormatChooseA),
    EXPORT_UNBOUND(msacm32, acmFormatChooseW),
    EXPORT_UNBOUND(msacm32, acmFormatDetailsA),
    EXPORT_UNBOUND(msacm32, acmFormatDetailsW),
    EXPORT_UNBOUND(msacm32, acmFormatEnumA),
    EXPORT_UNBOUND(msacm32, acmFormatEnumW),
    EXPORT_STDCALL(msacm32, acmFormatSuggest),
    EXPORT_UNBOUND(msacm32, acmFormatTagEnumA),
    EXPORT_UNBOUND(msacm32, acmFormatTagEnumW),
    EXPORT_STDCALL(msacm32, acmFormatTagDetailsA),
    EXPORT_UNBOUND(msacm32, acmFormatTagDetailsW),
    EXPORT_STDCALL(msacm32, acmGetVersion),
    EXPORT_STDCALL(msacm32, acmMetrics),
    EXPORT_STDCALL(msacm32, acmStreamClose),
    EXPORT_STDCALL(msacm32, acmStreamConvert),
    EXPORT_UNBOUND(msacm32, acmStreamMessage),
    EXPORT_STDCALL(msacm32, acmStreamOpen),
    EXPORT_UNBOUND(msacm32, acmStreamReset),
    EXPORT_STDCALL(msacm32, acmStreamSize),
    EXPORT_STDCALL(msacm32, acmStreamPrepareHeader),
    EXPORT_STDCALL(msacm32, acmStreamUnprepareHeader),
    EXPORT_END(msacm32),
};
// Counts the named rows, bound and unbound, without the closing EXPORT_END row. Adding or removing
// an export means changing this number too.
EXPORT_COUNT(exports, 44);

// The size given here is in bytes and takes in the EXPORT_END row, unlike the count above.
const vm::builtin_module_descriptor descriptor = {u"msacm32.dll", msacm32_module_entry, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::msacm32

int ruk::dll::register_msacm32_module()
{
    return REGISTER_BUILTIN_MODULE(msacm32::descriptor, msacm32::module_id);
}
