/*
 * msacm32's driver table over the test drivers on drive Z: (guest_load_test.sh puts
 * ulaw.acm, refuse.acm, log.acm, noopen.acm and nodp.acm there): each file with a
 * DriverProc takes the next slot in the order the listing gives, the enumeration and the
 * details skip nothing but the driver that refuses DRV_OPEN, drivers added as functions
 * join the table, a window registered for notifications is never called as a driver, and
 * unknown ids and handles give MMSYSERR_INVALHANDLE. With the argument "none" (no driver on
 * drive Z:) nothing is enumerated and every search answers ACMERR_NOTPOSSIBLE.
 */
#include "guest_check.h"

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include "msacm32_layouts.h"

#define FIRST_ID 0xAC31D000u

static DWORD enumerated[70];
static DWORD supports[70];
static int enumerated_count;
static int stop_after;

static BOOL CALLBACK collect(HACMDRIVERID id, DWORD_PTR instance, DWORD support)
{
    if (instance == 0x77 && enumerated_count < 70) {
        supports[enumerated_count] = support;
        enumerated[enumerated_count++] = (DWORD)id;
    }
    return stop_after == 0 || enumerated_count < stop_after;
}

static void enumerate(DWORD flags)
{
    enumerated_count = 0;
    CHECK(acmDriverEnum(collect, 0x77, flags) == 0);
}

static int is_enumerated(DWORD id)
{
    int i;
    for (i = 0; i < enumerated_count; ++i)
        if (enumerated[i] == id)
            return 1;
    return 0;
}

/* ---- A driver of the program's own, added as a function ---- */

static DWORD own_messages[16];
static int own_count;
static int own_open_error; /* answer DRV_OPEN with dwError set */

static LRESULT CALLBACK own_proc(DWORD id, HANDLE hdrvr, UINT msg, LPARAM l1, LPARAM l2)
{
    if (own_count < 16)
        own_messages[own_count++] = msg;
    switch (msg) {
    case 1: /* DRV_LOAD */
        return 1;
    case 3: { /* DRV_OPEN */
        struct open_desc *desc = (struct open_desc *)l2;
        CHECK(desc != NULL && desc->cbStruct == 36 && desc->fccType == 0x63647561);
        if (desc != NULL)
            desc->dwError = own_open_error ? MMSYSERR_ERROR : 0;
        return 0x4444;
    }
    case 4: /* DRV_CLOSE */
        return 1;
    case 0x600A: { /* ACMDM_DRIVER_DETAILS */
        struct driver_details_w *d = (struct driver_details_w *)l1;
        CHECK(d->cbStruct == 1800);
        d->fdwSupport = 0x10;
        d->szShortName[0] = 'O';
        d->szShortName[1] = 'w';
        d->szShortName[2] = 'n';
        /* A long name filling its whole field, without a terminator: cut to the A field. */
        {
            int i;
            for (i = 0; i < 128; ++i)
                d->szLongName[i] = 'L';
        }
        return 0;
    }
    default:
        return ACMERR_NOTPOSSIBLE;
    }
}

static LRESULT CALLBACK refusing_proc(DWORD id, HANDLE hdrvr, UINT msg, LPARAM l1, LPARAM l2)
{
    return 0;
}

/* ---- A window registered for notifications ---- */

static int window_messages;
static int window_other;

static LRESULT CALLBACK notify_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_APP + 5)
        ++window_messages;
    else if (msg >= 0x6000 && msg < 0x7000)
        ++window_other;
    return DefWindowProcA(hwnd, msg, wp, lp);
}

static HWND make_window(void)
{
    WNDCLASSA wc;
    fill(&wc, 0, sizeof wc);
    wc.lpfnWndProc = notify_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "acm_notify";
    RegisterClassA(&wc);
    return CreateWindowA("acm_notify", "", 0, 0, 0, 10, 10, NULL, NULL, wc.hInstance, NULL);
}

/* ---- The drivers on drive Z: ---- */

