/*
 * Direct3D 8 resources checked from inside the guest: an image surface's description and
 * pitch, LockRect writes copied by CopyRects into render targets (with and without
 * rectangle and point arrays, across formats) and read back, the texture level chain, the
 * vertex-buffer bounds, QueryInterface on each kind, sizes that overflow, pointers that
 * cannot be used and data that runs past the end of its page, and 1,000 rounds of a device
 * with textures, surfaces and a vertex buffer that leave the surface heap where it was.
 */
#include "guest_check.h"

#include <d3d8.h>

/* Returns NULL if either the mode query or the creation fails. The back buffer takes the desktop's
   format, so the same code serves 16-bit and 32-bit desktops. */
static IDirect3DDevice8 *make_device(IDirect3D8 *d3d, UINT width, UINT height)
{
    D3DPRESENT_PARAMETERS parameters;
    D3DDISPLAYMODE mode;
    IDirect3DDevice8 *device = NULL;
    if (IDirect3D8_GetAdapterDisplayMode(d3d, 0, &mode) != D3D_OK)
        return NULL;
    fill(&parameters, 0, sizeof parameters);
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferFormat = mode.Format;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.Windowed = TRUE;
    if (IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters,
                                &device) != D3D_OK)
        return NULL;
    return device;
}

/* The 16-bit pixel (x, y) of a locked surface. */
static WORD pixel16(const D3DLOCKED_RECT *locked, int x, int y)
{
    /* Pitch counts bytes, so the row is found through a BYTE pointer and only then indexed in
       pixels. With a pitch of 1280, pixel (100, 50) is at byte 50 * 1280 + 200 = 64,200. The
       caller keeps x and y inside the surface. */
    return ((const WORD *)((const BYTE *)locked->pBits + y * locked->Pitch))[x];
}
/* The same for 4-byte pixels: with a pitch of 256, pixel (5, 6) is at byte 6 * 256 + 20 = 1556. */
static DWORD pixel32(const D3DLOCKED_RECT *locked, int x, int y)
{
    return ((const DWORD *)((const BYTE *)locked->pBits + y * locked->Pitch))[x];
}

/* image is the source of every successful copy here. locked keeps the address of its pixels from
   start to end, while read is refilled for each destination, so results are compared directly in
   memory. The pattern has to be written before the first copy. */
