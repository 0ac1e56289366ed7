/*
 * DirectDraw's refusals. Without an argument, the ones that answer with an error code, checked from inside the
 * guest: NULL and short structures, pixel formats that map to no surface, sizes that cannot be made, forged and stale
 * objects, a Blt with neither source nor fill, an unknown IID. With one of the words below, a refusal that stops the
 * run (the whole-program test checks its log line):
 *     height       a primary with DDSD_HEIGHT
 *     backbuffers  a flip chain of three back buffers
 *     palette      IDirectDraw::CreatePalette, a row without implementation
 *     flip         Flip on an off-screen surface
 */
#include "guest_check.h"

#include <ddraw.h>

/* Exercises DirectDraw calls that must be refused, in one of two modes picked by a word on the
   command line. With no known word, main runs the format and size checks, then makes one 16 x 16
   surface that the structure and object checks share, and compares each answer with a fixed code.
   With a known word it makes a single call that is expected not to return, so the print and exit
   code 1 after it mean that the refusal failed. The DirectDraw object must exist and have its
   cooperative level set before either mode starts. */
static int argument_is(const char *word)
{
    /* The whole command line is searched, program name included, so a lone word there that equals
       one of the mode words would match too. */
    const char *line = GetCommandLineA();
    const char *p;
    for (p = line; *p != '\0'; ++p) {
        const char *a = p, *b = word;
        while (*b != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        /* Both ends must be a space or an end of the line, so "flip" matches in "x.exe flip" but
           not in "x.exe flips" or "x.exe backflip". Testing p == line first keeps p[-1] from
           reading before the string. */
        if (*b == '\0' && (p == line || p[-1] == ' ') && (*a == '\0' || *a == ' '))
            return 1;
    }
    return 0;
}

static void zero(DDSURFACEDESC2 *d)
{
    fill(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
}

/* Width and height are stored whatever the flags are; DDSD_WIDTH and DDSD_HEIGHT in flags decide
   whether they count. The HRESULT is handed back unchecked, so that callers can compare it with a
   refusal as well as with DD_OK. */
static HRESULT make(LPDIRECTDRAW7 dd, DWORD flags, DWORD caps, DWORD w, DWORD h, LPDIRECTDRAWSURFACE7 *out)
{
    DDSURFACEDESC2 d;
    zero(&d);
    d.dwFlags = DDSD_CAPS | flags;
    d.ddsCaps.dwCaps = caps;
    d.dwWidth = w;
    d.dwHeight = h;
    return IDirectDraw7_CreateSurface(dd, &d, out, NULL);
}

/* A pixel format case: flags, bits and masks, and the answer. */
struct format_case {
    DWORD flags, bits, r, g, b, a;
    HRESULT result;
};

/* The accepted rows are 5-6-5 and 5-5-5 in 16 bits and 8-8-8 with alpha in 32. The refused ones
   each break one thing: one-bit masks at a valid depth, a palette format, and a depth of 12 bits. */
static const struct format_case formats[] = {
    {DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0, DD_OK},
    {DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0, DD_OK},
    {DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, DD_OK},
    {DDPF_RGB, 16, 0x0001, 0x0002, 0x0004, 0, DDERR_INVALIDPIXELFORMAT},
    {DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0, DDERR_INVALIDPIXELFORMAT},
    {DDPF_RGB, 12, 0xF00, 0xF0, 0xF, 0, DDERR_INVALIDPIXELFORMAT},
};

static void check_formats(LPDIRECTDRAW7 dd)
{
    DDSURFACEDESC2 d;
    LPDIRECTDRAWSURFACE7 s;
    DWORD i;
    for (i = 0; i < sizeof formats / sizeof formats[0]; ++i) {
        zero(&d);
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = 8;
        d.dwHeight = 8;
        d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
        d.ddpfPixelFormat.dwFlags = formats[i].flags;
        d.ddpfPixelFormat.dwRGBBitCount = formats[i].bits;
        d.ddpfPixelFormat.dwRBitMask = formats[i].r;
        d.ddpfPixelFormat.dwGBitMask = formats[i].g;
        d.ddpfPixelFormat.dwBBitMask = formats[i].b;
        d.ddpfPixelFormat.dwRGBAlphaBitMask = formats[i].a;
        /* A recognisable non-NULL value, so that a refused call which writes to the out pointer,
           even NULL, is noticed below. */
        s = (LPDIRECTDRAWSURFACE7)0x5A5A;
        CHECK(IDirectDraw7_CreateSurface(dd, &d, &s, NULL) == formats[i].result);
        if (formats[i].result == DD_OK) {
            DDPIXELFORMAT pf;
            fill(&pf, 0, sizeof pf);
            pf.dwSize = sizeof pf;
            CHECK(IDirectDrawSurface7_GetPixelFormat(s, &pf) == DD_OK);
            /* Reads the format back to show that the surface took the requested masks and not a
               default: red alone tells 0xF800 from 0x7C00, as both rows have 16 bits and the same
               blue mask. */
            CHECK(pf.dwRBitMask == formats[i].r && pf.dwRGBBitCount == formats[i].bits);
            CHECK(IDirectDrawSurface7_Release(s) == 0);
        } else {
            CHECK(s == (LPDIRECTDRAWSURFACE7)0x5A5A); /* nothing handed out */
        }
    }
}

static void check_sizes(LPDIRECTDRAW7 dd)
{
    LPDIRECTDRAWSURFACE7 s = NULL;
    const DWORD plain = DDSCAPS_OFFSCREENPLAIN;
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, plain, 0, 8, &s) == DDERR_INVALIDPARAMS);
    /* The top bit is set, so this width is negative when taken as a signed number. */
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, plain, 0x80000000u, 8, &s) == DDERR_INVALIDPARAMS);
    /* 100000 x 100000 is 10,000,000,000 pixels, more than 32 bits can hold. A product cut to 32
       bits would be 1,410,065,408, so the size has to be judged before it wraps. */
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, plain, 100000, 100000, &s) == DDERR_OUTOFMEMORY);
    /* Here nothing wraps: 2^28 pixels are 512 MiB at 2 bytes each. The refusal has to come from
       the amount of memory, not from overflow. */
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, plain, 16384, 16384, &s) == DDERR_OUTOFMEMORY);
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OVERLAY, 8, 8, &s) == DDERR_NOOVERLAYHW);
}

