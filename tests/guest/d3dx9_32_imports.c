/*
 * A program that imports d3d9, d3drm, d3dx9_32 and bcrypt, whose built-in modules carry the
 * names only: it loads and runs; with "call" on its command line it calls
 * D3DXMatrixMultiply, which ends the run with the run loop's "Failed to call".
 */
#include "guest_check.h"

#include <bcrypt.h>

__declspec(dllimport) void *WINAPI Direct3DCreate9(UINT version);
__declspec(dllimport) HRESULT WINAPI Direct3DRMCreate(void **d3drm);
__declspec(dllimport) void *WINAPI D3DXMatrixMultiply(void *out, const void *a, const void *b);

/* The imports, bound by the loader. */
static void *const imports[] = {(void *)Direct3DCreate9, (void *)Direct3DRMCreate, (void *)D3DXMatrixMultiply,
                                (void *)BCryptGenRandom};

int main(void)
{
    const char *line = GetCommandLineA();
    float a[16], b[16], c[16];
    unsigned i;

    check_start();
    for (i = 0; i < sizeof imports / sizeof imports[0]; ++i)
        CHECK(imports[i] != NULL);
    CHECK(GetModuleHandleA("d3d9.dll") != NULL);
    CHECK(GetModuleHandleA("d3drm.dll") != NULL);
    CHECK(GetModuleHandleA("d3dx9_32.dll") != NULL);
    CHECK(GetModuleHandleA("bcrypt.dll") != NULL);
    CHECK(GetProcAddress(GetModuleHandleA("d3dx9_32.dll"), "D3DXMatrixPerspectiveFovLH") != NULL);
    CHECK(GetProcAddress(GetModuleHandleA("bcrypt.dll"), "BCryptOpenAlgorithmProvider") != NULL);
    CHECK(GetProcAddress(GetModuleHandleA("d3d9.dll"), "D3DPERF_BeginEvent") != NULL);
    while (*line != '\0') {
        if (line[0] == 'c' && line[1] == 'a' && line[2] == 'l' && line[3] == 'l') {
            fill(a, 0, sizeof a);
            fill(b, 0, sizeof b);
            D3DXMatrixMultiply(c, a, b);
            print("returned from D3DXMatrixMultiply\r\n");
        }
        ++line;
    }
    return check_finish("d3dx9_32_imports");
}
