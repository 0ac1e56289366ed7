/*
 * kernel32 locales, drives and volumes, checked from inside the guest: the language ids,
 * locale information of the current language, byte-order string comparison, character
 * types, case mapping, the locale enumeration calling back into guest code, drive types
 * and the volume data of drive C:. The checks follow the language the system runs under
 * (English or Japanese). Every failed check is printed to standard output
 * ("@:\stdout.txt"); the exit code is the number of failed checks (0 = all passed).
 */
#include "guest_check.h"

static char enumerated[16];
static int enumerated_calls;

static BOOL CALLBACK locale_callback(LPSTR text)
{
    DWORD n = length_of(text);
    if (n < sizeof enumerated) {
        DWORD i;
        for (i = 0; i <= n; ++i)
            enumerated[i] = text[i];
    }
    ++enumerated_calls;
    return TRUE;
}

static void locales(void)
{
    LANGID id = GetUserDefaultLangID();
    int japanese = (id & 0x3FF) == 0x11;
    WCHAR wide[32];
    char text[32];
    WORD types[4];
    static const WCHAR sunday_en[] = {'S', 'u', 'n', 'd', 'a', 'y', 0};
    static const WCHAR sunday_ja[] = {0x65E5, 0x66DC, 0x65E5, 0};
    static const WCHAR a1_blank[] = {'A', '1', ' ', 0};
    static const char id_text[] = "0123456789abcdef";
    char expected_id[9];
    int i;

    CHECK((id & 0x3FF) == 0x09 || japanese);
    CHECK(GetUserDefaultLCID() == id);
    CHECK(GetSystemDefaultLCID() == id);
    CHECK(GetSystemDefaultLangID() == id);
    CHECK(IsValidLocale(id, LCID_INSTALLED));
    CHECK(IsValidCodePage(GetACP()));
    CHECK(ConvertDefaultLocale(LOCALE_USER_DEFAULT) == id);

    /* The day name of the current language. */
    if (japanese) {
        CHECK(GetLocaleInfoW(0, LOCALE_SDAYNAME7, wide, 32) == 4);
        CHECK(same(wide, sunday_ja, sizeof sunday_ja));
    } else {
        CHECK(GetLocaleInfoW(0, LOCALE_SDAYNAME7, wide, 32) == 7);
        CHECK(same(wide, sunday_en, sizeof sunday_en));
    }
    CHECK(GetLocaleInfoW(id, LOCALE_SPOSITIVESIGN, NULL, 0) == 1);
    /* The ANSI form picks the table by its argument. */
    CHECK(GetLocaleInfoA(0x0409, LOCALE_SINTLSYMBOL, text, 32) == 4 && same(text, "USD", 4));
    CHECK(GetLocaleInfoA(0x0411, LOCALE_SINTLSYMBOL, text, 3) == 0);
    CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    CHECK(GetLocaleInfoA(0x0411, LOCALE_IDEFAULTANSICODEPAGE, text, 32) == 4 && same(text, "932", 4));

    CHECK(CompareStringA(id, NORM_IGNORECASE, "abc", -1, "ABD", -1) == CSTR_LESS_THAN);
    CHECK(CompareStringA(id, 0, "abc", -1, "abc", -1) == CSTR_EQUAL);
    CHECK(CompareStringA(id, 0, "abd", -1, "abc", -1) == CSTR_GREATER_THAN);
    CHECK(CompareStringA(id, 0, "ab", -1, "abc", -1) == CSTR_LESS_THAN);
    CHECK(CompareStringA(id, 0, "abcX", 3, "abcY", 3) == CSTR_EQUAL);

    CHECK(GetStringTypeW(CT_CTYPE1, a1_blank, 3, types));
    CHECK(types[0] == 0x381 && types[1] == 0x284 && types[2] == 0x248);
    types[1] = 0xFFFF;
    CHECK(GetStringTypeA(id, CT_CTYPE1, "a", -1, types));
    CHECK(types[0] == 0x382 && types[1] == 0xFFFF);

    for (i = 0; i < 8; ++i)
        text[i] = 'x';
    CHECK(LCMapStringA(id, LCMAP_UPPERCASE, "abc1", 4, text, 8) == 4);
    CHECK(same(text, "ABC1x", 5));
    CHECK(LCMapStringA(id, LCMAP_LOWERCASE, "ABC", -1, NULL, 0) == 4);
    CHECK(LCMapStringW(id, LCMAP_LOWERCASE, a1_blank, -1, wide, 32) == 4);
    CHECK(wide[0] == 'a' && wide[1] == '1' && wide[3] == 0);

    /* One call back into guest code with the current id in eight hex digits. */
    for (i = 0; i < 8; ++i)
        expected_id[i] = id_text[((DWORD)id >> (28 - 4 * i)) & 0xF];
    expected_id[8] = '\0';
    CHECK(EnumSystemLocalesA(locale_callback, LCID_INSTALLED) == TRUE);
    CHECK(enumerated_calls == 1);
    CHECK(same(enumerated, expected_id, 9));
}

static void volumes(void)
{
    char name[64];
    char file_system[64];
    DWORD serial = 0;
    DWORD component = 0;
    DWORD flags = 1;
    DWORD drives = GetLogicalDrives();
    char strings[4 * 26 + 1];
    DWORD n;

    CHECK(GetDriveTypeA("c:\\") == DRIVE_FIXED);
    CHECK(GetDriveTypeA("A:") == DRIVE_REMOVABLE);
    CHECK(GetDriveTypeA("D:\\") == DRIVE_CDROM);
    CHECK(GetDriveTypeA("C") == DRIVE_NO_ROOT_DIR);
    CHECK(GetDriveTypeA("") == DRIVE_NO_ROOT_DIR);

    CHECK((drives & 0x4) != 0);
    n = GetLogicalDriveStringsA(0, NULL);
    CHECK(n >= 5 && n <= sizeof strings);
    if (n <= sizeof strings) {
        CHECK(GetLogicalDriveStringsA(sizeof strings, strings) == n - 1);
        CHECK(strings[1] == ':' && strings[2] == '\\' && strings[3] == '\0' && strings[n - 1] == '\0');
    }

    CHECK(GetVolumeInformationA("C:\\", name, sizeof name, &serial, &component, &flags, file_system,
                                sizeof file_system));
    CHECK(same(name, "0000-0000", 10));
    CHECK(same(file_system, "FAT32", 6));
    CHECK(serial == 305419896 && component == 256 && flags == 0);
    CHECK(!GetVolumeInformationA("", name, sizeof name, NULL, NULL, NULL, NULL, 0));
    CHECK(GetLastError() == ERROR_PATH_NOT_FOUND);
}

int main(int argc, char **argv)
{
    check_start();
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_locale: start\r\n");
    locales();
    volumes();
    return check_finish("kernel32_locale");
}
