/* ExitProcess(9) from a comparison that qsort calls back: the run ends with 9, qsort's
   other calls run no guest code, and the interrupted callback is no stack fault. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdlib.h>

static int compare(const void *a, const void *b)
{
    ExitProcess(9);
    return *(const int *)a - *(const int *)b;
}

int main(void)
{
    int numbers[8] = {5, 3, 7, 1, 8, 2, 6, 4};
    qsort(numbers, 8, sizeof numbers[0], compare);
    return 1;
}
