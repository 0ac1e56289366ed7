// d3d8.dll: the Direct3D 8 object and device, image surfaces, render targets, textures and
// vertex buffers, in a 2-D subset that draws nothing. Every object is an interface-model COM
// object (ruk/com.h): its guest record holds only the count, and what the object keeps (the
// device's state, a surface's VM surface, a texture's levels, a vertex buffer's data block)
// is the record's host payload, which goes with the record's last reference. A device's back
// buffers, render targets and texture levels are off-screen VM surfaces: Present moves no
// pixel, and the display surface is read for its size and format only.
#pragma once

#include "ruk/com.h"
#include "ruk/win32/d3d8.h"

#include <cstdint>
#include <vector>

namespace ruk::vm {
struct surface_context;
} // namespace ruk::vm

namespace ruk::dll::d3d8 {

using namespace ruk::win32;

// The id the registration assigned.
extern uint32_t module_id;

// ---- Host records (the payloads) ----

struct device_record {
    uint32_t device_type;
    uint32_t focus_window;
    uint32_t behaviour_flags;
    d3d_present_parameters parameters; // BackBufferCount 0 stored as 1
    d3d_matrix view;
    d3d_matrix projection;
    d3d_viewport8 viewport;
    uint32_t owner;                    // the IDirect3D8 interface pointer CreateDevice was called on (one reference)
    std::vector<uint32_t> back_buffers; // IDirect3DSurface8 interface pointers (one reference each)
    std::vector<uint32_t> back_buffer_records; // their implementation records
};

struct surface_record {
    d3d_surface_desc desc;
    vm::surface_context* surface;
};

struct texture_record {
    d3d_surface_desc desc;       // of level 0, Type D3DRTYPE_TEXTURE
    std::vector<uint32_t> levels; // IDirect3DSurface8 interface pointers (one reference each)
    std::vector<uint32_t> level_records;
};

struct vertex_buffer_record {
    d3d_vertex_buffer_desc desc;
    uint32_t data; // guest address of Size bytes of the process heap
};

extern const com::com_impl_type direct3d_impl;
extern const com::com_impl_type device_impl;
extern const com::com_impl_type surface_impl;
extern const com::com_impl_type texture_impl;
extern const com::com_impl_type vertex_buffer_impl;

struct IDirect3D8;
struct IDirect3DDevice8;
struct IDirect3DSurface8;
struct IDirect3DTexture8;
struct IDirect3DVertexBuffer8;

// A one-argument method that only succeeds: the interface pointer converted with the
// guest-pointer check, then 0.
uint32_t com_method_ok(uint32_t thiz);

// QueryInterface of every object: IID_IUnknown and the interface `itf` give a new interface
// object of `itf` over the same record, counted once; any other IID is E_NOINTERFACE with
// *ppv 0 after a W line. E_POINTER for an unreadable riid or ppv.
uint32_t query_interface(const com::com_object& object, const com::com_interface& itf, guest_ptr<const guid> riid,
                         guest_ptr<uint32_t> ppv);
// A new interface object of `itf` over the live record `impl`, counted once: its guest
// address, 0 (logged) when it cannot be made.
uint32_t new_interface(const com::com_interface& itf, uint32_t impl);

// ---- The Direct3D object (d3d8_object.cpp) ----

// A new IDirect3D8 object, counted once; NULL when it cannot be made.
uint32_t _Direct3DCreate8(uint32_t SDKVersion);
// A new IDirect3D8 interface object (ref_cnt 0) over the record `impl`, or over a new record
// when impl is 0; NULL (logged) when it cannot be made.
com::com_context* create_IDirect3D8_context(uint32_t impl);
// The display mode of the one adapter in `mode` (the display surface's size, 60 Hz, its
// format as IDirect3D8 names it); D3DERR_NOTAVAILABLE without a display.
uint32_t adapter_display_mode(d3d_display_mode* mode);
// The capabilities of a device of `device_type`.
void fill_caps(uint32_t device_type, d3d_caps8* caps);

uint32_t IDirect3D8_QueryInterface(com::com_this<IDirect3D8> thiz, guest_ptr<const guid> riid,
                                   guest_ptr<uint32_t> ppvObj);
uint32_t IDirect3D8_GetAdapterCount(com::com_this<IDirect3D8, 0> thiz);
uint32_t IDirect3D8_GetAdapterModeCount(com::com_this<IDirect3D8, 0> thiz, uint32_t Adapter);
uint32_t IDirect3D8_EnumAdapterModes(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t Mode,
                                     guest_ptr<d3d_display_mode> pMode);
uint32_t IDirect3D8_GetAdapterDisplayMode(com::com_this<IDirect3D8> thiz, uint32_t Adapter,
                                          guest_ptr<d3d_display_mode> pMode);
uint32_t IDirect3D8_CheckDeviceFormat(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t DeviceType,
                                      uint32_t AdapterFormat, uint32_t Usage, uint32_t RType, uint32_t CheckFormat);
uint32_t IDirect3D8_GetDeviceCaps(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t DeviceType,
                                  guest_ptr<d3d_caps8> pCaps);
uint32_t IDirect3D8_CreateDevice(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t DeviceType,
                                 uint32_t hFocusWindow, uint32_t BehaviorFlags,
                                 guest_ptr<d3d_present_parameters> pPresentationParameters,
                                 guest_ptr<uint32_t> ppReturnedDeviceInterface);

// ---- The device (d3d8_device.cpp; CopyRects in d3d8_resources.cpp) ----

uint32_t IDirect3DDevice8_QueryInterface(com::com_this<IDirect3DDevice8> thiz, guest_ptr<const guid> riid,
                                         guest_ptr<uint32_t> ppvObj);
uint32_t IDirect3DDevice8_TestCooperativeLevel(com::com_this<IDirect3DDevice8> thiz);
uint32_t IDirect3DDevice8_GetDirect3D(com::com_this<IDirect3DDevice8> thiz, guest_ptr<uint32_t> ppD3D8);
uint32_t IDirect3DDevice8_GetDeviceCaps(com::com_this<IDirect3DDevice8> thiz, guest_ptr<d3d_caps8> pCaps);
uint32_t IDirect3DDevice8_GetDisplayMode(com::com_this<IDirect3DDevice8> thiz, guest_ptr<d3d_display_mode> pMode);
uint32_t IDirect3DDevice8_Present(com::com_this<IDirect3DDevice8> thiz, uint32_t pSourceRect, uint32_t pDestRect,
                                  uint32_t hDestWindowOverride, uint32_t pDirtyRegion);
uint32_t IDirect3DDevice8_GetBackBuffer(com::com_this<IDirect3DDevice8> thiz, uint32_t BackBuffer, uint32_t Type,
                                        guest_ptr<uint32_t> ppBackBuffer);
uint32_t IDirect3DDevice8_CreateTexture(com::com_this<IDirect3DDevice8> thiz, uint32_t Width, uint32_t Height,
                                        uint32_t Levels, uint32_t Usage, uint32_t Format, uint32_t Pool,
                                        guest_ptr<uint32_t> ppTexture);
uint32_t IDirect3DDevice8_CreateVertexBuffer(com::com_this<IDirect3DDevice8> thiz, uint32_t Length, uint32_t Usage,
                                             uint32_t FVF, uint32_t Pool, guest_ptr<uint32_t> ppVertexBuffer);
uint32_t IDirect3DDevice8_CreateRenderTarget(com::com_this<IDirect3DDevice8> thiz, uint32_t Width, uint32_t Height,
                                             uint32_t Format, uint32_t MultiSample, int32_t Lockable,
                                             guest_ptr<uint32_t> ppSurface);
uint32_t IDirect3DDevice8_CreateImageSurface(com::com_this<IDirect3DDevice8> thiz, uint32_t Width, uint32_t Height,
                                             uint32_t Format, guest_ptr<uint32_t> ppSurface);
uint32_t IDirect3DDevice8_CopyRects(com::com_this<IDirect3DDevice8> thiz, uint32_t pSourceSurface,
                                    guest_ptr<const rect> pSourceRectsArray, uint32_t cRects,
                                    uint32_t pDestinationSurface, guest_ptr<const point> pDestPointsArray);
uint32_t IDirect3DDevice8_Clear(com::com_this<IDirect3DDevice8> thiz, uint32_t Count, uint32_t pRects,
                                uint32_t Flags, uint32_t Color, float Z, uint32_t Stencil);
uint32_t IDirect3DDevice8_SetTransform(com::com_this<IDirect3DDevice8> thiz, uint32_t State,
                                       guest_ptr<const d3d_matrix> pMatrix);
uint32_t IDirect3DDevice8_SetViewport(com::com_this<IDirect3DDevice8> thiz, guest_ptr<const d3d_viewport8> pViewport);
uint32_t IDirect3DDevice8_GetViewport(com::com_this<IDirect3DDevice8> thiz, guest_ptr<d3d_viewport8> pViewport);
uint32_t IDirect3DDevice8_SetRenderState(com::com_this<IDirect3DDevice8> thiz, uint32_t State, uint32_t Value);
uint32_t IDirect3DDevice8_SetTextureStageState(com::com_this<IDirect3DDevice8> thiz, uint32_t Stage, uint32_t Type,
                                               uint32_t Value);
uint32_t IDirect3DDevice8_SetStreamSource(com::com_this<IDirect3DDevice8> thiz, uint32_t StreamNumber,
                                          uint32_t pStreamData, uint32_t Stride);

// ---- Resources (d3d8_resources.cpp) ----

// A new surface record and its VM surface of (Width, Height, Format), with `usage`; the
// record's address in *impl. D3D_OK, D3DERR_INVALIDCALL for a size of 0 where `allow_empty`
// is false, D3DERR_OUTOFVIDEOMEMORY for a size the surface heap cannot hold; a format outside
// the supported ones stops.
uint32_t create_surface_record(uint32_t Width, uint32_t Height, uint32_t usage, uint32_t Format, bool allow_empty,
                               uint32_t* impl);
// A new texture record with its level surfaces, a new vertex-buffer record with its data
// block; D3D_OK or the failure as create_surface_record gives it.
uint32_t create_texture_record(uint32_t Width, uint32_t Height, uint32_t Levels, uint32_t Usage, uint32_t Format,
                               uint32_t Pool, uint32_t* impl);
uint32_t create_vertex_buffer_record(uint32_t Length, uint32_t Usage, uint32_t FVF, uint32_t Pool, uint32_t* impl);
// The VM surface behind the live IDirect3DSurface8 pointer `surface`, or NULL (logged).
vm::surface_context* surface_of(uint32_t surface);

uint32_t IDirect3DSurface8_QueryInterface(com::com_this<IDirect3DSurface8> thiz, guest_ptr<const guid> riid,
                                          guest_ptr<uint32_t> ppvObj);
uint32_t IDirect3DSurface8_GetDesc(com::com_this<IDirect3DSurface8> thiz, guest_ptr<d3d_surface_desc> pDesc);
uint32_t IDirect3DSurface8_LockRect(com::com_this<IDirect3DSurface8> thiz, guest_ptr<d3d_locked_rect> pLockedRect,
                                    guest_ptr<const rect> pRect, uint32_t Flags);
uint32_t IDirect3DSurface8_UnlockRect(com::com_this<IDirect3DSurface8> thiz);

uint32_t IDirect3DTexture8_QueryInterface(com::com_this<IDirect3DTexture8> thiz, guest_ptr<const guid> riid,
                                          guest_ptr<uint32_t> ppvObj);
uint32_t IDirect3DTexture8_GetLevelCount(com::com_this<IDirect3DTexture8, 0> thiz);
uint32_t IDirect3DTexture8_GetLevelDesc(com::com_this<IDirect3DTexture8> thiz, uint32_t Level,
                                        guest_ptr<d3d_surface_desc> pDesc);
uint32_t IDirect3DTexture8_GetSurfaceLevel(com::com_this<IDirect3DTexture8> thiz, uint32_t Level,
                                           guest_ptr<uint32_t> ppSurfaceLevel);
uint32_t IDirect3DTexture8_LockRect(com::com_this<IDirect3DTexture8> thiz, uint32_t Level,
                                    guest_ptr<d3d_locked_rect> pLockedRect, guest_ptr<const rect> pRect,
                                    uint32_t Flags);
uint32_t IDirect3DTexture8_UnlockRect(com::com_this<IDirect3DTexture8> thiz, uint32_t Level);

uint32_t IDirect3DVertexBuffer8_QueryInterface(com::com_this<IDirect3DVertexBuffer8> thiz, guest_ptr<const guid> riid,
                                               guest_ptr<uint32_t> ppvObj);
uint32_t IDirect3DVertexBuffer8_Lock(com::com_this<IDirect3DVertexBuffer8> thiz, uint32_t OffsetToLock,
                                     uint32_t SizeToLock, guest_ptr<uint32_t> ppbData, uint32_t Flags);
uint32_t IDirect3DVertexBuffer8_Unlock(com::com_this<IDirect3DVertexBuffer8> thiz);

// ---- The interface tables, in vtable order ----

// clang-format off
struct IDirect3D8 : com::interface_table<IDirect3D8, "d3d8", "IDirect3D8", IID_IDirect3D8, 16,
    com::method<"QueryInterface", &IDirect3D8_QueryInterface>, com::shared_addref, com::shared_release,
    com::no_body<"RegisterSoftwareDevice">,
    com::method<"GetAdapterCount", &IDirect3D8_GetAdapterCount>,
    com::no_body<"GetAdapterIdentifier">,
    com::method<"GetAdapterModeCount", &IDirect3D8_GetAdapterModeCount>,
    com::method<"EnumAdapterModes", &IDirect3D8_EnumAdapterModes>,
    com::method<"GetAdapterDisplayMode", &IDirect3D8_GetAdapterDisplayMode>,
    com::no_body<"CheckDeviceType">,
    com::method<"CheckDeviceFormat", &IDirect3D8_CheckDeviceFormat>,
    com::no_body<"CheckDeviceMultiSampleType">, com::no_body<"CheckDepthStencilMatch">,
    com::method<"GetDeviceCaps", &IDirect3D8_GetDeviceCaps>,
    com::no_body<"GetAdapterMonitor">,
    com::method<"CreateDevice", &IDirect3D8_CreateDevice>> {};

struct IDirect3DDevice8 : com::interface_table<IDirect3DDevice8, "d3d8", "IDirect3DDevice8", IID_IDirect3DDevice8, 97,
    com::method<"QueryInterface", &IDirect3DDevice8_QueryInterface>, com::shared_addref, com::shared_release,
    com::method<"TestCooperativeLevel", &IDirect3DDevice8_TestCooperativeLevel>,
    com::no_body<"GetAvailableTextureMem">, com::no_body<"ResourceManagerDiscardBytes">,
    com::method<"GetDirect3D", &IDirect3DDevice8_GetDirect3D>,
    com::method<"GetDeviceCaps", &IDirect3DDevice8_GetDeviceCaps>,
    com::method<"GetDisplayMode", &IDirect3DDevice8_GetDisplayMode>,
    com::no_body<"GetCreationParameters">, com::no_body<"SetCursorProperties">, com::no_body<"SetCursorPosition">,
    com::no_body<"ShowCursor">, com::no_body<"CreateAdditionalSwapChain">, com::no_body<"Reset">,
    com::method<"Present", &IDirect3DDevice8_Present>,
    com::method<"GetBackBuffer", &IDirect3DDevice8_GetBackBuffer>,
    com::no_body<"GetRasterStatus">, com::no_body<"SetGammaRamp">, com::no_body<"GetGammaRamp">,
    com::method<"CreateTexture", &IDirect3DDevice8_CreateTexture>,
    com::no_body<"CreateVolumeTexture">, com::no_body<"CreateCubeTexture">,
    com::method<"CreateVertexBuffer", &IDirect3DDevice8_CreateVertexBuffer>,
    com::no_body<"CreateIndexBuffer">,
    com::method<"CreateRenderTarget", &IDirect3DDevice8_CreateRenderTarget>,
    com::no_body<"CreateDepthStencilSurface">,
    com::method<"CreateImageSurface", &IDirect3DDevice8_CreateImageSurface>,
    com::method<"CopyRects", &IDirect3DDevice8_CopyRects>,
    com::no_body<"UpdateTexture">, com::no_body<"GetFrontBuffer">, com::no_body<"SetRenderTarget">,
    com::no_body<"GetRenderTarget">, com::no_body<"GetDepthStencilSurface">, com::no_body<"BeginScene">,
    com::no_body<"EndScene">,
    com::method<"Clear", &IDirect3DDevice8_Clear>,
    com::method<"SetTransform", &IDirect3DDevice8_SetTransform>,
    com::no_body<"GetTransform">, com::no_body<"MultiplyTransform">,
    com::method<"SetViewport", &IDirect3DDevice8_SetViewport>,
    com::method<"GetViewport", &IDirect3DDevice8_GetViewport>,
    com::no_body<"SetMaterial">, com::no_body<"GetMaterial">, com::no_body<"SetLight">, com::no_body<"GetLight">,
    com::no_body<"LightEnable">, com::no_body<"GetLightEnable">, com::no_body<"SetClipPlane">,
    com::no_body<"GetClipPlane">,
    com::method<"SetRenderState", &IDirect3DDevice8_SetRenderState>,
    com::no_body<"GetRenderState">, com::no_body<"BeginStateBlock">, com::no_body<"EndStateBlock">,
    com::no_body<"ApplyStateBlock">, com::no_body<"CaptureStateBlock">, com::no_body<"DeleteStateBlock">,
    com::no_body<"CreateStateBlock">, com::no_body<"SetClipStatus">, com::no_body<"GetClipStatus">,
    com::no_body<"GetTexture">, com::no_body<"SetTexture">, com::no_body<"GetTextureStageState">,
    com::method<"SetTextureStageState", &IDirect3DDevice8_SetTextureStageState>,
    com::no_body<"ValidateDevice">, com::no_body<"GetInfo">, com::no_body<"SetPaletteEntries">,
    com::no_body<"GetPaletteEntries">, com::no_body<"SetCurrentTexturePalette">,
    com::no_body<"GetCurrentTexturePalette">, com::no_body<"DrawPrimitive">, com::no_body<"DrawIndexedPrimitive">,
    com::no_body<"DrawPrimitiveUP">, com::no_body<"DrawIndexedPrimitiveUP">, com::no_body<"ProcessVertices">,
    com::no_body<"CreateVertexShader">, com::no_body<"SetVertexShader">, com::no_body<"GetVertexShader">,
    com::no_body<"DeleteVertexShader">, com::no_body<"SetVertexShaderConstant">,
    com::no_body<"GetVertexShaderConstant">, com::no_body<"GetVertexShaderDeclaration">,
    com::no_body<"GetVertexShaderFunction">,
    com::method<"SetStreamSource", &IDirect3DDevice8_SetStreamSource>,
    com::no_body<"GetStreamSource">, com::no_body<"SetIndices">, com::no_body<"GetIndices">,
    com::no_body<"CreatePixelShader">, com::no_body<"SetPixelShader">, com::no_body<"GetPixelShader">,
    com::no_body<"DeletePixelShader">, com::no_body<"SetPixelShaderConstant">, com::no_body<"GetPixelShaderConstant">,
    com::no_body<"GetPixelShaderFunction">, com::no_body<"DrawRectPatch">, com::no_body<"DrawTriPatch">,
    com::no_body<"DeletePatch">> {};

struct IDirect3DSurface8 : com::interface_table<IDirect3DSurface8, "d3d8", "IDirect3DSurface8", IID_IDirect3DSurface8,
    11,
    com::method<"QueryInterface", &IDirect3DSurface8_QueryInterface>, com::shared_addref, com::shared_release,
    com::no_body<"GetDevice">, com::no_body<"SetPrivateData">, com::no_body<"GetPrivateData">,
    com::no_body<"FreePrivateData">, com::no_body<"GetContainer">,
    com::method<"GetDesc", &IDirect3DSurface8_GetDesc>,
    com::method<"LockRect", &IDirect3DSurface8_LockRect>,
    com::method<"UnlockRect", &IDirect3DSurface8_UnlockRect>> {};

struct IDirect3DTexture8 : com::interface_table<IDirect3DTexture8, "d3d8", "IDirect3DTexture8", IID_IDirect3DTexture8,
    19,
    com::method<"QueryInterface", &IDirect3DTexture8_QueryInterface>, com::shared_addref, com::shared_release,
    com::no_body<"GetDevice">, com::no_body<"SetPrivateData">, com::no_body<"GetPrivateData">,
    com::no_body<"FreePrivateData">, com::no_body<"SetPriority">, com::no_body<"GetPriority">, com::no_body<"PreLoad">,
    com::no_body<"GetType">, com::no_body<"SetLOD">, com::no_body<"GetLOD">,
    com::method<"GetLevelCount", &IDirect3DTexture8_GetLevelCount>,
    com::method<"GetLevelDesc", &IDirect3DTexture8_GetLevelDesc>,
    com::method<"GetSurfaceLevel", &IDirect3DTexture8_GetSurfaceLevel>,
    com::method<"LockRect", &IDirect3DTexture8_LockRect>,
    com::method<"UnlockRect", &IDirect3DTexture8_UnlockRect>,
    com::no_body<"AddDirtyRect">> {};

struct IDirect3DVertexBuffer8 : com::interface_table<IDirect3DVertexBuffer8, "d3d8", "IDirect3DVertexBuffer8",
    IID_IDirect3DVertexBuffer8, 14,
    com::method<"QueryInterface", &IDirect3DVertexBuffer8_QueryInterface>, com::shared_addref, com::shared_release,
    com::no_body<"GetDevice">, com::no_body<"SetPrivateData">, com::no_body<"GetPrivateData">,
    com::no_body<"FreePrivateData">, com::no_body<"SetPriority">, com::no_body<"GetPriority">, com::no_body<"PreLoad">,
    com::no_body<"GetType">,
    com::method<"Lock", &IDirect3DVertexBuffer8_Lock>,
    com::method<"Unlock", &IDirect3DVertexBuffer8_Unlock>,
    com::no_body<"GetDesc">> {};
// clang-format on

} // namespace ruk::dll::d3d8
