/*
 * The registry API checked from inside the guest. The first run (no argument) creates a
 * key, sets REG_SZ, REG_DWORD and REG_BINARY values, queries them with buffers too small
 * and large enough, enumerates values and sub keys to ERROR_NO_MORE_ITEMS, deletes, tries
 * bad handles and pointers, and leaves values meant to survive: "runs"=1 and a changed
 * "greeting" of the app's user.reg. The second run (argument "second") finds exactly what
 * the first one left. Every failed check is printed to standard output; the exit code is
 * the number of failed checks (0 = all passed).
 */
#include "guest_check.h"

/* Both runs open this path, so what the first leaves under it is what the second looks for. The
   first run demands that the key is new, so it fails if saved changes already hold it. */
#define TEST_KEY "Software\\Pondle\\Test"

/* Slides over the whole command line, program name included, and compares `word` at each position.
   A match may lie anywhere and isn't bounded at its end, so a leading space in `word` is what ties
   it to the start of an argument. */
static int has_argument(const char *word)
{
    const char *line = GetCommandLineA();
    DWORD n = length_of(word);
    for (; *line != '\0'; ++line)
        if (same(line, word, n))
            return 1;
    return 0;
}

/* Folds a wrong type or size into `result` as -1, which no caller takes for ERROR_SUCCESS. Callers
   compare the returned value first and `result` after `&&`, so `result` is already written when it
   is read. */
static DWORD query_dword(HKEY key, const char *name, LONG *result)
{
    DWORD value = 0, size = sizeof value, type = 0;
    *result = RegQueryValueExA(key, name, NULL, &type, (BYTE *)&value, &size);
    if (*result == ERROR_SUCCESS && (type != REG_DWORD || size != 4))
        *result = -1;
    return value;
}

/* Needs a key without values, as the enumeration expects exactly three. Leaves "name" and "count"
   for the second run and removes "blob", whose absence that run checks. */
static void values(HKEY key)
{
    static const BYTE blob[5] = {1, 2, 3, 4, 5};
    DWORD number = 42, type, size, count;
    char text[64];
    BYTE bytes[16];
    LONG result;

    /* The size of a REG_SZ counts the terminating zero: six letters and the zero make 7. */
    CHECK(RegSetValueExA(key, "name", 0, REG_SZ, (const BYTE *)"pondle", 7) == ERROR_SUCCESS);
    CHECK(RegSetValueExA(key, "count", 0, REG_DWORD, (const BYTE *)&number, 4) == ERROR_SUCCESS);
    CHECK(RegSetValueExA(key, "blob", 0, REG_BINARY, blob, sizeof blob) == ERROR_SUCCESS);

    /* The size first, then too small, then large enough. */
    type = 0;
    size = 0;
    CHECK(RegQueryValueExA(key, "name", NULL, &type, NULL, &size) == ERROR_SUCCESS);
    CHECK(type == REG_SZ && size == 7);
    size = 3;
    /* A failed query still replaces `size` with the size needed, here 3 becomes 7, so `size` is
       set again before each query. */
    CHECK(RegQueryValueExA(key, "name", NULL, &type, (BYTE *)text, &size) == ERROR_MORE_DATA);
    CHECK(size == 7);
    size = sizeof text;
    /* The value was set as "name"; finding it as "NAME" shows that lookup ignores case. */
    CHECK(RegQueryValueExA(key, "NAME", NULL, &type, (BYTE *)text, &size) == ERROR_SUCCESS);
    CHECK(size == 7 && same_text(text, "pondle"));

    size = 2;
    CHECK(RegQueryValueExA(key, "count", NULL, &type, bytes, &size) == ERROR_MORE_DATA);
    CHECK(size == 4);
    CHECK(query_dword(key, "count", &result) == 42 && result == ERROR_SUCCESS);

    size = 4;
    CHECK(RegQueryValueExA(key, "blob", NULL, &type, bytes, &size) == ERROR_MORE_DATA);
    CHECK(size == 5);
    size = sizeof bytes;
    CHECK(RegQueryValueExA(key, "blob", NULL, &type, bytes, &size) == ERROR_SUCCESS);
    CHECK(type == REG_BINARY && size == 5 && same(bytes, blob, 5));

    /* Values to the end. */
    for (count = 0; count < 10; ++count) {
        /* The call replaces the capacity with the length of the name found. Without this reset it
           would be 4 after "name", too small for "count" and its zero. */
        DWORD name_size = sizeof text;
        result = RegEnumValueA(key, count, text, &name_size, NULL, &type, NULL, NULL);
        if (result != ERROR_SUCCESS)
            break;
    }
    /* The limit of 10 rounds ends an enumeration that never runs out; `result` is then still
       ERROR_SUCCESS and this check fails. */
    CHECK(result == ERROR_NO_MORE_ITEMS);
    CHECK(count == 3);

    /* Deleting a value. */
    CHECK(RegDeleteValueA(key, "blob") == ERROR_SUCCESS);
    CHECK(RegQueryValueExA(key, "blob", NULL, NULL, NULL, &size) == ERROR_FILE_NOT_FOUND);
    CHECK(RegDeleteValueA(key, "blob") == ERROR_FILE_NOT_FOUND);
}

