/*
 * Shared by the zlib benchmarks: the allocator hooks zlib needs without its own C
 * library use, and generated text-like input (words of a small vocabulary and numbers,
 * picked by xorshift32), which compresses about as well as real text does.
 */
#ifndef ZLIB_DATA_H
#define ZLIB_DATA_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zlib.h"

static voidpf bench_zalloc(voidpf opaque, uInt items, uInt size)
{
    return calloc(items, size);
}

static void bench_zfree(voidpf opaque, voidpf address)
{
    free(address);
}

static void bench_zstream(z_stream *stream)
{
    memset(stream, 0, sizeof *stream);
    stream->zalloc = bench_zalloc;
    stream->zfree = bench_zfree;
}

static void bench_fill(unsigned char *data, size_t size)
{
    static const char *const words[] = {"the",    "of",    "and",   "pondle", "window", "message", "thread",
                                        "memory", "page",  "call",  "return", "value",  "a",       "to",
                                        "in",     "frame", "sound", "buffer", "is",     "with",    "for"};
    unsigned int state = 2463534242u;
    size_t n = 0;
    while (n < size) {
        const char *word;
        char number[16];
        size_t length, i;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if ((state & 15) == 0) {
            snprintf(number, sizeof number, "%u", (state >> 8) % 10000);
            word = number;
        } else {
            word = words[(state >> 4) % (sizeof words / sizeof words[0])];
        }
        length = strlen(word);
        for (i = 0; i < length && n < size; ++i)
            data[n++] = (unsigned char)word[i];
        if (n < size)
            data[n++] = (state & 0x300) == 0 ? '\n' : ' ';
    }
}

#endif