/* Puts structures across the end of a single committed page, so that their first fields can be
   read but their last ones lie outside it. The callee must check the whole range before it reads
   or writes, and answer with an error instead of faulting. */
static void check_structures(LPDIRECTDRAW7 dd, LPDIRECTDRAWSURFACE7 s)
{
    BYTE *page = (BYTE *)VirtualAlloc(NULL, 4096, MEM_COMMIT, PAGE_READWRITE);
    DDSURFACEDESC2 *tail = (DDSURFACEDESC2 *)(page + 4096 - 100); /* 100 of its 124 bytes */
    LPDIRECTDRAWSURFACE7 out = NULL;
    /* 60 bytes remain from here to the end of the page, while dwFillColor is at offset 80 of
       DDBLTFX. */
    DDBLTFX *fx = (DDBLTFX *)(page + 4096 - 60);
    CHECK(page != NULL);
    CHECK(IDirectDraw7_CreateSurface(dd, NULL, &out, NULL) == DDERR_INVALIDPARAMS);
    /* The size field itself is inside the page and states the full 124 bytes, so a check of dwSize
       alone would let the structure pass. It stays set for the later calls that use tail as their
       output. */
    tail->dwSize = sizeof *tail;
    CHECK(IDirectDraw7_CreateSurface(dd, tail, &out, NULL) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDrawSurface7_GetSurfaceDesc(s, NULL) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDrawSurface7_GetSurfaceDesc(s, tail) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDrawSurface7_Lock(s, NULL, tail, DDLOCK_WAIT, NULL) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDraw7_GetDisplayMode(dd, NULL) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDraw7_GetDisplayMode(dd, tail) == DDERR_INVALIDPARAMS);
    /* A colour fill whose DDBLTFX ends before its fill colour. */
    CHECK(IDirectDrawSurface7_Blt(s, NULL, NULL, NULL, DDBLT_COLORFILL, fx) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDrawSurface7_Blt(s, NULL, NULL, NULL, DDBLT_COLORFILL, NULL) == DDERR_INVALIDPARAMS);
    /* DDBLT_WAIT asks for no fill, and there is no source surface either, so nothing defines what
       to draw. */
    CHECK(IDirectDrawSurface7_Blt(s, NULL, NULL, NULL, DDBLT_WAIT, NULL) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDrawSurface7_BltFast(s, 0, 0, NULL, NULL, 0) == DDERR_INVALIDPARAMS);
    CHECK(IDirectDrawSurface7_GetAttachedSurface(s, NULL, &out) == DDERR_INVALIDPARAMS);
    VirtualFree(page, 0, MEM_RELEASE);
}

