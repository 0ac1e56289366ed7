/*
 * Where a thread's start routine returns to, as a packed program without imports sees it:
 * the return address lies inside kernel32's image, and kernel32 starts on a 64 KiB
 * boundary, so rounding the address down to 64 KiB and stepping down in 64 KiB steps finds
 * kernel32's "MZ". Its export table, parsed by hand, gives GetProcAddress, which then gives
 * the other functions. The start routine's result becomes the thread's exit code (the code
 * it returns into ends the thread with it). Every failed check is printed to standard
 * output; the exit code is the number of failed checks.
 */
#include "guest_check.h"

#define ROUTINE_RESULT 0x1234abcdu
#define MAX_STEPS 256

typedef FARPROC(WINAPI *get_proc_fn)(HMODULE, LPCSTR);

static volatile DWORD seen_return;
static volatile DWORD found_base;
static volatile FARPROC found_get_proc;
static volatile FARPROC found_exit_thread;

/* The address of the export `name` of the image at `base`, read from its export table. */
static FARPROC export_of(const unsigned char *base, const char *name)
{
    const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY *entry = &nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY *exports = (const IMAGE_EXPORT_DIRECTORY *)(base + entry->VirtualAddress);
    const DWORD *names = (const DWORD *)(base + exports->AddressOfNames);
    const WORD *ordinals = (const WORD *)(base + exports->AddressOfNameOrdinals);
    const DWORD *functions = (const DWORD *)(base + exports->AddressOfFunctions);
    DWORD i;
    for (i = 0; i < exports->NumberOfNames; ++i)
        if (same_text((const char *)(base + names[i]), name))
            return (FARPROC)(base + functions[ordinals[i]]);
    return NULL;
}

static DWORD WINAPI routine(LPVOID parameter)
{
    DWORD kernel32 = (DWORD)GetModuleHandleA("kernel32.dll");
    const IMAGE_NT_HEADERS32 *nt;
    DWORD address;
    int step;

    seen_return = (DWORD)__builtin_return_address(0);
    if (kernel32 == 0 || (kernel32 & 0xffff) != 0)
        return ROUTINE_RESULT;
    nt = (const IMAGE_NT_HEADERS32 *)(kernel32 + ((const IMAGE_DOS_HEADER *)kernel32)->e_lfanew);
    /* Scanned only when the address lies in kernel32, where every page down to it is there. */
    if (seen_return < kernel32 || seen_return - kernel32 >= nt->OptionalHeader.SizeOfImage)
        return ROUTINE_RESULT;
    address = seen_return & 0xffff0000u;
    for (step = 0; step < MAX_STEPS; ++step, address -= 0x10000) {
        const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)address;
        if (dos->e_magic == IMAGE_DOS_SIGNATURE &&
            ((const IMAGE_NT_HEADERS32 *)(address + dos->e_lfanew))->Signature == IMAGE_NT_SIGNATURE)
            break;
    }
    if (step == MAX_STEPS)
        return ROUTINE_RESULT;
    found_base = address;
    found_get_proc = export_of((const unsigned char *)address, "GetProcAddress");
    if (found_get_proc != NULL)
        found_exit_thread = ((get_proc_fn)(void *)found_get_proc)((HMODULE)address, "ExitThread");
    return ROUTINE_RESULT;
}

int main(void)
{
    HMODULE kernel32;
    HANDLE thread;
    DWORD code = 0;

    check_start();
    kernel32 = GetModuleHandleA("kernel32.dll");
    CHECK(kernel32 != NULL);
    CHECK(((DWORD)kernel32 & 0xffff) == 0);

    thread = CreateThread(NULL, 0, routine, NULL, 0, NULL);
    CHECK(thread != NULL);
    CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(thread, &code));
    CHECK(code == ROUTINE_RESULT);
    CloseHandle(thread);

    CHECK(found_base == (DWORD)kernel32);
    CHECK(found_get_proc == GetProcAddress(kernel32, "GetProcAddress"));
    CHECK(found_exit_thread != NULL);
    CHECK(found_exit_thread == GetProcAddress(kernel32, "ExitThread"));
    if (found_base != (DWORD)kernel32) {
        print("return address ");
        print_hex8(seen_return);
        print(", kernel32 ");
        print_hex8((DWORD)kernel32);
        print("\r\n");
    }
    return check_finish("kernel32_thread_return");
}
