/*
 * DirectDraw's objects across their generations, checked from inside the guest: DirectDrawCreate then
 * QueryInterface(IID_IDirectDraw7), CoCreateInstance(CLSID_DirectDraw), QueryInterface between every generation of the
 * DirectDraw object and of a surface with the counts AddRef and Release report, records that live while any interface
 * of them (a flip chain's back buffer, a gamma control) holds them and answer DDERR_INVALIDOBJECT once the last one
 * went, GetCaps, GetDisplayMode and EnumDisplayModes at the configured depth (run at 16 and 32 bits per pixel),
 * DirectDrawEnumerateA. Every failed check is printed; the exit code is their number.
 */
#include "guest_check.h"

#include <ddraw.h>
#include <objbase.h>
#include <wingdi.h>

/* Filled by count_mode and read by check_mode. modes_seen has to be set to 0 before an
   enumeration; the other four hold the last mode delivered and keep their old values when no
   callback comes. */
static int modes_seen;
static DWORD mode_size, mode_width, mode_height, mode_bits;

/* Serves both description sizes: DDSURFACEDESC and DDSURFACEDESC2 have the same layout up to and
   including the pixel format, so reading these fields through the larger type stays within the
   smaller one. dwSize is kept so that the caller can tell which of the two arrived. */
static HRESULT WINAPI count_mode(LPDDSURFACEDESC2 d, LPVOID context)
{
    ++modes_seen;
    mode_size = d->dwSize;
    mode_width = d->dwWidth;
    mode_height = d->dwHeight;
    mode_bits = d->ddpfPixelFormat.dwRGBBitCount;
    CHECK(context == (LPVOID)0x1234);
    CHECK(d->dwFlags == (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT));
    /* Asks for the next mode, so a second mode would raise modes_seen to 2 instead of being cut
       off. */
    return DDENUMRET_OK;
}

static int drivers_seen;
/* The primary display is reported with a NULL GUID. Returning TRUE keeps the enumeration going, so
   an extra driver shows up in drivers_seen. */
static BOOL WINAPI count_driver(GUID *guid, LPSTR description, LPSTR name, LPVOID context)
{
    ++drivers_seen;
    CHECK(guid == NULL && context == (LPVOID)0x55);
    CHECK(same_text(description, "Primary Display Driver") && same_text(name, "display"));
    return TRUE;
}

/* Clears n bytes, then writes size into the first DWORD, where the DirectDraw descriptions keep
   dwSize. The clearing has to come first or it would wipe the size. Not for structures without a
   leading size, such as DDSCAPS2. */
static void zero(void *p, DWORD n, DWORD size)
{
    fill(p, 0, n);
    *(DWORD *)p = size;
}