static void surfaces_and_copies(IDirect3DDevice8 *device)
{
    IDirect3DSurface8 *image = NULL, *target = NULL, *wide = NULL, *whole = NULL;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked, read;
    RECT area = {0, 0, 640, 480}, outside = {0, 0, 641, 480}, source = {10, 20, 30, 40};
    POINT to = {100, 50};
    int x, y, ok;

    CHECK(IDirect3DDevice8_CreateImageSurface(device, 640, 480, D3DFMT_R5G6B5, &image) == D3D_OK && image != NULL);
    if (image == NULL)
        return;
    fill(&desc, 0xCC, sizeof desc);
    CHECK(IDirect3DSurface8_GetDesc(image, &desc) == D3D_OK);
    CHECK(desc.Format == D3DFMT_R5G6B5 && desc.Type == D3DRTYPE_SURFACE && desc.Usage == 0 && desc.Pool == 2);
    /* 640 * 480 pixels of 2 bytes make 614,400. */
    CHECK(desc.Size == 614400 && desc.Width == 640 && desc.Height == 480 && desc.MultiSampleType == 0);
    whole = NULL;
    /* The second pointer has its own count, so its release gives 0 and image stays valid for the
       rest of the function. */
    CHECK(IDirect3DSurface8_QueryInterface(image, &IID_IDirect3DSurface8, (void **)&whole) == S_OK && whole != NULL);
    if (whole != NULL)
        CHECK(IDirect3DSurface8_Release(whole) == 0);
    fill(&locked, 0, sizeof locked);
    CHECK(IDirect3DSurface8_LockRect(image, &locked, NULL, 0) == D3D_OK);
    CHECK(locked.Pitch == 1280 && locked.pBits != NULL);
    /* Right and bottom are exclusive: 640 still fits the surface, while 641 in the next call is
       one column too many. */
    CHECK(IDirect3DSurface8_LockRect(image, &locked, &area, 0) == D3D_OK && locked.Pitch == 1280);
    CHECK(IDirect3DSurface8_LockRect(image, &locked, &outside, 0) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DSurface8_LockRect(image, NULL, NULL, 0) == D3DERR_INVALIDCALL);
    /* Address 16 lies in the low memory that Windows keeps unmapped, so the rectangle's address
       has to be checked before it is read. */
    CHECK(IDirect3DSurface8_LockRect(image, &locked, (const RECT *)16, 0) == D3DERR_INVALIDCALL);
    /* A good lock fills locked again after the refused ones, since everything below depends on its
       pBits and Pitch. */
    CHECK(IDirect3DSurface8_LockRect(image, &locked, NULL, 0) == D3D_OK);
    /* A pattern of its own at every pixel. */
    for (y = 0; y < 480; ++y)
        for (x = 0; x < 640; ++x)
            ((WORD *)((BYTE *)locked.pBits + y * locked.Pitch))[x] = (WORD)(x * 7 + y * 131 + 1);
    /* The code below goes on reading and writing through locked, so it relies on the pixels
       keeping their address after the unlock. */
    CHECK(IDirect3DSurface8_UnlockRect(image) == D3D_OK);

    /* One rectangle to a point, in a render target of the same format. */
    CHECK(IDirect3DDevice8_CreateRenderTarget(device, 640, 480, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, TRUE, &target) ==
          D3D_OK);
    if (target != NULL) {
        CHECK(IDirect3DSurface8_GetDesc(target, &desc) == D3D_OK && desc.Usage == D3DUSAGE_RENDERTARGET);
        /* read stays in use across the copies that follow, and shows what each one did to the
           target. */
        CHECK(IDirect3DSurface8_LockRect(target, &read, NULL, 0) == D3D_OK);
        /* Zeroed pixels make both copied and untouched places recognisable. */
        for (y = 0; y < 480; ++y)
            for (x = 0; x < 640; ++x)
                ((WORD *)((BYTE *)read.pBits + y * read.Pitch))[x] = 0;
        /* A count of 0 beside a real array succeeds and copies nothing. The source pixel (10, 20)
           holds 10 * 7 + 20 * 131 + 1 = 2691, so a copy would show as a value other than 0. */
        CHECK(IDirect3DDevice8_CopyRects(device, image, &source, 0, target, &to) == D3D_OK);
        CHECK(pixel16(&read, 100, 50) == 0);
        /* The rectangle from (10, 20) to (30, 40) is 20 x 20, so it fills columns 100 to 119 and
           rows 50 to 69 of the target. */
        CHECK(IDirect3DDevice8_CopyRects(device, image, &source, 1, target, &to) == D3D_OK);
        ok = 1;
        for (y = 0; y < 20; ++y)
            for (x = 0; x < 20; ++x)
                if (pixel16(&read, 100 + x, 50 + y) != pixel16(&locked, 10 + x, 20 + y))
                    ok = 0;
        CHECK(ok);
        /* The nearest pixels to the left, to the right and below must be untouched, which catches
           a copy that is one too large. */
        CHECK(pixel16(&read, 99, 50) == 0 && pixel16(&read, 120, 50) == 0 && pixel16(&read, 100, 70) == 0);
        /* The source's own position stays empty in the target: the point decides where the pixels
           go. */
        CHECK(pixel16(&read, 10, 20) == 0);
        /* A rectangle array that cannot be read, and an object of another kind, are refused. */
        CHECK(IDirect3DDevice8_CopyRects(device, image, (const RECT *)16, 1, target, &to) == D3DERR_INVALIDCALL);
        /* The device is a live object, so checking that the pointer is known is not enough; its
           kind has to be checked as well. */
        CHECK(IDirect3DDevice8_CopyRects(device, (IDirect3DSurface8 *)device, &source, 1, target, &to) ==
              D3DERR_INVALIDCALL);
    }

    /* Across formats: R5G6B5 red into X8R8G8B8. */
    CHECK(IDirect3DDevice8_CreateRenderTarget(device, 64, 64, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, TRUE, &wide) ==
          D3D_OK);
    if (wide != NULL) {
        RECT one = {0, 0, 1, 1};
        POINT at = {5, 6};
        ((WORD *)locked.pBits)[0] = 0xF800;
        /* The source pixel was just set to 0xF800, full red in 5 bits. Full red has to widen to
           0xFF, not to 0xF8, which gives 0xFF0000 once the unused top byte is masked off. */
        CHECK(IDirect3DDevice8_CopyRects(device, image, &one, 1, wide, &at) == D3D_OK);
        CHECK(IDirect3DSurface8_LockRect(wide, &read, NULL, 0) == D3D_OK && read.Pitch == 256);
        CHECK((pixel32(&read, 5, 6) & 0xFFFFFF) == 0xFF0000);
        IDirect3DSurface8_Release(wide);
    }

    /* No arrays: the whole surface to the same place, clipped to the destination. */
    CHECK(IDirect3DDevice8_CreateImageSurface(device, 320, 200, D3DFMT_R5G6B5, &whole) == D3D_OK);
    if (whole != NULL) {
        /* The 320 x 200 destination takes the top left part of the 640 x 480 image. Pixel (0, 0)
           is now the red written above, so the checks compare with the image and not with the
           pattern's formula. */
        CHECK(IDirect3DDevice8_CopyRects(device, image, NULL, 0, whole, NULL) == D3D_OK);
        CHECK(IDirect3DSurface8_LockRect(whole, &read, NULL, 0) == D3D_OK);
        CHECK(pixel16(&read, 0, 0) == pixel16(&locked, 0, 0));
        CHECK(pixel16(&read, 319, 199) == pixel16(&locked, 319, 199));
        CHECK(pixel16(&read, 123, 45) == pixel16(&locked, 123, 45));
        IDirect3DSurface8_Release(whole);
    }
    if (target != NULL)
        CHECK(IDirect3DSurface8_Release(target) == 0);

    /* A8R8G8B8 is a format of its own. */
    whole = NULL;
    CHECK(IDirect3DDevice8_CreateImageSurface(device, 16, 8, D3DFMT_A8R8G8B8, &whole) == D3D_OK && whole != NULL);
    if (whole != NULL) {
        /* 16 * 8 pixels of 4 bytes are 512 bytes, with 64 in each row. */
        CHECK(IDirect3DSurface8_GetDesc(whole, &desc) == D3D_OK && desc.Format == D3DFMT_A8R8G8B8 && desc.Size == 512);
        CHECK(IDirect3DSurface8_LockRect(whole, &read, NULL, 0) == D3D_OK && read.Pitch == 64);
        IDirect3DSurface8_Release(whole);
    }
    CHECK(IDirect3DSurface8_Release(image) == 0);
}

