// d3d8: Direct3DCreate8 and the IDirect3D8 object: the one adapter and its one mode (the
// desktop's), the device capabilities, and CreateDevice with its back buffers. The shared
// QueryInterface of every d3d8 object lives here too.
#include "dll/d3d8/d3d8.h"

#include "devices/display/display.h"
#include "devices/surface/surface.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <bit>
#include <new>

namespace ruk::dll::d3d8 {

namespace {

// Reported for the adapter's mode whatever the real display runs at; no rate is read from the
// display surface.
constexpr uint32_t REFRESH_RATE = 60;

// The display surface's format as IDirect3D8 names it; the formats outside the table stop.
uint32_t adapter_format(int32_t format)
{
    switch (format) {
    case vm::SURFACE_FORMAT_RGB555:
        return D3DFMT_A1R5G5B5;
    case vm::SURFACE_FORMAT_RGB565:
        return D3DFMT_R5G6B5;
    case vm::SURFACE_FORMAT_RGB24:
        return D3DFMT_R8G8B8;
    case vm::SURFACE_FORMAT_XRGB8888:
        return D3DFMT_X8R8G8B8;
    case vm::SURFACE_FORMAT_ARGB8888:
        return D3DFMT_A8R8G8B8;
    default:
        TODO_STOP(todo_for{"_GetAdapterDisplayMode"}, "format=%d\n", format);
    }
}

} // namespace

// No payload and no release hook: the bare com_impl_record is all the state this object has.
const com::com_impl_type direct3d_impl = {"IDirect3D8", nullptr};

// Shared body of methods that have nothing to do but succeed, such as the surface and vertex
// buffer unlocks. The result of the check is dropped, so the answer is D3D_OK for any pointer.
uint32_t com_method_ok(uint32_t thiz)
{
    // The process.h check: a pointer outside the guest space is logged, nothing more.
    vm::process_check_offset(vm::process_get_base(vm::process_get_current()), thiz);
    return D3D_OK;
}

// Makes one more interface object over an existing implementation and returns its guest address,
// or 0 on failure. The caller owns the one reference added here. The interface keeps the
// implementation alive by a reference of its own, so a creator can drop its reference right
// afterwards.
uint32_t new_interface(const com::com_interface& itf, uint32_t impl)
{
    com::com_context* context = com::com_interface_create(itf, impl);
    if (context == nullptr) {
        return 0;
    }
    // The app and com_addref both work with guest addresses, so the host pointer is converted
    // first.
    const uint32_t address = vm::process_host_to_guest(context);
    com::com_addref(address);
    return address;
}

// Answers for two ids, IUnknown and the interface's own. A match does not return the pointer it
// was called on: it creates a further interface object over the same implementation, with a
// reference of its own that the app must release.
uint32_t query_interface(const com::com_object& object, const com::com_interface& itf, guest_ptr<const guid> riid,
                         guest_ptr<uint32_t> ppv)
{
    guid iid{};
    uint32_t* out = ppv.get();
    // Both pointers are settled before anything is written; with E_POINTER the output is left as
    // it was.
    if (!com::guid_read(riid, &iid) || out == nullptr) {
        return E_POINTER;
    }
    if (!com::guid_equal(&iid, &com::IID_IUnknown) && !com::guid_equal(&iid, itf.iid)) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_NOTE(todo_for{"_QueryInterface"}, "%s\n", text);
        *out = 0;
        return E_NOINTERFACE;
    }
    // A failed creation gives 0, and that 0 is stored as well, so the app never finds a stale
    // pointer next to E_OUTOFMEMORY.
    const uint32_t address = new_interface(itf, object.address);
    *out = address;
    return address != 0 ? S_OK : E_OUTOFMEMORY;
}

