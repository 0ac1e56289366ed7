// shell32.dll: the documents folder, and the drag, icon and tray calls that do nothing.
#include "dll/shell32/shell32.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "vm/fs/fs.h"
#include "vm/i18n.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::shell32 {

namespace {

// A guest file name for a log line: its text, or "" when it cannot be read.
const char* shown_name(guest_ptr<const char> name)
{
    const char* text = name.is_null() ? nullptr : guest_string(name, MAX_PATH);
    return text != nullptr ? text : "";
}

} // namespace

void _DragAcceptFiles(uint32_t hWnd, uint32_t fAccept)
{
    TODO_NOTE("hWnd=0x%08x, fAccept=%d\n", hWnd, static_cast<int32_t>(fAccept));
}

uint32_t _ExtractIconA(uint32_t hInst, guest_ptr<const char> pszExeFileName, uint32_t nIconIndex)
{
    LOG_W("%s: [STUB] return NULL (hInst=0x%08x, pszExeFileName=\"%s\", nIconIndex=%d)\n", "_ExtractIconA", hInst,
          shown_name(pszExeFileName), static_cast<int32_t>(nIconIndex));
    return 0;
}

uint32_t _ExtractIconExA(guest_ptr<const char> lpszFile, int32_t nIconIndex, uint32_t phiconLarge,
                         uint32_t phiconSmall, uint32_t nIcons)
{
    // The icon arrays are left as they are.
    LOG_W("%s: [STUB] return 0 (lpszFile=\"%s\", nIconIndex=%d, nIcons=%u)\n", "_ExtractIconExA", shown_name(lpszFile),
          nIconIndex, nIcons);
    return 0;
}

uint32_t _Shell_NotifyIconA(uint32_t dwMessage, uint32_t lpData)
{
    LOG_W("%s: [STUB] return TRUE (dwMessage=0x%08x)\n", "_Shell_NotifyIconA", dwMessage);
    return 1;
}

uint32_t _SHGetSpecialFolderPathA(uint32_t hwndOwner, guest_ptr<char> pszPath, int32_t csidl, uint32_t fCreate)
{
    if (csidl != CSIDL_PERSONAL) {
        TODO_STOP("hwndOwner=0x%08x, csidl=0x%04x, fCreate=%d\n", hwndOwner, static_cast<uint32_t>(csidl),
                  static_cast<int32_t>(fCreate));
    }
    LOG_D("%s: CSIDL_PERSONAL -> %S\n", "_SHGetSpecialFolderPathA", folder_documents);

    // Created whatever fCreate says; a folder that exists already is no failure.
    vm::fs_context* fs = vm::process_get_fs_context(vm::process_get_current());
    if (fs != nullptr) {
        (void)vm::fs_mkdir(fs, folder_documents);
    }

    char path[MAX_PATH];
    uint32_t bytes = 0;
    if (vm::i18n_utf16_to_ansi(&bytes, path, MAX_PATH - 1, folder_documents, -1) != 0 || bytes == 0) {
        bytes = 1;
    }
    path[bytes - 1] = '\0';
    char* out = pszPath.get(bytes);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    libc::memcpy(out, path, bytes);
    return 1;
}

} // namespace ruk::dll::shell32
