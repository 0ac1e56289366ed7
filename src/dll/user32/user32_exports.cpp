// user32.dll: export list and registration.
//
// 387 rows in the table's own order; the image builder gives the rows without a fixed ordinal the free ordinals from 1
// in table order, so an export's ordinal is its position plus one (AdjustWindowRect is 5), and it sorts the names for
// the export directory. Every export is stdcall except wsprintfA and wsprintfW, which are cdecl (the caller removes
// the variable arguments). A row written EXPORT_UNBOUND has no host function and a call of it is the run loop's
// "Failed to call"; where the export is to get one, the comment gives its argument count. The three rows whose names
// begin with an underscore are user32's own: the desktop window thread's start routine and the popup-menu class
// procedures, looked up by name at attach.
#include "dll/dll_module.h"
#include "dll/user32/user32.h"
#include "dll/user32/user32_dialog.h"
#include "dll/user32/user32_hook.h"
#include "dll/user32/user32_icon.h"
#include "dll/user32/user32_menu.h"
#include "dll/user32/user32_metrics.h"
#include "dll/user32/user32_paint.h"
#include "dll/user32/user32_pos.h"
#include "dll/user32/user32_proc.h"
#include "dll/user32/user32_prop.h"
#include "dll/user32/user32_rect.h"
#include "dll/user32/user32_resource.h"
#include "dll/user32/user32_string.h"
#include "dll/user32/user32_timer.h"

