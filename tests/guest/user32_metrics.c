/*
 * user32's answers about the machine, checked from inside the guest on the default 1024 x 768 x 32 desktop: the
 * system metrics and SystemParametersInfo tables (an unlisted index gives 0 and an unlisted action FALSE with
 * ERROR_INVALID_PARAMETER), the system font in the A and W structures, NONCLIENTMETRICS written no further than its
 * cbSize, the display settings and device, the one virtual monitor through EnumDisplayMonitors, GetMonitorInfoA and
 * MonitorFrom*, clipboard formats and the caret and scroll-bar stubs. Every failed check is printed to standard
 * output; the exit code is their number.
 */
#include "guest_check.h"

/* The desktop size these checks expect, shared by the metric table, the work area, the display
   mode and the monitor rectangles. On a desktop of another size, checks in all four groups fail. */
#define W 1024
#define H 768
/* A fixed handle value: the enumeration and the MonitorFrom* calls must both give exactly this
   one. */
#define MONITOR ((HMONITOR)0x12345678)
/* Written over a buffer before a call so that untouched() can tell which bytes the call left
   alone. A stray write of this same value would go unnoticed. */
#define FILL 0xA5

/* Byte loops kept as loops: the program has no C runtime to turn them into calls of. */
#define NO_LIBCALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

static NO_LIBCALLS void fill_bytes(void *at, BYTE value, DWORD n)
{
    /* The volatile pointer makes each store a separate access, a second guard beside the attribute
       against the loop becoming a memset call. */
    volatile BYTE *p = (volatile BYTE *)at;
    while (n-- > 0)
        *p++ = value;
}

static const struct {
    /* Signed, because -1 is one of the rows. */
    int index;
    int value;
} metrics[] = {
    {SM_CXSCREEN, W},  {SM_CYSCREEN, H},       {SM_CXFULLSCREEN, W}, {SM_CYFULLSCREEN, H}, {SM_CXMAXTRACK, W},
    {SM_CYMAXTRACK, H}, {SM_CXMAXIMIZED, W},   {SM_CYMAXIMIZED, H},  {SM_CXVIRTUALSCREEN, W},
    {SM_CYVIRTUALSCREEN, H}, {SM_CXVSCROLL, 1}, {SM_CYHSCROLL, 1},   {SM_MOUSEPRESENT, 1}, {SM_CYVSCROLL, 1},
    {SM_CXHSCROLL, 1}, {SM_DBCSENABLED, 1},    {SM_MOUSEWHEELPRESENT, 1}, {SM_CMOUSEBUTTONS, 2}, {SM_CXEDGE, 4},
    {SM_CYEDGE, 4},    {SM_CXSMICON, 16},      {SM_CYSMICON, 16},    {SM_CYSMCAPTION, 16}, {SM_CXICON, 32},
    {SM_CYICON, 32},   {SM_CYCAPTION, 0},      {SM_CXBORDER, 0},     {SM_CYBORDER, 0},     {SM_CXDLGFRAME, 0},
    {SM_CYDLGFRAME, 0}, {SM_CYMENU, 0},        {SM_SWAPBUTTON, 0},   {SM_CXSIZE, 0},       {SM_CYSIZE, 0},
    {SM_CXFRAME, 0},   {SM_CYFRAME, 0},        {SM_CXMENUSIZE, 0},   {SM_CYMENUSIZE, 0},   {SM_CLEANBOOT, 0},
    {SM_MIDEASTENABLED, 0}, {SM_XVIRTUALSCREEN, 0}, {SM_YVIRTUALSCREEN, 0}, {SM_TABLETPC, 0}, {SM_MEDIACENTER, 0},
    {SM_REMOTESESSION, 0},
    /* Unlisted indexes: 0 after a log line, the program goes on. */
    {9, 0},            {-1, 0},                {0x2000, 0},
};