/* The names of the files of Z:\*.acm with a DriverProc, in the listing's order. */
static char listed[8][16];
static int listed_count;

static void list_drivers(void)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("Z:\\*.acm", &data);
    CHECK(find != INVALID_HANDLE_VALUE);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        int i;
        if (same_text(data.cFileName, "nodp.acm"))
            continue;
        for (i = 0; i < 15 && data.cFileName[i] != '\0'; ++i)
            listed[listed_count][i] = data.cFileName[i];
        listed[listed_count][i] = '\0';
        ++listed_count;
    } while (listed_count < 8 && FindNextFileA(find, &data));
    FindClose(find);
}

static const char *short_name_of(const char *file)
{
    if (same_text(file, "ulaw.acm"))
        return "Mu-Law";
    if (same_text(file, "refuse.acm"))
        return "Refuse";
    if (same_text(file, "log.acm"))
        return "Log";
    return NULL;
}

static void table_order(DWORD *noopen_id)
{
    int i, k = 0;
    list_drivers();
    CHECK(listed_count == 4);
    enumerate(0);
    CHECK(enumerated_count == 3);
    for (i = 0; i < listed_count; ++i) {
        const char *name = short_name_of(listed[i]);
        DWORD id = FIRST_ID + (DWORD)i;
        ACMDRIVERDETAILSA details;
        details.cbStruct = sizeof details;
        if (name == NULL) {
            /* noopen.acm holds its slot, but never opens: it is not enumerated, and asking for it by id fails. */
            HACMDRIVER had = (HACMDRIVER)0x5555;
            *noopen_id = id;
            CHECK(!is_enumerated(id));
            CHECK(acmDriverOpen(&had, (HACMDRIVERID)id, 0) == MMSYSERR_ERROR);
            CHECK(had == (HACMDRIVER)0x5555);
            CHECK(acmDriverDetailsA((HACMDRIVERID)id, &details, 0) == MMSYSERR_ERROR);
            continue;
        }
        CHECK(k < enumerated_count && enumerated[k] == id);
        CHECK(k < enumerated_count && supports[k] == 1);
        ++k;
        CHECK(acmDriverDetailsA((HACMDRIVERID)id, &details, 0) == 0);
        CHECK(same_text(details.szShortName, name));
    }
}

