/*
 * Direct3D 8 draws nothing: a program paints the desktop with GDI, creates a device, fills
 * its back buffer through LockRect and, with "present" on its command line, calls Clear and
 * Present; the desktop's pixels stay as GDI left them (checked here, and by the test on the
 * window's last frame beside a run without Present). With "draw" it calls DrawPrimitive,
 * which ends the run with the run loop's "Failed to call".
 */
#include "guest_check.h"

#include <d3d8.h>

static int has_word(const char *line, const char *word)
{
    const char *at;
    for (at = line; *at != '\0'; ++at) {
        const char *a = at, *b = word;
        while (*b != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*b == '\0')
            return 1;
    }
    return 0;
}

int main(void)
{
    const char *line = GetCommandLineA();
    IDirect3D8 *d3d;
    IDirect3DDevice8 *device = NULL;
    IDirect3DSurface8 *buffer = NULL;
    D3DPRESENT_PARAMETERS parameters;
    D3DDISPLAYMODE mode;
    D3DLOCKED_RECT locked;
    HDC screen;
    HBRUSH brush;
    RECT all = {0, 0, 800, 600};
    UINT x, y;

    check_start();
    screen = GetDC(NULL);
    brush = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(screen, &all, brush);
    DeleteObject(brush);
    CHECK(GetPixel(screen, 400, 300) == RGB(0, 0, 255));

    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    CHECK(d3d != NULL);
    if (d3d == NULL)
        return check_finish("d3d8_present");
    CHECK(IDirect3D8_GetAdapterDisplayMode(d3d, 0, &mode) == D3D_OK);
    fill(&parameters, 0, sizeof parameters);
    parameters.BackBufferWidth = mode.Width;
    parameters.BackBufferHeight = mode.Height;
    parameters.BackBufferFormat = mode.Format;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.Windowed = TRUE;
    CHECK(IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                  &device) == D3D_OK);
    if (device == NULL)
        return check_finish("d3d8_present");
    CHECK(IDirect3DDevice8_GetBackBuffer(device, 0, D3DBACKBUFFER_TYPE_MONO, &buffer) == D3D_OK);
    if (buffer != NULL && IDirect3DSurface8_LockRect(buffer, &locked, NULL, 0) == D3D_OK) {
        /* White, whatever the format. */
        for (y = 0; y < mode.Height; ++y)
            for (x = 0; x < (UINT)locked.Pitch; ++x)
                ((BYTE *)locked.pBits)[y * locked.Pitch + x] = 0xFF;
        IDirect3DSurface8_UnlockRect(buffer);
    }
    if (has_word(line, "present") || has_word(line, "draw")) {
        CHECK(IDirect3DDevice8_Clear(device, 0, NULL, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0) == D3D_OK);
        CHECK(IDirect3DDevice8_Present(device, NULL, NULL, NULL, NULL) == D3D_OK);
        Sleep(100);
    }
    if (has_word(line, "draw")) {
        IDirect3DDevice8_DrawPrimitive(device, D3DPT_TRIANGLELIST, 0, 1);
        print("returned from DrawPrimitive\r\n");
    }
    CHECK(GetPixel(screen, 400, 300) == RGB(0, 0, 255));
    CHECK(GetPixel(screen, 0, 0) == RGB(0, 0, 255));
    ReleaseDC(NULL, screen);
    if (buffer != NULL)
        IDirect3DSurface8_Release(buffer);
    CHECK(IDirect3DDevice8_Release(device) == 0);
    CHECK(IDirect3D8_Release(d3d) == 0);
    return check_finish("d3d8_present");
}
