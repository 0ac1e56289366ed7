/*
 * kernel32 memory, checked from inside the guest: the process heap and created heaps with
 * their fill patterns, reserving, committing, querying and releasing pages, Global blocks
 * with handles and lock counts, Local blocks, the pointer probes and the memory reports.
 * Every failed check is printed to standard output ("@:\stdout.txt"); the exit code is the
 * number of failed checks (0 = all passed).
 */
#include "guest_check.h"

/* Exercises the guest's memory calls in four independent groups and counts every result that
   differs from the expected one. Each group works on blocks it obtains itself, and a check may
   rely on the state left by the one before it, so the order inside a group matters. The byte
   comparison here serves the zero-fill checks and stops at the first mismatch; a length of 0
   counts as a match. */
static int all_bytes(const void *block, unsigned char value, DWORD n)
{
    const unsigned char *p = (const unsigned char *)block;
    DWORD i;
    for (i = 0; i < n; ++i)
        if (p[i] != value)
            return 0;
    return 1;
}

static void heaps(void)
{
    /* As long as the block requested below, so the whole block is compared: memory allocated
       without HEAP_ZERO_MEMORY must hold this fill. */
    static const unsigned char pattern[8] = {0x0D, 0xF0, 0xAD, 0xBA, 0x0D, 0xF0, 0xAD, 0xBA};
    HANDLE heap = GetProcessHeap();
    HANDLE own;
    char *p;
    char *q;
    char *z;

    CHECK(heap != NULL);
    p = (char *)HeapAlloc(heap, 0, 8);
    CHECK(p != NULL && same(p, pattern, 8));
    z = (char *)HeapAlloc(heap, HEAP_ZERO_MEMORY, 32);
    CHECK(z != NULL && all_bytes(z, 0, 32));
    CHECK(HeapSize(heap, 0, z) == 32);
    p[0] = 'x';
    p[7] = 'y';
    /* Growing from 8 to 16 bytes keeps bytes 0 to 7 and zeroes only 8 to 15. The block must also
       move, because the old pointer is used below as one that no longer validates. */
    q = (char *)HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 16);
    CHECK(q != NULL && q != p);
    CHECK(q[0] == 'x' && q[7] == 'y' && all_bytes(q + 8, 0, 8));
    CHECK(HeapSize(heap, 0, q) == 16);
    CHECK(HeapValidate(heap, 0, q));
    CHECK(!HeapValidate(heap, 0, p));
    CHECK(HeapFree(heap, 0, q));
    CHECK(HeapFree(heap, 0, z));
    CHECK(!HeapFree(heap, 0, NULL));
    CHECK(GetLastError() == ERROR_INVALID_ADDRESS);

    own = HeapCreate(0, 0x1000, 0);
    CHECK(own != NULL && own != heap);
    /* 5000 bytes exceed the initial size of 0x1000 (4096), so the heap has to grow; a maximum of 0
       leaves it growable. */
    p = (char *)HeapAlloc(own, 0, 5000);
    CHECK(p != NULL);
    if (p != NULL) {
        p[4999] = 1;
        CHECK(HeapSize(own, 0, p) == 5000);
        CHECK(HeapFree(own, 0, p));
    }
    CHECK(HeapDestroy(own));
}

static void pages(void)
{
    MEMORY_BASIC_INFORMATION info;
    DWORD old = 0;
    char *reserved = (char *)VirtualAlloc(NULL, 0x10000, MEM_RESERVE, PAGE_READWRITE);
    char *committed;

    CHECK(reserved != NULL);
    if (reserved == NULL)
        return;
    /* Reserved address space has no memory behind it until it is committed, so the probe must
       report it as bad. */
    CHECK(IsBadWritePtr(reserved, 4));
    committed = (char *)VirtualAlloc(reserved, 0x1000, MEM_COMMIT, PAGE_READWRITE);
    CHECK(committed == reserved);
    CHECK(all_bytes(committed, 0, 0x1000));
    committed[0] = 42;
    CHECK(!IsBadWritePtr(committed, 0x1000));
    /* An address inside the page is rounded down: offset 16 must report the page's own base. */
    CHECK(VirtualQuery(committed + 16, &info, sizeof info) == sizeof info);
    CHECK(info.BaseAddress == committed && info.AllocationBase == reserved);
    CHECK(info.State == MEM_COMMIT && info.Type == MEM_PRIVATE);
    /* Offset 0x8000 lies beyond the single committed page, so it is still only reserved and
       reports no access, although PAGE_READWRITE was requested. */
    CHECK(VirtualQuery(reserved + 0x8000, &info, sizeof info) == sizeof info);
    CHECK(info.State == MEM_RESERVE && info.Protect == PAGE_NOACCESS);
    CHECK(VirtualProtect(committed, 0x1000, PAGE_READONLY, &old) && old == PAGE_READWRITE);
    committed[1] = 43; /* nothing is protected */
    CHECK(VirtualFree(committed, 0x1000, MEM_DECOMMIT));
    CHECK(IsBadReadPtr(committed, 1));
    /* MEM_RELEASE takes the base of the reservation and a size of 0; decommitting above gave up
       the memory but kept the address range. */
    CHECK(VirtualFree(reserved, 0, MEM_RELEASE));
    CHECK(VirtualAlloc((void *)0x400000, 0x1000, MEM_RESERVE, PAGE_READWRITE) == NULL);
    CHECK(GetLastError() == ERROR_INVALID_ADDRESS);
    CHECK(VirtualAlloc(NULL, 0x1000, 0, PAGE_READWRITE) == NULL);
    CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
    CHECK(IsBadReadPtr(NULL, 1));
    CHECK(IsBadCodePtr(NULL));
    CHECK(!IsBadReadPtr(&info, sizeof info));
}