static void check_mode(LPDIRECTDRAW dd, LPDIRECTDRAW7 dd7)
{
    DDSURFACEDESC d1;
    DDSURFACEDESC2 d2;
    /* GetSystemMetrics supplies the expected size independently of DirectDraw, so the checks hold
       for whichever desktop mode is configured. */
    DWORD width = (DWORD)GetSystemMetrics(SM_CXSCREEN), height = (DWORD)GetSystemMetrics(SM_CYSCREEN);
    zero(&d1, sizeof d1, sizeof d1);
    CHECK(IDirectDraw_GetDisplayMode(dd, &d1) == DD_OK);
    CHECK(d1.dwSize == sizeof d1 && d1.dwWidth == width && d1.dwHeight == height);
    CHECK(d1.dwFlags == (DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE));
    CHECK(d1.dwRefreshRate == 60);
    /* Rows carry no padding: 640 pixels at 16 bits give 1280 bytes, 800 pixels at 32 bits give
       3200. */
    CHECK(d1.lPitch == (LONG)(width * d1.ddpfPixelFormat.dwRGBBitCount / 8));
    /* 16 bits must mean the 5-6-5 layout, not 5-5-5; a depth other than 16 or 32 fails in the else
       branch. */
    if (d1.ddpfPixelFormat.dwRGBBitCount == 16)
        CHECK(d1.ddpfPixelFormat.dwRBitMask == 0xF800 && d1.ddpfPixelFormat.dwGBitMask == 0x07E0 &&
              d1.ddpfPixelFormat.dwBBitMask == 0x001F && d1.ddpfPixelFormat.dwFlags == DDPF_RGB);
    else
        CHECK(d1.ddpfPixelFormat.dwRGBBitCount == 32 && d1.ddpfPixelFormat.dwRBitMask == 0xFF0000 &&
              d1.ddpfPixelFormat.dwGBitMask == 0xFF00 && d1.ddpfPixelFormat.dwBBitMask == 0xFF &&
              d1.ddpfPixelFormat.dwFlags == DDPF_RGB);
    zero(&d2, sizeof d2, sizeof d2);
    CHECK(IDirectDraw7_GetDisplayMode(dd7, &d2) == DD_OK);
    CHECK(d2.dwSize == sizeof d2 && same(&d2.ddpfPixelFormat, &d1.ddpfPixelFormat, sizeof d1.ddpfPixelFormat));

    /* One mode, once, through each description size. */
    modes_seen = 0;
    /* The cast is needed because this generation's callback type takes a DDSURFACEDESC; count_mode
       reads just the part both types share. */
    CHECK(IDirectDraw_EnumDisplayModes(dd, 0, NULL, (LPVOID)0x1234, (LPDDENUMMODESCALLBACK)count_mode) == DD_OK);
    CHECK(modes_seen == 1 && mode_size == sizeof(DDSURFACEDESC) && mode_width == width && mode_height == height);
    CHECK(mode_bits == d1.ddpfPixelFormat.dwRGBBitCount);
    modes_seen = 0;
    /* Asking for refresh rates must neither split the mode into several entries nor add a flag to
       the description, which count_mode compares exactly. */
    CHECK(IDirectDraw7_EnumDisplayModes(dd7, DDEDM_REFRESHRATES, NULL, (LPVOID)0x1234, count_mode) == DD_OK);
    CHECK(modes_seen == 1 && mode_size == sizeof(DDSURFACEDESC2));
    /* A filter the one mode does not pass. */
    zero(&d2, sizeof d2, sizeof d2);
    d2.dwFlags = DDSD_WIDTH;
    d2.dwWidth = width + 1;
    modes_seen = 0;
    CHECK(IDirectDraw7_EnumDisplayModes(dd7, 0, &d2, (LPVOID)0x1234, count_mode) == DD_OK);
    /* An empty result is a success: the call above answers DD_OK although the callback never ran. */
    CHECK(modes_seen == 0);
}

static void check_caps(LPDIRECTDRAW dd)
{
    DDCAPS driver, hel;
    zero(&driver, sizeof driver, sizeof driver);
    zero(&hel, sizeof hel, sizeof hel);
    /* The size goes into dwSize, so a header declaring another layout of DDCAPS is caught here and
       not through misread fields further down. */
    CHECK(sizeof driver == 380);
    CHECK(IDirectDraw_GetCaps(dd, &driver, &hel) == DD_OK);
    /* Whole values are compared, not single bits, so a change to any reported capability fails
       here until the constant is changed with it. */
    CHECK(driver.dwCaps == 0x85D277C1 && driver.dwCaps2 == 0xA06AB230 && driver.dwCKeyCaps == 0x2210);
    CHECK(driver.dwVidMemTotal == 0xFFFF0000 && driver.dwVidMemFree == 0xFFFF0000);
    CHECK(driver.ddsCaps.dwCaps == 0x304672FC);
    CHECK(hel.dwCaps == 0xF4C08241 && hel.dwPalCaps == 0x347 && hel.ddsCaps.dwCaps2 == 0x200);
    zero(&driver, sizeof driver, sizeof driver);
    /* Either description may be left out, as the NULL here shows, but the next call leaves out
       both and is refused. */
    CHECK(IDirectDraw_GetCaps(dd, &driver, NULL) == DD_OK && driver.dwCaps == 0x85D277C1);
    CHECK(IDirectDraw_GetCaps(dd, NULL, NULL) == DDERR_INVALIDPARAMS);
}

