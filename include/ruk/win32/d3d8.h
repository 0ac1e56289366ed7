// Direct3D 8 as it lies in guest memory: the interface identifiers, the formats, resource
// kinds and results the built-in d3d8 uses, and the structures its methods read and write,
// with their sizes checked here.
#pragma once

#include "ruk/win32/layout.h"

#include <cstdint>

namespace ruk::win32 {

// Gives host code a fixed description of guest Direct3D 8 data, so a method can read or fill guest
// memory through a struct instead of counting offsets. Guest handles, pointers and BOOLs are
// 32-bit integers here, which keeps each layout the same on a 64-bit host. The constants supply
// the values stored in those fields, passed as arguments or returned as results. Each struct is
// followed by a size check, so a field added, dropped or widened stops the build when it changes
// the total.
inline constexpr guid IID_IDirect3D8 = {0x1DD9E8DA, 0x1C77, 0x4D40, {0xB0, 0xCF, 0x98, 0xFE, 0xFD, 0xFF, 0x95, 0x12}};
inline constexpr guid IID_IDirect3DDevice8 = {
    0x7385E5DF, 0x8FE8, 0x41D5, {0x86, 0xB6, 0xD7, 0xB4, 0x85, 0x47, 0xB6, 0xCF}};
inline constexpr guid IID_IDirect3DSurface8 = {
    0xB96EEBCA, 0xB326, 0x4EA5, {0x88, 0x2F, 0x2F, 0xF5, 0xBA, 0xE0, 0x21, 0xDD}};
inline constexpr guid IID_IDirect3DTexture8 = {
    0xE4CDD575, 0x2866, 0x4F01, {0xB1, 0x2E, 0x7E, 0xEC, 0xE1, 0xEC, 0x93, 0x58}};
inline constexpr guid IID_IDirect3DVertexBuffer8 = {
    0x8AEEEAC7, 0x05F9, 0x44D4, {0xB5, 0x91, 0x00, 0x0B, 0x0D, 0xF1, 0xCB, 0x95}};

// Results.
constexpr uint32_t D3D_OK = 0;
// Failure codes have the top bit set and carry 0x876 as the facility, with the error number in the
// low 16 bits: 0x017C is 380 and 0x086C is 2156. A guest testing for a negative HRESULT therefore
// sees failure.
constexpr uint32_t D3DERR_OUTOFVIDEOMEMORY = 0x8876017C;
constexpr uint32_t D3DERR_NOTAVAILABLE = 0x8876086A;
constexpr uint32_t D3DERR_INVALIDCALL = 0x8876086C;

// D3DFORMAT codes.
constexpr uint32_t D3DFMT_UNKNOWN = 0;
constexpr uint32_t D3DFMT_R8G8B8 = 20;
// Names list channels from the highest bits down, so on a little-endian guest an A8R8G8B8 pixel
// lies in memory as B, G, R, A.
constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DFMT_X8R8G8B8 = 22;
constexpr uint32_t D3DFMT_R5G6B5 = 23;
constexpr uint32_t D3DFMT_X1R5G5B5 = 24;
constexpr uint32_t D3DFMT_A1R5G5B5 = 25;
constexpr uint32_t D3DFMT_A4R4G4B4 = 26;
constexpr uint32_t D3DFMT_VERTEXDATA = 100;

// D3DRESOURCETYPE, D3DPOOL, usage bits, back-buffer type, transform states.
constexpr uint32_t D3DRTYPE_SURFACE = 1;
constexpr uint32_t D3DRTYPE_TEXTURE = 3;
constexpr uint32_t D3DRTYPE_VERTEXBUFFER = 6;
constexpr uint32_t D3DPOOL_SYSTEMMEM = 2;
constexpr uint32_t D3DUSAGE_RENDERTARGET = 1;
constexpr uint32_t D3DBACKBUFFER_TYPE_MONO = 0;
constexpr uint32_t D3DTS_VIEW = 2;
// These index fixed transform states; Direct3D 8 numbers its world matrices from 256, so the state
// number is not a dense array index.
constexpr uint32_t D3DTS_PROJECTION = 3;
// The most back buffers a device has.
constexpr uint32_t D3DPRESENT_BACK_BUFFERS_MAX = 3;

// D3DDISPLAYMODE.
struct d3d_display_mode {
    uint32_t Width;
    uint32_t Height;
    uint32_t RefreshRate;
    uint32_t Format;
};
static_assert(sizeof(d3d_display_mode) == 16);

// D3DPRESENT_PARAMETERS.
struct d3d_present_parameters {
    uint32_t BackBufferWidth;
    uint32_t BackBufferHeight;
    uint32_t BackBufferFormat;
    uint32_t BackBufferCount;
    uint32_t MultiSampleType;
    uint32_t SwapEffect;
    // A window handle is a 32-bit value in the guest, so a host pointer type here would shift
    // every later field.
    uint32_t hDeviceWindow;
    int32_t Windowed;
    int32_t EnableAutoDepthStencil;
    uint32_t AutoDepthStencilFormat;
    uint32_t Flags;
    uint32_t FullScreen_RefreshRateInHz;
    uint32_t FullScreen_PresentationInterval;
};
static_assert(sizeof(d3d_present_parameters) == 52);

// D3DSURFACE_DESC.
struct d3d_surface_desc {
    uint32_t Format;
    uint32_t Type;
    uint32_t Usage;
    uint32_t Pool;
    // Size counts bytes, not pixels. Direct3D 9 dropped this word, so its surface description
    // cannot stand in for this one.
    uint32_t Size;
    uint32_t MultiSampleType;
    uint32_t Width;
    uint32_t Height;
};
static_assert(sizeof(d3d_surface_desc) == 32);

// D3DVERTEXBUFFER_DESC.
struct d3d_vertex_buffer_desc {
    // The first five words match those of d3d_surface_desc in order; the two part at byte 20,
    // where FVF takes the place of MultiSampleType.
    uint32_t Format;
    uint32_t Type;
    uint32_t Usage;
    uint32_t Pool;
    uint32_t Size;
    uint32_t FVF;
};
static_assert(sizeof(d3d_vertex_buffer_desc) == 24);

// D3DLOCKED_RECT (pBits a guest address).
struct d3d_locked_rect {
    // Pitch is the byte distance between rows, which may exceed width times pixel size; the pixel
    // at x, y is at pBits + y * Pitch + x * bytes per pixel.
    int32_t Pitch;
    uint32_t pBits;
};
static_assert(sizeof(d3d_locked_rect) == 8);

// D3DVIEWPORT8.
struct d3d_viewport8 {
    uint32_t X;
    uint32_t Y;
    uint32_t Width;
    uint32_t Height;
    float MinZ;
    float MaxZ;
};
static_assert(sizeof(d3d_viewport8) == 24);

// D3DMATRIX.
struct d3d_matrix {
    // Rows come first and vectors multiply from the left, so a translation sits in m[3][0] to
    // m[3][2], at bytes 48 to 56.
    float m[4][4];
};
static_assert(sizeof(d3d_matrix) == 64);

// D3DCAPS8.
struct d3d_caps8 {
    uint32_t DeviceType;
    uint32_t AdapterOrdinal;
    uint32_t Caps;
    uint32_t Caps2;
    uint32_t Caps3;
    uint32_t PresentationIntervals;
    uint32_t CursorCaps;
    uint32_t DevCaps;
    uint32_t PrimitiveMiscCaps;
    uint32_t RasterCaps;
    uint32_t ZCmpCaps;
    uint32_t SrcBlendCaps;
    uint32_t DestBlendCaps;
    uint32_t AlphaCmpCaps;
    uint32_t ShadeCaps;
    uint32_t TextureCaps;
    uint32_t TextureFilterCaps;
    uint32_t CubeTextureFilterCaps;
    uint32_t VolumeTextureFilterCaps;
    uint32_t TextureAddressCaps;
    uint32_t VolumeTextureAddressCaps;
    uint32_t LineCaps;
    uint32_t MaxTextureWidth;
    uint32_t MaxTextureHeight;
    uint32_t MaxVolumeExtent;
    uint32_t MaxTextureRepeat;
    uint32_t MaxTextureAspectRatio;
    uint32_t MaxAnisotropy;
    // Store the bit pattern, not a converted number: 1.0 is 0x3F800000, while a plain 1 would be
    // read as a tiny fraction. The guard band words, ExtentsAdjust and MaxPointSize are floats in
    // Direct3D too.
    uint32_t MaxVertexW; // float bits
    uint32_t GuardBandLeft;
    uint32_t GuardBandTop;
    uint32_t GuardBandRight;
    uint32_t GuardBandBottom;
    uint32_t ExtentsAdjust;
    uint32_t StencilCaps;
    uint32_t FVFCaps;
    uint32_t TextureOpCaps;
    uint32_t MaxTextureBlendStages;
    uint32_t MaxSimultaneousTextures;
    uint32_t VertexProcessingCaps;
    uint32_t MaxActiveLights;
    uint32_t MaxUserClipPlanes;
    uint32_t MaxVertexBlendMatrices;
    uint32_t MaxVertexBlendMatrixIndex;
    uint32_t MaxPointSize;
    uint32_t MaxPrimitiveCount;
    uint32_t MaxVertexIndex;
    uint32_t MaxStreams;
    uint32_t MaxStreamStride;
    uint32_t VertexShaderVersion;
    uint32_t MaxVertexShaderConst;
    uint32_t PixelShaderVersion;
    uint32_t MaxPixelShaderValue; // float bits
};
// 53 words of 4 bytes. The total cannot reveal two swapped fields, so their order must be kept by
// hand.
static_assert(sizeof(d3d_caps8) == 212);

} // namespace ruk::win32