/* The texture variable is used for one texture after another. It is reset before a creation or
   after a release, so that a stale pointer is not released again. */
static void textures(IDirect3DDevice8 *device)
{
    IDirect3DTexture8 *texture = NULL;
    IDirect3DSurface8 *level = NULL;
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    void *other;
    DWORD i;

    CHECK(IDirect3DDevice8_CreateTexture(device, 256, 256, 0, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &texture) ==
          D3D_OK);
    if (texture == NULL)
        return;
    /* Asking for 0 levels gives the full chain: 256, 128, 64 and so on down to 1 is 9 levels. */
    CHECK(IDirect3DTexture8_GetLevelCount(texture) == 9);
    /* QueryInterface: the texture's own interface, not a surface's. */
    other = NULL;
    CHECK(IDirect3DTexture8_QueryInterface(texture, &IID_IDirect3DTexture8, &other) == S_OK && other != NULL);
    CHECK(other != (void *)texture);
    if (other != NULL) {
        CHECK(IDirect3DTexture8_GetLevelCount((IDirect3DTexture8 *)other) == 9);
        /* The count of this second pointer is separate, so 0 here leaves texture alive for the
           loop below. */
        CHECK(IDirect3DTexture8_Release((IDirect3DTexture8 *)other) == 0);
    }
    other = (void *)1;
    CHECK(IDirect3DTexture8_QueryInterface(texture, &IID_IDirect3DSurface8, &other) == E_NOINTERFACE && other == NULL);
    for (i = 0; i < 9; ++i) {
        fill(&desc, 0xCC, sizeof desc);
        CHECK(IDirect3DTexture8_GetLevelDesc(texture, i, &desc) == D3D_OK);
        /* Each level halves the one before. Level 3 is 32 x 32 and 2,048 bytes, and level 8 is 1 x
           1 and 2 bytes. */
        CHECK(desc.Width == (256u >> i) && desc.Height == (256u >> i));
        CHECK(desc.Size == (256u >> i) * (256u >> i) * 2 && desc.Format == D3DFMT_A4R4G4B4);
        CHECK(IDirect3DTexture8_LockRect(texture, i, &locked, NULL, 0) == D3D_OK && locked.pBits != NULL);
        CHECK(IDirect3DTexture8_UnlockRect(texture, i) == D3D_OK);
    }
    /* The levels are numbered 0 to 8, so 9 is the first index past the end for all three methods. */
    CHECK(IDirect3DTexture8_GetLevelDesc(texture, 9, &desc) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DTexture8_LockRect(texture, 9, &locked, NULL, 0) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DTexture8_UnlockRect(texture, 9) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DTexture8_GetSurfaceLevel(texture, 1, &level) == D3D_OK && level != NULL);
    if (level != NULL) {
        CHECK(IDirect3DSurface8_GetDesc(level, &desc) == D3D_OK && desc.Width == 128 && desc.Height == 128);
        /* The level outlives the texture while the app holds it. */
        CHECK(IDirect3DTexture8_Release(texture) == 0);
        /* Cleared so that the release after this block is skipped. That one serves the case where
           no level surface was returned. */
        texture = NULL;
        /* Level 1 is 128 pixels wide at 2 bytes each, so its pitch is 256. The lock works although
           the texture has been released. */
        CHECK(IDirect3DSurface8_LockRect(level, &locked, NULL, 0) == D3D_OK && locked.Pitch == 256);
        CHECK(IDirect3DSurface8_Release(level) == 0);
    }
    if (texture != NULL)
        IDirect3DTexture8_Release(texture);

    /* A given count, a count past the chain, a rectangle chain down to 1 x 1. */
    texture = NULL;
    CHECK(IDirect3DDevice8_CreateTexture(device, 256, 256, 3, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture) == D3D_OK);
    if (texture != NULL) {
        CHECK(IDirect3DTexture8_GetLevelCount(texture) == 3);
        CHECK(IDirect3DTexture8_GetLevelDesc(texture, 2, &desc) == D3D_OK && desc.Width == 64);
        IDirect3DTexture8_Release(texture);
    }
    texture = (IDirect3DTexture8 *)1;
    /* A 256 x 256 chain ends at 9 levels. Asking for 10 is refused, not cut down, and the output
       is cleared. */
    CHECK(IDirect3DDevice8_CreateTexture(device, 256, 256, 10, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture) ==
          D3DERR_INVALIDCALL);
    CHECK(texture == NULL);
    CHECK(IDirect3DDevice8_CreateTexture(device, 256, 16, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture) == D3D_OK);
    if (texture != NULL) {
        /* The longer side sets the number of levels. The shorter one stops at 1: at level 6 the
           width is 256 >> 6 = 4, while 16 >> 6 would be 0. */
        CHECK(IDirect3DTexture8_GetLevelCount(texture) == 9);
        CHECK(IDirect3DTexture8_GetLevelDesc(texture, 6, &desc) == D3D_OK && desc.Width == 4 && desc.Height == 1);
        CHECK(IDirect3DTexture8_GetLevelDesc(texture, 8, &desc) == D3D_OK && desc.Width == 1 && desc.Height == 1);
        IDirect3DTexture8_Release(texture);
    }
}

