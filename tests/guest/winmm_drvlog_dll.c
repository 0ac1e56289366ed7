/*
 * An installable driver for winmm's driver tests: its DriverProc logs every call (driver
 * id, handle, message, both parameters) into the exported state and answers what the state
 * says for the driver messages (1 by default, 0x1234 for DRV_OPEN); any other message is
 * answered with lParam1 + lParam2.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "winmm_drvlog.h"

struct drvlog_state drvlog_state = {0, {0, 1, 1, 0x1234, 1, 1, 1}, {{0}}};

LRESULT WINAPI DriverProc(DWORD_PTR id, HANDLE hdrvr, UINT msg, LPARAM l1, LPARAM l2)
{
    if (drvlog_state.count < DRVLOG_ENTRIES) {
        struct drvlog_entry *e = &drvlog_state.log[drvlog_state.count];
        e->id = (DWORD)id;
        e->hdrvr = (DWORD)(DWORD_PTR)hdrvr;
        e->msg = msg;
        e->l1 = (DWORD)l1;
        e->l2 = (DWORD)l2;
    }
    ++drvlog_state.count;
    if (msg >= 1 && msg <= 6)
        return (LRESULT)drvlog_state.answer[msg];
    return l1 + l2;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return TRUE;
}
