/*
 * user32's wsprintf and character functions checked from inside the guest. wsprintfA and wsprintfW over a table of
 * formats (flags, widths, "%Ix", 32-bit "%ld", "%hx", "%p", a NULL "%s", UTF-16 "%S" and wide "%c"), wvsprintfA and
 * wvsprintfW with a va_list, the 1,023-character cap, a buffer that ends at a read-only page, and the cdecl calls
 * leaving their arguments on the stack for the caller. The character functions: case changes on ASCII letters only,
 * the buffer forms, and under code page 932 (a Japanese user language) CharNextA and CharPrevA stepping over
 * double-byte characters whose trail bytes look like letters. With "bad" on the command line the program ends with a
 * format wsprintf does not know, which must stop it. Every failed check is printed to standard output; the exit code
 * is their number.
 */
#include "guest_check.h"

#include <stdarg.h>

static int same_wtext(const WCHAR *a, const WCHAR *b)
{
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static int wide_length(const WCHAR *text)
{
    int n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

static const struct {
    const char *format;
    DWORD a, b, c;
    const char *expected;
} narrow_cases[] = {
    {"%05d|%-4x|%s", (DWORD)-42, 255, (DWORD)"ab", "-0042|ff  |ab"},
    {"%Ix|%IX", 0x12AB, 0xCD, 0, "12ab|CD"},
    {"%li|%ld|%lu", 5, (DWORD)-42, 0xFFFFFFFF, "5|-42|4294967295"},
    {"%hx|%hd|%hu", 0x12345678, 0xFFFF, 0x1FFFF, "5678|-1|65535"},
    {"%#x|%#X|%08X", 255, 0xBEEF, 0xAB, "0xff|0XBEEF|000000AB"},
    {"100%%", 0, 0, 0, "100%"},
    {"%p|%p", 0x1234, 0xABCDEF01, 0, "00001234|ABCDEF01"},
    {"[%s] [%.2s] [%-4s]", 0, (DWORD)"abcdef", (DWORD)"ab", "[(null)] [ab] [ab  ]"},
    {"%S|%ls|%hs", (DWORD)L"wide", (DWORD)L"w2", (DWORD)"narrow", "wide|w2|narrow"},
    {"%c%lc%C", 'x', L'y', L'w', "xyw"},
    {"%hc%hC|%c", 'z', 'q', 0x4179, "zq|y"},
};

static const struct {
    const WCHAR *format;
    DWORD a, b, c;
    const WCHAR *expected;
} wide_cases[] = {
    {L"%05d|%-4x|%s", (DWORD)-42, 255, (DWORD)L"ab", L"-0042|ff  |ab"},
    {L"%c%c|%C", L'A', 0x62, 'c', L"Ab|c"},
    {L"%S|%hs|%ls", (DWORD)"ansi", (DWORD)"h", (DWORD)L"l", L"ansi|h|l"},
    {L"%s|%p", 0, 0xDEADBEEF, 0, L"(null)|DEADBEEF"},
    {L"%hx|%Ix", 0x10002, 0x12AB, 0, L"2|12ab"},
};

static int format_list_a(char *out, const char *format, ...)
{
    va_list list;
    int result;
    va_start(list, format);
    result = wvsprintfA(out, format, list);
    va_end(list);
    return result;
}

static int format_list_w(WCHAR *out, const WCHAR *format, ...)
{
    va_list list;
    int result;
    va_start(list, format);
    result = wvsprintfW(out, format, list);
    va_end(list);
    return result;
}

/* The bytes a cdecl call of `function` with three arguments removes from the stack: only its return address, so the
 * stack pointer after the call is 12 bytes below where it was. */
static DWORD left_on_stack(void *function, void *buffer, const void *format)
{
    DWORD left, eax, ecx, edx;
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "pushl $7\n\t"
                     "pushl %%ecx\n\t"
                     "pushl %%ebx\n\t"
                     "call *%%edi\n\t"
                     "movl %%esi, %%ebx\n\t"
                     "subl %%esp, %%ebx\n\t"
                     "movl %%esi, %%esp"
                     : "=b"(left), "=c"(ecx), "=a"(eax), "=d"(edx)
                     : "0"(buffer), "1"(format), "D"(function)
                     : "esi", "memory");
    (void)eax;
    (void)ecx;
    (void)edx;
    return left;
}

static void check_tables(void)
{
    char out[64];
    WCHAR wout[64];
    int i;
    for (i = 0; i < (int)(sizeof narrow_cases / sizeof narrow_cases[0]); ++i) {
        int n = wsprintfA(out, narrow_cases[i].format, narrow_cases[i].a, narrow_cases[i].b, narrow_cases[i].c);
        check(same_text(out, narrow_cases[i].expected) && n == (int)length_of(narrow_cases[i].expected),
              narrow_cases[i].format, __LINE__);
        n = format_list_a(out, narrow_cases[i].format, narrow_cases[i].a, narrow_cases[i].b, narrow_cases[i].c);
        check(same_text(out, narrow_cases[i].expected) && n == (int)length_of(narrow_cases[i].expected),
              narrow_cases[i].format, __LINE__);
    }
    for (i = 0; i < (int)(sizeof wide_cases / sizeof wide_cases[0]); ++i) {
        int expected = wide_length(wide_cases[i].expected);
        int n = wsprintfW(wout, wide_cases[i].format, wide_cases[i].a, wide_cases[i].b, wide_cases[i].c);
        CHECK(same_wtext(wout, wide_cases[i].expected) && n == expected);
        n = format_list_w(wout, wide_cases[i].format, wide_cases[i].a, wide_cases[i].b, wide_cases[i].c);
        CHECK(same_wtext(wout, wide_cases[i].expected) && n == expected);
    }
    CHECK(left_on_stack((void *)wsprintfA, out, "%d") == 12);
    CHECK(same_text(out, "7"));
    CHECK(left_on_stack((void *)wsprintfW, wout, L"%d") == 12);
    CHECK(same_wtext(wout, L"7"));
}

static void check_limits(void)
{
    static char format[1101];
    static char out[1100];
    static WCHAR wformat[1101];
    static WCHAR wout[1100];
    const int lengths[] = {1100, 1024, 1023};
    char *page;
    int i, k;
    for (k = 0; k < 3; ++k) {
        for (i = 0; i < lengths[k]; ++i) {
            format[i] = 'a';
            wformat[i] = L'a';
        }
        format[lengths[k]] = '\0';
        wformat[lengths[k]] = 0;
        for (i = 0; i < 1100; ++i) {
            out[i] = 'Z';
            wout[i] = L'Z';
        }
        CHECK(wsprintfA(out, format) == 1023);
        CHECK(out[1022] == 'a' && out[1023] == '\0' && out[1024] == 'Z');
        CHECK(wsprintfW(wout, wformat) == 1023);
        CHECK(wout[1022] == L'a' && wout[1023] == 0 && wout[1024] == L'Z');
    }
    /* A width far past the cap. */
    CHECK(wsprintfA(out, "%5000d", 7) == 1023 && out[1022] == ' ' && out[1023] == '\0');

    /* A buffer whose last eight bytes are followed by a page that is reserved but not committed: the text is cut
     * there. */
    page = (char *)VirtualAlloc(NULL, 0x2000, MEM_RESERVE, PAGE_READWRITE);
    CHECK(page != NULL && VirtualAlloc(page, 0x1000, MEM_COMMIT, PAGE_READWRITE) == page);
    if (page != NULL) {
        CHECK(wsprintfA(page + 0x1000 - 8, "%s", "0123456789abcdef") == 7);
        CHECK(same_text(page + 0x1000 - 8, "0123456"));
        CHECK(wsprintfW((WCHAR *)(page + 0x1000 - 8), L"%s", L"0123456789") == 3);
        CHECK(same_wtext((WCHAR *)(page + 0x1000 - 8), L"012"));
        VirtualFree(page, 0, MEM_RELEASE);
    }
}

static void check_characters(int japanese)
{
    char text[32];
    WCHAR wtext[8] = L"abc";
    lstrcpyA(text, "abc XYZ");
    CHECK(CharUpperA(text) == text && same_text(text, "ABC XYZ"));
    CHECK(CharLowerA(text) == text && same_text(text, "abc xyz"));
    CHECK((DWORD)(DWORD_PTR)CharUpperA((LPSTR)(DWORD_PTR)'q') == 'Q');
    CHECK((DWORD)(DWORD_PTR)CharLowerA((LPSTR)(DWORD_PTR)'Q') == 'q');
    CHECK((DWORD)(DWORD_PTR)CharUpperW((LPWSTR)(DWORD_PTR)0x61) == 0x41);
    CHECK(CharUpperW(wtext) == wtext && same_wtext(wtext, L"ABC"));
    lstrcpyA(text, "abcdef");
    CHECK(CharUpperBuffA(text, 3) == 3 && same_text(text, "ABCdef"));
    CHECK(CharLowerBuffA(text, 100) == 6 && same_text(text, "abcdef"));
    CHECK(IsCharLowerA('a') && !IsCharLowerA('A'));
    CHECK(CharNextA(text + 6) == text + 6);
    CHECK(CharNextA(text) == text + 1);
    CHECK(CharPrevA(text, text) == text && CharPrevA(text, text + 3) == text + 2);
    CHECK(OemToCharA("C:\\GAME", text) && same_text(text, "C:\\GAME"));
    if (japanese) {
        /* "a", katakana 83 61, "z", katakana 83 41: the trail bytes 'a' and 'A' stay as they are. */
        lstrcpyA(text, "a\x83\x61z\x83\x41");
        CHECK(CharUpperA(text) == text && same_text(text, "A\x83\x61Z\x83\x41"));
        CHECK(CharLowerA(text) == text && same_text(text, "a\x83\x61z\x83\x41"));
        CHECK(CharNextA(text) == text + 1);
        CHECK(CharNextA(text + 1) == text + 3);
        CHECK(CharNextA(text + 4) == text + 6);
        CHECK(CharNextA(text + 6) == text + 6);
        CHECK(CharPrevA(text, text + 3) == text + 1);
        CHECK(CharPrevA(text, text + 6) == text + 4);
        CHECK(CharPrevA(text, text + 4) == text + 3);
    }
}

/* The command line ends with the argument "bad". */
static int ends_with_bad(const char *line)
{
    DWORD n = length_of(line);
    return n >= 4 && same_text(line + n - 4, " bad");
}

int main(void)
{
    int japanese = GetACP() == 932;
    char out[64];
    check_start();
    print(japanese ? "code page: 932\r\n" : "code page: other\r\n");
    check_tables();
    check_limits();
    check_characters(japanese);
    if (ends_with_bad(GetCommandLineA())) {
        check_finish("user32_wsprintf");
        /* "%hi" is no wsprintf form: the call stops the program. */
        wsprintfA(out, "%hi", 1);
        print("returned from wsprintfA\r\n");
        return 0;
    }
    return check_finish("user32_wsprintf");
}
