/*
 * kernel32 calls with invalid arguments, checked from inside the guest: each returns the
 * failure value of its API and sets the last error Windows gives for that argument, and
 * the program goes on to the next one. Bad handles, bad pointers, bad sizes and bad path
 * syntax, as a table of cases. Every failed check is printed to standard output
 * ("@:\stdout.txt"); the exit code is the number of failed checks (0 = all passed).
 */
#include "guest_check.h"

/* The low 16 bits are zero, as in a real module base, so a refusal has to come from finding no
   module there and not from a misaligned value. */
#define BAD_MODULE ((HMODULE)0x12340000)

static char buffer[600];
static char long_path[320];
static DWORD count;
static HANDLE heap;
static char *live_block;  /* a live block of the process heap */
static char *freed_block; /* a block of the process heap freed before the cases run */
static char *released;    /* pages reserved and released again: nothing there */
static char *reserved;    /* 64 KiB reserved, none committed */
static HANDLE event;      /* a handle of another type than a file */
/* A static array, so its address lies in the program's own data: mapped memory at which no heap
   block starts. */
static char stack_word[16];
static MEMORY_BASIC_INFORMATION info;
/* With 32-bit pointers the record takes 28 bytes and the whole structure 64, so query_long offers
   64 and expects 28 back. */
static struct {
    MEMORY_BASIC_INFORMATION record;
    char spare[36];
} big_info; /* more room than the record needs */

/* Gives CreateThread a valid start address, so that the stack size is the one bad argument in the
   thread cases. */
static DWORD WINAPI thread_body(LPVOID parameter)
{
    return 0;
}

/* The cast puts pointer and BOOL results into one DWORD, which lets a single function type serve
   the whole table; it relies on 32-bit pointers. */
