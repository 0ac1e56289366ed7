/* The pictures of the test AVI files and the test codec's format 'tst1', shared by the host
 * generator and the guest programs: pixel (x, y) of frame i, and the coding of a frame as
 * rows top-down, 3 bytes (blue, green, red) a pixel, no padding, each byte XOR 0x5A. */
#ifndef AVI_PATTERN_H
#define AVI_PATTERN_H

#define AVI_PATTERN_KEY 0x5A

static inline unsigned char avi_pattern_blue(int x, int y, int i)
{
    return (unsigned char)((x ^ y ^ i) & 255);
}
static inline unsigned char avi_pattern_green(int x, int y, int i)
{
    return (unsigned char)((y * 3 + i) & 255);
}
static inline unsigned char avi_pattern_red(int x, int y, int i)
{
    return (unsigned char)((x + i * 7) & 255);
}

#endif