/* Actions that answer one 32-bit word (stored: -1 for none), with their result. */
static const struct {
    UINT action;
    BOOL result;
    /* Any negative value selects the 0xA5A5A5A5 pattern as the expected word, so an answer above
       0x7FFFFFFF cannot be listed here. */
    int stored;
    /* Compared after SetLastError(0), so 0 means that the call must leave the last error alone. */
    DWORD error;
} actions[] = {
    {SPI_GETBEEP, TRUE, 1, 0},
    {SPI_SETBEEP, TRUE, -1, 0},
    {SPI_GETSCREENSAVEACTIVE, TRUE, 0, 0},
    {SPI_SETSCREENSAVEACTIVE, TRUE, -1, 0},
    {SPI_GETHIGHCONTRAST, TRUE, 0, 0},
    {SPI_GETFONTSMOOTHING, TRUE, 1, 0},
    {SPI_SETFONTSMOOTHING, TRUE, -1, 0},
    {SPI_GETLOWPOWERACTIVE, TRUE, 0, 0},
    {SPI_GETPOWEROFFACTIVE, TRUE, 0, 0},
    {SPI_SETLOWPOWERACTIVE, TRUE, -1, 0},
    {SPI_SETPOWEROFFACTIVE, TRUE, -1, 0},
    {SPI_SETSCREENSAVERRUNNING, TRUE, -1, 0},
    {SPI_GETWHEELSCROLLLINES, TRUE, 1, 0},
    {SPI_GETSHOWIMEUI, TRUE, 0, 0},
    {SPI_GETFONTSMOOTHINGTYPE, FALSE, -1, ERROR_INVALID_PARAMETER},
    /* Unlisted actions: FALSE and ERROR_INVALID_PARAMETER after a log line. */
    {SPI_GETANIMATION, FALSE, -1, ERROR_INVALID_PARAMETER},
    {0x7777, FALSE, -1, ERROR_INVALID_PARAMETER},
};

static void metric_table(void)
{
    unsigned i;
    for (i = 0; i < sizeof metrics / sizeof metrics[0]; ++i)
        if (GetSystemMetrics(metrics[i].index) != metrics[i].value) {
            /* The index is printed first because the CHECK below has the same text for every row.
               The cast shows row -1 as 4294967295. */
            print("metric ");
            print_number((DWORD)metrics[i].index);
            print("\r\n");
            CHECK(GetSystemMetrics(metrics[i].index) == metrics[i].value);
        }
}

static void action_table(void)
{
    unsigned i;
    for (i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
        /* The pattern serves both kinds of row: where stored is -1 it must survive the call, and
           where 0 is expected it shows that a zero was really written. */
        DWORD word = 0xA5A5A5A5;
        BOOL result;
        int ok;
        /* Without this reset, an ERROR_INVALID_PARAMETER left by one row would fail a following
           success row, or let a failing row pass without setting its error. */
        SetLastError(0);
        result = SystemParametersInfoW(actions[i].action, 0, &word, 0);
        ok = result == actions[i].result && word == (actions[i].stored < 0 ? 0xA5A5A5A5 : (DWORD)actions[i].stored) &&
             GetLastError() == actions[i].error;
        /* The A form gives the same answers. */
        word = 0xA5A5A5A5;
        /* Cleared again so that the error set by the W call cannot stand in for one the A call did
           not set. */
        SetLastError(0);
        result = SystemParametersInfoA(actions[i].action, 0, &word, 0);
        ok = ok && result == actions[i].result &&
             word == (actions[i].stored < 0 ? 0xA5A5A5A5 : (DWORD)actions[i].stored) && GetLastError() == actions[i].error;
        /* Both forms share one flag, so a row counts as one failure even when A and W are both
           wrong. */
        if (!ok) {
            print("action ");
            print_number(actions[i].action);
            print("\r\n");
            CHECK(ok);
        }
    }
    /* A word the answer cannot be stored in. */
    SetLastError(0);
    /* A null pointer and an unwritable address are told apart by their error:
       ERROR_INVALID_PARAMETER here, ERROR_NOACCESS for the address below. */
    CHECK(!SystemParametersInfoA(SPI_GETBEEP, 0, NULL, 0) && GetLastError() == ERROR_INVALID_PARAMETER);
    SetLastError(0);
    CHECK(!SystemParametersInfoW(SPI_GETBEEP, 0, (void *)0x7FFE0000, 0) && GetLastError() == ERROR_NOACCESS);
    {
        /* Starts with 5 in each edge, a value no edge should end with, so the zeros for left and
           top must have been written by the call. */
        RECT area = {5, 5, 5, 5};
        CHECK(SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0));
        CHECK(area.left == 0 && area.top == 0 && area.right == W && area.bottom == H);
    }
}

