/*
 * What the user32 and comctl32 guest checks share: the message pump, system colours as the display shows them, and
 * the registration of a window class of the program.
 */
#ifndef USER32_CHECK_H
#define USER32_CHECK_H

#include "guest_check.h"

/* Dispatches every message waiting in the calling thread's queue; how many there were. */
static GUEST_CHECK_UNUSED int pump(void)
{
    MSG m;
    int count = 0;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&m);
        ++count;
    }
    return count;
}

/* A system colour as GetPixel reads it back. */
static GUEST_CHECK_UNUSED COLORREF sys(int index)
{
    return GetSysColor(index) & 0xFFFFFF;
}

/* Registers the ANSI class `name` of this program with its procedure, background brush and menu name (no styles,
   extra bytes, icon or cursor); the class atom, 0 when refused. */
static GUEST_CHECK_UNUSED ATOM register_class(const char *name, WNDPROC proc, HBRUSH background, const char *menu)
{
    WNDCLASSA wc;
    wc.style = 0;
    wc.lpfnWndProc = proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hIcon = NULL;
    wc.hCursor = NULL;
    wc.hbrBackground = background;
    wc.lpszMenuName = menu;
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

#endif
