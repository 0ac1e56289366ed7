/*
 * AVIStreamGetFrame's rate on a 320 x 240 24-bit file of 60 frames (tools/bench-avi.sh writes
 * it as C:\BENCH.AVI and puts the test codec on drive Z:): each call reads the frame's chunk,
 * has the guest codec decode it and hands out the picture. Prints the frames per second, the
 * cost of one frame, and the file's own frame rate for comparison.
 */
#include "guest_bench.h"

#include <mmsystem.h>
#include <vfw.h>

#define W 320
#define H 240
#define FRAMES 60
#define ROUNDS 5

int main(void)
{
    PAVIFILE file = NULL;
    PAVISTREAM video = NULL;
    PGETFRAME frames;
    AVISTREAMINFOA si;
    BITMAPINFOHEADER bi;
    LARGE_INTEGER frequency;
    LONGLONG ticks;
    char line[80];
    int i, n = 0;
    AVIFileInit();
    if (AVIFileOpenA(&file, "bench.avi", OF_READ, NULL) != 0 ||
        AVIFileGetStream(file, &video, streamtypeVIDEO, 0) != 0 || AVIStreamInfoA(video, &si, sizeof si) != 0)
        return 1;
    bi.biSize = sizeof bi;
    bi.biWidth = W;
    bi.biHeight = -H;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = W * 3 * H;
    bi.biXPelsPerMeter = bi.biYPelsPerMeter = 0;
    bi.biClrUsed = bi.biClrImportant = 0;
    frames = AVIStreamGetFrameOpen(video, &bi);
    if (frames == NULL)
        return 1;
    /* One round first: the codec's code is translated before the timing. */
    for (i = 0; i < FRAMES; ++i)
        sink += (DWORD)(DWORD_PTR)AVIStreamGetFrame(frames, i);
    QueryPerformanceFrequency(&frequency);
    BENCH_TIME(ticks, i, FRAMES * ROUNDS, sink += (DWORD)(DWORD_PTR)AVIStreamGetFrame(frames, i % FRAMES));
    print_rate("AVIStreamGetFrame_320x240x24", "ns_per_frame", ticks, frequency.QuadPart, FRAMES * ROUNDS);
    bench_append(line, &n, "file_fps=");
    bench_append_number(line, &n, (LONGLONG)(si.dwRate / (si.dwScale ? si.dwScale : 1)), 0);
    bench_write_line(line, n);
    AVIStreamGetFrameClose(frames);
    AVIStreamRelease(video);
    AVIFileRelease(file);
    AVIFileExit();
    return 0;
}
