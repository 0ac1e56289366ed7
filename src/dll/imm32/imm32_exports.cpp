// imm32.dll: export list and registration. Rows without implementation end a guest call with "Failed to call".
#include "dll/dll_module.h"
#include "dll/imm32/imm32.h"

namespace ruk::dll::imm32 {

// Defined outside the unnamed namespace because imm32_ime.cpp also uses it, as the key of each
// thread's record. The registration has to set it before a thread attaches.
uint32_t module_id;

namespace {

// The `_IMEWndProc` row has a user inside the DLL as well: register_ime_class looks the export up
// by that name, so renaming or dropping the row leaves the class "IME" without its window
// procedure.
const vm::export_row exports[] = {
    EXPORT_STDCALL(imm32, ImmAssociateContext),
    EXPORT_UNBOUND(imm32, ImmDestroyContext),
    EXPORT_UNBOUND(imm32, ImmGetCandidateListA),
    EXPORT_UNBOUND(imm32, ImmGetCompositionFontA),
    EXPORT_STDCALL(imm32, ImmGetCompositionStringA),
    EXPORT_UNBOUND(imm32, ImmGetCompositionWindow),
    EXPORT_STDCALL(imm32, ImmGetContext),
    EXPORT_UNBOUND(imm32, ImmGetConversionStatus),
    EXPORT_STDCALL(imm32, ImmGetDefaultIMEWnd),
    EXPORT_STDCALL(imm32, ImmGetOpenStatus),
    EXPORT_UNBOUND(imm32, ImmGetProperty),
    EXPORT_UNBOUND(imm32, ImmGetStatusWindowPos),
    EXPORT_STDCALL(imm32, ImmIsIME),
    EXPORT_UNBOUND(imm32, ImmNotifyIME),
    EXPORT_STDCALL(imm32, ImmReleaseContext),
    EXPORT_UNBOUND(imm32, ImmSetCandidateWindow),
    EXPORT_STDCALL(imm32, ImmSetCompositionFontA),
    EXPORT_UNBOUND(imm32, ImmSetCompositionStringA),
    EXPORT_UNBOUND(imm32, ImmSetCompositionWindow),
    EXPORT_UNBOUND(imm32, ImmSetConversionStatus),
    EXPORT_STDCALL(imm32, ImmSetOpenStatus),
    EXPORT_STDCALL(imm32, _IMEWndProc),
    EXPORT_END(imm32),
};
// The count leaves out the EXPORT_END row: 10 rows with an implementation and 12 without make 22.
EXPORT_COUNT(exports, 22);

// Process attach already calls user32 to register a class and create a window. The list ends at
// the NULL entry.
const char16_t* const dependencies[] = {u"user32.dll", nullptr};
const vm::builtin_module_descriptor descriptor = {u"imm32.dll", imm32_module_entry, 0, dependencies, sizeof exports,
                                                  exports};

} // namespace

} // namespace ruk::dll::imm32

int ruk::dll::register_imm32_module()
{
    return REGISTER_BUILTIN_MODULE(imm32::descriptor, imm32::module_id);
}
