/*
 * user32 message boxes checked from inside the guest, driven by a thread timer whose procedure inspects the box and
 * clicks one of its buttons: the button set of each type (the icon bits ignored), the labels of the user language
 * (English, or Japanese when its primary language is 0x11), the left-to-right order, the geometry on the 640 x 480
 * desktop (buttons 96 x 32 pixels, 112 apart, centred, 40 pixels below the text; the box centred), the pressed
 * button's id as the result, and null texts and captions shown empty. The exit code is the number of failed checks.
 */
#include "guest_check.h"

static const WCHAR ja_yes[] = {0x306F, 0x3044, 0};
static const WCHAR ja_no[] = {0x3044, 0x3044, 0x3048, 0};
static const WCHAR ja_cancel[] = {0x30AD, 0x30E3, 0x30F3, 0x30BB, 0x30EB, 0};

struct box_case {
    UINT type;
    int count;
    int ids[3];
    int click; /* index of the button to press */
    const char *en[3];
    const WCHAR *ja[3];
};

static const struct box_case cases[] = {
    {MB_YESNOCANCEL, 3, {IDYES, IDNO, IDCANCEL}, 1, {"Yes", "No", "Cancel"}, {ja_yes, ja_no, ja_cancel}},
    {MB_ICONQUESTION | MB_OKCANCEL, 2, {IDOK, IDCANCEL}, 0, {"OK", "Cancel", NULL}, {L"OK", ja_cancel, NULL}},
    {MB_OK, 1, {IDOK}, 0, {"OK", NULL, NULL}, {L"OK", NULL, NULL}},
};

static const struct box_case *current;
static int japanese, acted, empty_caption;

static int same_wide_text(const WCHAR *a, const WCHAR *b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static int close_to(int value, int expected)
{
    return value - expected <= 1 && expected - value <= 1;
}

static void CALLBACK box_timer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time)
{
    HWND box = FindWindowA("#32770", NULL);
    HWND text, buttons[3];
    RECT br, tr, r;
    int i, text_height, width;
    WCHAR label[16];
    if (box == NULL || acted)
        return;
    acted = 1;
    CHECK(IsWindowVisible(box));
    if (empty_caption)
        CHECK(GetWindowTextLengthA(box) == 0);
    text = FindWindowExA(box, NULL, "Static", NULL);
    CHECK(text != NULL);
    GetWindowRect(box, &br);
    GetWindowRect(text, &tr);
    text_height = tr.bottom - tr.top;
    /* Width: the text's plus 32, or the row of buttons when that is wider; centred on the desktop (one pixel of
     * rounding allowed where the text's width is odd). */
    width = tr.right - tr.left + 32 > current->count * 112 ? tr.right - tr.left + 32 : current->count * 112;
    CHECK(close_to(br.right - br.left, width));
    CHECK(br.bottom - br.top == text_height + 80);
    CHECK(close_to(br.left, (640 - (br.right - br.left)) / 2));
    CHECK(close_to(br.top, (480 - (br.bottom - br.top)) / 2));
    CHECK(tr.top - br.top == 24);
    for (i = 0; i < current->count; ++i) {
        buttons[i] = GetDlgItem(box, current->ids[i]);
        CHECK(buttons[i] != NULL);
        if (buttons[i] == NULL)
            return;
        GetWindowRect(buttons[i], &r);
        CHECK(r.right - r.left == 96 && r.bottom - r.top == 32);
        CHECK(r.top - br.top == text_height + 40);
        CHECK(close_to(r.left - br.left, ((br.right - br.left) - current->count * 112) / 2 + 8 + 112 * i));
        GetWindowTextW(buttons[i], label, 16);
        if (japanese) {
            CHECK(same_wide_text(label, current->ja[i]));
        } else {
            CHECK(same_wide(label, current->en[i]));
        }
    }
    SendMessageW(buttons[current->click], WM_LBUTTONUP, 0, 0);
}

static int run_box(const struct box_case *c, int null_strings)
{
    UINT_PTR timer;
    int result;
    current = c;
    acted = 0;
    empty_caption = null_strings;
    timer = SetTimer(NULL, 0, 20, box_timer);
    CHECK(timer != 0);
    if (null_strings)
        result = MessageBoxW(NULL, NULL, NULL, c->type);
    else
        result = MessageBoxA(NULL, "Save the changes?", "Question", c->type);
    KillTimer(NULL, timer);
    CHECK(acted);
    return result;
}

int main(void)
{
    int i;
    check_start();
    japanese = (GetUserDefaultLangID() & 0x3FF) == 0x11;
    CHECK(GetSystemMetrics(SM_CXSCREEN) == 640 && GetSystemMetrics(SM_CYSCREEN) == 480);
    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i)
        CHECK(run_box(&cases[i], 0) == cases[i].ids[cases[i].click]);
    CHECK(run_box(&cases[2], 1) == IDOK);
    CHECK(FindWindowA("#32770", NULL) == NULL);
    print(japanese ? "language: Japanese\r\n" : "language: English\r\n");
    return check_finish("user32_msgbox");
}