/* A copy of a surface's interface block is no surface; neither is a released one. */
static void check_objects(LPDIRECTDRAW7 dd, LPDIRECTDRAWSURFACE7 s)
{
    DWORD forged[64];
    LPDIRECTDRAWSURFACE7 fake = (LPDIRECTDRAWSURFACE7)forged, gone = NULL;
    /* Taken while s is alive: the calls below go through this table, because the usual macros
       would read lpVtbl out of a surface that is already released. */
    const IDirectDrawSurface7Vtbl *vtbl = s->lpVtbl;
    DDSURFACEDESC2 d;
    RECT r;
    void *none = (void *)1;
    DWORD i;
    for (i = 0; i < 64; ++i)
        forged[i] = ((DWORD *)s)[i < 6 ? i : 0];
    zero(&d);
    CHECK(vtbl->GetSurfaceDesc(fake, &d) == DDERR_INVALIDOBJECT);
    CHECK(vtbl->Blt(s, NULL, fake, NULL, DDBLT_WAIT, NULL) == DDERR_INVALIDOBJECT);
    CHECK(vtbl->BltFast(s, 0, 0, fake, NULL, 0) == DDERR_INVALIDOBJECT);
    /* These two return a reference count and not an HRESULT, so 0 is the only way they can show a
       refusal. */
    CHECK(vtbl->AddRef(fake) == 0 && vtbl->Release(fake) == 0);
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 4, 4, &gone) == DD_OK);
    if (gone != NULL) {
        CHECK(IDirectDrawSurface7_Release(gone) == 0);
        CHECK(vtbl->Blt(s, NULL, gone, NULL, DDBLT_WAIT, NULL) == DDERR_INVALIDOBJECT);
        CHECK(vtbl->Lock(gone, NULL, &d, DDLOCK_WAIT, NULL) == DDERR_INVALIDOBJECT);
    }
    /* One pixel wider than the 16 x 16 surface main passes in, so it is the right edge alone that
       is out of range. */
    SetRect(&r, 0, 0, 17, 4);
    CHECK(IDirectDrawSurface7_Blt(s, &r, s, NULL, DDBLT_WAIT, NULL) == DDERR_INVALIDRECT);
    /* The accepted case between the two refusals: a 4 x 4 rectangle inside the surface, copied
       onto itself. */
    SetRect(&r, 0, 0, 4, 4);
    CHECK(IDirectDrawSurface7_BltFast(s, 0, 0, s, &r, 0) == DD_OK);
    /* Left 4 is greater than right 0, an inverted rectangle whose corners are all within the
       surface. */
    SetRect(&r, 4, 0, 0, 4);
    CHECK(IDirectDrawSurface7_BltFast(s, 0, 0, s, &r, 0) == DDERR_INVALIDRECT);
    /* none starts as 1, so the check also proves that a failed QueryInterface clears the out
       pointer. */
    CHECK(IDirectDrawSurface7_QueryInterface(s, &IID_IDirectDrawClipper, &none) == E_NOINTERFACE && none == NULL);
}

int main(void)
{
    LPDIRECTDRAW7 dd = NULL;
    LPDIRECTDRAWSURFACE7 s = NULL;

    check_start();
    CHECK(DirectDrawCreateEx(NULL, (void **)&dd, &IID_IDirectDraw7, NULL) == DD_OK && dd != NULL);
    if (dd == NULL)
        return check_finish("ddraw_refusals");
    CHECK(IDirectDraw7_SetCooperativeLevel(dd, NULL, DDSCL_NORMAL) == DD_OK);
    if (argument_is("height")) {
        make(dd, DDSD_HEIGHT | DDSD_WIDTH, DDSCAPS_PRIMARYSURFACE, 640, 480, &s);
        print("returned from CreateSurface\r\n");
        return 1;
    }
    if (argument_is("backbuffers")) {
        DDSURFACEDESC2 d;
        zero(&d);
        d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        d.dwBackBufferCount = 3;
        IDirectDraw7_CreateSurface(dd, &d, &s, NULL);
        print("returned from CreateSurface\r\n");
        return 1;
    }
    if (argument_is("palette")) {
        LPDIRECTDRAW dd1 = NULL;
        LPDIRECTDRAWPALETTE palette = NULL;
        PALETTEENTRY entries[256];
        /* CreatePalette is called through the older IDirectDraw interface, so that one has to be
           queried from the IDirectDraw7 object first. */
        CHECK(IDirectDraw7_QueryInterface(dd, &IID_IDirectDraw, (void **)&dd1) == DD_OK && dd1 != NULL);
        IDirectDraw_CreatePalette(dd1, DDPCAPS_8BIT, entries, &palette, NULL);
        print("returned from CreatePalette\r\n");
        return 1;
    }
    if (argument_is("flip")) {
        /* Flip needs a real surface to be called on; this one has neither DDSCAPS_FLIP nor a back
           buffer. */
        make(dd, DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 8, 8, &s);
        IDirectDrawSurface7_Flip(s, NULL, 0);
        print("returned from Flip\r\n");
        return 1;
    }
    check_formats(dd);
    check_sizes(dd);
    /* The size matters to check_objects, whose 17-pixel rectangle is meant to miss by one. */
    CHECK(make(dd, DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 16, 16, &s) == DD_OK && s != NULL);
    if (s != NULL) {
        check_structures(dd, s);
        check_objects(dd, s);
        /* A count of 0 also shows that none of the refused calls above kept a reference to the
           surface. */
        CHECK(IDirectDrawSurface7_Release(s) == 0);
    }
    CHECK(IDirectDraw7_Release(dd) == 0);
    return check_finish("ddraw_refusals");
}