namespace ruk::dll::user32 {

// Ties user32's host functions to the names a guest program imports, and hands the finished module
// to the VM. The data is built in layers: the row table is the base, the descriptor points at it
// together with the module name, entry routine and dependency list, and the registration function
// at the end passes that descriptor on with this id and then resets the module's state. Row order
// matters, because ordinals follow position: a new row placed above AdjustWindowRect would move it
// from ordinal 5 to 6 and shift the rows after it too, so a guest importing by ordinal would reach
// the wrong function. The id sits outside the unnamed namespace, so it has external linkage,
// unlike the tables below; as a static object it is zero until something is stored in it.
uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_STDCALL(user32, _DesktopWindowThreadProc),
    EXPORT_STDCALL(user32, _MenuWndProcA), // (4)
    EXPORT_STDCALL(user32, _MenuWndProcW), // (4)
    EXPORT_UNBOUND(user32, ActivateKeyboardLayout),
    EXPORT_STDCALL(user32, AdjustWindowRect), // (3)
    EXPORT_STDCALL(user32, AdjustWindowRectEx), // (4)
    EXPORT_UNBOUND(user32, AnimateWindow),
    EXPORT_STDCALL(user32, AppendMenuA), // (4)
    EXPORT_STDCALL(user32, AppendMenuW), // (4)
    EXPORT_STDCALL(user32, AttachThreadInput), // (3)
    EXPORT_STDCALL(user32, BeginDeferWindowPos), // (1)
    EXPORT_STDCALL(user32, BeginPaint), // (2)
    EXPORT_STDCALL(user32, BringWindowToTop),
    EXPORT_STDCALL(user32, CallNextHookEx), // (4)
    EXPORT_STDCALL(user32, CallWindowProcA),
    EXPORT_STDCALL(user32, CallWindowProcW),
    EXPORT_UNBOUND(user32, ChangeClipboardChain),
    EXPORT_STDCALL(user32, ChangeDisplaySettingsA),
    EXPORT_UNBOUND(user32, ChangeDisplaySettingsExA),
    EXPORT_STDCALL(user32, CharLowerA), // (1)
    EXPORT_STDCALL(user32, CharLowerBuffA), // (2)
    EXPORT_UNBOUND(user32, CharLowerW),
    EXPORT_STDCALL(user32, CharNextA), // (1)
    EXPORT_STDCALL(user32, CharPrevA), // (2)
    EXPORT_UNBOUND(user32, CharPrevExA),
    EXPORT_UNBOUND(user32, CharToOemA),
    EXPORT_STDCALL(user32, CharUpperA), // (1)
    EXPORT_STDCALL(user32, CharUpperW), // (1)
    EXPORT_STDCALL(user32, CharUpperBuffA), // (2)
    EXPORT_STDCALL(user32, CheckDlgButton), // (3)
    EXPORT_STDCALL(user32, CheckMenuItem), // (3)
    EXPORT_STDCALL(user32, CheckMenuRadioItem), // (5)
    EXPORT_UNBOUND(user32, CheckRadioButton),
    EXPORT_UNBOUND(user32, ChildWindowFromPoint),
    EXPORT_STDCALL(user32, ClientToScreen), // (2)
    EXPORT_STDCALL(user32, ClipCursor), // (1)
    EXPORT_UNBOUND(user32, CloseClipboard),
    EXPORT_UNBOUND(user32, CloseWindow),
    EXPORT_UNBOUND(user32, CopyAcceleratorTableA),
    EXPORT_UNBOUND(user32, CopyIcon),
    EXPORT_STDCALL(user32, CopyRect),
    EXPORT_UNBOUND(user32, CountClipboardFormats),
    EXPORT_STDCALL(user32, CreateAcceleratorTableA), // (2)
    EXPORT_STDCALL(user32, CreateCaret),
    EXPORT_STDCALL(user32, CreateCursor), // (7)
    EXPORT_STDCALL(user32, CreateDialogIndirectParamA), // (5)
    EXPORT_STDCALL(user32, CreateDialogIndirectParamW), // (5)
    EXPORT_STDCALL(user32, CreateDialogParamA), // (5)
    EXPORT_STDCALL(user32, CreateDialogParamW), // (5)
    EXPORT_STDCALL(user32, CreateIcon), // (7)
    EXPORT_UNBOUND(user32, CreateIconFromResource),
    EXPORT_STDCALL(user32, CreateIconIndirect), // (1)
    EXPORT_STDCALL(user32, CreateMenu), // (0)
    EXPORT_STDCALL(user32, CreatePopupMenu), // (0)
    EXPORT_STDCALL(user32, CreateWindowExA),
    EXPORT_STDCALL(user32, CreateWindowExW),
    EXPORT_UNBOUND(user32, DdeClientTransaction),
    EXPORT_UNBOUND(user32, DdeConnect),
    EXPORT_UNBOUND(user32, DdeCreateStringHandleA),
    EXPORT_UNBOUND(user32, DdeDisconnect),
    EXPORT_UNBOUND(user32, DdeFreeStringHandle),
    EXPORT_UNBOUND(user32, DdeInitializeA),
    EXPORT_UNBOUND(user32, DdeUninitialize),
    EXPORT_UNBOUND(user32, DefFrameProcA),
    EXPORT_UNBOUND(user32, DefMDIChildProcA),
    EXPORT_STDCALL(user32, DefDlgProcA), // (4)
    EXPORT_STDCALL(user32, DefDlgProcW), // (4)
    EXPORT_STDCALL(user32, DeferWindowPos), // (8)
    EXPORT_STDCALL(user32, DefWindowProcA),
    EXPORT_STDCALL(user32, DefWindowProcW),
    EXPORT_STDCALL(user32, DeleteMenu), // (3)
    EXPORT_UNBOUND(user32, DestroyAcceleratorTable),
    EXPORT_UNBOUND(user32, DestroyCaret),
    EXPORT_STDCALL(user32, DestroyCursor), // (1)
    EXPORT_STDCALL(user32, DestroyIcon), // (1)
    EXPORT_STDCALL(user32, DestroyMenu), // (1)
    EXPORT_STDCALL(user32, DestroyWindow),
    EXPORT_STDCALL(user32, DialogBoxIndirectParamA), // (5)
    EXPORT_STDCALL(user32, DialogBoxIndirectParamW), // (5)
    EXPORT_STDCALL(user32, DialogBoxParamA), // (5)
    EXPORT_STDCALL(user32, DialogBoxParamW), // (5)
    EXPORT_STDCALL(user32, DispatchMessageA), // (1)
    EXPORT_STDCALL(user32, DispatchMessageW), // (1)
    EXPORT_UNBOUND(user32, DlgDirSelectExA),
    EXPORT_UNBOUND(user32, DrawEdge),
    EXPORT_UNBOUND(user32, DrawFocusRect),
    EXPORT_UNBOUND(user32, DrawFrameControl),
    EXPORT_STDCALL(user32, DrawIcon), // (4)
    EXPORT_STDCALL(user32, DrawIconEx), // (9)
    EXPORT_STDCALL(user32, DrawMenuBar), // (1)
    EXPORT_STDCALL(user32, DrawTextA),
    EXPORT_STDCALL(user32, DrawTextExA),
    EXPORT_STDCALL(user32, DrawTextExW),
    EXPORT_STDCALL(user32, DrawTextW),
    EXPORT_UNBOUND(user32, EmptyClipboard),
    EXPORT_STDCALL(user32, EnableMenuItem), // (3)
    EXPORT_UNBOUND(user32, EnableScrollBar),
    EXPORT_STDCALL(user32, EnableWindow), // (2)
    EXPORT_STDCALL(user32, EndDeferWindowPos), // (1)
    EXPORT_STDCALL(user32, EndDialog), // (2)
    EXPORT_STDCALL(user32, EndPaint), // (2)
    EXPORT_STDCALL(user32, EnumChildWindows),
    EXPORT_UNBOUND(user32, EnumClipboardFormats),
    EXPORT_STDCALL(user32, EnumDisplayDevicesA),
    EXPORT_STDCALL(user32, EnumDisplayMonitors),
    EXPORT_STDCALL(user32, EnumDisplaySettingsA),
    EXPORT_STDCALL(user32, EnumThreadWindows),
    EXPORT_STDCALL(user32, EnumWindows),
    EXPORT_STDCALL(user32, EqualRect),
    EXPORT_UNBOUND(user32, ExcludeUpdateRgn),
    EXPORT_UNBOUND(user32, ExitWindowsEx),
    EXPORT_STDCALL(user32, FillRect), // (3)
    EXPORT_STDCALL(user32, FindWindowA),
    EXPORT_STDCALL(user32, FindWindowW),
    EXPORT_STDCALL(user32, FindWindowExA),
    EXPORT_STDCALL(user32, FindWindowExW),
    EXPORT_UNBOUND(user32, FlashWindow),
    EXPORT_STDCALL(user32, FrameRect), // (3)
    EXPORT_STDCALL(user32, GetActiveWindow), // (0)
    EXPORT_STDCALL(user32, GetAsyncKeyState), // (1)
    EXPORT_STDCALL(user32, GetCapture), // (0)
    EXPORT_UNBOUND(user32, GetCaretPos),
    EXPORT_STDCALL(user32, GetClassInfoA),
    EXPORT_UNBOUND(user32, GetClassInfoW),
    EXPORT_STDCALL(user32, GetClassInfoExA),
    EXPORT_UNBOUND(user32, GetClassInfoExW),
    EXPORT_STDCALL(user32, GetClassLongA),
    EXPORT_STDCALL(user32, GetClassLongW),
    EXPORT_STDCALL(user32, GetClassNameA),
    EXPORT_UNBOUND(user32, GetClassNameW),
    EXPORT_STDCALL(user32, GetClientRect), // (2)
    EXPORT_UNBOUND(user32, GetClipboardData),
    EXPORT_STDCALL(user32, GetClipCursor), // (1)
    EXPORT_UNBOUND(user32, GetComboBoxInfo),
    EXPORT_STDCALL(user32, GetCursor), // (0)
    EXPORT_STDCALL(user32, GetCursorPos), // (1)
    EXPORT_STDCALL(user32, GetDC), // (1)
    EXPORT_UNBOUND(user32, GetDCEx),
    EXPORT_STDCALL(user32, GetDesktopWindow),
    EXPORT_UNBOUND(user32, GetDialogBaseUnits),
    EXPORT_STDCALL(user32, GetDlgCtrlID), // (1)
    EXPORT_STDCALL(user32, GetDlgItem), // (2)
    EXPORT_UNBOUND(user32, GetDlgItemInt),
    EXPORT_STDCALL(user32, GetDlgItemTextA), // (4)
    EXPORT_UNBOUND(user32, GetDoubleClickTime),
    EXPORT_STDCALL(user32, GetFocus), // (0)
    EXPORT_STDCALL(user32, GetForegroundWindow),
    EXPORT_UNBOUND(user32, GetIconInfo),
    EXPORT_STDCALL(user32, GetKeyboardLayout), // (1)
    EXPORT_STDCALL(user32, GetKeyboardLayoutList), // (2)
    EXPORT_STDCALL(user32, GetKeyboardState), // (1)
    EXPORT_STDCALL(user32, GetKeyboardType), // (1)
    EXPORT_UNBOUND(user32, GetKeyNameTextA),
    EXPORT_STDCALL(user32, GetKeyState), // (1)
    EXPORT_STDCALL(user32, GetLastActivePopup),
    EXPORT_STDCALL(user32, GetMenu), // (1)
    EXPORT_UNBOUND(user32, GetMenuBarInfo),
    EXPORT_UNBOUND(user32, GetMenuCheckMarkDimensions),
    EXPORT_STDCALL(user32, GetMenuItemCount), // (1)
    EXPORT_STDCALL(user32, GetMenuItemID), // (2)
    EXPORT_STDCALL(user32, GetMenuItemInfoA), // (4)
    EXPORT_UNBOUND(user32, GetMenuItemInfoW),
    EXPORT_UNBOUND(user32, GetMenuItemRect),
    EXPORT_STDCALL(user32, GetMenuState), // (3)
    EXPORT_STDCALL(user32, GetMenuStringA), // (5)
    EXPORT_STDCALL(user32, GetMessageA), // (4)
    EXPORT_STDCALL(user32, GetMessageW), // (4)
    EXPORT_STDCALL(user32, GetMessagePos), // (0)
    EXPORT_STDCALL(user32, GetMessageTime), // (0)
    EXPORT_STDCALL(user32, GetMonitorInfoA),
    EXPORT_UNBOUND(user32, GetMonitorInfoW),
    EXPORT_UNBOUND(user32, GetNextDlgGroupItem),
    EXPORT_UNBOUND(user32, GetNextDlgTabItem),
    EXPORT_STDCALL(user32, GetParent),
    EXPORT_STDCALL(user32, GetProcessWindowStation),
    EXPORT_STDCALL(user32, GetPropA), // (2)
    EXPORT_UNBOUND(user32, GetPropW),
    EXPORT_UNBOUND(user32, GetQueueStatus),
    EXPORT_UNBOUND(user32, GetScrollInfo),
    EXPORT_STDCALL(user32, GetScrollPos),
    EXPORT_UNBOUND(user32, GetScrollRange),
    EXPORT_STDCALL(user32, GetSubMenu), // (2)
    EXPORT_STDCALL(user32, GetSysColor),
    EXPORT_STDCALL(user32, GetSysColorBrush),
    EXPORT_STDCALL(user32, GetSystemMenu), // (2)
    EXPORT_STDCALL(user32, GetSystemMetrics),
    EXPORT_UNBOUND(user32, GetTabbedTextExtentA),
    EXPORT_STDCALL(user32, GetTopWindow),
    EXPORT_STDCALL(user32, GetUpdateRect), // (3)
    EXPORT_STDCALL(user32, GetUserObjectInformationA),
    EXPORT_UNBOUND(user32, GetUserObjectInformationW),
    EXPORT_STDCALL(user32, GetWindow),
    EXPORT_STDCALL(user32, GetWindowDC), // (1)
    EXPORT_STDCALL(user32, GetWindowLongA),
    EXPORT_STDCALL(user32, GetWindowLongW),
    EXPORT_STDCALL(user32, GetWindowPlacement), // (2)
    EXPORT_STDCALL(user32, GetWindowRect), // (2)
    EXPORT_UNBOUND(user32, GetWindowRgn),
    EXPORT_STDCALL(user32, GetWindowTextA),
    EXPORT_STDCALL(user32, GetWindowTextW),
    EXPORT_STDCALL(user32, GetWindowTextLengthA),
    EXPORT_UNBOUND(user32, GetWindowTextLengthW),
    EXPORT_STDCALL(user32, GetWindowThreadProcessId),
    EXPORT_UNBOUND(user32, GrayStringA),
    EXPORT_UNBOUND(user32, GrayStringW),
    EXPORT_UNBOUND(user32, HideCaret),
    EXPORT_STDCALL(user32, InflateRect),
    EXPORT_UNBOUND(user32, InSendMessage),
    EXPORT_STDCALL(user32, InsertMenuA), // (5)
    EXPORT_STDCALL(user32, InsertMenuItemA), // (4)
    EXPORT_STDCALL(user32, InsertMenuItemW), // (4)
    EXPORT_STDCALL(user32, IntersectRect),
    EXPORT_STDCALL(user32, InvalidateRect), // (3)
    EXPORT_STDCALL(user32, InvalidateRgn), // (3)
    EXPORT_STDCALL(user32, InvertRect), // (2)
    EXPORT_UNBOUND(user32, IsCharAlphaA),
    EXPORT_UNBOUND(user32, IsCharAlphaNumericA),
    EXPORT_STDCALL(user32, IsCharLowerA), // (1)
    EXPORT_STDCALL(user32, IsChild),
    EXPORT_UNBOUND(user32, IsClipboardFormatAvailable),
    EXPORT_STDCALL(user32, IsDialogMessageA), // (2)
    EXPORT_STDCALL(user32, IsDialogMessageW), // (2)
    EXPORT_UNBOUND(user32, IsDlgButtonChecked),
    EXPORT_STDCALL(user32, IsIconic),
    EXPORT_UNBOUND(user32, IsMenu),
    EXPORT_STDCALL(user32, IsRectEmpty),
    EXPORT_STDCALL(user32, IsWindow),
    EXPORT_STDCALL(user32, IsWindowEnabled),
    EXPORT_STDCALL(user32, IsWindowUnicode),
    EXPORT_STDCALL(user32, IsWindowVisible),
    EXPORT_STDCALL(user32, IsZoomed),
    EXPORT_UNBOUND(user32, keybd_event),
    EXPORT_STDCALL(user32, KillTimer), // (2)
    EXPORT_STDCALL(user32, LoadAcceleratorsA), // (2)
    EXPORT_STDCALL(user32, LoadAcceleratorsW), // (2)
    EXPORT_STDCALL(user32, LoadBitmapA), // (2)
    EXPORT_UNBOUND(user32, LoadBitmapW),
    EXPORT_STDCALL(user32, LoadCursorA), // (2)
    EXPORT_STDCALL(user32, LoadCursorW), // (2)
    EXPORT_STDCALL(user32, LoadCursorFromFileA), // (1)
    EXPORT_STDCALL(user32, LoadIconA), // (2)
    EXPORT_STDCALL(user32, LoadIconW), // (2)
    EXPORT_STDCALL(user32, LoadImageA), // (6)
    EXPORT_UNBOUND(user32, LoadImageW),
    EXPORT_UNBOUND(user32, LoadKeyboardLayoutA),
    EXPORT_STDCALL(user32, LoadMenuA), // (2)
    EXPORT_STDCALL(user32, LoadMenuW), // (2)
    EXPORT_STDCALL(user32, LoadStringA), // (4)
    EXPORT_UNBOUND(user32, LoadStringW),
    EXPORT_UNBOUND(user32, LockWindowUpdate),
    EXPORT_UNBOUND(user32, MapDialogRect),
    EXPORT_UNBOUND(user32, MapVirtualKeyA),
    EXPORT_UNBOUND(user32, MapWindowPoints),
    EXPORT_UNBOUND(user32, MessageBeep),
    EXPORT_STDCALL(user32, MessageBoxA), // (4)
    EXPORT_STDCALL(user32, MessageBoxExA), // (5)
    EXPORT_STDCALL(user32, MessageBoxExW), // (5)
    EXPORT_UNBOUND(user32, MessageBoxIndirectA),
    EXPORT_STDCALL(user32, MessageBoxW), // (4)
    EXPORT_STDCALL(user32, ModifyMenuA), // (5)
    EXPORT_UNBOUND(user32, ModifyMenuW),
    EXPORT_STDCALL(user32, MonitorFromPoint),
    EXPORT_STDCALL(user32, MonitorFromRect),
    EXPORT_STDCALL(user32, MonitorFromWindow),
    EXPORT_UNBOUND(user32, mouse_event),
    EXPORT_STDCALL(user32, MoveWindow), // (6)
    EXPORT_STDCALL(user32, MsgWaitForMultipleObjects), // (5)
    EXPORT_UNBOUND(user32, MsgWaitForMultipleObjectsEx),
    EXPORT_STDCALL(user32, OemToCharA), // (2)
    EXPORT_STDCALL(user32, OffsetRect),
    EXPORT_UNBOUND(user32, OpenClipboard),
    EXPORT_UNBOUND(user32, OpenIcon),
    EXPORT_STDCALL(user32, PeekMessageA), // (5)
    EXPORT_STDCALL(user32, PeekMessageW), // (5)
    EXPORT_STDCALL(user32, PostMessageA), // (4)
    EXPORT_STDCALL(user32, PostMessageW), // (4)
    EXPORT_STDCALL(user32, PostQuitMessage), // (1)
    EXPORT_STDCALL(user32, PostThreadMessageA), // (4)
    EXPORT_STDCALL(user32, PostThreadMessageW), // (4)
    EXPORT_UNBOUND(user32, PrintWindow),
    EXPORT_STDCALL(user32, PtInRect),
    EXPORT_UNBOUND(user32, RealChildWindowFromPoint),
    EXPORT_STDCALL(user32, RedrawWindow), // (4)
    EXPORT_STDCALL(user32, RegisterClassA),
    EXPORT_STDCALL(user32, RegisterClassW),
    EXPORT_STDCALL(user32, RegisterClassExA),
    EXPORT_STDCALL(user32, RegisterClassExW),
    EXPORT_STDCALL(user32, RegisterClipboardFormatA),
    EXPORT_STDCALL(user32, RegisterClipboardFormatW),
    EXPORT_UNBOUND(user32, RegisterHotKey),
    EXPORT_STDCALL(user32, RegisterWindowMessageA), // (1)
    EXPORT_STDCALL(user32, RegisterWindowMessageW), // (1)
    EXPORT_STDCALL(user32, ReleaseCapture), // (0)
    EXPORT_STDCALL(user32, ReleaseDC), // (2)
    EXPORT_STDCALL(user32, RemoveMenu), // (3)
    EXPORT_STDCALL(user32, RemovePropA), // (2)
    EXPORT_UNBOUND(user32, RemovePropW),
    EXPORT_UNBOUND(user32, ReuseDDElParam),
    EXPORT_STDCALL(user32, ScreenToClient), // (2)
    EXPORT_UNBOUND(user32, ScrollDC),
    EXPORT_UNBOUND(user32, ScrollWindow),
    EXPORT_UNBOUND(user32, ScrollWindowEx),
    EXPORT_STDCALL(user32, SendDlgItemMessageA), // (5)
    EXPORT_UNBOUND(user32, SendDlgItemMessageW),
    EXPORT_STDCALL(user32, SendIMEMessageExA), // (2)
    EXPORT_STDCALL(user32, SendMessageA), // (4)
    EXPORT_UNBOUND(user32, SendMessageCallbackA),
    EXPORT_UNBOUND(user32, SendMessageTimeoutA),
    EXPORT_STDCALL(user32, SendMessageW), // (4)
    EXPORT_STDCALL(user32, SetActiveWindow), // (1)
    EXPORT_STDCALL(user32, SetCapture), // (1)
    EXPORT_UNBOUND(user32, SetCaretPos),
    EXPORT_STDCALL(user32, SetClassLongA),
    EXPORT_UNBOUND(user32, SetClipboardData),
    EXPORT_STDCALL(user32, SetClipboardViewer),
    EXPORT_STDCALL(user32, SetCursor), // (1)
    EXPORT_STDCALL(user32, SetCursorPos), // (2)
    EXPORT_UNBOUND(user32, SetDlgItemInt),
    EXPORT_STDCALL(user32, SetDlgItemTextA), // (3)
    EXPORT_UNBOUND(user32, SetDlgItemTextW),
    EXPORT_STDCALL(user32, SetFocus), // (1)
    EXPORT_STDCALL(user32, SetForegroundWindow),
    EXPORT_STDCALL(user32, SetKeyboardState), // (1)
    EXPORT_UNBOUND(user32, SetLayeredWindowAttributes),
    EXPORT_STDCALL(user32, SetMenu), // (2)
    EXPORT_UNBOUND(user32, SetMenuItemBitmaps),
    EXPORT_STDCALL(user32, SetMenuItemInfoA), // (4)
    EXPORT_STDCALL(user32, SetMenuItemInfoW), // (4)
    EXPORT_STDCALL(user32, SetMessageQueue), // (1)
    EXPORT_STDCALL(user32, SetParent),
    EXPORT_STDCALL(user32, SetPropA), // (3)
    EXPORT_UNBOUND(user32, SetPropW),
    EXPORT_STDCALL(user32, SetRect),
    EXPORT_STDCALL(user32, SetRectEmpty),
    EXPORT_STDCALL(user32, SetScrollInfo),
    EXPORT_UNBOUND(user32, SetScrollPos),
    EXPORT_UNBOUND(user32, SetScrollRange),
    EXPORT_UNBOUND(user32, SetSysColors),
    EXPORT_STDCALL(user32, SetTimer), // (4)
    EXPORT_UNBOUND(user32, SetWindowContextHelpId),
    EXPORT_STDCALL(user32, SetWindowLongA),
    EXPORT_STDCALL(user32, SetWindowLongW),
    EXPORT_STDCALL(user32, SetWindowPos), // (7)
    EXPORT_STDCALL(user32, SetWindowsHookExA), // (4)
    EXPORT_STDCALL(user32, SetWindowsHookExW), // (4)
    EXPORT_UNBOUND(user32, SetWindowPlacement),
    EXPORT_STDCALL(user32, SetWindowRgn), // (3)
    EXPORT_STDCALL(user32, SetWindowTextA),
    EXPORT_STDCALL(user32, SetWindowTextW),
    EXPORT_UNBOUND(user32, ShowCaret),
    EXPORT_STDCALL(user32, ShowCursor), // (1)
    EXPORT_STDCALL(user32, ShowOwnedPopups), // (2)
    EXPORT_UNBOUND(user32, ShowScrollBar),
    EXPORT_STDCALL(user32, ShowWindow), // (2)
    EXPORT_UNBOUND(user32, ShowWindowAsync),
    EXPORT_STDCALL(user32, SubtractRect),
    EXPORT_UNBOUND(user32, SwapMouseButton),
    EXPORT_STDCALL(user32, SystemParametersInfoA),
    EXPORT_STDCALL(user32, SystemParametersInfoW),
    EXPORT_UNBOUND(user32, TabbedTextOutA),
    EXPORT_UNBOUND(user32, TabbedTextOutW),
    EXPORT_STDCALL(user32, TrackPopupMenu), // (7)
    EXPORT_UNBOUND(user32, TrackPopupMenuEx),
    EXPORT_STDCALL(user32, TranslateAcceleratorA), // (3)
    EXPORT_STDCALL(user32, TranslateAcceleratorW), // (3)
    EXPORT_UNBOUND(user32, TranslateMDISysAccel),
    EXPORT_STDCALL(user32, TranslateMessage), // (1)
    EXPORT_UNBOUND(user32, UnhookWindowsHookEx),
    EXPORT_STDCALL(user32, UnionRect),
    EXPORT_UNBOUND(user32, UnpackDDElParam),
    EXPORT_STDCALL(user32, UnregisterClassA),
    EXPORT_UNBOUND(user32, UnregisterClassW),
    EXPORT_UNBOUND(user32, UnregisterHotKey),
    EXPORT_STDCALL(user32, UpdateWindow), // (1)
    EXPORT_UNBOUND(user32, ValidateRect),
    EXPORT_UNBOUND(user32, ValidateRgn),
    EXPORT_STDCALL(user32, WaitForInputIdle),
    EXPORT_STDCALL(user32, WaitMessage), // (0)
    EXPORT_STDCALL(user32, WINNLSEnableIME), // (2)
    EXPORT_UNBOUND(user32, WindowFromDC),
    EXPORT_STDCALL(user32, WindowFromPoint), // (2)
    EXPORT_UNBOUND(user32, WinHelpA),
    EXPORT_UNBOUND(user32, WinHelpW),
    EXPORT_CDECL(user32, wsprintfA), // (2, cdecl)
    EXPORT_CDECL(user32, wsprintfW), // (2, cdecl)
    EXPORT_STDCALL(user32, wvsprintfA), // (3)
    EXPORT_STDCALL(user32, wvsprintfW), // (3)
    EXPORT_END(user32),
};
// clang-format on
EXPORT_COUNT(exports, 387);

