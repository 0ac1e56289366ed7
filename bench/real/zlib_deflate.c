/*
 * zlib benchmark: deflates 1 MiB of generated text at levels 6 and 9, several rounds,
 * and prints the total compressed size with the Adler-32 of every compressed stream.
 */
#include "zlib_data.h"

#include "rt_sys.h"

#define INPUT_SIZE (1u << 20)
#define ROUNDS 3

int bench_main(int argc, char **argv)
{
    unsigned char *input = malloc(INPUT_SIZE);
    unsigned long capacity = INPUT_SIZE + INPUT_SIZE / 1000 + 64;
    unsigned char *output = malloc(capacity);
    unsigned long total = 0, check = 1;
    int round;
    if (input == NULL || output == NULL)
        return 1;
    bench_fill(input, INPUT_SIZE);
    for (round = 0; round < ROUNDS; ++round) {
        z_stream stream;
        bench_zstream(&stream);
        if (deflateInit(&stream, round % 2 == 0 ? 6 : 9) != Z_OK)
            return 1;
        stream.next_in = input;
        stream.avail_in = INPUT_SIZE;
        stream.next_out = output;
        stream.avail_out = (uInt)capacity;
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            return 1;
        total += stream.total_out;
        check = adler32(check, output, (uInt)stream.total_out);
        deflateEnd(&stream);
        input[round * 4099 % INPUT_SIZE] ^= 1;
    }
    printf("deflate rounds=%d bytes=%lu adler=%08lx\n", ROUNDS, total, check);
    return 0;
}
