/*
 * Cost of a modal dialog: DialogBoxIndirectParamW of an in-memory template with 20 controls (10 push buttons and 10
 * labels), timed with QueryPerformanceCounter from the call to the end of the first WM_PAINT of every control (each
 * control's procedure is wrapped to count its paints; the last one ends the dialog). Prints
 * "<name> rounds=<n> ms_min=<n>.<tenths> ms_mean=<n>.<tenths>". tools/bench-dialog.sh runs it under pondle.
 */
#include "guest_bench.h"

#define CONTROLS 20
#define ROUNDS 20

/* Parallel arrays: index i stands for the control with id 100 + i, and bench_proc refills them for
   each round's new windows. */
static WNDPROC original[CONTROLS];
static HWND controls[CONTROLS];
static int painted[CONTROLS];
static int paints_left;
static LARGE_INTEGER painted_at;
static HWND dialog;

/* Stands in for every control's own procedure. It finds the control's slot by its handle, then
   forwards the message to the procedure saved there. */
static LRESULT CALLBACK counting_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    int i;
    for (i = 0; i < CONTROLS && controls[i] != hwnd; ++i)
        ;
    if (i == CONTROLS)
        return 0;
    /* Only a control's first WM_PAINT counts; a repaint is forwarded like any other message, so it
       cannot lower paints_left twice. */
    if (msg != WM_PAINT || painted[i])
        return CallWindowProcW(original[i], hwnd, msg, w, l);
    {
        /* The original procedure runs before the count drops, so the time taken below includes the
           last control's own painting. EndDialog follows the timestamp, which keeps the dialog's
           teardown out of the result. */
        LRESULT result = CallWindowProcW(original[i], hwnd, msg, w, l);
        painted[i] = 1;
        if (--paints_left == 0) {
            QueryPerformanceCounter(&painted_at);
            EndDialog(dialog, 1);
        }
        return result;
    }
}

static INT_PTR CALLBACK bench_proc(HWND dlg, UINT msg, WPARAM w, LPARAM l)
{
    int i;
    if (msg == WM_INITDIALOG) {
        dialog = dlg;
        paints_left = CONTROLS;
        for (i = 0; i < CONTROLS; ++i) {
            /* The handle is stored before the procedure is swapped, because counting_proc looks
               the window up in this array. */
            controls[i] = GetDlgItem(dlg, 100 + i);
            painted[i] = 0;
            original[i] = (WNDPROC)SetWindowLongW(controls[i], GWL_WNDPROC, (LONG)counting_proc);
        }
        return TRUE;
    }
    return FALSE;
}

static WORD *put_text(WORD *p, const char *text)
{
    while (*text != '\0')
        *p++ = (WORD)*text++;
    *p++ = 0;
    return p;
}

static void build_template(WORD *p)
{
    DWORD style = WS_POPUP | DS_SETFONT;
    int i;
    *p++ = LOWORD(style);
    *p++ = HIWORD(style);
    *p++ = 0; *p++ = 0;
    *p++ = CONTROLS;
    *p++ = 10; *p++ = 10; *p++ = 260; *p++ = 200;
    *p++ = 0;
    *p++ = 0;
    p = put_text(p, "Bench");
    *p++ = 12;
    p = put_text(p, "");
    /* Even items are buttons in the left column, odd ones labels in the right, two to a row: item
       5 is a label at x = 130, y = 8 + 18 * 2 = 44. */
    for (i = 0; i < CONTROLS; ++i) {
        DWORD item_style = WS_VISIBLE | (i % 2 == 0 ? BS_PUSHBUTTON : SS_LEFT);
        /* Each item must start on a DWORD boundary, and the texts before it can end on an odd
           word. */
        p = (WORD *)(((ULONG_PTR)p + 3) & ~(ULONG_PTR)3);
        *p++ = LOWORD(item_style);
        *p++ = HIWORD(item_style);
        *p++ = 0; *p++ = 0;
        *p++ = (WORD)(10 + 120 * (i % 2)); *p++ = (WORD)(8 + 18 * (i / 2)); *p++ = 110; *p++ = 14;
        *p++ = (WORD)(100 + i);
        *p++ = 0xFFFF;
        *p++ = (WORD)(i % 2 == 0 ? 0x0080 : 0x0082);
        p = put_text(p, i % 2 == 0 ? "Button" : "Label text");
        *p++ = 0;
    }
}

int main(void)
{
    /* DWORD elements give the buffer the alignment that the template and its items need. */
    static DWORD template_words[1024];
    LARGE_INTEGER frequency, start;
    LONGLONG best = 0, total = 0;
    char line[128];
    int n = 0, round;
    build_template((WORD *)template_words);
    QueryPerformanceFrequency(&frequency);
    for (round = 0; round < ROUNDS; ++round) {
        LONGLONG ticks;
        QueryPerformanceCounter(&start);
        if (DialogBoxIndirectParamW(GetModuleHandleA(NULL), (LPCDLGTEMPLATEW)template_words, NULL, bench_proc, 0) != 1 ||
            paints_left != 0)
            return 1;
        ticks = painted_at.QuadPart - start.QuadPart;
        total += ticks;
        if (round == 0 || ticks < best)
            best = ticks;
    }
    bench_append(line, &n, "DialogBoxIndirectParamW_20_controls_first_paint rounds=");
    bench_append_number(line, &n, ROUNDS, 0);
    bench_append(line, &n, " ms_min=");
    /* Ticks * 10000 / frequency gives tenths of a millisecond: 25000 ticks at 10 MHz become 25,
       meaning 2.5 ms. */
    bench_append_number(line, &n, best * 10000 / frequency.QuadPart, 1);
    bench_append(line, &n, " ms_mean=");
    bench_append_number(line, &n, total * 10000 / frequency.QuadPart / ROUNDS, 1);
    bench_write_line(line, n);
    return 0;
}
