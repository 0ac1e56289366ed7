/*
 * comdlg32 checked from inside the guest: GetOpenFileNameA and GetSaveFileNameA answer at once with the initial
 * directory as a normalised path (drive and ASCII letters in lower case, "." and ".." resolved, a relative name joined
 * to the current directory), written only when it fits in nMaxFile bytes; GetFileTitleA cuts after the last
 * backslash, copies a bare name whole and cuts to the buffer. Every failed check is printed to standard output; the
 * exit code is their number.
 */
#include "guest_check.h"

#include <commdlg.h>

/* Runs the dialog with an initial directory and a file buffer of `size` bytes filled with '#' after its first zero. */
static BOOL dialog(BOOL save, const char *initial, char *file, DWORD size)
{
    OPENFILENAMEA ofn;
    fill(file, '#', size + 4);
    file[0] = '\0';
    fill(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.lpstrInitialDir = initial;
    ofn.lpstrTitle = "Load a saved game";
    return save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
}

int main(void)
{
    static const struct {
        const char *initial;
        const char *file;
    } cases[] = {
        {"C:\\Games\\Save", "c:\\games\\save"},
        {"C:\\Games\\.\\Old\\..\\Save", "c:\\games\\save"},
        {"d:/Data/Levels", "d:\\data\\levels"},
    };
    static const struct {
        const char *file;
        WORD size;
        const char *title;
    } titles[] = {
        {"a\\b\\c.txt", 4, "c.t"},
        {"C:\\Games\\Save\\slot1.sav", 260, "slot1.sav"},
        {"readme.txt", 260, "readme.txt"},
        {"readme.txt", 5, "read"},
    };
    char file[300];
    char expected[300];
    char title[300];
    DWORD n;
    int i;
    check_start();

    for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i) {
        CHECK(dialog(i == 1, cases[i].initial, file, 260));
        CHECK(same_text(file, cases[i].file));
    }

    /* A relative directory starts from the current one. */
    n = GetCurrentDirectoryA(sizeof expected, expected);
    CHECK(n > 0 && n < 200);
    if (expected[n - 1] != '\\')
        expected[n++] = '\\';
    lstrcpyA(expected + n, "data");
    CHECK(dialog(FALSE, "data", file, 260));
    CHECK(same_text(file, expected));

    /* "c:\games\save" needs 14 bytes: 13 are refused, nothing is written; 14 fit exactly. */
    CHECK(!dialog(FALSE, "C:\\Games\\Save", file, 13));
    CHECK(file[0] == '\0' && file[1] == '#');
    CHECK(dialog(FALSE, "C:\\Games\\Save", file, 14));
    CHECK(same_text(file, "c:\\games\\save") && file[14] == '#');
    CHECK(!GetOpenFileNameA(NULL));

    for (i = 0; i < (int)(sizeof titles / sizeof titles[0]); ++i) {
        fill(title, '#', sizeof title);
        CHECK(GetFileTitleA(titles[i].file, title, titles[i].size) == 0);
        CHECK(same_text(title, titles[i].title));
        CHECK(title[titles[i].size] == '#');
    }
    /* A NULL buffer asks for the size the title needs. */
    CHECK(GetFileTitleA("a\\b\\c.txt", NULL, 0) == 6);

    return check_finish("comdlg32_file");
}
