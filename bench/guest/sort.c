/*
 * CPU benchmark: sorting. An array of pseudo-random ints is sorted with a recursive
 * quicksort (insertion sort for short runs), many times over fresh data; the checksum
 * mixes every sorted array and fails loudly if one is out of order. Built both as a
 * guest PE and as a native 32-bit Linux program from this one source.
 */
#include "bench_output.h"

#define COUNT 20000
#define REPEATS 250

static int values[COUNT];

static void insertion_sort(int *a, int count)
{
    int i, j;
    for (i = 1; i < count; ++i) {
        int v = a[i];
        for (j = i - 1; j >= 0 && a[j] > v; --j)
            a[j + 1] = a[j];
        a[j + 1] = v;
    }
}

static void quick_sort(int *a, int count)
{
    while (count > 16) {
        int pivot = a[count / 2];
        int i = 0;
        int j = count - 1;
        int t;
        /* Median of three keeps sorted runs from degrading to quadratic time. */
        if ((a[0] < pivot) != (a[0] < a[count - 1]))
            pivot = a[0];
        else if ((a[count - 1] < pivot) != (a[count - 1] < a[0]))
            pivot = a[count - 1];
        for (;;) {
            while (a[i] < pivot)
                ++i;
            while (a[j] > pivot)
                --j;
            if (i >= j)
                break;
            t = a[i];
            a[i] = a[j];
            a[j] = t;
            ++i;
            --j;
        }
        /* Recurse into the smaller part, loop on the larger. */
        if (j + 1 < count - j - 1) {
            quick_sort(a, j + 1);
            a += j + 1;
            count -= j + 1;
        } else {
            quick_sort(a + j + 1, count - j - 1);
            count = j + 1;
        }
    }
    insertion_sort(a, count);
}

int main(int argc, char **argv)
{
    unsigned int state = 88172645u;
    unsigned int checksum = 0;
    int repeat;
    int i;

    for (repeat = 0; repeat < REPEATS; ++repeat) {
        for (i = 0; i < COUNT; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            values[i] = (int)(state % 1000000u) - 500000;
        }
        quick_sort(values, COUNT);
        for (i = 1; i < COUNT; ++i) {
            if (values[i - 1] > values[i]) {
                out("sort: out of order\n", 19);
                return 1;
            }
        }
        for (i = 0; i < COUNT; i += 97)
            checksum = checksum * 31u + (unsigned int)values[i];
    }
    print_result("sort checksum=", checksum);
    return 0;
}
