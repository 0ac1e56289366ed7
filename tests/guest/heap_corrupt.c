/*
 * Writes 64 KiB of pseudo-random bytes over the process heap, from its header on, then
 * allocates from it and ends with exit code 0. The heap finds its own records written
 * over: the run must end with the heap's E line and the CPU error instead (a non-zero
 * exit code), never with a host fault. With "large" the allocation is a large block, with
 * "malloc" it is msvcrt's malloc (loaded before the damage); with "exit" the program ends
 * at once, and the clean-up of its thread meets the damaged heap.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char **argv)
{
    volatile unsigned char *bytes = (volatile unsigned char *)GetProcessHeap();
    /* The argument is read first: the start routine keeps argv in the heap. */
    const char mode = argc > 1 ? argv[1][0] : 's';
    unsigned int state = 0x2545F491u;
    unsigned int i;
    void *(__cdecl *crt_malloc)(size_t) =
        (void *(__cdecl *)(size_t))(void *)GetProcAddress(LoadLibraryA("msvcrt.dll"), "malloc");

    for (i = 0; i < 0x10000; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(state >> 16);
    }
    if (mode == 'e')
        ExitProcess(0); /* nothing allocated: the thread's own clean-up meets the damage */
    if (mode == 'm' && crt_malloc != NULL)
        crt_malloc(100);
    else
        HeapAlloc(GetProcessHeap(), 0, mode == 'l' ? 100000 : 100);
    return 0;
}
