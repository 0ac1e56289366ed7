// comdlg32.dll: export list and registration. Rows without implementation end a guest call with "Failed to call".
#include "dll/comdlg32/comdlg32.h"
#include "dll/dll_module.h"

namespace ruk::dll::comdlg32 {

uint32_t module_id;

namespace {

const vm::export_row exports[] = {
    EXPORT_UNBOUND(comdlg32, ChooseColorA),
    EXPORT_UNBOUND(comdlg32, ChooseFontA),
    EXPORT_UNBOUND(comdlg32, CommDlgExtendedError),
    EXPORT_STDCALL(comdlg32, GetFileTitleA),
    EXPORT_UNBOUND(comdlg32, GetFileTitleW),
    EXPORT_STDCALL(comdlg32, GetOpenFileNameA),
    EXPORT_STDCALL(comdlg32, GetSaveFileNameA),
    EXPORT_UNBOUND(comdlg32, PrintDlgA),
    EXPORT_END(comdlg32),
};
EXPORT_COUNT(exports, 8);

const vm::builtin_module_descriptor descriptor = {u"comdlg32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::comdlg32

int ruk::dll::register_comdlg32_module()
{
    return REGISTER_BUILTIN_MODULE(comdlg32::descriptor, comdlg32::module_id);
}