/* A surface seen through every generation; the record lives while any of them holds it. */
static void check_surface_generations(LPDIRECTDRAW dd)
{
    DDSURFACEDESC d;
    DDSURFACEDESC2 d2;
    LPDIRECTDRAWSURFACE s = NULL;
    LPDIRECTDRAWSURFACE2 s2 = NULL;
    LPDIRECTDRAWSURFACE3 s3 = NULL;
    LPDIRECTDRAWSURFACE4 s4 = NULL;
    LPDIRECTDRAWSURFACE7 s7 = NULL;
    IUnknown *unknown = NULL;
    IUnknown *gamma = NULL;
    /* Starts as a non-null value so that the failed QueryInterface below is seen to store NULL and
       not merely leave the variable alone. */
    void *none = (void *)1;
    const IDirectDrawSurface7Vtbl *vtbl;
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    d.dwWidth = 16;
    d.dwHeight = 8;
    CHECK(IDirectDraw_CreateSurface(dd, &d, &s, NULL) == DD_OK && s != NULL);
    if (s == NULL)
        return;
    CHECK(IDirectDrawSurface_QueryInterface(s, &IID_IDirectDrawSurface2, (void **)&s2) == DD_OK);
    CHECK(IDirectDrawSurface_QueryInterface(s, &IID_IDirectDrawSurface3, (void **)&s3) == DD_OK);
    CHECK(IDirectDrawSurface_QueryInterface(s, &IID_IDirectDrawSurface4, (void **)&s4) == DD_OK);
    /* Asked of s2 and not of s, so that a generation obtained by QueryInterface is shown to lead
       to further ones. */
    CHECK(IDirectDrawSurface2_QueryInterface(s2, &IID_IDirectDrawSurface7, (void **)&s7) == DD_OK);
    CHECK(s2 != NULL && s3 != NULL && s4 != NULL && s7 != NULL);
    if (s2 == NULL || s3 == NULL || s4 == NULL || s7 == NULL)
        return;
    /* Generations have different method tables, so each needs a pointer of its own; a shared
       pointer would call through the wrong table. */
    CHECK((void *)s2 != (void *)s && (void *)s7 != (void *)s4);
    /* IUnknown and the own IID give the same pointer, counted. */
    CHECK(IDirectDrawSurface4_QueryInterface(s4, &IID_IUnknown, (void **)&unknown) == DD_OK);
    CHECK(unknown == (IUnknown *)s4);
    /* unknown is s4 itself, so the query raised s4's count from 1 to 2, and this Release gives
       that reference back. */
    CHECK(IDirectDrawSurface4_Release(s4) == 1);
    /* The count belongs to the interface and not to the surface: s7 goes from 1 to 2 and back to 1
       while s, s2, s3 and s4 are also held. */
    CHECK(IDirectDrawSurface7_AddRef(s7) == 2 && IDirectDrawSurface7_Release(s7) == 1);
    CHECK(IDirectDrawSurface3_QueryInterface(s3, &IID_IDirectDrawGammaControl, (void **)&gamma) == DD_OK);
    CHECK(IDirectDrawSurface7_QueryInterface(s7, &IID_IDirectDraw, &none) == E_NOINTERFACE && none == NULL);

    /* Every interface shares the record. */
    zero(&d2, sizeof d2, sizeof d2);
    CHECK(IDirectDrawSurface7_GetSurfaceDesc(s7, &d2) == DD_OK);
    CHECK(d2.dwWidth == 16 && d2.dwHeight == 8);
    /* The description asked for DDSCAPS_OFFSCREENPLAIN alone; video memory is the placement chosen
       when the caller names none. */
    CHECK((d2.ddsCaps.dwCaps & (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY)) ==
          (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY));
    /* A DDSURFACEDESC through IDirectDrawSurface4 gets 108 bytes, not more. */
    fill(&d2, 0xAB, sizeof d2);
    d2.dwSize = sizeof(DDSURFACEDESC);
    CHECK(IDirectDrawSurface4_GetSurfaceDesc(s4, &d2) == DD_OK);
    /* dwTextureStage lies at offset 120, past the 108 bytes of a DDSURFACEDESC, so its 0xAB
       filling survives only if the call respects dwSize. */
    CHECK(d2.dwSize == sizeof(DDSURFACEDESC) && d2.dwWidth == 16 && d2.dwTextureStage == 0xABABABAB);

    CHECK(IDirectDrawSurface_Release(s) == 0);
    CHECK(IDirectDrawSurface2_Release(s2) == 0);
    CHECK(IDirectDrawSurface3_Release(s3) == 0);
    CHECK(IDirectDrawSurface4_Release(s4) == 0);
    /* Read while s7 is still held, because the calls after its last Release must not fetch the
       method table through s7. */
    vtbl = s7->lpVtbl;
    CHECK(IDirectDrawSurface7_Release(s7) == 0);
    /* The gamma control alone keeps the record. */
    zero(&d2, sizeof d2, sizeof d2);
    /* gamma still holds the record, yet s7's own count is 0, so a call through s7 has to be
       refused. */
    CHECK(vtbl->GetSurfaceDesc(s7, &d2) == DDERR_INVALIDOBJECT);
    CHECK(gamma->lpVtbl->Release(gamma) == 0);
    /* An extra Release frees nothing and answers 0. */
    CHECK(vtbl->Release(s7) == 0);
}