static void vertex_buffers(IDirect3DDevice8 *device)
{
    IDirect3DVertexBuffer8 *buffer = NULL;
    BYTE *data = NULL, *part = NULL;
    void *other;

    CHECK(IDirect3DDevice8_CreateVertexBuffer(device, 1024, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &buffer) == D3D_OK);
    if (buffer == NULL)
        return;
    /* Offset 0 with size 0 locks the whole buffer, which the write to data[1023] below makes use
       of. */
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 0, 0, &data, 0) == D3D_OK && data != NULL);
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 0, 1024, &part, 0) == D3D_OK && part == data);
    /* 1000 + 24 is exactly 1024, the last range that fits. Locks may overlap, and all of them
       point into the same memory. */
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 1000, 24, &part, 0) == D3D_OK && part == data + 1000);
    data[1023] = 0x5A;
    /* Byte 23 of the part is byte 1023 of the buffer, so the write through data has to show here. */
    CHECK(part[23] == 0x5A);
    CHECK(IDirect3DVertexBuffer8_Unlock(buffer) == D3D_OK);
    /* One byte more ends at 1025 and is refused, with the output cleared. */
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 1000, 25, &part, 0) == D3DERR_INVALIDCALL && part == NULL);
    /* An offset at the very end is refused even with size 0. */
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 1024, 0, &part, 0) == D3DERR_INVALIDCALL);
    /* In 32 bits 1 + 0xFFFFFFFF wraps to 0, and 0xFFFFFFF0 + 0x20 in the next call wraps to 0x10.
       A bounds check on the plain sum would accept both. */
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 1, 0xFFFFFFFF, &part, 0) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 0xFFFFFFF0, 0x20, &part, 0) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DVertexBuffer8_Lock(buffer, 0, 0, NULL, 0) == D3DERR_INVALIDCALL);
    other = NULL;
    CHECK(IDirect3DVertexBuffer8_QueryInterface(buffer, &IID_IUnknown, &other) == S_OK && other != NULL);
    if (other != NULL)
        CHECK(IDirect3DVertexBuffer8_Release((IDirect3DVertexBuffer8 *)other) == 0);
    CHECK(IDirect3DVertexBuffer8_Release(buffer) == 0);
}

