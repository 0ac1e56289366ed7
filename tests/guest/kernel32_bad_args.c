/*
 * kernel32 (and a few user32) calls with invalid arguments, checked from inside the guest:
 * each returns the failure value of its API and sets the last error Windows gives for that
 * argument, and the program goes on to the next one. Bad handles, bad pointers, bad sizes,
 * bad path syntax, missing, root and non-empty folders, as a table of cases. Every failed
 * check is printed to standard output ("@:\stdout.txt"); the exit code is the number of
 * failed checks (0 = all passed).
 */
#include "guest_check.h"

/* Shaped like a module base, with the low 16 bits zero, but no module is expected at that address. */
#define BAD_MODULE ((HMODULE)0x12340000)
/* A multiple of 4, as real handles are, yet not a value that this program was given by any call. */
#define BAD_HANDLE ((HANDLE)0x1234)
#define OUTSIDE_GUEST ((const char *)0xC0000000u) /* above the guest's 2 GiB */
/* main creates this folder with one file in it before the cases run; rmdir_full needs it non-empty
   and copy_from_folder needs it to exist. */
#define FULL_FOLDER "C:\\bad_args_full"
#define FULL_FOLDER_FILE "C:\\bad_args_full\\inside.txt"
/* The test puts a link to a folder outside the app at C:\outside_link: the file layer refuses what lies behind. */
#define LINKED_FILE "C:\\outside_link\\secret.txt"

static char buffer[600];
static char long_path[320];
/* Receives the byte count of ReadFile and the exit code of GetExitCodeThread; the cases do not
   look at its value. */
static DWORD count;
static HANDLE heap;
static char *live_block;  /* a live block of the process heap */
static char *freed_block; /* a block of the process heap freed before the cases run */
static char *released;    /* pages reserved and released again: nothing there */
static char *reserved;    /* 64 KiB reserved, none committed */
static HANDLE event;      /* a handle of another type than a file */
/* Has static storage, so it stands for an address in the program's data that did not come from a
   heap. */
static char stack_word[16];
static MEMORY_BASIC_INFORMATION info;
/* 28 bytes of record and 36 spare make 64 in a 32-bit program; the call must report the 28 it can
   fill, not the 64 it was offered. */
static struct {
    MEMORY_BASIC_INFORMATION record;
    char spare[36];
} big_info; /* more room than the record needs */

/* Present so that the start address handed to CreateThread is valid and the stack size alone is at
   fault. */
static DWORD WINAPI thread_body(LPVOID parameter)
{
    return 0;
}