// Passing 0 makes a fresh implementation; any other value wraps the one given. Unlike
// new_interface it returns a host pointer and adds no reference, so the caller has to convert it
// and call com_addref, as _Direct3DCreate8 does.
com::com_context* create_IDirect3D8_context(uint32_t impl)
{
    if (impl == 0) {
        impl = com::com_impl_create(direct3d_impl, sizeof(com::com_impl_record));
        if (impl == 0) {
            LOG_E("failed to allocate IDirect3D8 context\n");
            return nullptr;
        }
    }
    return com::com_interface_create(IDirect3D8::info, impl);
}

// Any SDKVersion is accepted. The result is the guest address of the new interface with one
// reference for the app, or 0 when creation failed.
uint32_t _Direct3DCreate8(uint32_t SDKVersion)
{
    (void)SDKVersion;
    com::com_context* context = create_IDirect3D8_context(0);
    if (context == nullptr) {
        return 0;
    }
    const uint32_t address = vm::process_host_to_guest(context);
    com::com_addref(address);
    return address;
}

// Reads the display surface anew on each call, so the size and format are the current ones. The
// pointer must not be null; both callers check it first.
uint32_t adapter_display_mode(d3d_display_mode* mode)
{
    vm::surface_context* display = vm::display_get_surface();
    if (display == nullptr) {
        LOG_E("failed to get the display surface\n");
        return D3DERR_NOTAVAILABLE;
    }
    mode->Width = static_cast<uint32_t>(vm::surface_get_width(display));
    mode->Height = static_cast<uint32_t>(vm::surface_get_height(display));
    mode->RefreshRate = REFRESH_RATE;
    mode->Format = adapter_format(display->format);
    return D3D_OK;
}

// The capabilities are a fixed set apart from two things: DeviceType repeats what the caller asked
// about, and the texture size limits come from the display.
void fill_caps(uint32_t device_type, d3d_caps8* caps)
{
    // Clears the whole structure first, so that a field not assigned below reads as 0 and not as
    // whatever the app's memory held.
    libc::memset(caps, 0, sizeof *caps);
    caps->DeviceType = device_type;
    caps->AdapterOrdinal = 0;
    caps->Caps = 0x20000;
    caps->Caps2 = 0x20020000;
    caps->Caps3 = 0x20;
    caps->PresentationIntervals = 0x8000000F;
    caps->CursorCaps = 1;
    caps->DevCaps = 0x1BBEF0;
    caps->PrimitiveMiscCaps = 0xEF2;
    caps->RasterCaps = 0x732191;
    caps->ZCmpCaps = 0xFF;
    caps->SrcBlendCaps = 0x1FFF;
    caps->DestBlendCaps = 0x1FFF;
    caps->AlphaCmpCaps = 0xFF;
    caps->ShadeCaps = 0x84208;
    caps->TextureCaps = 0x1ECC5;
    caps->TextureFilterCaps = 0x3030700;
    caps->CubeTextureFilterCaps = 0x3030300;
    caps->VolumeTextureFilterCaps = 0x3030300;
    caps->TextureAddressCaps = 0x3F;
    caps->VolumeTextureAddressCaps = 0x3F;
    caps->LineCaps = 0x1F;
    int32_t width = 0;
    int32_t height = 0;
    vm::display_get_max_texture_size(&width, &height);
    caps->MaxTextureWidth = static_cast<uint32_t>(width);
    caps->MaxTextureHeight = static_cast<uint32_t>(height);
    caps->MaxVolumeExtent = 2048;
    caps->MaxTextureRepeat = 8192;
    caps->MaxTextureAspectRatio = 16384;
    caps->MaxAnisotropy = 16;
    // The float limits sit in uint32_t fields, so their bits are stored, not their values: 8192.0f
    // becomes 0x46000000. A numeric conversion would break here, since 1e10 does not fit in 32
    // bits and the left and top guard bands are negative.
    caps->MaxVertexW = std::bit_cast<uint32_t>(1e10f);
    caps->GuardBandLeft = std::bit_cast<uint32_t>(-1e8f);
    caps->GuardBandTop = std::bit_cast<uint32_t>(-1e8f);
    caps->GuardBandRight = std::bit_cast<uint32_t>(1e8f);
    caps->GuardBandBottom = std::bit_cast<uint32_t>(1e8f);
    caps->ExtentsAdjust = 0;
    caps->StencilCaps = 0xFF;
    caps->FVFCaps = 0x180008;
    caps->TextureOpCaps = 0x3FEFFFF;
    caps->MaxTextureBlendStages = 8;
    caps->MaxSimultaneousTextures = 8;
    caps->VertexProcessingCaps = 0x7B;
    caps->MaxActiveLights = 10;
    caps->MaxUserClipPlanes = 8;
    caps->MaxVertexBlendMatrices = 4;
    caps->MaxVertexBlendMatrixIndex = 8;
    caps->MaxPointSize = std::bit_cast<uint32_t>(8192.0f);
    caps->MaxPrimitiveCount = 0xFFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    caps->MaxStreams = 16;
    caps->MaxStreamStride = 255;
    caps->VertexShaderVersion = 0xFFFE0300;
    caps->MaxVertexShaderConst = 256;
    caps->PixelShaderVersion = 0xFFFF0300;
    caps->MaxPixelShaderValue = std::bit_cast<uint32_t>(65504.0f);
}