static void refusals(IDirect3D8 *d3d, IDirect3DDevice8 *device)
{
    /* The outputs start at 1, so the NULL checks below prove that a refused creation clears them. */
    IDirect3DTexture8 *texture = (IDirect3DTexture8 *)1;
    IDirect3DSurface8 *surface = (IDirect3DSurface8 *)1;
    IDirect3DVertexBuffer8 *buffer = (IDirect3DVertexBuffer8 *)1;
    IDirect3DDevice8 *other = NULL;
    BYTE *page;

    /* 65536 * 65536 * 4 is 2 to the 34th, which is 0 when cut to 32 bits. The size has to be
       worked out in wider arithmetic, or a texture without memory would be created. */
    CHECK(IDirect3DDevice8_CreateTexture(device, 65536, 65536, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture) ==
          D3DERR_OUTOFVIDEOMEMORY);
    CHECK(texture == NULL);
    CHECK(IDirect3DDevice8_CreateTexture(device, 65536, 65536, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture) ==
          D3DERR_OUTOFVIDEOMEMORY);
    /* The row of 0x80000000 pixels at 2 bytes each is 2 to the 32nd bytes and would also wrap to
       0. For an image surface the answer is an invalid call, not lack of memory. */
    CHECK(IDirect3DDevice8_CreateImageSurface(device, 0x80000000u, 1, D3DFMT_R5G6B5, &surface) == D3DERR_INVALIDCALL);
    CHECK(surface == NULL);
    CHECK(IDirect3DDevice8_CreateImageSurface(device, 0, 16, D3DFMT_R5G6B5, &surface) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DDevice8_CreateImageSurface(device, 16, 16, D3DFMT_R5G6B5, NULL) == D3DERR_INVALIDCALL);
    /* A huge size is a well-formed request that cannot be met, so it reports lack of memory. Size
       0 below is an invalid call. */
    CHECK(IDirect3DDevice8_CreateVertexBuffer(device, 0xFFFFFFFF, 0, 0, D3DPOOL_MANAGED, &buffer) ==
          D3DERR_OUTOFVIDEOMEMORY);
    CHECK(buffer == NULL);
    CHECK(IDirect3DDevice8_CreateVertexBuffer(device, 0, 0, 0, D3DPOOL_MANAGED, &buffer) == D3DERR_INVALIDCALL);
    CHECK(IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, 0, (D3DPRESENT_PARAMETERS *)16, &other) ==
          D3DERR_INVALIDCALL);
    CHECK(other == NULL);

    /* Short data: structures and arrays that run past the end of the committed page. */
    page = (BYTE *)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    CHECK(page != NULL);
    if (page == NULL)
        return;
    fill(page, 0, 4096);
    /* The Direct3D 8 structure has 13 fields of 4 bytes, 52 in all, so with 48 bytes left the last
       field falls outside the page. */
    CHECK(IDirect3D8_CreateDevice(d3d, 0, D3DDEVTYPE_HAL, NULL, 0, (D3DPRESENT_PARAMETERS *)(page + 4096 - 48),
                                  &other) == D3DERR_INVALIDCALL);
    CHECK(IDirect3DDevice8_CreateImageSurface(device, 8, 8, D3DFMT_R5G6B5, &surface) == D3D_OK);
    if (surface != NULL) {
        RECT *rects = (RECT *)(page + 4096 - sizeof(RECT));
        /* Two points take 16 bytes, the same as one RECT, so points and rects[0] share the same
           memory. Setting right and bottom to 4 also makes points[1] equal to (4, 4), while
           points[0] stays (0, 0). */
        POINT *points = (POINT *)(page + 4096 - 2 * sizeof(POINT));
        rects[0].right = rects[0].bottom = 4;
        CHECK(IDirect3DDevice8_CopyRects(device, surface, rects, 1, surface, NULL) == D3D_OK);
        /* The second rectangle would begin right after the page. */
        CHECK(IDirect3DDevice8_CopyRects(device, surface, rects, 2, surface, NULL) == D3DERR_INVALIDCALL);
        /* rects - 1 is an empty rectangle, which is accepted, and the second one copies 4 x 4
           pixels to (4, 4), just filling the 8 x 8 surface. */
        CHECK(IDirect3DDevice8_CopyRects(device, surface, rects - 1, 2, surface, points) == D3D_OK);
        /* Here the three rectangles are readable but the third point is not, so the point array
           needs its own length check. */
        CHECK(IDirect3DDevice8_CopyRects(device, surface, rects - 2, 3, surface, points) == D3DERR_INVALIDCALL);
        /* Only one point is left in the page for two rectangles. */
        CHECK(IDirect3DDevice8_CopyRects(device, surface, rects - 1, 2, surface, points + 1) == D3DERR_INVALIDCALL);
        /* Outputs are checked in the same way: the description takes 32 bytes and has 16, and the
           locked rectangle below takes 8 and has 4. */
        CHECK(IDirect3DSurface8_GetDesc(surface, (D3DSURFACE_DESC *)(page + 4096 - 16)) == D3DERR_INVALIDCALL);
        CHECK(IDirect3DSurface8_LockRect(surface, (D3DLOCKED_RECT *)(page + 4096 - 4), NULL, 0) ==
              D3DERR_INVALIDCALL);
        IDirect3DSurface8_Release(surface);
    }
    /* D3DCAPS8 has 53 fields of 4 bytes, 212 in all, which is 12 more than the page has left. */
    CHECK(IDirect3DDevice8_GetDeviceCaps(device, (D3DCAPS8 *)(page + 4096 - 200)) == D3DERR_INVALIDCALL);
    /* MEM_RELEASE requires a size of 0 and gives back the whole reservation. */
    VirtualFree(page, 0, MEM_RELEASE);
}

