/*
 * Writes a line into C:\out.txt without closing or flushing the file, sets a registry value
 * without RegFlushKey, says "ready" on its console, then loops forever without calling the
 * system again: a signal to pondle must still end the run, with the line on disk and the
 * value saved.
 */
#include "guest_check.h"

static const char line[] = "written before the signal\r\n";

int main(void)
{
    volatile unsigned turns = 0;
    DWORD written = 0;
    HANDLE file;
    HKEY key;

    check_start();
    file = CreateFileA("C:\\out.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(file != INVALID_HANDLE_VALUE);
    CHECK(WriteFile(file, line, sizeof line - 1, &written, NULL) && written == sizeof line - 1);
    CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Pondle\\Signal", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key,
                          NULL) == ERROR_SUCCESS);
    CHECK(RegSetValueExA(key, "before", 0, REG_SZ, (const BYTE *)"the signal", 11) == ERROR_SUCCESS);
    print(failures == 0 ? "ready\r\n" : "not ready\r\n");
    for (;;)
        ++turns;
    return 0;
}
