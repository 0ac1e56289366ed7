/*
 * CPU benchmark: the sieve of Eratosthenes over a byte array. The inner loop stores one
 * byte every p bytes (a strided byte store with base + index addressing); the sieve is
 * run many times and the prime count and a sample of the flags make the checksum.
 * Prints one checksum line. Built both as a guest PE and as a native Linux program
 * from this one source.
 */
#include "bench_output.h"

#define LIMIT 1000000
#define REPEATS 250

static unsigned char composite[LIMIT + 1];

static unsigned int sieve(int limit)
{
    unsigned int count = 0;
    int i, j;
    /* Not a plain zero fill, which the compiler would turn into a memset call that the
       guest build (no C runtime) has no body for. */
    for (i = 0; i <= limit; ++i)
        composite[i] = i < 2;
    for (i = 2; i * i <= limit; ++i) {
        if (composite[i])
            continue;
        for (j = i * i; j <= limit; j += i)
            composite[j] = 1;
    }
    for (i = 2; i <= limit; ++i)
        count += composite[i] == 0;
    return count;
}

int main(int argc, char **argv)
{
    unsigned int checksum = 0;
    int repeat;
    int i;
    for (repeat = 0; repeat < REPEATS; ++repeat) {
        /* A limit that changes with each run keeps runs from being merged. */
        unsigned int primes = sieve(LIMIT - (repeat & 7));
        checksum = checksum * 31u + primes;
        for (i = repeat; i <= LIMIT; i += 4099)
            checksum = (checksum << 1 | checksum >> 31) ^ composite[i];
    }
    print_result("sieve checksum=", checksum);
    return 0;
}
