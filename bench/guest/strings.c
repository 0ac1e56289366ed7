/*
 * CPU benchmark: the string routines of the C runtime on long buffers: strlen, memcpy
 * and memcmp over 64 KiB. The guest programs have no C runtime of their own, so the
 * three routines are written here the way the runtime's assembly writes them: strlen
 * reads aligned words and tests them for a zero byte with the 0x7efefeff carry trick,
 * memcpy moves words with "rep movs" and the tail bytes with "rep movsb", memcmp finds
 * the first differing word with "repe cmps" and then the byte within it. The same
 * routines run in the native build. Prints one checksum line.
 */
#include "bench_output.h"

#define SIZE 65536
#define ROUNDS 10000

typedef unsigned int __attribute__((may_alias)) word_t;

static unsigned long bench_strlen(const char *s)
{
    const char *p = s;
    /* Bytes up to a word boundary, then whole words. */
    while (((unsigned long)p & 3) != 0) {
        if (*p == 0)
            return (unsigned long)(p - s);
        ++p;
    }
    for (;;) {
        unsigned int w = *(const word_t *)p;
        if ((((w + 0x7efefeffu) ^ ~w) & 0x81010100u) != 0) {
            /* Some byte may be zero: find the first one, if any. */
            if ((w & 0xffu) == 0)
                return (unsigned long)(p - s);
            if ((w & 0xff00u) == 0)
                return (unsigned long)(p - s) + 1;
            if ((w & 0xff0000u) == 0)
                return (unsigned long)(p - s) + 2;
            if ((w & 0xff000000u) == 0)
                return (unsigned long)(p - s) + 3;
        }
        p += 4;
    }
}

static void *bench_memcpy(void *destination, const void *source, unsigned long count)
{
    void *d = destination;
    const void *s = source;
    unsigned long words = count >> 2;
    unsigned long bytes = count & 3;
    __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(bytes) : : "memory");
    return destination;
}

static int bench_memcmp(const void *a, const void *b, unsigned long count)
{
    const unsigned char *p = a;
    const unsigned char *q = b;
    unsigned long words = count >> 2;
    if (words != 0) {
        /* ECX counts down past the differing word, if any: step back over it. */
        __asm__ volatile("repe cmpsl" : "+S"(p), "+D"(q), "+c"(words) : : "memory", "cc");
        if (p[-4] != q[-4] || p[-3] != q[-3] || p[-2] != q[-2] || p[-1] != q[-1]) {
            p -= 4;
            q -= 4;
            count = 4;
        } else {
            count &= 3;
        }
    }
    while (count-- != 0) {
        if (*p != *q)
            return *p < *q ? -1 : 1;
        ++p;
        ++q;
    }
    return 0;
}

static char first[SIZE + 4];
static char second[SIZE + 4];

int main(int argc, char **argv)
{
    unsigned int state = 88172645u;
    unsigned int checksum = 0;
    int round;
    int i;

    for (i = 0; i < SIZE; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        first[i] = (char)(1 + state % 255u);
    }
    first[SIZE] = 0;
    for (round = 0; round < ROUNDS; ++round) {
        /* A terminator and a changed byte at places that move with the round. */
        unsigned int end = SIZE - 1 - (unsigned int)(round * 37) % 4096u;
        unsigned int change = SIZE / 2 + (unsigned int)(round * 101) % (SIZE / 2 - 8);
        unsigned long length;
        int order;
        bench_memcpy(second, first, SIZE + 1 - (unsigned int)(round & 3));
        order = bench_memcmp(first, second, SIZE - (unsigned int)(round & 3));
        second[change] = (char)(second[change] + 1 + (round & 1));
        order = order * 3 + bench_memcmp(first, second, SIZE);
        second[end] = 0;
        length = bench_strlen(second + (round & 3));
        checksum = (checksum << 5 | checksum >> 27) ^ ((unsigned int)length + (unsigned int)order * 0x10001u);
        first[(unsigned int)(round * 7919) % SIZE] = (char)(1 + round % 250);
    }
    print_result("strings checksum=", checksum);
    return 0;
}
