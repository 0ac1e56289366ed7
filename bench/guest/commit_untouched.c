/*
 * Commits 256 MiB of virtual memory and touches none of it but one word, which must read
 * as zero; prints "commit_256mb ns_per_call=<n>" (the cost of the VirtualAlloc) and ends
 * with exit code 0 (1 when the commit fails or the word is not zero).
 * tools/bench-memory.sh reports pondle's peak resident memory over the run.
 */
#include "../../tests/guest/guest_bench.h"

int main(int argc, char **argv)
{
    LARGE_INTEGER frequency, start, end;
    volatile DWORD *memory;

    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    memory = (volatile DWORD *)VirtualAlloc(NULL, 256u << 20, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    QueryPerformanceCounter(&end);
    if (memory == NULL || memory[(128u << 20) / 4] != 0)
        return 1;
    print_cost("commit_256mb", end.QuadPart - start.QuadPart, 0, frequency.QuadPart, 1);
    return 0;
}