// The list carries no count, so the nullptr at the end is what marks where it stops; a further
// module name has to go before it. Names are UTF-16 literals, as the element type requires. The
// array has static storage, so the pointer the descriptor keeps to it stays good for the whole
// run; a local array here would leave that pointer dangling.
const char16_t* const dependencies[] = {u"gdi32.dll", nullptr};
// The size handed over is in bytes, not rows: sizeof covers the whole array, including whatever
// EXPORT_END adds after the last export, so code that wants a row count has to divide by the size
// of one vm::export_row. It follows the table by itself when rows are added or removed. This works
// only because the array is defined above with its full type; through a pointer, sizeof would give
// the pointer's own size and the table would look almost empty. The fields are filled by position,
// so their order must stay that of vm::builtin_module_descriptor.
const vm::builtin_module_descriptor descriptor = {u"user32.dll", user32_module_entry, 0, dependencies,
                                                  sizeof exports,  exports};

} // namespace

} // namespace ruk::dll::user32

// Registers first and resets second, and reports 0 for success or -1 for failure. The reset runs
// only once registration has succeeded, so a failed call leaves the module-wide state as it was.
// Since a successful call discards that state, it belongs at VM start, before guest code has made
// windows or a desktop thread. The definition stands outside the namespace under its qualified
// name, so it must match a declaration from an included header, and a changed signature fails to
// compile instead of adding an overload. Its body is looked up in ruk::dll, which is why the
// module's own names need the user32:: prefix.
int ruk::dll::register_user32_module()
{
    // Any nonzero result counts as failure, whatever its value or sign. The descriptor is a
    // constant with static storage, so it remains valid after this call returns, even if the
    // module list keeps a pointer to it.
    if (REGISTER_BUILTIN_MODULE(user32::descriptor, user32::module_id) != 0) {
        // The particular error value is dropped here: a caller sees -1 whether registration gave 1
        // or -5, and nothing is logged at this point. Leaving now also skips the reset below.
        return -1;
    }
    // Each VM start begins with fresh module-wide state: no desktop thread or window, no cursor, no windows.
    user32::reset_module_state();
    // Reached only with the module registered and its state reset, so a caller that sees 0 can
    // rely on both. The reset's outcome is not tested here, which means registration alone decides
    // between 0 and -1.
    return 0;
}