static DWORD alloc_size_zero(void) { return (DWORD)VirtualAlloc(NULL, 0, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }
/* 2 GiB plus one 4 KiB page, just beyond the user address space; alloc_2g_less_1 tests the other
   side of that limit. */
static DWORD alloc_over_2g(void) { return (DWORD)VirtualAlloc(NULL, 0x80001000, MEM_RESERVE, PAGE_READWRITE); }
static DWORD alloc_near_4g(void)
{
    return (DWORD)VirtualAlloc(NULL, 0xFFFFF000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
/* Committing without MEM_RESERVE needs an existing reservation, and the one at this address has
   been released. */
static DWORD commit_released(void) { return (DWORD)VirtualAlloc(released, 0x1000, MEM_COMMIT, PAGE_READWRITE); }
static DWORD commit_past_reservation(void)
{
    /* 0x20000 bytes from the base of a 0x10000 byte reservation, so the range begins inside it and
       ends 64 KiB past its end. */
    return (DWORD)VirtualAlloc(reserved, 0x20000, MEM_COMMIT, PAGE_READWRITE);
}
/* One byte less than the record needs, the closest length that must be refused. */
static DWORD query_short(void) { return (DWORD)VirtualQuery(&info, &info, sizeof info - 1); }
static DWORD query_zero(void) { return (DWORD)VirtualQuery(&info, &info, 0); }
static DWORD query_long(void) { return (DWORD)VirtualQuery(&info, &big_info.record, sizeof big_info); }
static DWORD read_bad_handle(void) { return (DWORD)ReadFile((HANDLE)0x1234, buffer, 4, &count, NULL); }
static DWORD read_invalid_handle(void) { return (DWORD)ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &count, NULL); }
static DWORD read_event(void) { return (DWORD)ReadFile(event, buffer, 4, &count, NULL); }
/* Points 4 bytes into a live 64-byte block. The refusal must leave the block usable, as main frees
   it properly at the end. */
static DWORD heap_free_inside(void) { return (DWORD)HeapFree(heap, 0, live_block + 4); }
static DWORD heap_free_twice(void) { return (DWORD)HeapFree(heap, 0, freed_block); }
static DWORD heap_free_stack(void) { return (DWORD)HeapFree(heap, 0, stack_word); }
static DWORD heap_free_unmapped(void) { return (DWORD)HeapFree(heap, 0, released); }
/* LocalFree returns NULL on success and the handle itself on failure, so the expected result is
   this address and not 0. */
static DWORD local_free_inside(void) { return (DWORD)LocalFree(live_block + 4); }
static DWORD local_free_stack(void) { return (DWORD)LocalFree(stack_word); }
static DWORD local_free_unmapped(void) { return (DWORD)LocalFree(released); }
static DWORD load_bad_pointer(void) { return (DWORD)LoadLibraryA((LPCSTR)0x10); }
static DWORD file_name_bad_module(void) { return GetModuleFileNameA(BAD_MODULE, buffer, sizeof buffer); }
static DWORD file_name_w_bad_module(void)
{
    return GetModuleFileNameW(BAD_MODULE, (WCHAR *)buffer, sizeof buffer / 2);
}
static DWORD proc_bad_module(void) { return (DWORD)GetProcAddress(BAD_MODULE, "Anything"); }
static DWORD free_bad_module(void) { return (DWORD)FreeLibrary(BAD_MODULE); }
static DWORD disable_bad_module(void) { return (DWORD)DisableThreadLibraryCalls(BAD_MODULE); }
/* The same bad module as in the cases above, but a resource lookup reports
   ERROR_RESOURCE_DATA_NOT_FOUND where those expect ERROR_MOD_NOT_FOUND. */
static DWORD resource_bad_module(void) { return (DWORD)FindResourceA(BAD_MODULE, MAKEINTRESOURCEA(1), (LPCSTR)RT_RCDATA); }
static DWORD tls_set_bad_index(void) { return (DWORD)TlsSetValue(0xFFFFFFFF, (LPVOID)1); }
/* The parent folder does not exist either, which gives ERROR_PATH_NOT_FOUND; compare
   rmdir_missing, where just the last part of the path is absent. */
static DWORD mkdir_missing_parent(void) { return (DWORD)CreateDirectoryA("C:\\no_such_parent\\child", NULL); }
/* A colon is valid after the drive letter but not later in the path, so the syntax is refused
   without regard to what is on the disk. */
static DWORD full_path_colon(void) { return GetFullPathNameA("C:\\a:b", sizeof buffer, buffer, NULL); }
static DWORD attributes_long_path(void) { return GetFileAttributesA(long_path); }
static DWORD thread_huge_stack(void) { return (DWORD)CreateThread(NULL, 0x7FFFFFFF, thread_body, NULL, 0, NULL); }
static DWORD thread_stack_near_4g(void) { return (DWORD)CreateThread(NULL, 0xFFFFF000, thread_body, NULL, 0, NULL); }
/* Below 2 GiB the size is acceptable as a number, so the expected error changes from
   ERROR_INVALID_PARAMETER to ERROR_NOT_ENOUGH_MEMORY: no free range is that large. */
static DWORD alloc_2g_less_1(void)
{
    return (DWORD)VirtualAlloc(NULL, 0x7FFFFFFF, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
/* The parent is the root, which exists, so the error is ERROR_FILE_NOT_FOUND and not
   ERROR_PATH_NOT_FOUND. */
static DWORD rmdir_missing(void) { return (DWORD)RemoveDirectoryA("C:\\no_such_folder"); }
static DWORD rmdir_root(void) { return (DWORD)RemoveDirectoryA("C:\\"); }
/* Must fail without removing anything: the next case copies from this folder, and main deletes its
   file and the folder afterwards. */
static DWORD rmdir_full(void) { return (DWORD)RemoveDirectoryA(FULL_FOLDER); }
static DWORD copy_from_folder(void) { return (DWORD)CopyFileA(FULL_FOLDER, "C:\\copy.txt", FALSE); }
/* The target is an ordinary path, so the refusal has to come from the source. main checks later
   that no copy.txt was left behind. */
static DWORD copy_through_link(void) { return (DWORD)CopyFileA(LINKED_FILE, "C:\\copy.txt", FALSE); }
static DWORD move_through_link(void) { return (DWORD)MoveFileA(LINKED_FILE, "C:\\moved.txt"); }
/* The two process arguments are valid, which leaves the source handle as the bad one;
   duplicate_bad_process turns this round. */
static DWORD duplicate_bad_handle(void)
{
    HANDLE copy = NULL;
    return (DWORD)DuplicateHandle(GetCurrentProcess(), BAD_HANDLE, GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS);
}
static DWORD duplicate_bad_process(void)
{
    HANDLE copy = NULL;
    return (DWORD)DuplicateHandle(BAD_HANDLE, event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
}
static DWORD release_mutex_bad(void) { return (DWORD)ReleaseMutex(BAD_HANDLE); }
/* An event is a live kernel object of the wrong type, so a check that the handle exists is not
   enough to refuse it. */
static DWORD release_mutex_event(void) { return (DWORD)ReleaseMutex(event); }
static DWORD reset_event_bad(void) { return (DWORD)ResetEvent(BAD_HANDLE); }
/* The release count of 1 is valid, so the error can come only from the handle. */
static DWORD release_semaphore_bad(void) { return (DWORD)ReleaseSemaphore(BAD_HANDLE, 1, NULL); }
static DWORD map_bad_handle(void) { return (DWORD)MapViewOfFile(BAD_HANDLE, FILE_MAP_READ, 0, 0, 0); }
static DWORD map_event(void) { return (DWORD)MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0); }
/* The address is mapped and readable but is not the base of a file view. The heap block must
   survive the call. */
static DWORD unmap_heap_block(void) { return (DWORD)UnmapViewOfFile(live_block); }
static DWORD unmap_unmapped(void) { return (DWORD)UnmapViewOfFile(released); }
static DWORD global_lock_bad(void) { return (DWORD)GlobalLock((HGLOBAL)BAD_HANDLE); }
/* Failure is shown by GMEM_INVALID_HANDLE here, because 0 is a normal answer for a block without
   flags or locks. */
static DWORD global_flags_bad(void) { return (DWORD)GlobalFlags((HGLOBAL)BAD_HANDLE); }
static DWORD global_realloc_bad(void) { return (DWORD)GlobalReAlloc((HGLOBAL)BAD_HANDLE, 16, GMEM_MOVEABLE); }
/* FILE_TYPE_UNKNOWN is 0 and can also be a true answer, so the last error is what tells a failure
   apart. */
static DWORD file_type_bad(void) { return GetFileType(BAD_HANDLE); }
static DWORD file_type_event(void) { return GetFileType(event); }
static DWORD exit_code_bad(void) { return (DWORD)GetExitCodeThread(BAD_HANDLE, &count); }
static DWORD exit_code_event(void) { return (DWORD)GetExitCodeThread(event, &count); }
/* A process id is a plain number and not a handle, hence ERROR_INVALID_PARAMETER where the handle
   cases expect ERROR_INVALID_HANDLE. */
static DWORD open_unknown_process(void) { return (DWORD)OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x12345); }
/* Adding a block header or rounding this size up wraps round in 32 bits: 0xFFFFFFFF rounded up to
   8 bytes becomes 0, which would look like a tiny request. */
static DWORD local_alloc_4g(void) { return (DWORD)LocalAlloc(LMEM_FIXED, 0xFFFFFFFF); }
static DWORD local_realloc_bad(void) { return (DWORD)LocalReAlloc((HLOCAL)stack_word, 16, LMEM_MOVEABLE); }
/* MAXIMUM_WAIT_OBJECTS is 64, so 65 is the first count to be refused. The handles themselves are
   valid, and the timeout of 0 keeps the call from blocking even if the count were accepted. */
static DWORD wait_65(void)
{
    static HANDLE handles[65];
    unsigned i;
    for (i = 0; i < 65; ++i)
        handles[i] = event;
    return WaitForMultipleObjects(65, handles, FALSE, 0);
}
/* The file argument of LoadLibraryExA is reserved and must be NULL; a value of 1 is refused
   whether or not the DLL can be found. */
static DWORD load_with_file(void) { return (DWORD)LoadLibraryExA("sample.dll", (HANDLE)1, 0); }
static DWORD set_parent_nothing(void) { return (DWORD)SetParent(NULL, NULL); }
/* The format string and the buffer are good; the fault arises when %s reads its argument, and the
   call must turn it into result 0 and ERROR_NOACCESS. */
static DWORD wsprintf_outside(void) { return (DWORD)wsprintfA(buffer, "%s", OUTSIDE_GUEST); }

/* Pairs a call with its full expected outcome. A new case needs a function without parameters and
   a row in main, and a further line in the fill-in loop if its result is a run-time address. */
struct api_case {
    const char *name;
    DWORD (*call)(void);
    DWORD result; /* the failure value the API returns */
    DWORD error;  /* the last error it sets (0: left as it was) */
};

/* Builds the state the cases depend on, fills in the results known only at run time, runs the rows
   in order and compares them, then checks that the objects still work and that the refused copies
   left no files. */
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
        {"VirtualAlloc 2 GiB - 1", alloc_2g_less_1, 0, ERROR_NOT_ENOUGH_MEMORY},
        {"RemoveDirectoryA missing folder", rmdir_missing, 0, ERROR_FILE_NOT_FOUND},
        {"RemoveDirectoryA root", rmdir_root, 0, ERROR_ACCESS_DENIED},
        {"RemoveDirectoryA folder not empty", rmdir_full, 0, ERROR_DIR_NOT_EMPTY},
        {"CopyFileA from a folder", copy_from_folder, 0, ERROR_ACCESS_DENIED},
        {"CopyFileA through a link out of the app", copy_through_link, 0, ERROR_ACCESS_DENIED},
        {"MoveFileA through a link out of the app", move_through_link, 0, ERROR_ACCESS_DENIED},
        {"DuplicateHandle bad handle", duplicate_bad_handle, 0, ERROR_INVALID_HANDLE},
        {"DuplicateHandle bad process", duplicate_bad_process, 0, ERROR_INVALID_HANDLE},
        {"ReleaseMutex bad handle", release_mutex_bad, 0, ERROR_INVALID_HANDLE},
        {"ReleaseMutex event handle", release_mutex_event, 0, ERROR_INVALID_HANDLE},
        {"ResetEvent bad handle", reset_event_bad, 0, ERROR_INVALID_HANDLE},
        {"ReleaseSemaphore bad handle", release_semaphore_bad, 0, ERROR_INVALID_HANDLE},
        {"MapViewOfFile bad handle", map_bad_handle, 0, ERROR_INVALID_HANDLE},
        {"MapViewOfFile event handle", map_event, 0, ERROR_INVALID_HANDLE},
        {"UnmapViewOfFile heap block", unmap_heap_block, 0, ERROR_INVALID_ADDRESS},
        {"UnmapViewOfFile unmapped address", unmap_unmapped, 0, ERROR_INVALID_ADDRESS},
        {"GlobalLock bad handle", global_lock_bad, 0, ERROR_INVALID_HANDLE},
        {"GlobalFlags bad handle", global_flags_bad, GMEM_INVALID_HANDLE, ERROR_INVALID_HANDLE},
        {"GlobalReAlloc bad handle", global_realloc_bad, 0, ERROR_INVALID_HANDLE},
        {"GetFileType bad handle", file_type_bad, FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE},
        {"GetFileType event handle", file_type_event, FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE},
        {"GetExitCodeThread bad handle", exit_code_bad, 0, ERROR_INVALID_HANDLE},
        {"GetExitCodeThread event handle", exit_code_event, 0, ERROR_INVALID_HANDLE},
        {"OpenProcess unknown id", open_unknown_process, 0, ERROR_INVALID_PARAMETER},
        {"LocalAlloc(0xffffffff)", local_alloc_4g, 0, ERROR_NOT_ENOUGH_MEMORY},
        {"LocalReAlloc stack address", local_realloc_bad, 0, ERROR_INVALID_HANDLE},
        {"WaitForMultipleObjects 65 handles", wait_65, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"LoadLibraryExA with hFile", load_with_file, 0, ERROR_INVALID_PARAMETER},
        {"SetParent(NULL, NULL)", set_parent_nothing, 0, ERROR_INVALID_WINDOW_HANDLE},
        {"wsprintfA %s outside guest memory", wsprintf_outside, 0, ERROR_NOACCESS},
    };
    HANDLE inside;
    unsigned i;

    /* Sets the output handle that CHECK prints through, so it precedes every check. */
    check_start();
    heap = GetProcessHeap();
    live_block = (char *)HeapAlloc(heap, 0, 64);
    freed_block = (char *)HeapAlloc(heap, 0, 64);
    CHECK(live_block != NULL && freed_block != NULL);
    /* The first, valid free; heap_free_twice later repeats it on the same address. */
    CHECK(HeapFree(heap, 0, freed_block));
    reserved = (char *)VirtualAlloc(NULL, 0x10000, MEM_RESERVE, PAGE_READWRITE);
    CHECK(reserved != NULL);
    /* Reserved while the other range is still held, so releasing it leaves a hole that does not
       overlap that range. */
    released = (char *)VirtualAlloc(NULL, 0x10000, MEM_RESERVE, PAGE_READWRITE);
    CHECK(released != NULL && released != reserved && VirtualFree(released, 0, MEM_RELEASE));
    event = CreateEventA(NULL, TRUE, FALSE, NULL);
    CHECK(event != NULL);
    /* Fails if the folder already exists, so the program expects a disk without it; the clean-up
       at the end removes it again. */
    CHECK(CreateDirectoryA(FULL_FOLDER, NULL));
    /* Opened without sharing, so the handle must be closed here or the file could not be deleted
       at the end. */
    inside = CreateFileA(FULL_FOLDER_FILE, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(inside != INVALID_HANDLE_VALUE && CloseHandle(inside));
    /* "C:\" and 257 more characters: 260 in all. */
    long_path[0] = 'C';
    long_path[1] = ':';
    long_path[2] = '\\';
    for (i = 3; i < 260; ++i)
        long_path[i] = 'a';
    /* Index 260 is well within the 320 bytes of the array; the text before it is 260 characters
       long. */
    long_path[260] = '\0';
    /* Replaces the 0 in the three LocalFree rows. It has to run after the allocations and before
       the loop that compares the results. */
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
        /* Without this, a call that forgot to set its error could pass on the same error left by
           the row before it, as many neighbouring rows expect equal codes. */
        SetLastError(0);
        result = cases[i].call();
        /* Taken straight after the call, before print and its WriteFile can overwrite it. */
        error = GetLastError();
        /* Either mismatch is enough to fail the row, and the loop then goes on, so one run reports
           every row that differs. */
        if (result != cases[i].result || error != cases[i].error) {
            ++failures;
            print("FAIL ");
            print(cases[i].name);
            print(": result ");
            /* Addresses and all-ones values come out in unsigned decimal: WAIT_FAILED is printed
               as 4294967295. */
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
    /* Shows that the refused oversized commit did not damage the reservation: its first page can
       be committed at the same base. */
    CHECK(VirtualAlloc(reserved, 0x1000, MEM_COMMIT, PAGE_READWRITE) == reserved);
    CHECK(VirtualFree(reserved, 0, MEM_RELEASE));
    /* The event was passed to file, mutex, mapping and thread calls; it must still be an open
       handle here. */
    CHECK(CloseHandle(event));
    /* The file goes first, because a folder can be removed only when it is empty. */
    CHECK(DeleteFileA(FULL_FOLDER_FILE) && RemoveDirectoryA(FULL_FOLDER));
    /* Neither the copy from a folder nor the one through the link may leave a target file, even an
       empty one. */
    CHECK(GetFileAttributesA("C:\\copy.txt") == INVALID_FILE_ATTRIBUTES);
    CHECK(GetFileAttributesA("C:\\moved.txt") == INVALID_FILE_ATTRIBUTES);
    return check_finish("kernel32_bad_args");
}
