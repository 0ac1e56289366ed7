// user32: dialog boxes and the message box.
//
// A dialog is a window of the class "#32770" made from a DLGTEMPLATE or DLGTEMPLATEEX in guest memory (a resource or
// an app buffer), with one child window per template item. The template is read in place, field by field, against
// its end: the resource size when it comes from a resource, the end of readable guest memory otherwise; an item or
// title that runs past the end fails the creation with ERROR_INVALID_DATA.
//
// Every dialog keeps its own end state (a flag and a result) in a host table keyed by its handle: EndDialog(hDlg)
// marks that dialog alone, and the modal loop of DialogBox* ends when its own dialog is marked, so nested dialogs,
// modeless dialogs and dialogs of other threads never end one another.
#pragma once

#include "dll/guest_args.h"
#include "dll/thunk.h"
#include "dll/user32/user32_message.h"
#include "ruk/win32/error.h"
#include "ruk/win32/message.h"

#include <cstdint>

namespace ruk::dll::user32 {

// Window extra-byte offsets of the dialog class.
constexpr int32_t DWLP_MSGRESULT = 0;
constexpr int32_t DWLP_DLGPROC = 4;

// A dialog from the template at guest address `address`; `limit` is the first address past the template (0 when its
// size is unknown). The dialog handle, or 0 (last error set).
uint32_t create_dialog_indirect(uint32_t hInstance, uint32_t address, uint32_t limit, uint32_t hWndParent,
                                uint32_t lpDialogFunc, uint32_t dwInitParam);
// The modal form: creates, shows and runs the dialog until EndDialog marks it; its result, -1 when the dialog cannot
// be made.
int32_t dialog_box_indirect(uint32_t hInstance, uint32_t address, uint32_t limit, uint32_t hWndParent,
                            uint32_t lpDialogFunc, uint32_t dwInitParam);

uint32_t _CreateDialogIndirectParamA(uint32_t hInstance, uint32_t lpTemplate, uint32_t hWndParent,
                                     uint32_t lpDialogFunc, uint32_t dwInitParam);
uint32_t _CreateDialogIndirectParamW(uint32_t hInstance, uint32_t lpTemplate, uint32_t hWndParent,
                                     uint32_t lpDialogFunc, uint32_t dwInitParam);
uint32_t _CreateDialogParamA(uint32_t hInstance, const guest_name<char>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                             uint32_t dwInitParam);
uint32_t _CreateDialogParamW(uint32_t hInstance, const guest_name<char16_t>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                             uint32_t dwInitParam);
int32_t _DialogBoxIndirectParamA(uint32_t hInstance, uint32_t hDialogTemplate, uint32_t hWndParent,
                                 uint32_t lpDialogFunc, uint32_t dwInitParam);
int32_t _DialogBoxIndirectParamW(uint32_t hInstance, uint32_t hDialogTemplate, uint32_t hWndParent,
                                 uint32_t lpDialogFunc, uint32_t dwInitParam);
int32_t _DialogBoxParamA(uint32_t hInstance, const guest_name<char>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                         uint32_t dwInitParam);
int32_t _DialogBoxParamW(uint32_t hInstance, const guest_name<char16_t>& lpTemplateName, uint32_t hWndParent, uint32_t lpDialogFunc,
                         uint32_t dwInitParam);
uint32_t _DefDlgProcA(uint32_t hDlg, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _DefDlgProcW(uint32_t hDlg, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _EndDialog(uint32_t hDlg, int32_t nResult);
int32_t _GetDlgCtrlID(uint32_t hWnd);
uint32_t _GetDlgItem(uint32_t hDlg, int32_t nIDDlgItem);
uint32_t _GetDlgItemTextA(uint32_t hDlg, int32_t nIDDlgItem, uint32_t lpString, int32_t nMaxCount);
uint32_t _SendDlgItemMessageA(uint32_t hDlg, int32_t nIDDlgItem, uint32_t Msg, uint32_t wParam, uint32_t lParam);
uint32_t _SetDlgItemTextA(uint32_t hDlg, int32_t nIDDlgItem, uint32_t lpString);
uint32_t _IsDialogMessageA(uint32_t hDlg, guest_ptr<const guest_msg> lpMsg);
uint32_t _IsDialogMessageW(uint32_t hDlg, guest_ptr<const guest_msg> lpMsg);
uint32_t _CheckDlgButton(uint32_t hDlg, int32_t nIDButton, uint32_t uCheck);

// ---- Message box (user32_msgbox.cpp) ----

int32_t _MessageBoxA(uint32_t hWnd, guest_ptr<const char> lpText, guest_ptr<const char> lpCaption, uint32_t uType);
int32_t _MessageBoxW(uint32_t hWnd, guest_ptr<const char16_t> lpText, guest_ptr<const char16_t> lpCaption,
                     uint32_t uType);
int32_t _MessageBoxExA(uint32_t hWnd, guest_ptr<const char> lpText, guest_ptr<const char> lpCaption, uint32_t uType,
                       uint32_t wLanguageId);
int32_t _MessageBoxExW(uint32_t hWnd, guest_ptr<const char16_t> lpText, guest_ptr<const char16_t> lpCaption,
                       uint32_t uType, uint32_t wLanguageId);
// The body on host UTF-16 strings (never null).
int32_t message_box(uint32_t hWnd, const char16_t* text, const char16_t* caption, uint32_t type);

} // namespace ruk::dll::user32
