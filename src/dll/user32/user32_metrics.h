// user32: what the app learns about the machine. System metrics, SystemParametersInfo, the system colours, the
// display-mode calls over the one configured display, the multi-monitor calls over one virtual monitor, and the
// clipboard-format, caret and scroll-bar entry points that have nothing behind them.
//
// Every answer is computed from the VM's configuration on each call (desktop width W, height H and depth); nothing
// here changes the display.
#pragma once

#include "dll/guest_args.h"

#include <cstdint>

namespace ruk::dll::user32 {

// The handle of the one virtual monitor; its monitor and work rectangles are {0, 0, W, H}.
constexpr uint32_t VIRTUAL_MONITOR = 0x12345678;
// The one display device's name.
constexpr const char* DISPLAY_DEVICE_NAME = "Ruk Virtual Display Device";

// The system font every SystemParametersInfo LOGFONT describes: height -12, FW_NORMAL, DEFAULT_CHARSET and the face
// name of the font manager's face 2 (empty when there is none).
constexpr int32_t SYSTEM_FONT_HEIGHT = -12;
constexpr int32_t SYSTEM_FONT_WEIGHT = 400;
constexpr uint8_t SYSTEM_FONT_CHARSET = 1;
constexpr int32_t SYSTEM_FONT_FACE_INDEX = 2;

// Sizes of the structures SystemParametersInfo fills.
constexpr uint32_t LOGFONTW_SIZE = 92;
constexpr uint32_t LOGFONTA_SIZE = 60;
constexpr uint32_t NONCLIENTMETRICSW_SIZE = 504;
constexpr uint32_t NONCLIENTMETRICSA_SIZE = 344;

int32_t _GetSystemMetrics(int32_t nIndex);
uint32_t _SystemParametersInfoW(uint32_t uiAction, uint32_t uiParam, guest_ptr<void> pvParam, uint32_t fWinIni);
uint32_t _SystemParametersInfoA(uint32_t uiAction, uint32_t uiParam, guest_ptr<void> pvParam, uint32_t fWinIni);
// The VM's system colour 0..31 (COLORREF); any other index gives 0 after a W line.
uint32_t _GetSysColor(int32_t nIndex);

int32_t _ChangeDisplaySettingsA(guest_ptr<const void> lpDevMode, uint32_t dwFlags);
uint32_t _EnumDisplaySettingsA(guest_ptr<const char> lpszDeviceName, uint32_t iModeNum, guest_ptr<void> lpDevMode);
uint32_t _EnumDisplayDevicesA(guest_ptr<const char> lpDevice, uint32_t iDevNum, guest_ptr<void> lpDisplayDevice,
                              uint32_t dwFlags);

uint32_t _EnumDisplayMonitors(uint32_t hdc, guest_ptr<const int32_t> lprcClip, uint32_t lpfnEnum, uint32_t dwData);
uint32_t _GetMonitorInfoA(uint32_t hMonitor, guest_ptr<void> lpmi);
uint32_t _MonitorFromPoint(int32_t x, int32_t y, uint32_t dwFlags);
uint32_t _MonitorFromRect(guest_ptr<const int32_t> lprc, uint32_t dwFlags);
uint32_t _MonitorFromWindow(uint32_t hwnd, uint32_t dwFlags);

uint32_t _RegisterClipboardFormatA(const guest_text<char, 0xFFFF>& lpszFormat);
uint32_t _RegisterClipboardFormatW(const guest_text<char16_t, 0xFFFF>& lpszFormat);
uint32_t _SetClipboardViewer(uint32_t hWndNewViewer);
uint32_t _CreateCaret(uint32_t hWnd, uint32_t hBitmap, int32_t nWidth, int32_t nHeight);
int32_t _GetScrollPos(uint32_t hWnd, int32_t nBar);
int32_t _SetScrollInfo(uint32_t hwnd, int32_t fnBar, guest_ptr<const void> lpsi, uint32_t fRedraw);

} // namespace ruk::dll::user32