/* The system font: height -12, FW_NORMAL, DEFAULT_CHARSET, face 2 of the font list. */
static int system_font_w(const BYTE *at)
{
    const LOGFONTW *font = (const LOGFONTW *)at;
    return font->lfHeight == -12 && font->lfWidth == 0 && font->lfWeight == FW_NORMAL &&
           font->lfCharSet == DEFAULT_CHARSET && font->lfItalic == 0 && font->lfPitchAndFamily == 0 &&
           same_wide(font->lfFaceName, "MS UI Gothic");
}

static int system_font_a(const BYTE *at)
{
    const LOGFONTA *font = (const LOGFONTA *)at;
    /* Length 13 is the 12 characters of the name and its terminating null, so a longer name that
       begins the same way does not match. */
    return font->lfHeight == -12 && font->lfWeight == FW_NORMAL && font->lfCharSet == DEFAULT_CHARSET &&
           same(font->lfFaceName, "MS UI Gothic", 13);
}

static int untouched(const BYTE *at, DWORD n)
{
    DWORD i;
    for (i = 0; i < n; ++i)
        if (at[i] != FILL)
            return 0;
    return 1;
}

static void fonts(void)
{
    /* Large enough for the biggest structure used, 504 bytes, plus the guard bytes checked behind
       it. */
    static BYTE block[600];
    /* Offsets of the five LOGFONTW members in NONCLIENTMETRICSW. The first follows cbSize and five
       ints (24); each font takes 92 bytes, and two ints follow the first and the second: 24 + 92 +
       8 = 124, 124 + 92 + 8 = 224, then 316 and 408. The last font ends at 500, where
       iPaddedBorderWidth brings the total to 504. */
    static const DWORD wide_fonts[] = {24, 124, 224, 316, 408};
    /* The same layout with 60-byte LOGFONTA members: 24 + 60 + 8 = 92, 92 + 60 + 8 = 160, then 220
       and 280. The last font ends at 340 and the structure at 344. */
    static const DWORD ansi_fonts[] = {24, 92, 160, 220, 280};
    DWORD size;
    int i;

    fill_bytes(block, FILL, sizeof block);
    CHECK(SystemParametersInfoW(SPI_GETICONTITLELOGFONT, 92, block, 0));
    CHECK(system_font_w(block) && untouched(block + 92, 8));
    fill_bytes(block, FILL, sizeof block);
    CHECK(SystemParametersInfoA(SPI_GETICONTITLELOGFONT, 0, block, 0)); /* any uiParam: logged, then filled */
    CHECK(system_font_a(block) && untouched(block + 60, 8));

    size = 504;
    /* The fill has to come before cbSize is stored, since it covers the whole block, cbSize
       included. */
    fill_bytes(block, FILL, sizeof block);
    *(DWORD *)block = size;
    CHECK(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 504, block, 0));
    CHECK(*(DWORD *)block == 504 && *(DWORD *)(block + 4) == 0 && *(DWORD *)(block + 500) == 0);
    for (i = 0; i < 5; ++i)
        CHECK(system_font_w(block + wide_fonts[i]));
    CHECK(untouched(block + 504, 16));

    size = 344;
    fill_bytes(block, FILL, sizeof block);
    *(DWORD *)block = size;
    CHECK(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 344, block, 0));
    for (i = 0; i < 5; ++i)
        CHECK(system_font_a(block + ansi_fonts[i]));
    CHECK(*(DWORD *)(block + 340) == 0 && untouched(block + 344, 16));

    /* The size without iPaddedBorderWidth: 340 bytes written, the rest untouched. */
    size = 340;
    fill_bytes(block, FILL, sizeof block);
    *(DWORD *)block = size;
    CHECK(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 340, block, 0));
    /* The message font at 280 takes 60 bytes and ends exactly at 340, so it must be complete while
       the next byte keeps the pattern. */
    CHECK(*(DWORD *)block == 340 && system_font_a(block + 280) && untouched(block + 340, 16));

    /* A cbSize that ends inside the fonts: the fonts that fit are filled, nothing past cbSize is written. */
    size = 100;
    fill_bytes(block, FILL, sizeof block);
    *(DWORD *)block = size;
    /* uiParam says 344 while cbSize says 100: the limit has to come from cbSize. */
    CHECK(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 344, block, 0));
    /* The first font occupies 24 to 84 and fits. The second starts at 92 and would end at 152, so
       it is cut; offset 96, its lfWidth, must still read 0, and the pattern must begin at 100. */
    CHECK(*(DWORD *)block == 100 && system_font_a(block + 24) && *(DWORD *)(block + 96) == 0 &&
          untouched(block + 100, 300));
    /* Smaller than the cbSize field itself: the call must fail and leave the block as it was. */
    size = 2;
    fill_bytes(block, FILL, sizeof block);
    *(DWORD *)block = size;
    SetLastError(0);
    CHECK(!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 504, block, 0) && GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(*(DWORD *)block == 2 && untouched(block + 4, 500));
}