static void details_of_ulaw(void)
{
    ACMDRIVERDETAILSA details;
    BYTE *bytes = (BYTE *)&details;
    HACMDRIVERID id = NULL;
    int i;
    for (i = 0; i < listed_count; ++i)
        if (same_text(listed[i], "ulaw.acm"))
            id = (HACMDRIVERID)(FIRST_ID + (DWORD)i);
    fill(&details, 0xCC, sizeof details);
    details.cbStruct = sizeof details;
    CHECK(acmDriverDetailsA(id, &details, 0) == 0);
    CHECK(details.cbStruct == 920);
    CHECK(details.fccType == 0x63647561 && details.fccComp == 0);
    CHECK(details.wMid == 0x4D && details.wPid == 0x37);
    CHECK(details.vdwACM == 0x03320000 && details.vdwDriver == 0x01000000);
    CHECK(details.fdwSupport == 1 && details.cFormatTags == 2 && details.cFilterTags == 0);
    CHECK(same_text(details.szShortName, "Mu-Law"));
    CHECK(same_text(details.szLongName, "Mu-Law test driver"));
    CHECK(same_text(details.szCopyright, "none"));
    CHECK(details.szLicensing[0] == '\0' && details.szFeatures[0] == '\0');

    /* A smaller record gets only its own bytes. */
    fill(&details, 0xCC, sizeof details);
    details.cbStruct = 44;
    CHECK(acmDriverDetailsA(id, &details, 0) == 0);
    CHECK(details.cbStruct == 44);
    CHECK(details.fccType == 0x63647561);
    CHECK(bytes[40] == 'M' && bytes[42] == '-' && bytes[43] == 'L');
    CHECK(bytes[44] == 0xCC && bytes[919] == 0xCC);

    CHECK(acmDriverDetailsA((HACMDRIVERID)(FIRST_ID + 63), &details, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmDriverDetailsA((HACMDRIVERID)0x1234, &details, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmDriverDetailsA(id, NULL, 0) == MMSYSERR_INVALPARAM);
}

static void added_drivers(DWORD noopen_id)
{
    HACMDRIVERID own = NULL, notify = NULL;
    HACMDRIVER had = NULL;
    HWND window = make_window();
    ACMDRIVERDETAILSA details;
    HACMSTREAM has = (HACMSTREAM)0x99;
    WAVEFORMATEX mp3 = {WAVE_FORMAT_MPEGLAYER3, 1, 8000, 1000, 1, 0, 0};
    WAVEFORMATEX pcm16 = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};

    /* A function that refuses DRV_LOAD takes no slot. */
    CHECK(acmDriverAddA(&own, NULL, (LPARAM)refusing_proc, 0, ACM_DRIVERADDF_FUNCTION) == MMSYSERR_ERROR);
    CHECK(own == NULL);
    /* A function driver: DRV_LOAD, then the next free slot. */
    CHECK(acmDriverAddA(&own, GetModuleHandleA(NULL), (LPARAM)own_proc, 0, ACM_DRIVERADDF_FUNCTION) == 0);
    CHECK((DWORD)own == FIRST_ID + (DWORD)listed_count);
    CHECK(own_count == 1 && own_messages[0] == 1);
    enumerate(0);
    CHECK(enumerated_count == 4 && enumerated[3] == (DWORD)own && supports[3] == 0x10);
    details.cbStruct = sizeof details;
    CHECK(acmDriverDetailsA(own, &details, 0) == 0);
    CHECK(same_text(details.szShortName, "Own"));
    CHECK(details.szLongName[126] == 'L' && details.szLongName[127] == '\0');
    CHECK(acmDriverOpen(&had, own, 0) == 0);
    CHECK(had != NULL);
    CHECK(acmDriverClose(had, 0) == 0);

    /* dwError set at DRV_OPEN: refused like a 0, and left out of the enumeration. */
    own_open_error = 1;
    had = (HACMDRIVER)0x5555;
    CHECK(acmDriverOpen(&had, own, 0) == MMSYSERR_ERROR);
    CHECK(had == (HACMDRIVER)0x5555);
    enumerate(0);
    CHECK(enumerated_count == 3 && !is_enumerated((DWORD)own));
    own_open_error = 0;

    /* A window for notifications takes a slot, gets its message, and is never asked as a driver. */
    CHECK(window != NULL);
    CHECK(acmDriverAddA(&notify, NULL, (LPARAM)window, WM_APP + 5, ACM_DRIVERADDF_NOTIFYHWND) == 0);
    CHECK((DWORD)notify == (DWORD)own + 1);
    CHECK(window_messages == 1);
    enumerate(ACM_DRIVERENUMF_NOLOCAL);
    CHECK(enumerated_count == 4 && !is_enumerated((DWORD)notify));
    CHECK(acmDriverOpen(&had, notify, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmDriverDetailsA(notify, &details, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmStreamOpen(&has, NULL, &mp3, &pcm16, NULL, 0, 0, 0) == ACMERR_NOTPOSSIBLE);
    CHECK(has == (HACMSTREAM)0x99);
    CHECK(window_other == 0 && window_messages == 1);
    (void)noopen_id;

    CHECK(acmDriverAddA(NULL, NULL, (LPARAM)own_proc, 0, ACM_DRIVERADDF_FUNCTION) == MMSYSERR_INVALPARAM);
    DestroyWindow(window);
}

static void enumeration_stops(void)
{
    stop_after = 1;
    enumerate(0);
    CHECK(enumerated_count == 1);
    stop_after = 0;
    CHECK(acmDriverEnum(NULL, 0, 0) == MMSYSERR_INVALPARAM);
}

static void metrics_and_version(int drivers)
{
    DWORD value = 0xFFFF;
    CHECK(acmMetrics(NULL, ACM_METRIC_MAX_SIZE_FORMAT, &value) == 0);
    /* The largest first format tag: the log driver's 20 bytes over mu-law's 18. */
    CHECK(value == (drivers ? 20u : 0u));
    value = 0xFFFF;
    CHECK(acmMetrics(NULL, ACM_METRIC_DRIVER_PRIORITY, &value) == 0);
    CHECK(value == 0);
    CHECK(acmMetrics(NULL, ACM_METRIC_MAX_SIZE_FORMAT, NULL) == MMSYSERR_INVALPARAM);
    CHECK(acmGetVersion() == 0x05000000);
}

typedef LRESULT(WINAPI *driver_proc)(DWORD, HANDLE, UINT, LPARAM, LPARAM);

static void builtin_procedures(void)
{
    HMODULE msacm = GetModuleHandleA("msacm32.dll");
    driver_proc def = (driver_proc)(void *)GetProcAddress(msacm, "_RukDefAcmDrvProc");
    driver_proc mp3 = (driver_proc)(void *)GetProcAddress(msacm, "_DriverProc_MP3");
    CHECK(def != NULL && mp3 != NULL);
    if (def != NULL && mp3 != NULL) {
        CHECK(def(0, NULL, 3, 0, 0) == ACMERR_NOTPOSSIBLE);
        CHECK(mp3(1, NULL, 0x604C, 2, 3) == ACMERR_NOTPOSSIBLE);
    }
}

static void bad_handles(void)
{
    HACMDRIVER had = NULL;
    CHECK(acmDriverOpen(&had, (HACMDRIVERID)0x1234, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmDriverOpen(&had, (HACMDRIVERID)(FIRST_ID + 60), 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmDriverOpen(NULL, (HACMDRIVERID)FIRST_ID, 0) == MMSYSERR_INVALPARAM);
    CHECK(acmDriverClose((HACMDRIVER)0x1234, 0) == MMSYSERR_INVALHANDLE);
    CHECK(acmDriverClose(NULL, 0) == MMSYSERR_INVALHANDLE);
}

/* No driver on drive Z:. */
static void without_drivers(void)
{
    WAVEFORMATEX mulaw = {WAVE_FORMAT_MULAW, 1, 8000, 8000, 1, 8, 0};
    WAVEFORMATEX pcm16 = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
    WAVEFORMATEX suggested;
    ACMFORMATTAGDETAILSA details;
    HACMSTREAM has = (HACMSTREAM)0x99;

    enumerate(0);
    CHECK(enumerated_count == 0);
    CHECK(acmStreamOpen(&has, NULL, &mulaw, &pcm16, NULL, 0, 0, 0) == ACMERR_NOTPOSSIBLE);
    CHECK(has == (HACMSTREAM)0x99);
    CHECK(acmFormatSuggest(NULL, &mulaw, &suggested, sizeof suggested, 0) == ACMERR_NOTPOSSIBLE);
    fill(&details, 0, sizeof details);
    details.cbStruct = sizeof details;
    CHECK(acmFormatTagDetailsA(NULL, &details, ACM_FORMATTAGDETAILSF_INDEX) == ACMERR_NOTPOSSIBLE);
    CHECK(acmDriverOpen((HACMDRIVER *)&has, (HACMDRIVERID)FIRST_ID, 0) == MMSYSERR_INVALHANDLE);
    metrics_and_version(0);
}

int main(int argc, char **argv)
{
    DWORD noopen_id = 0;
    check_start();
    if (argc > 1 && same_text(argv[1], "none")) {
        without_drivers();
    } else {
        table_order(&noopen_id);
        details_of_ulaw();
        metrics_and_version(1);
        enumeration_stops();
        added_drivers(noopen_id);
        builtin_procedures();
        bad_handles();
    }
    builtin_procedures();
    return check_finish("msacm32_drivers");
}
