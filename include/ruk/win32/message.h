// Window-message numbers: the system's messages (WM_), the messages of the standard controls
// and dialogs (BM_, CB_, EM_, DM_, SB_, TCM_), and the wParam values the built-in DLLs test.
#pragma once

#include <cstdint>

namespace ruk::win32 {

// Numbers that tell a window procedure what happened or what is asked of it; the number also
// decides how wParam and lParam are to be read. Below WM_USER a value has one system-wide meaning,
// while from 0x0400 up it depends on the window's class: 0x0401 is DM_SETDEFID to a dialog and
// SB_SETTEXTA to a status bar. Code that handles these has to know the class first, and one switch
// cannot hold both names as case labels.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_GETTEXT = 0x000D;
constexpr uint32_t WM_GETTEXTLENGTH = 0x000E;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
// Ends a message loop: GetMessage returns 0 for it, so a normal loop stops before dispatching it.
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_ACTIVATEAPP = 0x001C;
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_GETMINMAXINFO = 0x0024;
constexpr uint32_t WM_NEXTDLGCTL = 0x0028;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_VKEYTOITEM = 0x002E;
constexpr uint32_t WM_CHARTOITEM = 0x002F;
constexpr uint32_t WM_GETFONT = 0x0031;
constexpr uint32_t WM_COMPAREITEM = 0x0039;
constexpr uint32_t WM_WINDOWPOSCHANGING = 0x0046;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_SETICON = 0x0080;
// Comes before WM_CREATE; a zero answer makes the window's creation fail.
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_NCCALCSIZE = 0x0083;
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
// Inclusive upper bound of the keyboard range, which starts at 0x0100 with WM_KEYDOWN.
constexpr uint32_t WM_KEYLAST = 0x0109;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
// The low four bits of wParam are for the system's own use, so mask them before comparing: 0xF062
// & 0xFFF0 = 0xF060, which is SC_CLOSE.
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
// The high word of wParam is a signed distance, 120 to a notch, and lParam holds screen
// coordinates where the button messages hold client coordinates.
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_XBUTTONDOWN = 0x020B;
constexpr uint32_t WM_XBUTTONUP = 0x020C;
constexpr uint32_t WM_MOUSELAST = 0x020E;
constexpr uint32_t WM_PARENTNOTIFY = 0x0210;
constexpr uint32_t WM_IME_CONTROL = 0x0283;
constexpr uint32_t WM_AFXFIRST = 0x0360; // 0x0360 to 0x037F: DefWindowProc answers them with 0 and no line
constexpr uint32_t WM_AFXLAST = 0x037F;
constexpr uint32_t WM_USER = 0x0400;

// Edit controls.
constexpr uint32_t EM_SETSEL = 0x00B1;
constexpr uint32_t EM_GETMODIFY = 0x00B8;
constexpr uint32_t EM_SETMODIFY = 0x00B9;
constexpr uint32_t EM_GETLINECOUNT = 0x00BA;
constexpr uint32_t EM_LINEINDEX = 0x00BB;
// wParam is a character index, not a line number; EM_LINEINDEX gives the index at which a line
// starts.
constexpr uint32_t EM_LINELENGTH = 0x00C1;
constexpr uint32_t EM_REPLACESEL = 0x00C2;
constexpr uint32_t EM_LIMITTEXT = 0x00C5;
constexpr uint32_t EM_SETREADONLY = 0x00CF;

// Buttons.
constexpr uint32_t BM_GETCHECK = 0x00F0;
constexpr uint32_t BM_SETCHECK = 0x00F1;

// Combo boxes.
constexpr uint32_t CB_LIMITTEXT = 0x0141;
constexpr uint32_t CB_ADDSTRING = 0x0143;
constexpr uint32_t CB_GETCOUNT = 0x0146;
constexpr uint32_t CB_RESETCONTENT = 0x014B;

// Dialogs (from WM_USER).
constexpr uint32_t DM_GETDEFID = 0x0400;
constexpr uint32_t DM_SETDEFID = 0x0401;
constexpr uint32_t DM_REPOSITION = 0x0402;

// Status bars and tab controls.
constexpr uint32_t SB_SETTEXTA = 0x0401;
constexpr uint32_t TCM_GETITEMA = 0x1305;
constexpr uint32_t TCM_SETITEMA = 0x1306;
constexpr uint32_t TCM_INSERTITEMA = 0x1307;
constexpr uint32_t TCM_GETCURSEL = 0x130B;
constexpr uint32_t TCM_SETCURSEL = 0x130C;

// wParam of WM_ACTIVATE.
constexpr uint32_t WA_INACTIVE = 0;
// The state is in the low word of wParam only. The high word is non-zero for a minimized window,
// so a comparison of the whole wParam can miss a match.
constexpr uint32_t WA_ACTIVE = 1;
// wParam of WM_SYSCOMMAND.
constexpr uint32_t SC_CLOSE = 0xF060;

} // namespace ruk::win32