/* Guest address of the pixels of a new 256 x 256 texture's first level, after a round of
   making and releasing a device and resources. */
static const void *round_trip(IDirect3D8 *d3d)
{
    IDirect3DDevice8 *device = make_device(d3d, 640, 480);
    IDirect3DTexture8 *texture = NULL, *chain = NULL;
    IDirect3DSurface8 *image = NULL;
    IDirect3DVertexBuffer8 *buffer = NULL;
    D3DLOCKED_RECT locked;
    const void *pixels = NULL;
    if (device == NULL)
        return NULL;
    /* The address is kept for comparing rounds and is not read through, since the texture is gone
       by the time it is returned. */
    if (IDirect3DDevice8_CreateTexture(device, 256, 256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture) == D3D_OK &&
        IDirect3DTexture8_LockRect(texture, 0, &locked, NULL, 0) == D3D_OK)
        pixels = locked.pBits;
    /* The first failure stops the chain, so later pointers can still be NULL. That is why each
       release below is guarded. */
    if (IDirect3DDevice8_CreateTexture(device, 128, 128, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &chain) != D3D_OK ||
        IDirect3DDevice8_CreateImageSurface(device, 200, 100, D3DFMT_X8R8G8B8, &image) != D3D_OK ||
        IDirect3DDevice8_CreateVertexBuffer(device, 65536, 0, 0, D3DPOOL_MANAGED, &buffer) != D3D_OK)
        pixels = NULL;
    if (buffer != NULL)
        IDirect3DVertexBuffer8_Release(buffer);
    if (image != NULL)
        IDirect3DSurface8_Release(image);
    if (chain != NULL)
        IDirect3DTexture8_Release(chain);
    if (texture != NULL)
        IDirect3DTexture8_Release(texture);
    /* A count other than 0 means that something still holds the device, and the round is reported
       as failed. */
    if (IDirect3DDevice8_Release(device) != 0)
        pixels = NULL;
    return pixels;
}

