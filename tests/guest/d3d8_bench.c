/*
 * Direct3D 8 figures: CopyRects of a whole 640 x 480 surface into a render target (same
 * format, and R5G6B5 into X8R8G8B8) beside msvcrt's memcpy of the same pixels row by row,
 * in Mpixel/s; then devices with a 640 x 480 back buffer created and released per second.
 * Prints "<name> mpixel_per_second=<n>.<tenths>" and "<name> per_second=<n> ns_per_call=..."
 * lines. tools/bench-d3d8.sh runs it under pondle.
 */
#include "guest_bench.h"

#include <d3d8.h>
#include <string.h>

#define WIDTH 640
#define HEIGHT 480
#define COPIES 300
#define DEVICES 300

static void print_mpixels(const char *name, LONGLONG ticks, LONGLONG frequency, LONGLONG pixels)
{
    char line[120];
    int n = 0;
    /* A run too short for the counter to advance would otherwise divide by zero below. */
    if (ticks <= 0)
        ticks = 1;
    bench_append(line, &n, name);
    bench_append(line, &n, " mpixel_per_second=");
    /* The rate is worked out as a whole number of tenths, multiplying before dividing to keep
       precision. With 92,160,000 pixels, a 10,000,000 Hz counter and 5,000,000 ticks the result is
       1843, for 184.3 Mpixel/s. The product reaches about 9.2e15 there, well inside a LONGLONG. */
    bench_append_number(line, &n, pixels * frequency * 10 / ticks / 1000000, 1);
    bench_write_line(line, n);
}

/* The HRESULT is not looked at: device starts as NULL, and callers take NULL as failure. */
static IDirect3DDevice8 *make_device(IDirect3D8 *d3d)
{
    D3DPRESENT_PARAMETERS parameters;
    IDirect3DDevice8 *device = NULL;
    ZeroMemory(&parameters, sizeof parameters);
    parameters.BackBufferWidth = WIDTH;
    parameters.BackBufferHeight = HEIGHT;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, &device);
    return device;
}

int main(void)
{
    LARGE_INTEGER frequency;
    IDirect3D8 *d3d = Direct3DCreate8(D3D_SDK_VERSION);
    IDirect3DDevice8 *device;
    IDirect3DSurface8 *source = NULL, *narrow = NULL, *target = NULL;
    D3DLOCKED_RECT from, to;
    LONGLONG ticks;
    int i, y;

    QueryPerformanceFrequency(&frequency);
    /* Exit codes tell the stages apart: 1 for the object or first device, 2 for the surfaces and
       locks, 3 for a device in the last loop. */
    if (d3d == NULL || (device = make_device(d3d)) == NULL)
        return 1;
    /* The two locks supply the pointers for both memcpy timings, so they have to come before them. */
    if (IDirect3DDevice8_CreateImageSurface(device, WIDTH, HEIGHT, D3DFMT_X8R8G8B8, &source) != D3D_OK ||
        IDirect3DDevice8_CreateImageSurface(device, WIDTH, HEIGHT, D3DFMT_R5G6B5, &narrow) != D3D_OK ||
        IDirect3DDevice8_CreateRenderTarget(device, WIDTH, HEIGHT, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, TRUE,
                                            &target) != D3D_OK ||
        IDirect3DSurface8_LockRect(source, &from, NULL, 0) != D3D_OK ||
        IDirect3DSurface8_LockRect(target, &to, NULL, 0) != D3D_OK)
        return 2;

    /* A NULL rectangle array with count 0 copies the whole surface, 307,200 pixels a time. */
    BENCH_TIME(ticks, i, COPIES, IDirect3DDevice8_CopyRects(device, source, NULL, 0, target, NULL));
    print_mpixels("CopyRects_X8R8G8B8", ticks, frequency.QuadPart, (LONGLONG)WIDTH * HEIGHT * COPIES);
    BENCH_TIME(ticks, i, COPIES, IDirect3DDevice8_CopyRects(device, narrow, NULL, 0, target, NULL));
    print_mpixels("CopyRects_R5G6B5_to_X8R8G8B8", ticks, frequency.QuadPart, (LONGLONG)WIDTH * HEIGHT * COPIES);
    /* Each row moves 2,560 bytes of pixels and steps by each surface's own pitch, so padding at a
       row's end is never copied. */
    BENCH_TIME(ticks, i, COPIES, for (y = 0; y < HEIGHT; ++y) memcpy((BYTE *)to.pBits + y * to.Pitch,
                                                                    (const BYTE *)from.pBits + y * from.Pitch,
                                                                    WIDTH * 4));
    print_mpixels("memcpy_rows_X8R8G8B8", ticks, frequency.QuadPart, (LONGLONG)WIDTH * HEIGHT * COPIES);
    /* One call moves 480 full pitches, padding included. Rows line up only while source and target
       have the same pitch. */
    BENCH_TIME(ticks, i, COPIES, memcpy(to.pBits, from.pBits, (size_t)HEIGHT * to.Pitch));
    print_mpixels("memcpy_block_X8R8G8B8", ticks, frequency.QuadPart, (LONGLONG)WIDTH * HEIGHT * COPIES);

    IDirect3DSurface8_Release(target);
    IDirect3DSurface8_Release(narrow);
    IDirect3DSurface8_Release(source);
    /* The first device goes before the next timing, so each device in the loop is made with no
       other alive. */
    IDirect3DDevice8_Release(device);

    BENCH_TIME(ticks, i, DEVICES, {
        IDirect3DDevice8 *made = make_device(d3d);
        if (made == NULL)
            return 3;
        sink += IDirect3DDevice8_Release(made);
    });
    print_rate("CreateDevice_640x480+Release", "ns_per_call", ticks, frequency.QuadPart, DEVICES);
    IDirect3D8_Release(d3d);
    return 0;
}
