// comdlg32.dll: the common file dialogs answered without a window (the caller's initial directory, normalised, is the
// chosen file) and GetFileTitleA.
#pragma once

#include "dll/thunk.h"

#include <cstdint>

namespace ruk::dll::comdlg32 {

extern uint32_t module_id;

// The fields of OPENFILENAMEA read here (the structure is larger; only this prefix is looked at).
struct guest_openfilename_prefix {
    uint32_t lStructSize;
    uint32_t hwndOwner;
    uint32_t hInstance;
    uint32_t lpstrFilter;
    uint32_t lpstrCustomFilter;
    uint32_t nMaxCustFilter;
    uint32_t nFilterIndex;
    uint32_t lpstrFile;
    uint32_t nMaxFile;
    uint32_t lpstrFileTitle;
    uint32_t nMaxFileTitle;
    uint32_t lpstrInitialDir;
    uint32_t lpstrTitle;
};
static_assert(sizeof(guest_openfilename_prefix) == 52);

// The text after the last backslash of lpszFile (all of it without one), cut to cchSize - 1 bytes; 0. A NULL
// lpszTitle gives the bytes the title needs, terminator included.
int16_t _GetFileTitleA(guest_ptr<const char> lpszFile, guest_ptr<char> lpszTitle, uint16_t cchSize);
uint32_t _GetOpenFileNameA(guest_ptr<const guest_openfilename_prefix> lpofn);
uint32_t _GetSaveFileNameA(guest_ptr<const guest_openfilename_prefix> lpofn);

} // namespace ruk::dll::comdlg32
