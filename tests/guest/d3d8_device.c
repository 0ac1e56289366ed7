/*
 * The Direct3D 8 object and device checked from inside the guest: the one adapter and its
 * one mode (the desktop's size and format, 60 Hz), the capabilities, QueryInterface,
 * CreateDevice with BackBufferCount 0 (one back buffer), GetBackBuffer past the count, the
 * viewport, the logged-only states, and forged or released pointers refused. The test runs
 * it on a 16-bit and on a 32-bit desktop.
 */
#include "guest_check.h"

#include <d3d8.h>

/* The desktop format as Direct3D names it, from gdi32's answer. */
static D3DFORMAT desktop_format(void)
{
    HDC screen = GetDC(NULL);
    int bits = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(NULL, screen);
    /* Depths other than 16 and 32 give D3DFMT_UNKNOWN, which main's first check reports as a
       failure. */
    return bits == 16 ? D3DFMT_R5G6B5 : bits == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_UNKNOWN;
}

/* Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0f, where a cast
   would give about 1.07e9. The capability checks can then compare exact floats with no decimal
   rounding. */
static float float_of(DWORD bits)
{
    union {
        DWORD d;
        float f;
    } u;
    u.d = bits;
    return u.f;
}

int main(void)
{
    IDirect3D8 *d3d, *other, *again;
    IDirect3DDevice8 *device = NULL;
    IDirect3DSurface8 *buffer = NULL, *second = NULL, *missing;
    D3DDISPLAYMODE mode, device_mode;
    D3DCAPS8 caps, device_caps;
    D3DPRESENT_PARAMETERS parameters;
    D3DSURFACE_DESC desc;
    D3DVIEWPORT8 viewport;
    D3DMATRIX matrix;
    void *unknown;
    IDirect3D8 forged;
    ULONG(WINAPI * addref)(IDirect3DDevice8 *);
    const D3DFORMAT format = desktop_format();
    /* The expected size comes from user32 and the expected format from gdi32, so the Direct3D
       answers are compared with a separate source. */
    const UINT width = (UINT)GetSystemMetrics(SM_CXSCREEN);
    const UINT height = (UINT)GetSystemMetrics(SM_CYSCREEN);

    check_start();
    CHECK(format != D3DFMT_UNKNOWN);
    print("adapter format ");
    print_number((DWORD)format);
    print("\r\n");
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    CHECK(d3d != NULL);
    if (d3d == NULL)
        return check_finish("d3d8_device");
    /* AddRef and Release return the new count: creation leaves 1, so these give 2 and then 1. */
    CHECK(IDirect3D8_AddRef(d3d) == 2);
    CHECK(IDirect3D8_Release(d3d) == 1);

    /* The usual start probes: one adapter with one mode, the desktop's. */
    CHECK(IDirect3D8_GetAdapterCount(d3d) == 1);
    CHECK(IDirect3D8_GetAdapterModeCount(d3d, 0) == 1);
    /* Adapter 1 does not exist. This method has no error code to return, so the refusal is a count
       of 0. */
    CHECK(IDirect3D8_GetAdapterModeCount(d3d, 1) == 0);
    /* The 0xCC preset makes a field that the call fails to write show up in the comparisons. */
    fill(&mode, 0xCC, sizeof mode);
    CHECK(IDirect3D8_EnumAdapterModes(d3d, 0, 0, &mode) == D3D_OK);
    CHECK(mode.Width == width && mode.Height == height);
    CHECK(mode.RefreshRate == 60);
    CHECK(mode.Format == format);
    /* Index 1 is the first one past the single mode. */
    CHECK(IDirect3D8_EnumAdapterModes(d3d, 0, 1, &mode) == D3DERR_INVALIDCALL);
    fill(&mode, 0xCC, sizeof mode);
    CHECK(IDirect3D8_GetAdapterDisplayMode(d3d, D3DADAPTER_DEFAULT, &mode) == D3D_OK);
    CHECK(mode.Width == width && mode.Height == height && mode.RefreshRate == 60 && mode.Format == format);
    CHECK(IDirect3D8_GetAdapterDisplayMode(d3d, D3DADAPTER_DEFAULT, NULL) == D3DERR_INVALIDCALL);
    /* mode must come through this refused call unchanged, because it is compared with the device's
       display mode further down. */
    CHECK(IDirect3D8_GetAdapterDisplayMode(d3d, 1, &mode) == D3DERR_INVALIDCALL);

    /* The capabilities table. */
    fill(&caps, 0xCC, sizeof caps);
    CHECK(IDirect3D8_GetDeviceCaps(d3d, 0, D3DDEVTYPE_HAL, &caps) == D3D_OK);
    CHECK(caps.DeviceType == D3DDEVTYPE_HAL && caps.AdapterOrdinal == 0);
    /* These are exact values, so a change to the reported capabilities needs the same change here.
       The texture size below is the exception, with a lower bound of 1024. */
    CHECK(caps.Caps == 0x20000 && caps.Caps2 == 0x20020000 && caps.Caps3 == 0x20);
    CHECK(caps.PresentationIntervals == 0x8000000F && caps.DevCaps == 0x1BBEF0);
    CHECK(caps.RasterCaps == 0x732191 && caps.TextureCaps == 0x1ECC5 && caps.TextureOpCaps == 0x3FEFFFF);
    CHECK(caps.MaxTextureWidth >= 1024 && caps.MaxTextureHeight >= 1024);
    CHECK(caps.MaxVolumeExtent == 2048 && caps.MaxTextureAspectRatio == 16384 && caps.MaxAnisotropy == 16);
    CHECK(caps.MaxVertexW == float_of(0x501502F9) && caps.GuardBandLeft == float_of(0xCCBEBC20));
    CHECK(caps.GuardBandBottom == float_of(0x4CBEBC20) && caps.ExtentsAdjust == 0.0f);
    CHECK(caps.MaxPointSize == 8192.0f && caps.MaxPixelShaderValue == 65504.0f);
    CHECK(caps.MaxTextureBlendStages == 8 && caps.MaxActiveLights == 10 && caps.MaxStreams == 16);
    CHECK(caps.MaxPrimitiveCount == 0xFFFFFF && caps.MaxStreamStride == 255);
    CHECK(caps.VertexShaderVersion == 0xFFFE0300 && caps.PixelShaderVersion == 0xFFFF0300);
    CHECK(caps.MaxVertexShaderConst == 256);
    CHECK(IDirect3D8_GetDeviceCaps(d3d, 0, D3DDEVTYPE_HAL, NULL) == D3DERR_INVALIDCALL);
    CHECK(IDirect3D8_CheckDeviceFormat(d3d, 0, D3DDEVTYPE_HAL, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                       D3DFMT_D16) == D3D_OK);

    /* QueryInterface: IUnknown and the object's own interface, nothing else. */
    other = NULL;
    CHECK(IDirect3D8_QueryInterface(d3d, &IID_IUnknown, (void **)&other) == S_OK);
    /* QueryInterface hands out a new pointer with a count of its own. That is why other differs
       from d3d, and why releasing it gives 0 while d3d stays usable. */
    CHECK(other != NULL && other != d3d);
    if (other != NULL) {
        /* The pointer was asked for as IUnknown, yet it has to answer IDirect3D8 methods too. */
        CHECK(IDirect3D8_GetAdapterCount(other) == 1);
        CHECK(IDirect3D8_Release(other) == 0);
    }
    other = NULL;
    CHECK(IDirect3D8_QueryInterface(d3d, &IID_IDirect3D8, (void **)&other) == S_OK && other != NULL);
    if (other != NULL)
        IDirect3D8_Release(other);
    /* Starting from a value that is not NULL proves that the refusal itself clears the output. */
    unknown = (void *)1;
    CHECK(IDirect3D8_QueryInterface(d3d, &IID_IDirect3DDevice8, &unknown) == E_NOINTERFACE);
    CHECK(unknown == NULL);

    /* A device with BackBufferCount 0 gets one back buffer. */
    fill(&parameters, 0, sizeof parameters);
    parameters.BackBufferWidth = 320;
    parameters.BackBufferHeight = 240;
    parameters.BackBufferFormat = format;
    parameters.BackBufferCount = 0;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    /* The parameters argument is NULL here. Both refused calls come before the good one, so device
       is still NULL if creation never succeeds. */
    CHECK(IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, NULL,
                                  &device) == D3DERR_INVALIDCALL);
    parameters.BackBufferCount = 4;
    CHECK(IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                  &device) == D3DERR_INVALIDCALL);
    parameters.BackBufferCount = 0;
    CHECK(IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                  &device) == D3D_OK);
    CHECK(device != NULL);
    if (device == NULL)
        return check_finish("d3d8_device");
    CHECK(IDirect3DDevice8_TestCooperativeLevel(device) == D3D_OK);
    CHECK(IDirect3DDevice8_GetBackBuffer(device, 0, D3DBACKBUFFER_TYPE_MONO, &buffer) == D3D_OK && buffer != NULL);
    CHECK(IDirect3DDevice8_GetBackBuffer(device, 0, D3DBACKBUFFER_TYPE_MONO, &second) == D3D_OK && second != NULL);
    /* Each GetBackBuffer call gives a separate pointer to the one buffer. The release test below
       needs two of them: one goes, the other must still work. */
    CHECK(buffer != second);
    missing = (IDirect3DSurface8 *)1;
    /* Index 1 is refused, which shows that a count of 0 became exactly one buffer. */
    CHECK(IDirect3DDevice8_GetBackBuffer(device, 1, D3DBACKBUFFER_TYPE_MONO, &missing) == D3DERR_INVALIDCALL);
    CHECK(missing == NULL);
    /* Read as a signed number this index is -1 and would pass a plain "less than the count" test,
       so the bound has to be checked unsigned. */
    CHECK(IDirect3DDevice8_GetBackBuffer(device, 0xFFFFFFFF, D3DBACKBUFFER_TYPE_MONO, &missing) == D3DERR_INVALIDCALL);
    if (buffer != NULL) {
        fill(&desc, 0xCC, sizeof desc);
        CHECK(IDirect3DSurface8_GetDesc(buffer, &desc) == D3D_OK);
        CHECK(desc.Width == 320 && desc.Height == 240 && desc.Format == format);
        CHECK(desc.Type == D3DRTYPE_SURFACE && desc.Usage == D3DUSAGE_RENDERTARGET && desc.Pool == D3DPOOL_SYSTEMMEM);
        /* Rows have no padding in this size: 320 * 240 * 2 is 153,600 bytes on a 16-bit desktop,
           and 307,200 on a 32-bit one. */
        CHECK(desc.Size == 320 * 240 * (format == D3DFMT_R5G6B5 ? 2u : 4u));
        CHECK(IDirect3DSurface8_GetDesc(buffer, NULL) == D3DERR_INVALIDCALL);
        /* The app's reference goes; the device's own stays. */
        CHECK(IDirect3DSurface8_Release(buffer) == 0);
        CHECK(IDirect3DSurface8_GetDesc(second, &desc) == D3D_OK && desc.Width == 320);
    }

    fill(&viewport, 0xCC, sizeof viewport);
    CHECK(IDirect3DDevice8_GetViewport(device, &viewport) == D3D_OK);
    /* A new device's viewport covers its whole back buffer with the full depth range. */
    CHECK(viewport.X == 0 && viewport.Y == 0 && viewport.Width == 320 && viewport.Height == 240);
    CHECK(viewport.MinZ == 0.0f && viewport.MaxZ == 1.0f);
    /* With X at 10 and the width still 320 the viewport ends at 330, past the 320-pixel buffer. It
       is accepted and read back as given, not clipped. */
    viewport.X = 10;
    viewport.MaxZ = 0.5f;
    CHECK(IDirect3DDevice8_SetViewport(device, &viewport) == D3D_OK);
    /* Cleared first, so that the 10 and 0.5 can only come from the device. */
    fill(&viewport, 0, sizeof viewport);
    CHECK(IDirect3DDevice8_GetViewport(device, &viewport) == D3D_OK && viewport.X == 10 && viewport.MaxZ == 0.5f);
    CHECK(IDirect3DDevice8_GetViewport(device, NULL) == D3DERR_INVALIDCALL);

    /* caps was preset to 0xCC and this copy to 0, so a field that neither call writes differs in
       the byte comparison below. */
    fill(&device_caps, 0, sizeof device_caps);
    CHECK(IDirect3DDevice8_GetDeviceCaps(device, &device_caps) == D3D_OK);
    CHECK(same(&device_caps, &caps, sizeof caps));
    fill(&device_mode, 0xCC, sizeof device_mode);
    CHECK(IDirect3DDevice8_GetDisplayMode(device, &device_mode) == D3D_OK);
    CHECK(same(&device_mode, &mode, sizeof mode));

    again = NULL;
    /* The device returns another separate pointer to its creator, which has to be released on its
       own. */
    CHECK(IDirect3DDevice8_GetDirect3D(device, &again) == D3D_OK && again != NULL && again != d3d);
    if (again != NULL) {
        CHECK(IDirect3D8_GetAdapterCount(again) == 1);
        IDirect3D8_Release(again);
    }
    unknown = NULL;
    CHECK(IDirect3DDevice8_QueryInterface(device, &IID_IDirect3DDevice8, &unknown) == S_OK && unknown != NULL);
    if (unknown != NULL)
        IDirect3DDevice8_Release((IDirect3DDevice8 *)unknown);

    /* Logged and ignored. */
    fill(&matrix, 0, sizeof matrix);
    matrix._11 = matrix._22 = matrix._33 = matrix._44 = 1.0f;
    CHECK(IDirect3DDevice8_SetTransform(device, D3DTS_VIEW, &matrix) == D3D_OK);
    /* Ignoring the state does not mean ignoring the arguments: a NULL matrix is still refused. */
    CHECK(IDirect3DDevice8_SetTransform(device, D3DTS_PROJECTION, NULL) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DDevice8_SetTransform(device, D3DTS_WORLD, &matrix) == D3D_OK);
    CHECK(IDirect3DDevice8_Clear(device, 0, NULL, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0) == D3D_OK);
    CHECK(IDirect3DDevice8_SetRenderState(device, D3DRS_LIGHTING, FALSE) == D3D_OK);
    CHECK(IDirect3DDevice8_SetTextureStageState(device, 0, D3DTSS_COLOROP, D3DTOP_MODULATE) == D3D_OK);
    CHECK(IDirect3DDevice8_SetStreamSource(device, 0, NULL, 16) == D3D_OK);
    CHECK(IDirect3DDevice8_Present(device, NULL, NULL, NULL, NULL) == D3D_OK);

    /* A pointer that is no object of this process is refused: a forged one, and a released one. */
    forged.lpVtbl = d3d->lpVtbl;
    CHECK(IDirect3D8_GetAdapterCount(&forged) == 0);
    CHECK(IDirect3D8_GetAdapterDisplayMode(&forged, 0, &mode) == E_POINTER);
    /* The method's address is fetched while the device is alive, because device->lpVtbl must not
       be read after the release. */
    addref = (ULONG(WINAPI *)(IDirect3DDevice8 *))device->lpVtbl->AddRef;
    CHECK(IDirect3DSurface8_Release(second) == 0);
    CHECK(IDirect3DDevice8_Release(device) == 0);
    /* The stale pointer must give 0; a count of 1 would mean that the released device had come
       back to life. */
    CHECK(addref(device) == 0);

    /* The device gave back its reference to the object. */
    CHECK(IDirect3D8_Release(d3d) == 0);
    return check_finish("d3d8_device");
}