static DWORD alloc_size_zero(void) { return (DWORD)VirtualAlloc(NULL, 0, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
static DWORD alloc_over_2g(void) { return (DWORD)VirtualAlloc(NULL, 0x80001000, MEM_RESERVE, PAGE_READWRITE); }
static DWORD alloc_near_4g(void)
{
    /* Rounding 0xFFFFF000 up to 64 KiB in 32 bits wraps to 0, so the size has to be refused before
       such arithmetic. */
    return (DWORD)VirtualAlloc(NULL, 0xFFFFF000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
static DWORD commit_released(void) { return (DWORD)VirtualAlloc(released, 0x1000, MEM_COMMIT, PAGE_READWRITE); }
static DWORD commit_past_reservation(void)
{
    /* Asks for 128 KiB from the start of a 64 KiB reservation: the first half is reserved, the
       second is not, and the whole call must fail. */
    return (DWORD)VirtualAlloc(reserved, 0x20000, MEM_COMMIT, PAGE_READWRITE);
}
static DWORD query_short(void) { return (DWORD)VirtualQuery(&info, &info, sizeof info - 1); }
static DWORD query_zero(void) { return (DWORD)VirtualQuery(&info, &info, 0); }
static DWORD query_long(void) { return (DWORD)VirtualQuery(&info, &big_info.record, sizeof big_info); }
static DWORD read_bad_handle(void) { return (DWORD)ReadFile((HANDLE)0x1234, buffer, 4, &count, NULL); }
static DWORD read_invalid_handle(void) { return (DWORD)ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &count, NULL); }
/* The handle is valid but names no file, so this tests the check of the object's type, where the
   two cases above test the lookup. */
static DWORD read_event(void) { return (DWORD)ReadFile(event, buffer, 4, &count, NULL); }
static DWORD heap_free_inside(void) { return (DWORD)HeapFree(heap, 0, live_block + 4); }
/* main has already freed this block once, so this call is the second free. */
static DWORD heap_free_twice(void) { return (DWORD)HeapFree(heap, 0, freed_block); }
static DWORD heap_free_stack(void) { return (DWORD)HeapFree(heap, 0, stack_word); }
static DWORD heap_free_unmapped(void) { return (DWORD)HeapFree(heap, 0, released); }
static DWORD local_free_inside(void) { return (DWORD)LocalFree(live_block + 4); }
static DWORD local_free_stack(void) { return (DWORD)LocalFree(stack_word); }
static DWORD local_free_unmapped(void) { return (DWORD)LocalFree(released); }
/* 0x10 lies in the lowest page, which is not mapped, so reading the name itself faults; the
   expected error is therefore ERROR_NOACCESS and not a file error. */
static DWORD load_bad_pointer(void) { return (DWORD)LoadLibraryA((LPCSTR)0x10); }
static DWORD file_name_bad_module(void) { return GetModuleFileNameA(BAD_MODULE, buffer, sizeof buffer); }
static DWORD file_name_w_bad_module(void)
{
    /* The size counts wide characters: 600 bytes hold 300 of them. */
    return GetModuleFileNameW(BAD_MODULE, (WCHAR *)buffer, sizeof buffer / 2);
}
static DWORD proc_bad_module(void) { return (DWORD)GetProcAddress(BAD_MODULE, "Anything"); }
static DWORD free_bad_module(void) { return (DWORD)FreeLibrary(BAD_MODULE); }
static DWORD disable_bad_module(void) { return (DWORD)DisableThreadLibraryCalls(BAD_MODULE); }
static DWORD resource_bad_module(void) { return (DWORD)FindResourceA(BAD_MODULE, MAKEINTRESOURCEA(1), (LPCSTR)RT_RCDATA); }
static DWORD tls_set_bad_index(void) { return (DWORD)TlsSetValue(0xFFFFFFFF, (LPVOID)1); }
static DWORD mkdir_missing_parent(void) { return (DWORD)CreateDirectoryA("C:\\no_such_parent\\child", NULL); }
static DWORD full_path_colon(void) { return GetFullPathNameA("C:\\a:b", sizeof buffer, buffer, NULL); }
/* MAX_PATH is 260 with the terminator, so 259 characters is the longest plain path and this one is
   a single character over. */
static DWORD attributes_long_path(void) { return GetFileAttributesA(long_path); }
/* 2 GiB less one byte, which no free range of the address space can hold: the expected error is
   lack of memory, not a bad parameter. */
static DWORD thread_huge_stack(void) { return (DWORD)CreateThread(NULL, 0x7FFFFFFF, thread_body, NULL, 0, NULL); }
static DWORD thread_stack_near_4g(void) { return (DWORD)CreateThread(NULL, 0xFFFFF000, thread_body, NULL, 0, NULL); }

/* One row of the table. Both result and error must match, so a call that fails with the wrong
   error counts as a failed check too. */
struct api_case {
    const char *name;
    DWORD (*call)(void);
    DWORD result; /* the failure value the API returns */
    DWORD error;  /* the last error it sets (0: left as it was) */
};

/* Prepares the blocks, pages and event that the cases use, completes the expected values, runs the
   table in order, then uses the same objects once more to show that the failed calls left them
   intact. */
int main(void)
{
    /* LocalFree gives back the value it could not free: filled in below. */
    struct api_case cases[] = {
        {"VirtualAlloc size 0", alloc_size_zero, 0, ERROR_INVALID_PARAMETER},
        {"VirtualAlloc over 2 GiB", alloc_over_2g, 0, ERROR_INVALID_PARAMETER},
        {"VirtualAlloc near 4 GiB", alloc_near_4g, 0, ERROR_INVALID_PARAMETER},
        {"VirtualAlloc commit unreserved", commit_released, 0, ERROR_INVALID_ADDRESS},
        {"VirtualAlloc commit past reservation", commit_past_reservation, 0, ERROR_INVALID_ADDRESS},
        {"VirtualQuery short length", query_short, 0, ERROR_BAD_LENGTH},
        {"VirtualQuery length 0", query_zero, 0, ERROR_BAD_LENGTH},
        {"VirtualQuery long length", query_long, sizeof info, 0},
        {"ReadFile bad handle", read_bad_handle, 0, ERROR_INVALID_HANDLE},
        {"ReadFile INVALID_HANDLE_VALUE", read_invalid_handle, 0, ERROR_INVALID_HANDLE},
        {"ReadFile event handle", read_event, 0, ERROR_INVALID_HANDLE},
        {"HeapFree inside a block", heap_free_inside, 0, ERROR_INVALID_PARAMETER},
        {"HeapFree twice", heap_free_twice, 0, ERROR_INVALID_PARAMETER},
        {"HeapFree stack address", heap_free_stack, 0, ERROR_INVALID_PARAMETER},
        {"HeapFree unmapped address", heap_free_unmapped, 0, ERROR_INVALID_PARAMETER},
        {"LocalFree inside a block", local_free_inside, 0, ERROR_INVALID_HANDLE},
        {"LocalFree stack address", local_free_stack, 0, ERROR_INVALID_HANDLE},
        {"LocalFree unmapped address", local_free_unmapped, 0, ERROR_INVALID_HANDLE},
        {"LoadLibraryA(0x10)", load_bad_pointer, 0, ERROR_NOACCESS},
        {"GetModuleFileNameA bad module", file_name_bad_module, 0, ERROR_MOD_NOT_FOUND},
        {"GetModuleFileNameW bad module", file_name_w_bad_module, 0, ERROR_MOD_NOT_FOUND},
        {"GetProcAddress bad module", proc_bad_module, 0, ERROR_MOD_NOT_FOUND},
        {"FreeLibrary bad module", free_bad_module, 0, ERROR_MOD_NOT_FOUND},
        {"DisableThreadLibraryCalls bad module", disable_bad_module, 0, ERROR_MOD_NOT_FOUND},
        {"FindResourceA bad module", resource_bad_module, 0, ERROR_RESOURCE_DATA_NOT_FOUND},
        {"TlsSetValue(0xffffffff)", tls_set_bad_index, 0, ERROR_INVALID_PARAMETER},
        {"CreateDirectoryA missing parent", mkdir_missing_parent, 0, ERROR_PATH_NOT_FOUND},
        {"GetFullPathNameA C:\\a:b", full_path_colon, 0, ERROR_INVALID_NAME},
        {"GetFileAttributesA 260 characters", attributes_long_path, INVALID_FILE_ATTRIBUTES, ERROR_FILENAME_EXCED_RANGE},
        {"CreateThread huge stack", thread_huge_stack, 0, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateThread stack near 4 GiB", thread_stack_near_4g, 0, ERROR_NOT_ENOUGH_MEMORY},
    };
    unsigned i;

    /* Has to come before the first CHECK, because print writes to the handle stored here. */
    check_start();
    heap = GetProcessHeap();
    live_block = (char *)HeapAlloc(heap, 0, 64);
    freed_block = (char *)HeapAlloc(heap, 0, 64);
    CHECK(live_block != NULL && freed_block != NULL);
    CHECK(HeapFree(heap, 0, freed_block));
    reserved = (char *)VirtualAlloc(NULL, 0x10000, MEM_RESERVE, PAGE_READWRITE);
    CHECK(reserved != NULL);
    /* Allocated while the other reservation is held, so the two addresses differ; after the
       release the pointer is kept just as a number. */
    released = (char *)VirtualAlloc(NULL, 0x10000, MEM_RESERVE, PAGE_READWRITE);
    CHECK(released != NULL && released != reserved && VirtualFree(released, 0, MEM_RELEASE));
    event = CreateEventA(NULL, TRUE, FALSE, NULL);
    CHECK(event != NULL);
    /* "C:\" and 257 more characters: 260 in all. */
    long_path[0] = 'C';
    long_path[1] = ':';
    long_path[2] = '\\';
    /* Runs from index 3 to 259, which is 257 letters after the three characters of the root. */
    for (i = 3; i < 260; ++i)
        long_path[i] = 'a';
    long_path[260] = '\0';
    /* These addresses are known only after the allocations above. Rows are found by their
       function, not their index, so the table can be reordered freely. */
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        if (cases[i].call == local_free_inside)
            cases[i].result = (DWORD)(live_block + 4);
        else if (cases[i].call == local_free_stack)
            cases[i].result = (DWORD)stack_word;
        else if (cases[i].call == local_free_unmapped)
            cases[i].result = (DWORD)released;
    }

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        DWORD result;
        DWORD error;
        /* Clears what the previous case left, so that a call which sets no error shows 0 and
           cannot pass on an old value. */
        SetLastError(0);
        result = cases[i].call();
        /* Read before any printing, since the WriteFile inside print may change the last error. */
        error = GetLastError();
        if (result != cases[i].result || error != cases[i].error) {
            /* Counted by hand instead of through CHECK, so that the message can name the case and
               show both pairs of numbers. */
            ++failures;
            print("FAIL ");
            print(cases[i].name);
            print(": result ");
            /* Printed as unsigned decimal: INVALID_FILE_ATTRIBUTES appears as 4294967295. */
            print_number(result);
            print(" (expected ");
            print_number(cases[i].result);
            print("), last error ");
            print_number(error);
            print(" (expected ");
            print_number(cases[i].error);
            print(")\r\n");
        }
    }

    /* The program goes on normally after the failed calls. */
    CHECK(HeapFree(heap, 0, live_block));
    /* One page inside the reservation can still be committed, although the larger commit on the
       same address was refused. */
    CHECK(VirtualAlloc(reserved, 0x1000, MEM_COMMIT, PAGE_READWRITE) == reserved);
    /* MEM_RELEASE needs size 0 and gives back the whole reservation, the committed page included. */
    CHECK(VirtualFree(reserved, 0, MEM_RELEASE));
    CHECK(CloseHandle(event));
    return check_finish("k32_bad_args");
}
