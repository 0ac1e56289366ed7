// DirectDraw's structures as they lie in guest memory, its flags and its HRESULTs.
#pragma once

#include "ruk/win32/layout.h"

#include <cstddef>
#include <cstdint>

namespace ruk::win32 {

// ---- HRESULTs ----
constexpr uint32_t DD_OK = 0;
// This and the next code are the general Win32 results for a bad argument and for lack of memory,
// so they carry facility 7 rather than DirectDraw's 0x876.
constexpr uint32_t DDERR_INVALIDPARAMS = 0x80070057;
constexpr uint32_t DDERR_OUTOFMEMORY = 0x8007000E;
// DirectDraw's own errors are 0x88760000 plus a number: 0x78 is 120 here, and 0x96 is 150 for a
// bad rectangle.
constexpr uint32_t DDERR_INVALIDMODE = 0x88760078;
constexpr uint32_t DDERR_INVALIDOBJECT = 0x88760082;
constexpr uint32_t DDERR_INVALIDPIXELFORMAT = 0x88760091;
constexpr uint32_t DDERR_INVALIDRECT = 0x88760096;
constexpr uint32_t DDERR_NOOVERLAYHW = 0x88760104;
constexpr uint32_t DDERR_NOTLOCKED = 0x887601E6;
constexpr uint32_t DDERR_SURFACEBUSY = 0x887601AE;

// ---- Layouts ----
struct ddcolorkey {
    // A key is an inclusive range of raw pixel values in the surface's own format; one transparent
    // colour is given by setting low and high to the same value.
    uint32_t low;
    uint32_t high;
};
static_assert(sizeof(ddcolorkey) == 8);

struct ddpixelformat {
    // The caller sets dwSize to 32, the size checked below, as this block also travels on its own
    // outside a surface description.
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwFourCC;
    uint32_t dwRGBBitCount;
    // Each mask selects a channel's bits within one pixel. A 5-6-5 format has dwRGBBitCount 16 and
    // masks 0xF800, 0x07E0 and 0x001F.
    uint32_t dwRBitMask;
    uint32_t dwGBitMask;
    uint32_t dwBBitMask;
    uint32_t dwRGBAlphaBitMask;
};
static_assert(sizeof(ddpixelformat) == 32);

struct ddscaps2 {
    // This first word is all that the older, 4-byte capability structure holds, so DDSCAPS_ bits
    // stay in it and DDSCAPS2_ bits go in the next word.
    uint32_t dwCaps;
    uint32_t dwCaps2;
    uint32_t dwCaps3;
    uint32_t dwCaps4;
};
static_assert(sizeof(ddscaps2) == 16);

// DDSURFACEDESC2; DDSURFACEDESC is its first 104 bytes and ddsCaps.dwCaps (108 bytes).
struct ddsurfacedesc2 {
    uint32_t dwSize;
    // DDSD_ bits say which of the fields below hold values; a field whose bit is clear is to be
    // ignored, not taken as zero.
    uint32_t dwFlags;
    // Height comes before width, the reverse of the Direct3D 8 structures, so positional
    // initialisers are easy to get wrong.
    uint32_t dwHeight;
    uint32_t dwWidth;
    int32_t lPitch;            // or dwLinearSize
    uint32_t dwBackBufferCount; // or dwDepth
    uint32_t dwRefreshRate;     // or dwMipMapCount, dwSrcVBHandle
    uint32_t dwAlphaBitDepth;
    uint32_t dwReserved;
    // A 32-bit guest address; a host pointer would grow to 8 bytes and move the colour keys and
    // pixel format behind it.
    uint32_t lpSurface;
    ddcolorkey ddckCKDestOverlay;
    ddcolorkey ddckCKDestBlt;
    ddcolorkey ddckCKSrcOverlay;
    ddcolorkey ddckCKSrcBlt;
    ddpixelformat ddpfPixelFormat;
    ddscaps2 ddsCaps;
    uint32_t dwTextureStage;
};
static_assert(sizeof(ddsurfacedesc2) == 124);
// The offset checks catch what the total cannot, such as two fields changing places. The last one,
// at 104, also holds up the shared prefix: 104 bytes plus one capability word gives the older size
// of 108.
static_assert(offsetof(ddsurfacedesc2, lpSurface) == 36);
static_assert(offsetof(ddsurfacedesc2, ddckCKSrcBlt) == 64);
static_assert(offsetof(ddsurfacedesc2, ddpfPixelFormat) == 72);
static_assert(offsetof(ddsurfacedesc2, ddsCaps) == 104);
// dwSize tells the two layouts apart. Writing the full 124 bytes to a caller that supplied 108
// would overrun its buffer by 16.
constexpr uint32_t DDSURFACEDESC_SIZE = 108;
constexpr uint32_t DDSURFACEDESC2_SIZE = 124;

// DDBLTFX: 100 bytes; the fill colour is the word at 80.
constexpr uint32_t DDBLTFX_SIZE = 100;
// A byte offset, not a word index: the fill colour is the 21st word, and is a raw pixel value in
// the destination's format.
constexpr uint32_t DDBLTFX_FILLCOLOR = 80;

// DDCAPS: the sizes of its versions and the words written.
constexpr uint32_t DDCAPS_SIZES[4] = {172, 316, 364, 380};
// These are byte offsets from the start of the structure, whose first word is its dwSize. Those up
// to DDCAPS_DDSCAPS end by byte 136, so they fit even the smallest size, 172.
constexpr uint32_t DDCAPS_DWCAPS = 4;
constexpr uint32_t DDCAPS_DWCAPS2 = 8;
constexpr uint32_t DDCAPS_DWCKEYCAPS = 12;
constexpr uint32_t DDCAPS_DWFXCAPS = 16;
constexpr uint32_t DDCAPS_DWPALCAPS = 24;
constexpr uint32_t DDCAPS_DWZBUFFERBITDEPTHS = 56;
constexpr uint32_t DDCAPS_DWVIDMEMTOTAL = 60;
constexpr uint32_t DDCAPS_DWVIDMEMFREE = 64;
constexpr uint32_t DDCAPS_DDSCAPS = 132;
// The 16 bytes from here to 380 exist in the largest size alone; a write here for a caller that
// gave 364 or less would land past its structure.
constexpr uint32_t DDCAPS_DDSCAPS2 = 364;

// ---- DDSD_ ----
constexpr uint32_t DDSD_CAPS = 0x1;
constexpr uint32_t DDSD_HEIGHT = 0x2;
constexpr uint32_t DDSD_WIDTH = 0x4;
// DDSD_PITCH and DDSD_LINEARSIZE describe the same word, lPitch, so the flag decides whether it is
// a row stride or a total byte count.
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_BACKBUFFERCOUNT = 0x20;
// Byte 24 has several readings: this flag makes it a depth-buffer bit count in the older
// structure, while the mipmap, refresh-rate and vertex-buffer flags below select its other
// meanings.
constexpr uint32_t DDSD_ZBUFFERBITDEPTH = 0x40;
constexpr uint32_t DDSD_ALPHABITDEPTH = 0x80;
constexpr uint32_t DDSD_LPSURFACE = 0x800;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
constexpr uint32_t DDSD_CKDESTOVERLAY = 0x2000;
constexpr uint32_t DDSD_CKDESTBLT = 0x4000;
constexpr uint32_t DDSD_CKSRCOVERLAY = 0x8000;
constexpr uint32_t DDSD_CKSRCBLT = 0x10000;
constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr uint32_t DDSD_REFRESHRATE = 0x40000;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSD_TEXTURESTAGE = 0x100000;
// The vertex format overlays the start of ddpfPixelFormat, so this flag and DDSD_PIXELFORMAT name
// two uses of the same bytes.
constexpr uint32_t DDSD_FVF = 0x200000;
constexpr uint32_t DDSD_SRCVBHANDLE = 0x400000;
constexpr uint32_t DDSD_DEPTH = 0x800000;

// ---- DDSCAPS_ ----
constexpr uint32_t DDSCAPS_RESERVED1 = 0x1;
constexpr uint32_t DDSCAPS_ALPHA = 0x2;
constexpr uint32_t DDSCAPS_BACKBUFFER = 0x4;
// Flags combine: a flippable primary surface is asked for with PRIMARYSURFACE, FLIP and COMPLEX,
// 0x200 + 0x10 + 0x8 = 0x218, and its back buffers are created along with it.
constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr uint32_t DDSCAPS_FLIP = 0x10;
constexpr uint32_t DDSCAPS_FRONTBUFFER = 0x20;
constexpr uint32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr uint32_t DDSCAPS_OVERLAY = 0x80;
constexpr uint32_t DDSCAPS_PALETTE = 0x100;
constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr uint32_t DDSCAPS_RESERVED3 = 0x400;
constexpr uint32_t DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_3DDEVICE = 0x2000;
constexpr uint32_t DDSCAPS_VIDEOMEMORY = 0x4000;
constexpr uint32_t DDSCAPS_VISIBLE = 0x8000;
constexpr uint32_t DDSCAPS_WRITEONLY = 0x10000;
constexpr uint32_t DDSCAPS_ZBUFFER = 0x20000;
constexpr uint32_t DDSCAPS_OWNDC = 0x40000;
constexpr uint32_t DDSCAPS_LIVEVIDEO = 0x80000;
constexpr uint32_t DDSCAPS_HWCODEC = 0x100000;
constexpr uint32_t DDSCAPS_MODEX = 0x200000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDSCAPS_RESERVED2 = 0x800000;
constexpr uint32_t DDSCAPS_ALLOCONLOAD = 0x4000000;
constexpr uint32_t DDSCAPS_VIDEOPORT = 0x8000000;
// Local and non-local refine DDSCAPS_VIDEOMEMORY and go with it, so local video memory reads as
// 0x10004000.
constexpr uint32_t DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr uint32_t DDSCAPS_NONLOCALVIDMEM = 0x20000000;
constexpr uint32_t DDSCAPS_STANDARDVGAMODE = 0x40000000;
constexpr uint32_t DDSCAPS_OPTIMIZED = 0x80000000;

// ---- DDSCAPS2_ ----
constexpr uint32_t DDSCAPS2_RESERVED4 = 0x1;
constexpr uint32_t DDSCAPS2_HINTDYNAMIC = 0x4;
constexpr uint32_t DDSCAPS2_HINTSTATIC = 0x8;
constexpr uint32_t DDSCAPS2_TEXTUREMANAGE = 0x10;
constexpr uint32_t DDSCAPS2_RESERVED1 = 0x20;
constexpr uint32_t DDSCAPS2_RESERVED2 = 0x40;
constexpr uint32_t DDSCAPS2_OPAQUE = 0x80;
constexpr uint32_t DDSCAPS2_HINTANTIALIASING = 0x100;
// Numbers repeat between the two capability words: 0x200 is a cube map in dwCaps2 but the primary
// surface in dwCaps, so a test must use the matching word.
constexpr uint32_t DDSCAPS2_CUBEMAP = 0x200;
// One bit for each face; all six together are 0xFC00, or 0xFE00 with DDSCAPS2_CUBEMAP.
constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEX = 0x400;
constexpr uint32_t DDSCAPS2_CUBEMAP_NEGATIVEX = 0x800;
constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEY = 0x1000;
constexpr uint32_t DDSCAPS2_CUBEMAP_NEGATIVEY = 0x2000;
constexpr uint32_t DDSCAPS2_CUBEMAP_POSITIVEZ = 0x4000;
constexpr uint32_t DDSCAPS2_CUBEMAP_NEGATIVEZ = 0x8000;
constexpr uint32_t DDSCAPS2_MIPMAPSUBLEVEL = 0x10000;
constexpr uint32_t DDSCAPS2_D3DTEXTUREMANAGE = 0x20000;
constexpr uint32_t DDSCAPS2_DONOTPERSIST = 0x40000;
constexpr uint32_t DDSCAPS2_STEREOSURFACELEFT = 0x80000;
constexpr uint32_t DDSCAPS2_VOLUME = 0x200000;
constexpr uint32_t DDSCAPS2_NOTUSERLOCKABLE = 0x400000;
constexpr uint32_t DDSCAPS2_POINTS = 0x800000;
constexpr uint32_t DDSCAPS2_RTPATCHES = 0x1000000;
constexpr uint32_t DDSCAPS2_NPATCHES = 0x2000000;
constexpr uint32_t DDSCAPS2_RESERVED3 = 0x4000000;
constexpr uint32_t DDSCAPS2_DISCARDBACKBUFFER = 0x10000000;
constexpr uint32_t DDSCAPS2_ENABLEALPHACHANNEL = 0x20000000;
constexpr uint32_t DDSCAPS2_EXTENDEDFORMATPRIMARY = 0x40000000;
constexpr uint32_t DDSCAPS2_ADDITIONALPRIMARY = 0x80000000;

// ---- DDPF_ ----
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
// Says that the bit count and colour masks are valid; with DDPF_ALPHAPIXELS, giving 0x41, the
// alpha mask is valid as well.
constexpr uint32_t DDPF_RGB = 0x40;

// ---- Methods' flags ----
constexpr uint32_t DDSCL_FULLSCREEN = 0x1;
constexpr uint32_t DDSCL_NORMAL = 0x8;
// Exclusive mode is requested together with full screen, so the usual value is 0x11, or 0x51 when
// DDSCL_ALLOWMODEX is added.
constexpr uint32_t DDSCL_EXCLUSIVE = 0x10;
constexpr uint32_t DDSCL_ALLOWMODEX = 0x40;
constexpr uint32_t DDBLT_COLORFILL = 0x400;
constexpr uint32_t DDBLT_KEYSRC = 0x8000;
constexpr uint32_t DDBLT_WAIT = 0x01000000;
// Zero is the absence of a key flag, so a bit test against it cannot succeed; check that both key
// bits are clear instead.
constexpr uint32_t DDBLTFAST_NOCOLORKEY = 0x0;
constexpr uint32_t DDBLTFAST_SRCCOLORKEY = 0x1;
constexpr uint32_t DDBLTFAST_DESTCOLORKEY = 0x2;
// Blt, BltFast, Flip and Lock number their wait flags separately: 0x01000000, 0x10, 0x1 and 0x1.
// Passing one method's flag to another changes its meaning.
constexpr uint32_t DDBLTFAST_WAIT = 0x10;
constexpr uint32_t DDBLTFAST_DONOTWAIT = 0x20;
constexpr uint32_t DDFLIP_WAIT = 0x1;
constexpr uint32_t DDLOCK_WAIT = 0x1;
// Each value picks one of the four colour keys in the surface description; the order here differs
// from the order of the fields there.
constexpr uint32_t DDCKEY_DESTBLT = 0x2;
constexpr uint32_t DDCKEY_DESTOVERLAY = 0x4;
constexpr uint32_t DDCKEY_SRCBLT = 0x8;
constexpr uint32_t DDCKEY_SRCOVERLAY = 0x10;
constexpr uint32_t DDEDM_REFRESHRATES = 0x1;
constexpr uint32_t DDWAITVB_BLOCKBEGIN = 0x1;

// ---- Class and interface ids ----
inline constexpr guid CLSID_DirectDraw = {0xD7B70EE0, 0x4340, 0x11CF, {0xB0, 0x63, 0x00, 0x20, 0xAF, 0xC2, 0xCD, 0x35}};
inline constexpr guid CLSID_DirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
// The first DirectDraw, surface and clipper ids differ in the first word alone (0x6C14DB80, 81 and
// 85), so interface lookup has to compare that word too.
inline constexpr guid IID_IDirectDraw = {0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IDirectDraw2 = {0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
inline constexpr guid IID_IDirectDraw4 = {0x9C59509A, 0x39BD, 0x11D1, {0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
inline constexpr guid IID_IDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr guid IID_IDirectDrawSurface = {0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IDirectDrawSurface2 = {0x57805885, 0x6EEC, 0x11CF, {0x94, 0x41, 0xA8, 0x23, 0x03, 0xC1, 0x0E, 0x27}};
inline constexpr guid IID_IDirectDrawSurface3 = {0xDA044E00, 0x69B2, 0x11D0, {0xA1, 0xD5, 0x00, 0xAA, 0x00, 0xB8, 0xDF, 0xBB}};
inline constexpr guid IID_IDirectDrawSurface4 = {0x0B2B8630, 0xAD35, 0x11D0, {0x8E, 0xA6, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr guid IID_IDirectDrawSurface7 = {0x06675A80, 0x3B9B, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr guid IID_IDirectDrawClipper = {0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr guid IID_IDirectDrawGammaControl = {0x69C11C3E, 0xB46B, 0x11D1, {0xAD, 0x7A, 0x00, 0xC0, 0x4F, 0xC2, 0x9B, 0x4E}};

} // namespace ruk::win32
