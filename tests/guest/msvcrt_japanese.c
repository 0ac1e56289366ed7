/*
 * Japanese text through the code-page API and the built-in C runtime, on a host whose
 * language is Japanese (code page 932): Shift-JIS text converted to UTF-16 and back
 * unchanged, compared under the Japanese locale, and printed with the C runtime's
 * sprintf. The standard output holds the text's exact bytes on its first line; the exit
 * code is the number of failed checks.
 */
#include <stdio.h>
#include <string.h>

#include "guest_check.h"

/* "日本語を書く ABC ｱｲ" in Shift-JIS: double-byte kanji and kana, ASCII, half-width kana. */
static const char text[] = "\x93\xFA\x96\x7B\x8C\xEA\x82\xF0\x8F\x91\x82\xAD ABC \xB1\xB2";
static const char shorter[] = "\x93\xFA\x96\x7B";

int main(int argc, char **argv)
{
    WCHAR wide[64];
    char back[64];
    char line[128];
    DWORD written;
    int units;
    int bytes;

    check_start();
    CHECK(GetACP() == 932);
    CHECK(IsDBCSLeadByte(0x93));
    CHECK(!IsDBCSLeadByte('A'));

    units = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 64);
    CHECK(units == 14);
    CHECK(wide[0] == 0x65E5 && wide[1] == 0x672C && wide[2] == 0x8A9E);
    CHECK(wide[11] == 0xFF71 && wide[12] == 0xFF72 && wide[13] == 0);

    bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, back, sizeof back, NULL, NULL);
    CHECK(bytes == (int)sizeof text);
    CHECK(memcmp(back, text, sizeof text) == 0);

    CHECK(CompareStringA(LOCALE_USER_DEFAULT, 0, text, -1, back, -1) == CSTR_EQUAL);
    CHECK(CompareStringA(LOCALE_USER_DEFAULT, 0, text, -1, shorter, -1) == CSTR_GREATER_THAN);
    CHECK(CompareStringA(LOCALE_USER_DEFAULT, 0, shorter, -1, text, -1) == CSTR_LESS_THAN);

    bytes = sprintf(line, "%s\r\n", back);
    CHECK(bytes == (int)sizeof text + 1);
    WriteFile(out, line, (DWORD)bytes, &written, NULL);
    return check_finish("msvcrt_japanese");
}
