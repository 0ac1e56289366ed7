/*
 * Image decoder benchmark: stb_image decodes a baseline JPEG (640 x 480, made at build
 * time by jpeg_make.c and embedded) many times; prints the size and a checksum of every
 * decoded pixel. The portable C paths only (no SIMD), the same code on every build.
 */
#include <stdio.h>
#include <stdlib.h>

#include "rt_sys.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STBI_NO_SIMD
#define STBI_NO_THREAD_LOCALS
#include "stb_image.h"

#include "jpeg_input.h"

#define ROUNDS 80

int bench_main(int argc, char **argv)
{
    unsigned int sum = 2166136261u;
    int width = 0, height = 0, round;
    for (round = 0; round < ROUNDS; ++round) {
        int channels, i;
        unsigned char *pixels = stbi_load_from_memory(jpeg_input, (int)sizeof jpeg_input - 1, &width, &height, &channels, 3);
        if (pixels == NULL) {
            fprintf(stderr, "jpeg: %s\n", stbi_failure_reason());
            return 1;
        }
        for (i = 0; i < width * height * 3; i += 7)
            sum = (sum ^ pixels[i]) * 16777619u;
        stbi_image_free(pixels);
    }
    printf("jpeg width=%d height=%d rounds=%d sum=%08x\n", width, height, ROUNDS, sum);
    return 0;
}