static void display(void)
{
    DEVMODEA mode, current;
    DISPLAY_DEVICEA device;

    CHECK(ChangeDisplaySettingsA(NULL, 0) == DISP_CHANGE_SUCCESSFUL);
    CHECK(ChangeDisplaySettingsA(NULL, CDS_TEST) == DISP_CHANGE_FAILED);
    fill_bytes(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmPelsWidth = 640;
    mode.dmPelsHeight = 480;
    CHECK(ChangeDisplaySettingsA(&mode, CDS_TEST) == DISP_CHANGE_FAILED);
    /* Adding the depth and asking for the desktop's own size turns the refusal above into success,
       even at 16 bits per pixel. */
    mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    mode.dmPelsWidth = W;
    mode.dmPelsHeight = H;
    mode.dmBitsPerPel = 16;
    CHECK(ChangeDisplaySettingsA(&mode, CDS_TEST) == DISP_CHANGE_SUCCESSFUL);
    CHECK(ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL); /* full screen by default */

    /* Both structures start as zeros so that the comparison of all their bytes below is not upset
       by leftovers in members a call does not write. */
    fill_bytes(&mode, 0, sizeof mode);
    fill_bytes(&current, 0, sizeof current);
    CHECK(EnumDisplaySettingsA(NULL, 0, &mode));
    CHECK(EnumDisplaySettingsA(NULL, ENUM_CURRENT_SETTINGS, &current));
    CHECK(same(&mode, &current, sizeof mode));
    CHECK(same(mode.dmDeviceName, "Ruk Virtual Display Device", 27));
    /* The depth is still reported as 32 although the 16-bit request above was accepted. */
    CHECK(mode.dmFields == 0x7C0000 && mode.dmPelsWidth == W && mode.dmPelsHeight == H && mode.dmBitsPerPel == 32 &&
          mode.dmDisplayFrequency == 60 && mode.dmSize == 0);
    CHECK(!EnumDisplaySettingsA(NULL, 1, &mode));

    fill_bytes(&device, FILL, sizeof device);
    device.cb = sizeof device;
    /* 424 is 4 for cb, 32 for DeviceName, 128 for DeviceString, 4 for StateFlags and 128 each for
       DeviceID and DeviceKey. */
    CHECK(sizeof device == 424);
    CHECK(EnumDisplayDevicesA(NULL, 0, &device, 0));
    CHECK(device.cb == 424 && device.StateFlags == 0x15 && device.DeviceName[0] == 0 && device.DeviceString[0] == 0);
    CHECK(!EnumDisplayDevicesA(NULL, 1, &device, 0));
    device.cb = 100;
    CHECK(!EnumDisplayDevicesA(NULL, 0, &device, 0));
}

/* Not reset anywhere, so the expected count of 1 holds for a single enumeration in the whole run. */
static int callbacks;
static HMONITOR seen_monitor;
static RECT seen_rect;

static BOOL CALLBACK monitor_proc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data)
{
    ++callbacks;
    seen_monitor = monitor;
    /* The rectangle is copied because the pointer belongs to the enumeration and need not outlive
       the callback. */
    seen_rect = *rect;
    /* A wrong data value or a non-null DC returns FALSE, which makes EnumDisplayMonitors fail and
       so reaches the caller's CHECK. */
    return data == 77 && dc == NULL;
}

