// d3d8: the IDirect3DDevice8 object. The device keeps its creation arguments, the view and
// projection matrices and the viewport, and owns its back buffers and a reference to the
// IDirect3D8 object it came from, both released with the device's last reference. Present,
// Clear and the render, texture-stage and stream states are logged and change nothing.
#include "dll/d3d8/d3d8.h"

#include "devices/display/display.h"
#include "devices/surface/surface.h"
#include "platform/libc.h"
#include "platform/log.h"

namespace ruk::dll::d3d8 {

namespace {

void release_device(uint32_t impl)
{
    auto* device = static_cast<device_record*>(com::com_impl_payload(device_impl, impl));
    if (device == nullptr) {
        return;
    }
    for (uint32_t buffer : device->back_buffers) {
        com::com_release(buffer);
    }
    device->back_buffers.clear();
    device->back_buffer_records.clear();
    if (device->owner != 0) {
        com::com_release(device->owner);
        device->owner = 0;
    }
}

void free_device(void* payload)
{
    delete static_cast<device_record*>(payload);
}

// The display surface's format as the device names it.
uint32_t d3d8_format_from_surface_format(int32_t format)
{
    switch (format) {
    case vm::SURFACE_FORMAT_RGB565:
        return D3DFMT_R5G6B5;
    case vm::SURFACE_FORMAT_ARGB1555:
        return D3DFMT_A1R5G5B5;
    case vm::SURFACE_FORMAT_ARGB4444:
        return D3DFMT_A4R4G4B4;
    case vm::SURFACE_FORMAT_XRGB8888:
        return D3DFMT_X8R8G8B8;
    default:
        LOG_E("unsupported format %d\n", format);
        return D3DFMT_UNKNOWN;
    }
}

} // namespace

const com::com_impl_type device_impl = {"IDirect3DDevice8", release_device, free_device};

uint32_t IDirect3DDevice8_QueryInterface(com::com_this<IDirect3DDevice8> thiz, guest_ptr<const guid> riid,
                                         guest_ptr<uint32_t> ppvObj)
{
    return query_interface(thiz.object(), IDirect3DDevice8::info, riid, ppvObj);
}

uint32_t IDirect3DDevice8_TestCooperativeLevel(com::com_this<IDirect3DDevice8> thiz)
{
    return com_method_ok(thiz.address());
}

uint32_t IDirect3DDevice8_GetDirect3D(com::com_this<IDirect3DDevice8> thiz, guest_ptr<uint32_t> ppD3D8)
{
    auto* device = thiz.payload<device_record>();
    uint32_t* out = ppD3D8.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    com::com_object owner;
    if (device->owner == 0 || !com::com_resolve(device->owner, com::com_model::interface_model, &IDirect3D8::info,
                                                &owner)) {
        return D3DERR_INVALIDCALL;
    }
    const uint32_t address = new_interface(IDirect3D8::info, owner.address);
    *out = address;
    return address != 0 ? D3D_OK : E_OUTOFMEMORY;
}

uint32_t IDirect3DDevice8_GetDeviceCaps(com::com_this<IDirect3DDevice8> thiz, guest_ptr<d3d_caps8> pCaps)
{
    d3d_caps8* out = pCaps.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    fill_caps(thiz.payload<device_record>()->device_type, out);
    return D3D_OK;
}

uint32_t IDirect3DDevice8_GetDisplayMode(com::com_this<IDirect3DDevice8> thiz, guest_ptr<d3d_display_mode> pMode)
{
    (void)thiz;
    d3d_display_mode* out = pMode.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The adapter's size and rate; the format by the device's own table.
    vm::surface_context* surface = vm::display_get_surface();
    d3d_display_mode mode{};
    if (surface == nullptr) {
        return D3DERR_NOTAVAILABLE;
    }
    mode.Width = static_cast<uint32_t>(vm::surface_get_width(surface));
    mode.Height = static_cast<uint32_t>(vm::surface_get_height(surface));
    mode.RefreshRate = 60;
    mode.Format = d3d8_format_from_surface_format(surface->format);
    *out = mode;
    return D3D_OK;
}

uint32_t IDirect3DDevice8_Present(com::com_this<IDirect3DDevice8> thiz, uint32_t pSourceRect, uint32_t pDestRect,
                                  uint32_t hDestWindowOverride, uint32_t pDirtyRegion)
{
    // Nothing is presented: the rectangles and the region are never read.
    (void)thiz;
    (void)pSourceRect;
    (void)pDestRect;
    (void)pDirtyRegion;
    TODO_NOTE("hDestWindowOverride=0x%04x\n", hDestWindowOverride);
    return D3D_OK;
}

uint32_t IDirect3DDevice8_GetBackBuffer(com::com_this<IDirect3DDevice8> thiz, uint32_t BackBuffer, uint32_t Type,
                                        guest_ptr<uint32_t> ppBackBuffer)
{
    auto* device = thiz.payload<device_record>();
    uint32_t* out = ppBackBuffer.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    if (Type != D3DBACKBUFFER_TYPE_MONO) {
        TODO_STOP("Type=%d\n", Type);
    }
    if (BackBuffer >= device->back_buffer_records.size()) {
        return D3DERR_INVALIDCALL;
    }
    const uint32_t address = new_interface(IDirect3DSurface8::info, device->back_buffer_records[BackBuffer]);
    *out = address;
    return address != 0 ? D3D_OK : E_OUTOFMEMORY;
}

uint32_t IDirect3DDevice8_CreateTexture(com::com_this<IDirect3DDevice8> thiz, uint32_t Width, uint32_t Height,
                                        uint32_t Levels, uint32_t Usage, uint32_t Format, uint32_t Pool,
                                        guest_ptr<uint32_t> ppTexture)
{
    (void)thiz;
    uint32_t* out = ppTexture.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    uint32_t impl = 0;
    const uint32_t result = create_texture_record(Width, Height, Levels, Usage, Format, Pool, &impl);
    if (result != D3D_OK) {
        return result;
    }
    const uint32_t address = new_interface(IDirect3DTexture8::info, impl);
    com::com_release_object(impl);
    *out = address;
    return address != 0 ? D3D_OK : E_OUTOFMEMORY;
}

uint32_t IDirect3DDevice8_CreateVertexBuffer(com::com_this<IDirect3DDevice8> thiz, uint32_t Length, uint32_t Usage,
                                             uint32_t FVF, uint32_t Pool, guest_ptr<uint32_t> ppVertexBuffer)
{
    (void)thiz;
    uint32_t* out = ppVertexBuffer.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    uint32_t impl = 0;
    const uint32_t result = create_vertex_buffer_record(Length, Usage, FVF, Pool, &impl);
    if (result != D3D_OK) {
        return result;
    }
    const uint32_t address = new_interface(IDirect3DVertexBuffer8::info, impl);
    com::com_release_object(impl);
    *out = address;
    return address != 0 ? D3D_OK : E_OUTOFMEMORY;
}

namespace {

uint32_t create_surface_object(uint32_t Width, uint32_t Height, uint32_t usage, uint32_t Format,
                               guest_ptr<uint32_t> ppSurface)
{
    uint32_t* out = ppSurface.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    uint32_t impl = 0;
    const uint32_t result = create_surface_record(Width, Height, usage, Format, false, &impl);
    if (result != D3D_OK) {
        return result;
    }
    const uint32_t address = new_interface(IDirect3DSurface8::info, impl);
    com::com_release_object(impl);
    *out = address;
    return address != 0 ? D3D_OK : E_OUTOFMEMORY;
}

} // namespace

uint32_t IDirect3DDevice8_CreateRenderTarget(com::com_this<IDirect3DDevice8> thiz, uint32_t Width, uint32_t Height,
                                             uint32_t Format, uint32_t MultiSample, int32_t Lockable,
                                             guest_ptr<uint32_t> ppSurface)
{
    (void)thiz;
    (void)Lockable;
    if (MultiSample != 0) {
        TODO_STOP("MultiSample=%d\n", MultiSample);
    }
    return create_surface_object(Width, Height, D3DUSAGE_RENDERTARGET, Format, ppSurface);
}

uint32_t IDirect3DDevice8_CreateImageSurface(com::com_this<IDirect3DDevice8> thiz, uint32_t Width, uint32_t Height,
                                             uint32_t Format, guest_ptr<uint32_t> ppSurface)
{
    (void)thiz;
    return create_surface_object(Width, Height, 0, Format, ppSurface);
}

uint32_t IDirect3DDevice8_Clear(com::com_this<IDirect3DDevice8> thiz, uint32_t Count, uint32_t pRects,
                                uint32_t Flags, uint32_t Color, float Z, uint32_t Stencil)
{
    (void)thiz;
    (void)pRects;
    TODO_NOTE("Count=%u, Flags=0x%08x, Color=0x%08x, Z=%f, Stencil=%u\n", Count, Flags, Color, static_cast<double>(Z),
              Stencil);
    return D3D_OK;
}

uint32_t IDirect3DDevice8_SetTransform(com::com_this<IDirect3DDevice8> thiz, uint32_t State,
                                       guest_ptr<const d3d_matrix> pMatrix)
{
    auto* device = thiz.payload<device_record>();
    if (State != D3DTS_VIEW && State != D3DTS_PROJECTION) {
        TODO_NOTE("State=%d\n", State);
        return D3D_OK;
    }
    const d3d_matrix* matrix = pMatrix.get();
    if (matrix == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    (State == D3DTS_VIEW ? device->view : device->projection) = *matrix;
    return D3D_OK;
}

uint32_t IDirect3DDevice8_SetViewport(com::com_this<IDirect3DDevice8> thiz, guest_ptr<const d3d_viewport8> pViewport)
{
    const d3d_viewport8* viewport = pViewport.get();
    if (viewport == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    thiz.payload<device_record>()->viewport = *viewport;
    return D3D_OK;
}

uint32_t IDirect3DDevice8_GetViewport(com::com_this<IDirect3DDevice8> thiz, guest_ptr<d3d_viewport8> pViewport)
{
    d3d_viewport8* viewport = pViewport.get();
    if (viewport == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *viewport = thiz.payload<device_record>()->viewport;
    return D3D_OK;
}

uint32_t IDirect3DDevice8_SetRenderState(com::com_this<IDirect3DDevice8> thiz, uint32_t State, uint32_t Value)
{
    (void)thiz;
    TODO_NOTE("State=%d, Value=0x%08x\n", State, Value);
    return D3D_OK;
}

uint32_t IDirect3DDevice8_SetTextureStageState(com::com_this<IDirect3DDevice8> thiz, uint32_t Stage, uint32_t Type,
                                               uint32_t Value)
{
    (void)thiz;
    TODO_NOTE("Stage=%u, Type=%d, Value=0x%08x\n", Stage, Type, Value);
    return D3D_OK;
}

uint32_t IDirect3DDevice8_SetStreamSource(com::com_this<IDirect3DDevice8> thiz, uint32_t StreamNumber,
                                          uint32_t pStreamData, uint32_t Stride)
{
    (void)thiz;
    (void)pStreamData;
    TODO_NOTE("StreamNumber=%u, Stride=%u\n", StreamNumber, Stride);
    return D3D_OK;
}

} // namespace ruk::dll::d3d8