/* Leaves sub key "A" and deletes "B"; the second run looks for both outcomes. */
static void sub_keys(HKEY key)
{
    HKEY a, b;
    char name[64];
    DWORD count, name_size;
    LONG result;

    CHECK(RegCreateKeyA(key, "A", &a) == ERROR_SUCCESS);
    CHECK(RegCreateKeyA(key, "B", &b) == ERROR_SUCCESS);
    for (count = 0; count < 10; ++count) {
        /* In and out again: after a one-letter name it holds 1, with no room for the next letter
           and its zero. */
        name_size = sizeof name;
        result = RegEnumKeyExA(key, count, name, &name_size, NULL, NULL, NULL, NULL);
        if (result != ERROR_SUCCESS)
            break;
        CHECK(name_size == 1);
    }
    CHECK(result == ERROR_NO_MORE_ITEMS);
    CHECK(count == 2);

    /* The handle `b` is still open here; the name must vanish from enumeration and opening all the
       same. */
    CHECK(RegDeleteKeyA(key, "B") == ERROR_SUCCESS);
    for (count = 0; count < 10; ++count) {
        /* This older call takes the buffer size by value, so nothing needs resetting. */
        result = RegEnumKeyA(key, count, name, sizeof name);
        if (result != ERROR_SUCCESS)
            break;
        CHECK(same_text(name, "A"));
    }
    CHECK(result == ERROR_NO_MORE_ITEMS);
    CHECK(count == 1);
    CHECK(RegOpenKeyExA(key, "B", 0, KEY_READ, &b) == ERROR_FILE_NOT_FOUND);
    CHECK(RegCloseKey(a) == ERROR_SUCCESS);
}

/* Must run after values(), since the bad data pointer is tried on the existing value "count". Each
   call has to return an error code rather than fault in the guest. */
static void bad_input(HKEY key)
{
    HKEY other;
    DWORD size = 4, value;

    CHECK(RegOpenKeyExA(HKEY_CURRENT_CONFIG, "Software", 0, KEY_READ, &other) == ERROR_INVALID_HANDLE);
    CHECK(RegQueryValueExA((HKEY)40, "count", NULL, NULL, (BYTE *)&value, &size) == ERROR_INVALID_HANDLE);
    /* Address 0x10 lies in the unmapped first page, so reading the name there must end in
       ERROR_NOACCESS. */
    CHECK(RegOpenKeyExA(HKEY_CURRENT_USER, (const char *)0x10, 0, KEY_READ, &other) == ERROR_NOACCESS);
    CHECK(RegQueryValueExA(key, "count", NULL, NULL, (BYTE *)0x10, &size) == ERROR_NOACCESS);
    /* Accepts any error code, unlike the checks above. */
    CHECK(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, NULL, FALSE) != ERROR_SUCCESS);
}