uint32_t IDirect3D8_QueryInterface(com::com_this<IDirect3D8> thiz, guest_ptr<const guid> riid,
                                   guest_ptr<uint32_t> ppvObj)
{
    return query_interface(thiz.object(), IDirect3D8::info, riid, ppvObj);
}

uint32_t IDirect3D8_GetAdapterCount(com::com_this<IDirect3D8, 0> thiz)
{
    (void)thiz;
    return 1;
}

// Adapter 0 has one mode, any other adapter none; this must agree with EnumAdapterModes, which
// accepts mode index 0 alone.
uint32_t IDirect3D8_GetAdapterModeCount(com::com_this<IDirect3D8, 0> thiz, uint32_t Adapter)
{
    (void)thiz;
    return Adapter == 0 ? 1 : 0;
}

uint32_t IDirect3D8_EnumAdapterModes(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t Mode,
                                     guest_ptr<d3d_display_mode> pMode)
{
    (void)thiz;
    d3d_display_mode* out = pMode.get();
    if (Adapter != 0 || Mode != 0 || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return adapter_display_mode(out);
}

// Gives the same answer as EnumAdapterModes for mode 0, since both go through
// adapter_display_mode.
uint32_t IDirect3D8_GetAdapterDisplayMode(com::com_this<IDirect3D8> thiz, uint32_t Adapter,
                                          guest_ptr<d3d_display_mode> pMode)
{
    (void)thiz;
    d3d_display_mode* out = pMode.get();
    if (Adapter != 0 || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return adapter_display_mode(out);
}

uint32_t IDirect3D8_CheckDeviceFormat(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t DeviceType,
                                      uint32_t AdapterFormat, uint32_t Usage, uint32_t RType, uint32_t CheckFormat)
{
    (void)thiz;
    (void)Adapter;
    (void)DeviceType;
    TODO_NOTE("AdapterFormat=%d, Usage=%d, RType=%d, CheckFormat=%d\n", AdapterFormat, Usage, RType, CheckFormat);
    return D3D_OK;
}

uint32_t IDirect3D8_GetDeviceCaps(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t DeviceType,
                                  guest_ptr<d3d_caps8> pCaps)
{
    (void)thiz;
    d3d_caps8* out = pCaps.get();
    if (Adapter != 0 || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    fill_caps(DeviceType, out);
    return D3D_OK;
}

// Builds the device record, wraps it in an implementation, adds the back buffers and only then
// makes the interface the app gets. The output is zeroed early and set at the very end, so after
// that first check every failure leaves 0 there.
uint32_t IDirect3D8_CreateDevice(com::com_this<IDirect3D8> thiz, uint32_t Adapter, uint32_t DeviceType,
                                 uint32_t hFocusWindow, uint32_t BehaviorFlags,
                                 guest_ptr<d3d_present_parameters> pPresentationParameters,
                                 guest_ptr<uint32_t> ppReturnedDeviceInterface)
{
    uint32_t* out = ppReturnedDeviceInterface.get();
    const d3d_present_parameters* given = pPresentationParameters.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    if (Adapter != 0 || given == nullptr || given->BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) {
        return D3DERR_INVALIDCALL;
    }
    auto* device = new (std::nothrow) device_record{};
    if (device == nullptr) {
        LOG_E("failed to allocate IDirect3DDevice8 context\n");
        return E_OUTOFMEMORY;
    }
    device->device_type = DeviceType;
    device->focus_window = hFocusWindow;
    device->behaviour_flags = BehaviorFlags;
    device->parameters = *given;
    // Zero back buffers means one. The change is made in the device's copy; the app's structure
    // stays as it was.
    if (device->parameters.BackBufferCount == 0) {
        device->parameters.BackBufferCount = 1;
    }
    // The starting viewport covers the whole back buffer with depth 0 to 1: for 640 x 480 it is
    // {0, 0, 640, 480, 0.0, 1.0}.
    device->viewport = {0, 0, device->parameters.BackBufferWidth, device->parameters.BackBufferHeight, 0.0f, 1.0f};

    const uint32_t impl = com::com_impl_create(device_impl, sizeof(com::com_impl_record), device);
    // No implementation owns the record yet, so it is deleted by hand; after this point that would
    // free it twice.
    if (impl == 0) {
        delete device;
        LOG_E("failed to allocate IDirect3DDevice8 context\n");
        return E_OUTOFMEMORY;
    }
    // From here on the record holds everything made: one release of it undoes a failure.
    vm::atomic_add(&static_cast<com::com_impl_record*>(com::com_impl_get(device_impl, impl))->count, 1);
    // The device takes a reference on the IDirect3D8 interface it came from, so the app may
    // release that interface first.
    com::com_addref(thiz.address());
    device->owner = thiz.address();
    uint32_t result = D3D_OK;
    for (uint32_t i = 0; i < device->parameters.BackBufferCount && result == D3D_OK; ++i) {
        uint32_t buffer = 0;
        // Empty sizes are allowed here, so a device whose parameters give a width or height of 0
        // can still be created, with back buffers of that size.
        result = create_surface_record(device->parameters.BackBufferWidth, device->parameters.BackBufferHeight,
                                       D3DUSAGE_RENDERTARGET, device->parameters.BackBufferFormat, true, &buffer);
        if (result != D3D_OK) {
            break;
        }
        const uint32_t surface = new_interface(IDirect3DSurface8::info, buffer);
        // The interface holds the surface record's reference now (or, when it failed, nothing does).
        com::com_release_object(buffer);
        if (surface == 0) {
            result = E_OUTOFMEMORY;
            break;
        }
        // The two lists run in parallel. back_buffers holds the counted interface references;
        // back_buffer_records holds bare record addresses, valid only as long as the interface at
        // the same index is.
        device->back_buffers.push_back(surface);
        device->back_buffer_records.push_back(buffer);
    }
    const uint32_t address = result == D3D_OK ? new_interface(IDirect3DDevice8::info, impl) : 0;
    if (result == D3D_OK && address == 0) {
        result = E_OUTOFMEMORY;
    }
    // Drops the creator's reference in both outcomes. After success the device interface keeps the
    // record alive; after a failure this was the last reference, so the device goes along with the
    // back buffers made so far.
    com::com_release_object(impl);
    if (result != D3D_OK) {
        return result;
    }
    *out = address;
    return D3D_OK;
}

} // namespace ruk::dll::d3d8