/* A flip chain's back buffer keeps the chain after the front's last reference. */
static void check_chain(LPDIRECTDRAW7 dd7)
{
    DDSURFACEDESC2 d;
    DDSCAPS2 caps;
    LPDIRECTDRAWSURFACE7 front = NULL, back = NULL, again = NULL;
    const IDirectDrawSurface7Vtbl *vtbl;
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    d.dwBackBufferCount = 1;
    CHECK(IDirectDraw7_CreateSurface(dd7, &d, &front, NULL) == DD_OK && front != NULL);
    if (front == NULL)
        return;
    /* Cleared with fill and not with zero: DDSCAPS2 begins with dwCaps, which zero would overwrite
       with a size. */
    fill(&caps, 0, sizeof caps);
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    CHECK(IDirectDrawSurface7_GetAttachedSurface(front, &caps, &back) == DD_OK);
    CHECK(IDirectDrawSurface7_GetAttachedSurface(front, &caps, &again) == DD_OK);
    /* Two requests for one back buffer give two interfaces, each with its own count of 1. That is
       why releasing again answers 0 and leaves back usable. */
    CHECK(back != NULL && again != NULL && back != again);
    if (back == NULL || again == NULL)
        return;
    CHECK(IDirectDrawSurface7_Release(again) == 0);
    zero(&d, sizeof d, sizeof d);
    CHECK(IDirectDrawSurface7_GetSurfaceDesc(back, &d) == DD_OK);
    /* The application asked for a primary flip chain; these bits show the attached surface is
       marked as the back buffer of that chain. */
    CHECK((d.ddsCaps.dwCaps & (DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP)) ==
          (DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP));
    CHECK(d.dwBackBufferCount == 1 && d.dwWidth == (DWORD)GetSystemMetrics(SM_CXSCREEN));
    /* Without a cooperative window Flip copies the frame all the same. */
    CHECK(IDirectDrawSurface7_Flip(front, NULL, 0) == DD_OK);
    /* Kept for the final call on back after its release. front and back are both
       IDirectDrawSurface7, so front's table serves for either. */
    vtbl = front->lpVtbl;
    CHECK(IDirectDrawSurface7_Release(front) == 0);
    zero(&d, sizeof d, sizeof d);
    /* front is already at 0 here, so a good answer shows that back alone keeps its pixels and
       description alive. */
    CHECK(IDirectDrawSurface7_GetSurfaceDesc(back, &d) == DD_OK);
    CHECK(IDirectDrawSurface7_Release(back) == 0);
    CHECK(vtbl->GetSurfaceDesc(back, &d) == DDERR_INVALIDOBJECT);
}

/* Fill colours and colour keys in every surface format: a pixel value filled reads back as itself, and a source
   pixel that equals the key leaves the destination as it was. */
struct format_case {
    /* Copied as they are into the DDPIXELFORMAT by make_format: the flags, the bits per pixel and
       the channel masks. */
    DWORD flags, bits, r, g, b, a;
    /* Raw pixel values, not RGB colours: fill goes over the destination, key and other become
       source pixels 0 and 1. Bits outside the masks must be 0, because pixel_at removes them
       before the comparison. */
    DWORD fill, key, other;
};

/* The alpha rows carry alpha bits in fill, key and other, so a blit that drops or forces alpha
   fails. For example 0xFC1F is the 5-5-5 key 0x7C1F with the alpha bit 0x8000 set. */
