/*
 * CPU benchmark: integer hashing. A 64 KiB buffer filled by xorshift32 is hashed with
 * FNV-1a many times; after each round the buffer is stirred with the running hash so no
 * round can be skipped. Prints one checksum line. Built both as a guest PE (kernel32
 * start routine, WriteFile) and as a native 32-bit Linux program from this one source.
 */
#include "bench_output.h"

#define BUFFER_WORDS 16384
#define ROUNDS 2000

static unsigned int buffer[BUFFER_WORDS];

int main(int argc, char **argv)
{
    unsigned int state = 2463534242u;
    unsigned int hash = 2166136261u;
    int round;
    int i;

    for (i = 0; i < BUFFER_WORDS; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        buffer[i] = state;
    }
    for (round = 0; round < ROUNDS; ++round) {
        const unsigned char *bytes = (const unsigned char *)buffer;
        for (i = 0; i < BUFFER_WORDS * 4; ++i) {
            hash ^= bytes[i];
            hash *= 16777619u;
        }
        state ^= hash;
        for (i = round & 7; i < BUFFER_WORDS; i += 8) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            buffer[i] ^= state;
        }
    }
    print_result("hash checksum=", hash);
    return 0;
}
