/*
 * zlib benchmark: deflates 4 MiB of generated text once, then inflates it many times
 * through a 64 KiB output window, and prints the CRC-32 of everything inflated.
 */
#include "zlib_data.h"

#include "rt_sys.h"

#define INPUT_SIZE (4u << 20)
#define WINDOW (64u << 10)
#define ROUNDS 12

int bench_main(int argc, char **argv)
{
    unsigned char *input = malloc(INPUT_SIZE);
    /* The whole stream must fit, as deflate is called just once: 4194304 + 4194 + 64 = 4198562
       bytes. With too little room it would not return Z_STREAM_END and the run would end with 1. */
    unsigned long capacity = INPUT_SIZE + INPUT_SIZE / 1000 + 64;
    unsigned char *packed = malloc(capacity);
    unsigned char *window = malloc(WINDOW);
    unsigned long packed_size, crc = 0, total = 0;
    z_stream stream;
    int round;
    if (input == NULL || packed == NULL || window == NULL)
        return 1;
    bench_fill(input, INPUT_SIZE);
    bench_zstream(&stream);
    if (deflateInit(&stream, 1) != Z_OK)
        return 1;
    stream.next_in = input;
    stream.avail_in = INPUT_SIZE;
    stream.next_out = packed;
    stream.avail_out = (uInt)capacity;
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        return 1;
    packed_size = stream.total_out;
    deflateEnd(&stream);
    for (round = 0; round < ROUNDS; ++round) {
        int status = Z_OK;
        bench_zstream(&stream);
        if (inflateInit(&stream) != Z_OK)
            return 1;
        stream.next_in = packed;
        stream.avail_in = (uInt)packed_size;
        /* Each pass reuses the same window, so 4 MiB takes at least 64 passes. Z_STREAM_END ends
           the loop normally; an error status also ends it and fails the check below. */
        while (status == Z_OK) {
            stream.next_out = window;
            stream.avail_out = WINDOW;
            status = inflate(&stream, Z_NO_FLUSH);
            /* Just the bytes this pass produced are added, before the next one overwrites them;
               crc is not reset between rounds, so it covers all 12. */
            crc = crc32(crc, window, WINDOW - stream.avail_out);
        }
        if (status != Z_STREAM_END || stream.total_out != INPUT_SIZE)
            return 1;
        total += stream.total_out;
        inflateEnd(&stream);
    }
    printf("inflate rounds=%d packed=%lu bytes=%lu crc=%08lx\n", ROUNDS, packed_size, total, crc);
    return 0;
}