static const struct format_case formats[] = {
    {DDPF_RGB, 8, 0, 0, 0, 0, 0x07, 0, 0},
    {DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0, 0x5294, 0x7C1F, 0x03E0},
    {DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0, 0xF800, 0xF81F, 0x07E0},
    {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0x801F, 0xFC1F, 0x83E0},
    {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0xF0F0, 0xFF0F, 0x80F0},
    {DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0x123456, 0xFF00FF, 0x00FF00},
    {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0x00FF8000, 0x00FF00FF, 0x0000FF00},
    {DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0x80FF8000, 0xFFFF00FF, 0x4000FF00},
};

/* Makes a one-row system-memory surface in the case's format. A failure is counted here and gives
   NULL; otherwise the caller owns the one reference. */
static LPDIRECTDRAWSURFACE7 make_format(LPDIRECTDRAW7 dd, const struct format_case *f, DWORD width)
{
    DDSURFACEDESC2 d;
    LPDIRECTDRAWSURFACE7 s = NULL;
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.dwWidth = width;
    /* With a single row, pixel_at and set_pixel can address a pixel by x alone and never need the
       pitch. */
    d.dwHeight = 1;
    d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
    d.ddpfPixelFormat.dwFlags = f->flags;
    d.ddpfPixelFormat.dwRGBBitCount = f->bits;
    d.ddpfPixelFormat.dwRBitMask = f->r;
    d.ddpfPixelFormat.dwGBitMask = f->g;
    d.ddpfPixelFormat.dwBBitMask = f->b;
    d.ddpfPixelFormat.dwRGBAlphaBitMask = f->a;
    CHECK(IDirectDraw7_CreateSurface(dd, &d, &s, NULL) == DD_OK);
    return s;
}

/* The value of pixel x, its bits outside the format's channels left out (a 32-bit pixel without alpha keeps any
   value in its top byte). */
static DWORD pixel_at(LPDIRECTDRAWSURFACE7 s, DWORD x, const struct format_case *f)
{
    const DWORD bits = f->bits;
    /* The 8-bit case has no channel masks, so their union would be 0 and hide every difference;
       the whole index byte is used instead. */
    const DWORD used = bits == 8 ? 0xFF : f->r | f->g | f->b | f->a;
    DDSURFACEDESC2 d;
    DWORD v = 0, i;
    zero(&d, sizeof d, sizeof d);
    /* A failed Lock is not counted here. It returns a value that equals no fill or other in the
       table, so the caller's comparison fails. */
    if (IDirectDrawSurface7_Lock(s, NULL, &d, DDLOCK_WAIT, NULL) != DD_OK)
        return 0xDEADBEEF;
    /* Builds the value from single bytes, lowest first, which also works for 24 bits: pixel 1
       starts at byte 1 * 24 / 8 = 3, and the bytes 56 34 12 become 0x123456. */
    for (i = 0; i < bits / 8; ++i)
        v |= (DWORD)((BYTE *)d.lpSurface)[x * bits / 8 + i] << (8 * i);
    IDirectDrawSurface7_Unlock(s, NULL);
    return v & used;
}

/* The reverse of pixel_at: stores the low bits / 8 bytes of v, lowest first. If the Lock fails,
   the pixel stays as it was and nothing is reported. */
static void set_pixel(LPDIRECTDRAWSURFACE7 s, DWORD x, DWORD bits, DWORD v)
{
    DDSURFACEDESC2 d;
    DWORD i;
    zero(&d, sizeof d, sizeof d);
    if (IDirectDrawSurface7_Lock(s, NULL, &d, DDLOCK_WAIT, NULL) != DD_OK)
        return;
    for (i = 0; i < bits / 8; ++i)
        ((BYTE *)d.lpSurface)[x * bits / 8 + i] = (BYTE)(v >> (8 * i));
    IDirectDrawSurface7_Unlock(s, NULL);
}