static void global_and_local(void)
{
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
    HGLOBAL fixed;
    char *data;
    char *again;
    HLOCAL local;
    char *bytes;

    CHECK(handle != NULL);
    data = (char *)GlobalLock(handle);
    CHECK(data != NULL && (void *)data != (void *)handle && all_bytes(data, 0, 8));
    CHECK(GlobalLock(data) == data);
    /* Two locks are counted, one taken through the handle and one through the data pointer. */
    CHECK((GlobalFlags(handle) & GMEM_LOCKCOUNT) == 2);
    CHECK(GlobalSize(data) == 8);
    CHECK(GlobalHandle(data) == handle);
    /* The count goes from 2 to 1, which returns TRUE, then to 0, which returns FALSE. A third call
       also returns FALSE, and only ERROR_NOT_LOCKED tells it from the second. */
    CHECK(GlobalUnlock(handle));
    CHECK(!GlobalUnlock(handle));
    CHECK(!GlobalUnlock(handle));
    CHECK(GetLastError() == ERROR_NOT_LOCKED);
    data[0] = 'g';
    CHECK(GlobalReAlloc(handle, 64, GMEM_MOVEABLE | GMEM_ZEROINIT) == handle);
    CHECK(GlobalSize(handle) == 64);
    /* Locked again because the block may have moved when it grew; the 56 bytes added after the
       first 8 must be zero. */
    again = (char *)GlobalLock(handle);
    CHECK(again != NULL && again[0] == 'g' && all_bytes(again + 8, 0, 56));
    /* GlobalFree returns the handle on failure and NULL on success, so the same call is repeated
       once the lock is gone. */
    CHECK(GlobalFree(handle) == handle); /* still locked */
    GlobalUnlock(handle);
    CHECK(GlobalFree(handle) == NULL);

    fixed = GlobalAlloc(GMEM_FIXED, 4);
    /* A fixed block's handle is its address, so locking returns the same value. */
    CHECK(fixed != NULL && GlobalLock(fixed) == (void *)fixed);
    CHECK(GlobalUnlock(fixed));
    CHECK(GlobalFree(fixed) == NULL);
    CHECK(GlobalSize(&handle) == 0);
    CHECK(GetLastError() == ERROR_INVALID_HANDLE);

    local = LocalAlloc(LMEM_ZEROINIT, 16);
    CHECK(local != NULL && all_bytes(local, 0, 16));
    bytes = (char *)LocalLock(local);
    CHECK(bytes == (char *)local);
    bytes[0] = 'l';
    /* Shrinking may return another address, so the result replaces the old handle and the earlier
       pointer is not used again. */
    local = LocalReAlloc(local, 4, 0);
    CHECK(local != NULL && ((char *)local)[0] == 'l');
    CHECK(LocalFree(local) == NULL);
    CHECK(LocalFree(NULL) == NULL);
}

static void reports(void)
{
    MEMORYSTATUS status;
    MEMORYSTATUSEX status_ex;
    GlobalMemoryStatus(&status);
    CHECK(status.dwLength == sizeof status);
    CHECK(status.dwTotalPhys > 0 && status.dwAvailPhys > 0 && status.dwAvailPhys <= status.dwTotalPhys);
    CHECK(status.dwTotalVirtual == 0x80000000u);
    /* The extended call requires the caller to set the length first, whereas GlobalMemoryStatus
       fills it in itself. */
    status_ex.dwLength = sizeof status_ex;
    CHECK(GlobalMemoryStatusEx(&status_ex));
    CHECK(status_ex.ullTotalPhys == status.dwTotalPhys);
    CHECK(status_ex.ullAvailPhys > 0);
}

int main(int argc, char **argv)
{
    check_start();
    if (out == INVALID_HANDLE_VALUE)
        return 100;
    print("kernel32_memory: start\r\n");
    heaps();
    pages();
    global_and_local();
    reports();
    return check_finish("kernel32_memory");
}