static void monitors(void)
{
    MONITORINFOEXA info;
    POINT pt = {5, 5};
    RECT r = {0, 0, 10, 10};

    CHECK(EnumDisplayMonitors(NULL, NULL, monitor_proc, 77));
    CHECK(callbacks == 1 && seen_monitor == MONITOR);
    CHECK(seen_rect.left == 0 && seen_rect.top == 0 && seen_rect.right == W && seen_rect.bottom == H);

    fill_bytes(&info, FILL, sizeof info);
    /* The plain size, 40, inside the larger structure: szDevice, the 32 bytes behind it, must keep
       the pattern. */
    info.cbSize = sizeof(MONITORINFO);
    CHECK(GetMonitorInfoA(seen_monitor, (MONITORINFO *)&info));
    CHECK(info.cbSize == 40 && info.rcMonitor.right == W && info.rcWork.bottom == H && info.dwFlags == MONITORINFOF_PRIMARY);
    CHECK(untouched((const BYTE *)&info + 40, 32));
    /* The same structure again, and the extended one with an empty device name. */
    CHECK(GetMonitorInfoA(seen_monitor, (MONITORINFO *)&info));
    info.cbSize = sizeof info;
    /* 72 is 40 plus the 32 characters of szDevice. Its first byte held the pattern until now, so a
       0 there was written by this call. */
    CHECK(sizeof info == 72 && GetMonitorInfoA(seen_monitor, (MONITORINFO *)&info) && info.szDevice[0] == 0);
    CHECK(!GetMonitorInfoA(NULL, (MONITORINFO *)&info));

    CHECK(MonitorFromWindow(NULL, MONITOR_DEFAULTTONULL) == NULL);
    CHECK(MonitorFromWindow(NULL, MONITOR_DEFAULTTOPRIMARY) == MONITOR);
    CHECK(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST) == MONITOR);
    CHECK(MonitorFromPoint(pt, MONITOR_DEFAULTTONULL) == NULL);
    CHECK(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST) == MONITOR);
}

static void stubs(void)
{
    UINT format = RegisterClipboardFormatA("pondle metrics format");
    CHECK(format >= 0xC000);
    /* The same name must give the same number again, from the W form too, while another name gets
       its own. */
    CHECK(RegisterClipboardFormatA("pondle metrics format") == format);
    CHECK(RegisterClipboardFormatW(L"pondle metrics format") == format);
    CHECK(RegisterClipboardFormatA("pondle other format") != format);
    CHECK(SetClipboardViewer((HWND)0x1234) == (HWND)0x1234);
    CHECK(CreateCaret((HWND)0x1234, NULL, 2, 16));
    CHECK(GetScrollPos((HWND)0x1234, SB_VERT) == 0);
    /* Indexes beyond either end of the colour list give 0. */
    CHECK(GetSysColor(32) == 0 && GetSysColor(-1) == 0);
}

int main(void)
{
    check_start();
    metric_table();
    action_table();
    fonts();
    display();
    /* Follows display(), whose accepted mode requests keep the size W x H, so the monitor still
       covers the expected rectangle. */
    monitors();
    stubs();
    return check_finish("user32_metrics");
}
