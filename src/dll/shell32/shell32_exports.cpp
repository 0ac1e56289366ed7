// shell32.dll: export list and registration.
//
// The rows stand in the order that numbers them; only IsUserAnAdmin carries an ordinal of its
// own (680), and the others take the free ordinals in row order. SHGetSpecialFolderPathW
// stands in two rows, both unbound. A row written EXPORT_UNBOUND has no host function and a
// call of it is the run loop's "Failed to call".
#include "dll/dll_module.h"
#include "dll/shell32/shell32.h"

namespace ruk::dll::shell32 {

uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(shell32, DragAcceptFiles),
    EXPORT_UNBOUND(shell32, DragFinish),
    EXPORT_UNBOUND(shell32, DragQueryFileA),
    EXPORT_STDCALL(shell32, ExtractIconA),
    EXPORT_STDCALL(shell32, ExtractIconExA),
    EXPORT_UNBOUND(shell32, SHAppBarMessage),
    EXPORT_UNBOUND(shell32, SHBrowseForFolderA),
    EXPORT_UNBOUND(shell32, ShellAboutA),
    EXPORT_UNBOUND(shell32, ShellExecuteA),
    EXPORT_UNBOUND(shell32, ShellExecuteExA),
    EXPORT_UNBOUND(shell32, ShellExecuteW),
    EXPORT_STDCALL(shell32, Shell_NotifyIconA),
    EXPORT_UNBOUND(shell32, SHFileOperationA),
    EXPORT_UNBOUND(shell32, SHGetDesktopFolder),
    EXPORT_UNBOUND(shell32, SHGetFileInfoA),
    EXPORT_UNBOUND(shell32, SHGetMalloc),
    EXPORT_UNBOUND(shell32, SHGetPathFromIDListA),
    EXPORT_UNBOUND(shell32, SHGetPathFromIDListW),
    EXPORT_UNBOUND(shell32, SHGetSpecialFolderLocation),
    EXPORT_STDCALL(shell32, SHGetSpecialFolderPathA),
    EXPORT_UNBOUND(shell32, SHGetSpecialFolderPathW),
    EXPORT_UNBOUND(shell32, SHGetSpecialFolderPathW),
    EXPORT_UNBOUND_ORDINAL(shell32, IsUserAnAdmin, 680),
    EXPORT_END(shell32),
};
// clang-format on
EXPORT_COUNT(exports, 23);

const vm::builtin_module_descriptor descriptor = {u"shell32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::shell32

int ruk::dll::register_shell32_module()
{
    return REGISTER_BUILTIN_MODULE(shell32::descriptor, shell32::module_id);
}
