// shell32.dll: the implementations behind its bound exports.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::dll::shell32 {

// The id the registration assigned (kept, never read).
extern uint32_t module_id;

constexpr int32_t CSIDL_PERSONAL = 5;
// The documents folder: a folder on the app's own drive.
constexpr char16_t folder_documents[] = u"@:\\Documents";
constexpr uint32_t MAX_PATH = 260;

// Drag and drop, icons and the tray: nothing happens.
void _DragAcceptFiles(uint32_t hWnd, uint32_t fAccept);
uint32_t _ExtractIconA(uint32_t hInst, guest_ptr<const char> pszExeFileName, uint32_t nIconIndex);
uint32_t _ExtractIconExA(guest_ptr<const char> lpszFile, int32_t nIconIndex, uint32_t phiconLarge,
                         uint32_t phiconSmall, uint32_t nIcons);
uint32_t _Shell_NotifyIconA(uint32_t dwMessage, uint32_t lpData);

// Special folders: CSIDL_PERSONAL only (created on the way); any other folder stops the
// thread. FALSE with ERROR_INVALID_PARAMETER when pszPath cannot take the path.
uint32_t _SHGetSpecialFolderPathA(uint32_t hwndOwner, guest_ptr<char> pszPath, int32_t csidl, uint32_t fCreate);

} // namespace ruk::dll::shell32
