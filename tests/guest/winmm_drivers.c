/*
 * winmm's installable drivers, checked from inside the guest: OpenDriver's message order
 * and driver id, SendDriverMessage's arguments, CloseDriver's messages, drivers that refuse
 * to load or enable, DLLs that do not load or lack DriverProc, handles of no open driver, the
 * default driver procedure, and the built-in MCI driver modules.
 */
#include "guest_check.h"

#include <mmsystem.h>

#include "winmm_drvlog.h"

static struct drvlog_state *state;

static int logged(DWORD index, DWORD id, DWORD hdrvr, DWORD msg, DWORD l1, DWORD l2)
{
    const struct drvlog_entry *e = &state->log[index];
    return index < state->count && e->id == id && e->hdrvr == hdrvr && e->msg == msg && e->l1 == l1 && e->l2 == l2;
}

int main(void)
{
    HMODULE driver;
    HDRVR h;
    DWORD at;
    check_start();
    driver = LoadLibraryA("winmm_drvlog.dll");
    CHECK(driver != NULL);
    state = (struct drvlog_state *)GetProcAddress(driver, "drvlog_state");
    CHECK(state != NULL);
    if (state == NULL)
        return check_finish("winmm_drivers");

    /* Open: DRV_LOAD, DRV_ENABLE before the driver has an id, then DRV_OPEN with lParam2. */
    h = OpenDriver(L"winmm_drvlog.dll", NULL, 0x77);
    CHECK(h != NULL);
    CHECK(state->count == 3);
    CHECK(logged(0, 0, (DWORD)h, DRV_LOAD, 0, 0));
    CHECK(logged(1, 0, (DWORD)h, DRV_ENABLE, 0, 0));
    CHECK(logged(2, 0, (DWORD)h, DRV_OPEN, 0, 0x77));
    /* Messages carry DRV_OPEN's answer as the driver id; the result is the driver's. */
    CHECK(SendDriverMessage(h, 0x4001, 5, 6) == 11);
    CHECK(logged(3, 0x1234, (DWORD)h, 0x4001, 5, 6));
    /* Close: DRV_CLOSE with the parameters, DRV_DISABLE, DRV_FREE; then the handle is dead. */
    CHECK(CloseDriver(h, 8, 9) == 0);
    CHECK(state->count == 7);
    CHECK(logged(4, 0x1234, (DWORD)h, DRV_CLOSE, 8, 9));
    CHECK(logged(5, 0x1234, (DWORD)h, DRV_DISABLE, 0, 0));
    CHECK(logged(6, 0x1234, (DWORD)h, DRV_FREE, 0, 0));
    CHECK(SendDriverMessage(h, 0x4001, 5, 6) == 0);
    CHECK(CloseDriver(h, 0, 0) == 0);
    CHECK(SendDriverMessage(NULL, 0x4001, 5, 6) == 0);
    CHECK(state->count == 7);

    /* A driver answering DRV_OPEN with 0 still gives a handle; its id is 0. */
    state->answer[DRV_OPEN] = 0;
    at = state->count;
    h = OpenDriver(L"winmm_drvlog.dll", NULL, 0);
    CHECK(h != NULL);
    CHECK(SendDriverMessage(h, 0x4002, 1, 2) == 3);
    CHECK(logged(at + 3, 0, (DWORD)h, 0x4002, 1, 2));
    CHECK(CloseDriver(h, 0, 0) == 0);
    state->answer[DRV_OPEN] = 0x1234;

    /* Refusing DRV_LOAD: no handle, nothing sent after it. */
    state->answer[DRV_LOAD] = 0;
    at = state->count;
    CHECK(OpenDriver(L"winmm_drvlog.dll", NULL, 0) == NULL);
    CHECK(state->count == at + 1);
    CHECK(state->log[at].msg == DRV_LOAD);
    state->answer[DRV_LOAD] = 1;
    /* Refusing DRV_ENABLE: no handle, DRV_FREE gives back what DRV_LOAD took. */
    state->answer[DRV_ENABLE] = 0;
    at = state->count;
    CHECK(OpenDriver(L"winmm_drvlog.dll", NULL, 0) == NULL);
    CHECK(state->count == at + 3);
    CHECK(state->log[at + 1].msg == DRV_ENABLE);
    CHECK(state->log[at + 2].msg == DRV_FREE);
    state->answer[DRV_ENABLE] = 1;

    /* A DLL without DriverProc, and one that does not exist. */
    CHECK(OpenDriver(L"sample.dll", NULL, 0) == NULL);
    CHECK(OpenDriver(L"no_such_driver.dll", NULL, 0) == NULL);

    /* The default driver procedure. */
    CHECK(DefDriverProc(0, NULL, 0x3FFF, 0, 0) == 1);
    CHECK(DefDriverProc(0, NULL, 0x4000, 0, 0) == 0);

    /* The built-in MCI sequencer opens and closes as a driver (its procedure is the
       default one). */
    h = OpenDriver(L"mciseq.dll", NULL, 0);
    CHECK(h != NULL);
    CHECK(SendDriverMessage(h, 0x4000, 0, 0) == 0);
    CHECK(SendDriverMessage(h, DRV_LOAD, 0, 0) == 1);
    CHECK(CloseDriver(h, 0, 0) == 0);
    {
        typedef LRESULT(WINAPI * driver_proc)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);
        HMODULE avi = LoadLibraryA("mciavi32.dll");
        driver_proc proc = avi != NULL ? (driver_proc)GetProcAddress(avi, "DriverProc") : NULL;
        CHECK(proc != NULL);
        if (proc != NULL) {
            CHECK(proc(1, NULL, DRV_OPEN, 0, 0) == 1);
            CHECK(proc(1, NULL, 0x4000, 0, 0) == 0);
        }
    }
    return check_finish("winmm_drivers");
}