int main(void)
{
    IDirect3D8 *d3d;
    IDirect3DDevice8 *device;
    const void *first, *last = NULL;
    int i, failed = 0;

    check_start();
    d3d = Direct3DCreate8(D3D_SDK_VERSION);
    CHECK(d3d != NULL);
    if (d3d == NULL)
        return check_finish("d3d8_resources");
    device = make_device(d3d, 320, 240);
    CHECK(device != NULL);
    if (device == NULL)
        return check_finish("d3d8_resources");
    surfaces_and_copies(device);
    textures(device);
    vertex_buffers(device);
    refusals(d3d, device);
    /* This device is gone before the rounds start, so the first round's address is taken with none
       of its memory in use. */
    CHECK(IDirect3DDevice8_Release(device) == 0);

    /* Every round frees what it made: the same blocks come back, and the heap never runs out. */
    first = round_trip(d3d);
    /* Needed beside the final comparison, because two failed rounds would both give NULL and
       compare equal. */
    CHECK(first != NULL);
    for (i = 0; i < 1000; ++i) {
        last = round_trip(d3d);
        /* last keeps just the latest round, so a failure in the middle has to be remembered
           separately. */
        if (last == NULL)
            failed = 1;
    }
    CHECK(!failed);
    /* A block left behind by a round would shift later allocations or use up the heap; equal
       addresses after 1,000 more rounds show that neither happened. */
    CHECK(last == first);
    CHECK(IDirect3D8_Release(d3d) == 0);
    return check_finish("d3d8_resources");
}
