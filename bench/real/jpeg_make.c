/*
 * Build-time tool of the JPEG benchmark (native build only): encodes a generated
 * 640 x 480 picture with stb_image_write at quality 90 and writes the file to standard
 * output. Made once by the build, so that every build of jpeg_decode decodes the same
 * bytes (the encoder's float arithmetic may round differently on x87).
 */
#include <stdio.h>
#include <stdlib.h>

#include "rt_sys.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

#define WIDTH 640
#define HEIGHT 480

static void write_out(void *context, void *data, int size)
{
    fwrite(data, 1, (size_t)size, stdout);
}

int bench_main(int argc, char **argv)
{
    unsigned char *pixels = malloc(WIDTH * HEIGHT * 3);
    unsigned int state = 2463534242u;
    int x, y;
    if (pixels == NULL)
        return 1;
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            unsigned char *p = pixels + (y * WIDTH + x) * 3;
            int cx = x - WIDTH / 2, cy = y - HEIGHT / 2;
            int ring = ((cx * cx + cy * cy) >> 7) & 63;
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            p[0] = (unsigned char)(x * 255 / WIDTH ^ ring);
            p[1] = (unsigned char)(y * 255 / HEIGHT + (state & 15));
            p[2] = (unsigned char)(((x / 40 + y / 40) & 1) ? 200 - ring : 40 + ring);
        }
    }
    return stbi_write_jpg_to_func(write_out, NULL, WIDTH, HEIGHT, 3, pixels, 90) ? 0 : 1;
}