static void check_formats(LPDIRECTDRAW7 dd)
{
    DWORD i;
    for (i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
        const struct format_case *f = &formats[i];
        LPDIRECTDRAWSURFACE7 dst = make_format(dd, f, 2), src = make_format(dd, f, 2);
        DDBLTFX fx;
        DDCOLORKEY key;
        /* The failure count before this case's blits. A higher count at the end prints the table
           index, since the failed CHECK lines are the same for all cases. */
        const int failed = failures;
        if (dst == NULL || src == NULL)
            continue;
        fill(&fx, 0, sizeof fx);
        fx.dwSize = sizeof fx;
        fx.dwFillColor = f->fill;
        CHECK(IDirectDrawSurface7_Blt(dst, NULL, NULL, NULL, DDBLT_COLORFILL, &fx) == DD_OK);
        /* Both pixels are read, so a fill that covers just the first one is caught. */
        CHECK(pixel_at(dst, 0, f) == f->fill && pixel_at(dst, 1, f) == f->fill);
        if (f->bits > 8) {
            /* The 8-bit formats key by palette colour: without a palette every index looks alike. */
            set_pixel(src, 0, f->bits, f->key);
            set_pixel(src, 1, f->bits, f->other);
            /* The key is a range; equal ends make it match exactly one pixel value. */
            key.dwColorSpaceLowValue = f->key;
            key.dwColorSpaceHighValue = f->key;
            CHECK(IDirectDrawSurface7_SetColorKey(src, DDCKEY_SRCBLT, &key) == DD_OK);
            /* With the 5-6-5 case the source is F81F 07E0 and the destination F800 F800. Pixel 0
               equals the key and stays F800, pixel 1 is copied and becomes 07E0. */
            CHECK(IDirectDrawSurface7_BltFast(dst, 0, 0, src, NULL, DDBLTFAST_SRCCOLORKEY) == DD_OK);
            CHECK(pixel_at(dst, 0, f) == f->fill);
            CHECK(pixel_at(dst, 1, f) == f->other);
        }
        if (failures != failed) {
            print("format case ");
            print_number(i);
            print("\r\n");
        }
        IDirectDrawSurface7_Release(src);
        IDirectDrawSurface7_Release(dst);
    }
}

/* IDirectDrawSurface3::SetSurfaceDesc puts a system-memory surface's pixels into the app's memory, which must cover
   pitch x height. */