static void first_run(void)
{
    HKEY key, file_key;
    DWORD disposition = 0, one = 1, size;
    char text[32];

    CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, TEST_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, &disposition) ==
          ERROR_SUCCESS);
    CHECK(disposition == REG_CREATED_NEW_KEY);
    values(key);
    sub_keys(key);
    bad_input(key);

    /* What the next run must find: a new value, and a value of user.reg changed. */
    CHECK(RegSetValueExA(key, "runs", 0, REG_DWORD, (const BYTE *)&one, 4) == ERROR_SUCCESS);
    /* This key comes from user.reg, so opening it and reading "hello" also checks the import at
       start-up. */
    CHECK(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Pondle\\FromFile", &file_key) == ERROR_SUCCESS);
    size = sizeof text;
    CHECK(RegQueryValueExA(file_key, "greeting", NULL, NULL, (BYTE *)text, &size) == ERROR_SUCCESS);
    CHECK(same_text(text, "hello"));
    CHECK(RegSetValueExA(file_key, "greeting", 0, REG_SZ, (const BYTE *)"changed", 8) == ERROR_SUCCESS);
    /* "late" is set after this flush, so it can reach the second run only through the save at
       process end. */
    CHECK(RegFlushKey(key) == ERROR_SUCCESS);
    /* Saved when the process ends. */
    CHECK(RegSetValueExA(key, "late", 0, REG_SZ, (const BYTE *)"at exit", 8) == ERROR_SUCCESS);
    CHECK(RegCloseKey(key) == ERROR_SUCCESS);
}

static void second_run(void)
{
    HKEY key, file_key;
    DWORD size, disposition = 0;
    char text[32];
    LONG result;

    CHECK(RegCreateKeyExA(HKEY_CURRENT_USER, TEST_KEY, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, &disposition) ==
          ERROR_SUCCESS);
    /* Creating would silently make a lost key anew; the disposition tells whether it was really
       kept. */
    CHECK(disposition == REG_OPENED_EXISTING_KEY);
    CHECK(query_dword(key, "runs", &result) == 1 && result == ERROR_SUCCESS);
    CHECK(query_dword(key, "count", &result) == 42 && result == ERROR_SUCCESS);
    size = sizeof text;
    CHECK(RegQueryValueExA(key, "name", NULL, NULL, (BYTE *)text, &size) == ERROR_SUCCESS);
    CHECK(same_text(text, "pondle"));
    size = sizeof text;
    CHECK(RegQueryValueExA(key, "late", NULL, NULL, (BYTE *)text, &size) == ERROR_SUCCESS);
    CHECK(same_text(text, "at exit"));
    /* Deletions must be kept as well as additions: "blob" here and sub key "B" below. */
    CHECK(RegQueryValueExA(key, "blob", NULL, NULL, NULL, &size) == ERROR_FILE_NOT_FOUND);
    CHECK(RegOpenKeyA(key, "A", &file_key) == ERROR_SUCCESS);
    CHECK(RegOpenKeyA(key, "B", &file_key) == ERROR_FILE_NOT_FOUND);
    CHECK(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Pondle\\FromFile", &file_key) == ERROR_SUCCESS);
    size = sizeof text;
    CHECK(RegQueryValueExA(file_key, "greeting", NULL, NULL, (BYTE *)text, &size) == ERROR_SUCCESS);
    /* The saved change must win over the "hello" that user.reg supplies. */
    CHECK(same_text(text, "changed"));
}

int main(void)
{
    char user[8];
    DWORD size = sizeof user;

    check_start();
    CHECK(GetUserNameA(user, &size) && same_text(user, "ruk"));
    /* The leading space keeps a program path such as "C:\second.exe" from choosing the second run. */
    if (has_argument(" second"))
        second_run();
    else
        first_run();
    return check_finish("advapi32_registry");
}