static void check_set_surface_desc(LPDIRECTDRAW dd)
{
    DDSURFACEDESC d;
    LPDIRECTDRAWSURFACE s = NULL;
    LPDIRECTDRAWSURFACE3 s3 = NULL;
    /* Room for two separate pixel blocks of 4096 bytes. A 16 x 16 surface without a pixel format
       of its own takes the display's depth and needs 512 bytes at 16 bits or 1024 at 32. */
    BYTE *page = (BYTE *)VirtualAlloc(NULL, 8192, MEM_COMMIT, PAGE_READWRITE);
    DDBLTFX fx;
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    d.dwWidth = 16;
    d.dwHeight = 16;
    CHECK(page != NULL);
    CHECK(IDirectDraw_CreateSurface(dd, &d, &s, NULL) == DD_OK && s != NULL);
    if (s == NULL || page == NULL)
        return;
    CHECK(IDirectDrawSurface_QueryInterface(s, &IID_IDirectDrawSurface3, (void **)&s3) == DD_OK && s3 != NULL);
    zero(&d, sizeof d, sizeof d);
    CHECK(IDirectDrawSurface_GetSurfaceDesc(s, &d) == DD_OK);
    /* Memory that ends before pitch x height is refused. */
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_LPSURFACE;
    /* Leaves 100 bytes up to the end of the allocation, fewer than the 512 needed even at 16 bits
       per pixel. */
    d.lpSurface = page + 8192 - 100;
    CHECK(IDirectDrawSurface3_SetSurfaceDesc(s3, &d, 0) == DDERR_INVALIDPARAMS);
    d.lpSurface = page;
    CHECK(IDirectDrawSurface3_SetSurfaceDesc(s3, &d, 0) == DD_OK);
    fill(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    /* Both low bytes are non-zero at either depth. VirtualAlloc hands out zeroed memory, so a
       non-zero byte at page shows that the fill landed in the application's block. */
    fx.dwFillColor = 0x11223344;
    CHECK(IDirectDrawSurface_Blt(s, NULL, NULL, NULL, DDBLT_COLORFILL, &fx) == DD_OK);
    CHECK(page[0] != 0 || page[1] != 0);
    zero(&d, sizeof d, sizeof d);
    /* Lock must hand out the application's own address, not a copy of the pixels. */
    CHECK(IDirectDrawSurface_Lock(s, NULL, &d, DDLOCK_WAIT, NULL) == DD_OK && d.lpSurface == page);
    CHECK(IDirectDrawSurface_Unlock(s, NULL) == DD_OK);
    /* A second block: the first stays the app's. */
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_LPSURFACE;
    /* The second half of the same allocation, so the surface moves from one valid block to another
       while the first is still committed. */
    d.lpSurface = page + 4096;
    CHECK(IDirectDrawSurface3_SetSurfaceDesc(s3, &d, 0) == DD_OK);
    CHECK(IDirectDrawSurface3_Release(s3) == 0);
    CHECK(IDirectDrawSurface_Release(s) == 0);
    /* Comes after the surface is gone: it succeeds only if neither SetSurfaceDesc nor the last
       Release freed the application's memory. MEM_RELEASE requires a size of 0. */
    CHECK(VirtualFree(page, 0, MEM_RELEASE));
}

/* A released surface gives back its memory DC and the bitmap over its pixels. */
static void check_no_leak(LPDIRECTDRAW7 dd)
{
    DDSURFACEDESC2 d;
    LPDIRECTDRAWSURFACE7 s = NULL;
    HDC dc = NULL;
    HGDIOBJ bitmap;
    BITMAP bm;
    zero(&d, sizeof d, sizeof d);
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    d.dwWidth = 12;
    d.dwHeight = 10;
    CHECK(IDirectDraw7_CreateSurface(dd, &d, &s, NULL) == DD_OK && s != NULL);
    if (s == NULL)
        return;
    CHECK(IDirectDrawSurface7_GetDC(s, &dc) == DD_OK && dc != NULL);
    /* The bitmap handle is noted while the DC is held, so that it can be looked up again once the
       surface no longer exists. */
    bitmap = GetCurrentObject(dc, OBJ_BITMAP);
    /* 12 x 10 is the surface's own size, which tells its bitmap from the 1 x 1 default bitmap of a
       fresh memory DC. */
    CHECK(GetObjectA(bitmap, sizeof bm, &bm) == sizeof bm && bm.bmWidth == 12 && bm.bmHeight == 10);
    CHECK(IDirectDrawSurface7_ReleaseDC(s, dc) == DD_OK);
    CHECK(IDirectDrawSurface7_Release(s) == 0);
    /* GetObjectA answers 0 for a handle that no longer names an object, so the surface's last
       Release must have deleted the bitmap; the next check asks the same of the DC. */
    CHECK(GetObjectA(bitmap, sizeof bm, &bm) == 0);
    CHECK(GetCurrentObject(dc, OBJ_BITMAP) == NULL);
}

int main(void)
{
    LPDIRECTDRAW dd = NULL, again = NULL;
    LPDIRECTDRAW2 dd2 = NULL;
    LPDIRECTDRAW4 dd4 = NULL;
    LPDIRECTDRAW7 dd7 = NULL, dd7b = NULL;
    IUnknown *unknown = NULL;
    void *none = (void *)1;

    check_start();
    CHECK(DirectDrawCreate(NULL, &dd, NULL) == DD_OK && dd != NULL);
    if (dd == NULL)
        return check_finish("ddraw_com");
    /* Shows that the count starts at 1, on which the later checks of Release results depend. */
    CHECK(IDirectDraw_AddRef(dd) == 2 && IDirectDraw_Release(dd) == 1);
    CHECK(IDirectDraw_QueryInterface(dd, &IID_IDirectDraw7, (void **)&dd7) == DD_OK);
    CHECK(IDirectDraw_QueryInterface(dd, &IID_IDirectDraw2, (void **)&dd2) == DD_OK);
    CHECK(IDirectDraw7_QueryInterface(dd7, &IID_IDirectDraw4, (void **)&dd4) == DD_OK);
    /* Reached by another route than dd7. The two must be different pointers with separate counts,
       which is why both are released to 0 at the end. */
    CHECK(IDirectDraw2_QueryInterface(dd2, &IID_IDirectDraw7, (void **)&dd7b) == DD_OK);
    CHECK(dd7 != NULL && dd2 != NULL && dd4 != NULL && dd7b != NULL && dd7 != dd7b);
    if (dd7 == NULL || dd2 == NULL || dd4 == NULL || dd7b == NULL)
        return check_finish("ddraw_com");
    CHECK(IDirectDraw_QueryInterface(dd, &IID_IUnknown, (void **)&unknown) == DD_OK && unknown == (IUnknown *)dd);
    /* unknown is dd itself, so this drops the reference the query added; unknown must not be
       released as well. */
    CHECK(IDirectDraw_Release(dd) == 1);
    /* Asking an interface for its own IID gives back the same pointer with one more reference,
       unlike a query for another generation. */
    CHECK(IDirectDraw_QueryInterface(dd, &IID_IDirectDraw, (void **)&again) == DD_OK && again == dd);
    CHECK(IDirectDraw_Release(dd) == 1);
    CHECK(IDirectDraw4_QueryInterface(dd4, &IID_IDirectDrawSurface, &none) == E_NOINTERFACE && none == NULL);
    CHECK(IDirectDraw7_SetCooperativeLevel(dd7, NULL, DDSCL_NORMAL) == DD_OK);
    /* The desktop's mode is the only one, through every generation. */
    {
        DWORD w = (DWORD)GetSystemMetrics(SM_CXSCREEN), h = (DWORD)GetSystemMetrics(SM_CYSCREEN);
        /* A depth of 0 stands for the current one, so this request matches the desktop at 16 and
           at 32 bits alike. */
        CHECK(IDirectDraw_SetDisplayMode(dd, w, h, 0) == DD_OK);
        CHECK(IDirectDraw_SetDisplayMode(dd, 640, 400, 8) == DDERR_INVALIDMODE);
        /* The refresh rate does not decide the match: 75 is accepted although GetDisplayMode
           reports 60. */
        CHECK(IDirectDraw2_SetDisplayMode(dd2, w, h, 0, 75, 0) == DD_OK);
        CHECK(IDirectDraw2_SetDisplayMode(dd2, w + 1, h, 0, 0, 0) == DDERR_INVALIDMODE);
        CHECK(IDirectDraw4_SetDisplayMode(dd4, 320, 200, 8, 0, 0) == DDERR_INVALIDMODE);
        CHECK(IDirectDraw7_SetDisplayMode(dd7, 320, 200, 8, 0, 0) == DDERR_INVALIDMODE);
    }

    check_mode(dd, dd7);
    check_caps(dd);
    check_surface_generations(dd);
    check_chain(dd7);
    check_formats(dd7);
    check_set_surface_desc(dd);
    check_no_leak(dd7);

    drivers_seen = 0;
    CHECK(DirectDrawEnumerateA(count_driver, (LPVOID)0x55) == DD_OK && drivers_seen == 1);

    /* Each generation has its own count of 1 by now, so each Release answers 0 whatever the order,
       even while dd is still held. */
    CHECK(IDirectDraw7_Release(dd7b) == 0);
    CHECK(IDirectDraw4_Release(dd4) == 0);
    CHECK(IDirectDraw2_Release(dd2) == 0);
    CHECK(IDirectDraw7_Release(dd7) == 0);
    CHECK(IDirectDraw_Release(dd) == 0);

    /* Through ole32's class table. */
    CHECK(CoInitialize(NULL) == S_OK);
    /* Cleared because dd still holds the released object's address, which would pass the non-null
       check if CoCreateInstance stored nothing. */
    dd = NULL;
    CHECK(CoCreateInstance(&CLSID_DirectDraw, NULL, CLSCTX_ALL, &IID_IDirectDraw, (void **)&dd) == S_OK && dd != NULL);
    if (dd != NULL) {
        /* An object from CoCreateInstance is not yet tied to a driver; Initialize does that, and
           NULL selects the primary display. DirectDrawCreate takes the driver as its first
           argument instead. */
        CHECK(IDirectDraw_Initialize(dd, NULL) == DD_OK);
        CHECK(IDirectDraw_Release(dd) == 0);
    }
    /* Follows the last Release, so that no COM object is still held when the library is closed. */
    CoUninitialize();
    return check_finish("ddraw_com");
}
