// ddraw.dll: DirectDraw over the VM's surfaces and display.
//
// Every object is of the interface model of ruk/com.h. A DirectDraw object, a clipper and
// each surface of a flip chain are implementation records (guest memory: the count alone);
// their state lives in host memory as the record's payload (ddraw_object, ddraw_clipper,
// ddraw_surface). All interface generations of one object share its record, so one body
// serves every generation: each table binds the body through `on` (a method) or `on_count`
// (AddRef and Release), which resolve the caller's own interface pointer first.
//
// The primary surface is the display surface. Its pixels are texture memory, never guest
// memory: Lock and GetDC on the primary work on a guest-memory shadow in the display's
// format, filled from the display at Lock (or GetDC) and copied back with its dirty
// rectangle at Unlock (or ReleaseDC); the display lock is held only for the copies.
// Flip copies the back buffer onto the display (the buffers are not exchanged).
#pragma once

#include "ruk/com.h"
#include "ruk/win32/ddraw.h"

#include <cstdint>

namespace ruk::vm {
struct surface_context;
} // namespace ruk::vm

namespace ruk::dll::ddraw {

using com::com_object;
using win32::ddcolorkey;
using win32::ddpixelformat;
using win32::ddscaps2;
using win32::ddsurfacedesc2;
using win32::guid;
using win32::rect;

extern uint32_t module_id;

// ---- Binding one body to every generation's table ----------------------------------------

template <typename Table, uint32_t Refusal, auto Core, typename = decltype(Core)>
struct bound_body;
template <typename Table, uint32_t Refusal, auto Core, typename... P>
struct bound_body<Table, Refusal, Core, uint32_t (*)(const com_object&, P...)> {
    static uint32_t body(com::com_this<Table, Refusal> self, P... arguments) { return Core(self.object(), arguments...); }
};
// A method: a pointer that is no live object of the table gives DDERR_INVALIDOBJECT.
template <typename Table, auto Core>
inline constexpr auto on = &bound_body<Table, win32::DDERR_INVALIDOBJECT, Core>::body;
// AddRef and Release: a count of 0 for such a pointer.
template <typename Table, auto Core>
inline constexpr auto on_count = &bound_body<Table, 0, Core>::body;

// ---- Host state --------------------------------------------------------------------------

// A DirectDraw object's payload.
struct ddraw_object {
    uint32_t hwnd = 0; // the cooperative window; surfaces made afterwards copy it
};
// A clipper's payload.
struct ddraw_clipper {
    uint32_t hwnd = 0;
};

// A surface's payload (one per record; a flip chain is two records, front and back).
struct ddraw_surface {
    uint32_t impl = 0; // guest address of the record
    uint32_t hwnd = 0; // the creating object's cooperative window at creation
    ddsurfacedesc2 desc{};
    vm::surface_context* surfaces[2] = {};
    uint32_t bitmaps[2] = {};
    uint32_t dcs[2] = {};
    int32_t current = 0;
    ddraw_surface* parent = nullptr; // back buffer: the front record
    ddraw_surface* next = nullptr;   // front record: the back buffer
    uint32_t clipper = 0;            // the attached clipper (one reference held)
    // The primary's shadow: the display's pixels in guest memory while locked or lent as a DC.
    vm::surface_context* shadow = nullptr;
    uint32_t shadow_bitmap = 0;
    uint32_t shadow_dc = 0;
    bool locked = false;
    rect lock_rect{};
    uint32_t lock_address = 0; // the pixel address the last Lock handed out

    bool is_primary() const { return (desc.ddsCaps.dwCaps & win32::DDSCAPS_PRIMARYSURFACE) != 0; }
};

extern const com::com_impl_type object_impl;
extern const com::com_impl_type clipper_impl;
extern const com::com_impl_type surface_impl;

// ---- Surface records (ddraw_surface_record.cpp) ------------------------------------------

// DDPIXELFORMAT of a surface format; 0, or -1 (E "unknown format %d") for another code.
int ddraw_get_pixel_format(int32_t format, ddpixelformat* out);
// The surface format of a display depth (8, 16, 24, 32); -1 (E "invalid bpp %d") otherwise.
// 32 gives the display surface's own format, so modes and the primary agree.
int32_t ddraw_format_from_bpp(int32_t bpp);
// A new surface record (and, for a flip chain, its back buffer) from a complete
// DDSURFACEDESC2 in host memory: DD_OK and the record's guest address, or DDERR_ and
// nothing made. The description's refusals are the stops of the creation checks.
uint32_t ddraw_surface_create(uint32_t hwnd, const ddsurfacedesc2& desc, uint32_t* impl);
// The DDSURFACEDESC2 of a 108-byte DDSURFACEDESC (its checks and stops first).
void ddraw_desc_from_v1(const uint8_t* v1, ddsurfacedesc2* out);
// The surface behind any generation's interface pointer (logged NULL when it is none).
ddraw_surface* ddraw_surface_from_pointer(uint32_t pointer);
// Counts of every record of the chain of `surface` (its own excepted when `skip` is it).
void ddraw_surface_chain_addref(ddraw_surface* surface, const ddraw_surface* skip);
void ddraw_surface_chain_release(ddraw_surface* surface, const ddraw_surface* skip);
// The first record from `surface` along the chain whose caps hold all of `caps` (four words).
ddraw_surface* ddraw_find_attached_surface(ddraw_surface* surface, const ddscaps2& caps);
// A new interface object of `itf` on the record `impl`, counted once (interface and chain):
// its guest address, 0 when it cannot be made.
uint32_t ddraw_surface_hand_out(const com::com_interface& itf, uint32_t impl);

// ---- IDirectDrawSurface, every generation (ddraw_surface_methods.cpp) ----------------------

uint32_t surface_query_interface(const com_object& self, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t surface_addref(const com_object& self);
uint32_t surface_release(const com_object& self);
uint32_t surface_blt(const com_object& self, guest_ptr<const rect> lpDestRect, uint32_t lpDDSrcSurface,
                     guest_ptr<const rect> lpSrcRect, uint32_t dwFlags, guest_ptr<const uint8_t> lpDDBltFx);
uint32_t surface_blt_fast(const com_object& self, uint32_t dwX, uint32_t dwY, uint32_t lpDDSrcSurface,
                          guest_ptr<const rect> lpSrcRect, uint32_t dwTrans);
uint32_t surface_flip(const com_object& self, uint32_t lpDDSurfaceTargetOverride, uint32_t dwFlags);
uint32_t surface_get_attached_surface(const com_object& self, guest_ptr<const uint32_t> lpDDSCaps,
                                      guest_ptr<uint32_t> lplpDDAttachedSurface);
uint32_t surface4_get_attached_surface(const com_object& self, guest_ptr<const ddscaps2> lpDDSCaps,
                                       guest_ptr<uint32_t> lplpDDAttachedSurface);
uint32_t surface_get_dc(const com_object& self, guest_ptr<uint32_t> lphDC);
uint32_t surface_release_dc(const com_object& self, uint32_t hDC);
uint32_t surface_get_pixel_format(const com_object& self, guest_ptr<ddpixelformat> lpDDPixelFormat);
uint32_t surface_get_surface_desc(const com_object& self, guest_ptr<uint8_t> lpDDSurfaceDesc);
uint32_t surface4_get_surface_desc(const com_object& self, guest_ptr<uint8_t> lpDDSurfaceDesc2);
uint32_t surface_is_lost(const com_object& self);
uint32_t surface_lock(const com_object& self, guest_ptr<const rect> lpDestRect, guest_ptr<uint8_t> lpDDSurfaceDesc,
                      uint32_t dwFlags, uint32_t hEvent);
uint32_t surface4_lock(const com_object& self, guest_ptr<const rect> lpDestRect, guest_ptr<uint8_t> lpDDSurfaceDesc2,
                       uint32_t dwFlags, uint32_t hEvent);
uint32_t surface_unlock(const com_object& self, uint32_t lpSurfaceData);
uint32_t surface4_unlock(const com_object& self, guest_ptr<const rect> lpRect);
uint32_t surface_restore(const com_object& self);
uint32_t surface_set_clipper(const com_object& self, uint32_t lpDDClipper);
uint32_t surface_set_color_key(const com_object& self, uint32_t dwFlags, guest_ptr<const ddcolorkey> lpDDColorKey);
uint32_t surface3_set_surface_desc(const com_object& self, guest_ptr<const uint8_t> lpDDSurfaceDesc, uint32_t dwFlags);
uint32_t surface4_get_caps(const com_object& self, guest_ptr<ddscaps2> lpDDSCaps);

// ---- The DirectDraw object (ddraw_object.cpp) ---------------------------------------------

uint32_t _DirectDrawCreate(guest_ptr<const guid> lpGUID, guest_ptr<uint32_t> lplpDD, uint32_t pUnkOuter);
uint32_t _DirectDrawCreateEx(guest_ptr<const guid> lpGUID, guest_ptr<uint32_t> lplpDD, guest_ptr<const guid> iid,
                             uint32_t pUnkOuter);
uint32_t _DirectDrawEnumerateA(uint32_t lpCallback, uint32_t lpContext);
uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);

struct IDirectDrawFactory;
uint32_t IDirectDrawFactory_CreateInstance(com::com_this<IDirectDrawFactory> self, uint32_t pUnkOuter,
                                           guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);

uint32_t dd_query_interface(const com_object& self, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv);
uint32_t dd_compact(const com_object& self);
uint32_t dd_create_clipper(const com_object& self, uint32_t dwFlags, guest_ptr<uint32_t> lplpDDClipper,
                           uint32_t pUnkOuter);
uint32_t dd_create_surface(const com_object& self, guest_ptr<const uint8_t> lpDDSurfaceDesc,
                           guest_ptr<uint32_t> lplpDDSurface, uint32_t pUnkOuter);
uint32_t dd4_create_surface(const com_object& self, guest_ptr<const uint8_t> lpDDSurfaceDesc2,
                            guest_ptr<uint32_t> lplpDDSurface, uint32_t pUnkOuter);
uint32_t dd_enum_display_modes(const com_object& self, uint32_t dwFlags, guest_ptr<const uint8_t> lpDDSurfaceDesc,
                               uint32_t lpContext, uint32_t lpEnumModesCallback);
uint32_t dd_get_caps(const com_object& self, guest_ptr<uint8_t> lpDDDriverCaps, guest_ptr<uint8_t> lpDDHELCaps);
uint32_t dd_get_display_mode(const com_object& self, guest_ptr<uint8_t> lpDDSurfaceDesc);
uint32_t dd_initialize(const com_object& self, guest_ptr<const guid> lpGUID);
uint32_t dd_restore_display_mode(const com_object& self);
uint32_t dd_set_cooperative_level(const com_object& self, uint32_t hWnd, uint32_t dwFlags);
uint32_t dd7_set_cooperative_level(const com_object& self, uint32_t hWnd, uint32_t dwFlags);
uint32_t dd_set_display_mode(const com_object& self, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBPP);
uint32_t dd2_set_display_mode(const com_object& self, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBPP,
                              uint32_t dwRefreshRate, uint32_t dwFlags);
uint32_t dd_wait_for_vertical_blank(const com_object& self, uint32_t dwFlags, uint32_t hEvent);

// ---- Clipper and gamma control (ddraw_clipper.cpp) ----------------------------------------

uint32_t clipper_create(uint32_t* pointer);
uint32_t clipper_set_clip_list(const com_object& self, uint32_t lpClipList, uint32_t dwFlags);
uint32_t clipper_set_hwnd(const com_object& self, uint32_t dwFlags, uint32_t hWnd);

// ---- The interface tables ----------------------------------------------------------------

struct IDirectDrawFactory : com::factory_table<IDirectDrawFactory, "ddraw", "IDirectDrawFactory",
                                               &IDirectDrawFactory_CreateInstance> {};

// One slot of a table as a single macro argument.
#define DD_METHOD(T, Name, Body) com::method<#Name, on<T, Body>>

// The 23 slots of IDirectDraw with the bodies that differ between the generations.
#define DDRAW_OBJECT_SLOTS(T, qi, compact, create_surface, enum_modes, display_mode, initialize, restore, coop,       \
                           set_mode, wait_vb)                                                                     \
    qi, com::shared_addref, com::shared_release, compact, com::method<"CreateClipper", on<T, &dd_create_clipper>>,  \
        com::no_body<"CreatePalette">, create_surface, com::no_body<"DuplicateSurface">, enum_modes,               \
        com::no_body<"EnumSurfaces">, com::no_body<"FlipToGDISurface">, com::method<"GetCaps", on<T, &dd_get_caps>>, \
        display_mode, com::no_body<"GetFourCCCodes">, com::no_body<"GetGDISurface">,                               \
        com::no_body<"GetMonitorFrequency">, com::no_body<"GetScanLine">, com::no_body<"GetVerticalBlankStatus">,  \
        initialize, restore, coop, set_mode, wait_vb

#define DDRAW_OBJECT_QI(T) com::method<"QueryInterface", on<T, &dd_query_interface>>
struct IDirectDraw
    : com::interface_table<
          IDirectDraw, "ddraw", "IDirectDraw", win32::IID_IDirectDraw, 23,
          DDRAW_OBJECT_SLOTS(IDirectDraw, DDRAW_OBJECT_QI(IDirectDraw),
                             DD_METHOD(IDirectDraw, Compact, &dd_compact),
                             DD_METHOD(IDirectDraw, CreateSurface, &dd_create_surface),
                             DD_METHOD(IDirectDraw, EnumDisplayModes, &dd_enum_display_modes),
                             DD_METHOD(IDirectDraw, GetDisplayMode, &dd_get_display_mode),
                             DD_METHOD(IDirectDraw, Initialize, &dd_initialize),
                             DD_METHOD(IDirectDraw, RestoreDisplayMode, &dd_restore_display_mode),
                             DD_METHOD(IDirectDraw, SetCooperativeLevel, &dd_set_cooperative_level),
                             DD_METHOD(IDirectDraw, SetDisplayMode, &dd_set_display_mode),
                             DD_METHOD(IDirectDraw, WaitForVerticalBlank, &dd_wait_for_vertical_blank))> {};

struct IDirectDraw2
    : com::interface_table<
          IDirectDraw2, "ddraw", "IDirectDraw2", win32::IID_IDirectDraw2, 24,
          DDRAW_OBJECT_SLOTS(IDirectDraw2, DDRAW_OBJECT_QI(IDirectDraw2),
                             DD_METHOD(IDirectDraw2, Compact, &dd_compact),
                             DD_METHOD(IDirectDraw2, CreateSurface, &dd_create_surface),
                             DD_METHOD(IDirectDraw2, EnumDisplayModes, &dd_enum_display_modes),
                             DD_METHOD(IDirectDraw2, GetDisplayMode, &dd_get_display_mode),
                             DD_METHOD(IDirectDraw2, Initialize, &dd_initialize),
                             DD_METHOD(IDirectDraw2, RestoreDisplayMode, &dd_restore_display_mode),
                             DD_METHOD(IDirectDraw2, SetCooperativeLevel, &dd_set_cooperative_level),
                             DD_METHOD(IDirectDraw2, SetDisplayMode, &dd2_set_display_mode),
                             DD_METHOD(IDirectDraw2, WaitForVerticalBlank, &dd_wait_for_vertical_blank)),
          com::no_body<"GetAvailableVidMem">> {};

struct IDirectDraw4
    : com::interface_table<
          IDirectDraw4, "ddraw", "IDirectDraw4", win32::IID_IDirectDraw4, 28,
          DDRAW_OBJECT_SLOTS(IDirectDraw4, DDRAW_OBJECT_QI(IDirectDraw4), com::no_body<"Compact">,
                             DD_METHOD(IDirectDraw4, CreateSurface, &dd4_create_surface),
                             DD_METHOD(IDirectDraw4, EnumDisplayModes, &dd_enum_display_modes),
                             DD_METHOD(IDirectDraw4, GetDisplayMode, &dd_get_display_mode),
                             com::no_body<"Initialize">,
                             DD_METHOD(IDirectDraw4, RestoreDisplayMode, &dd_restore_display_mode),
                             DD_METHOD(IDirectDraw4, SetCooperativeLevel, &dd_set_cooperative_level),
                             DD_METHOD(IDirectDraw4, SetDisplayMode, &dd2_set_display_mode),
                             DD_METHOD(IDirectDraw4, WaitForVerticalBlank, &dd_wait_for_vertical_blank)),
          com::no_body<"GetAvailableVidMem">, com::no_body<"GetSurfaceFromDC">, com::no_body<"RestoreAllSurfaces">,
          com::no_body<"TestCooperativeLevel">, com::no_body<"GetDeviceIdentifier">> {};

struct IDirectDraw7
    : com::interface_table<
          IDirectDraw7, "ddraw", "IDirectDraw7", win32::IID_IDirectDraw7, 30,
          DDRAW_OBJECT_SLOTS(IDirectDraw7, DDRAW_OBJECT_QI(IDirectDraw7), com::no_body<"Compact">,
                             DD_METHOD(IDirectDraw7, CreateSurface, &dd4_create_surface),
                             DD_METHOD(IDirectDraw7, EnumDisplayModes, &dd_enum_display_modes),
                             DD_METHOD(IDirectDraw7, GetDisplayMode, &dd_get_display_mode),
                             com::no_body<"Initialize">,
                             DD_METHOD(IDirectDraw7, RestoreDisplayMode, &dd_restore_display_mode),
                             DD_METHOD(IDirectDraw7, SetCooperativeLevel, &dd7_set_cooperative_level),
                             DD_METHOD(IDirectDraw7, SetDisplayMode, &dd2_set_display_mode),
                             DD_METHOD(IDirectDraw7, WaitForVerticalBlank, &dd_wait_for_vertical_blank)),
          com::no_body<"GetAvailableVidMem">, com::no_body<"GetSurfaceFromDC">, com::no_body<"RestoreAllSurfaces">,
          com::no_body<"TestCooperativeLevel">, com::no_body<"GetDeviceIdentifier">, com::no_body<"StartModeTest">,
          com::no_body<"EvaluateMode">> {};

struct IDirectDrawClipper
    : com::interface_table<IDirectDrawClipper, "ddraw", "IDirectDrawClipper", win32::IID_IDirectDrawClipper, 9,
                           com::no_body<"QueryInterface">, com::shared_addref, com::shared_release,
                           com::no_body<"GetClipList">, com::no_body<"GetHWnd">, com::no_body<"Initialize">,
                           com::no_body<"IsClipListChanged">,
                           DD_METHOD(IDirectDrawClipper, SetClipList, &clipper_set_clip_list),
                           DD_METHOD(IDirectDrawClipper, SetHWnd, &clipper_set_hwnd)> {};

struct IDirectDrawGammaControl
    : com::interface_table<IDirectDrawGammaControl, "ddraw", "IDirectDrawGammaControl",
                           win32::IID_IDirectDrawGammaControl, 5, com::no_body<"QueryInterface">,
                           com::method<"AddRef", on_count<IDirectDrawGammaControl, &surface_addref>>,
                           com::method<"Release", on_count<IDirectDrawGammaControl, &surface_release>>,
                           com::no_body<"GetGammaRamp">, com::no_body<"SetGammaRamp">> {};

// The 36 slots of IDirectDrawSurface with the bodies that differ between the generations.
#define DDRAW_SURFACE_SLOTS(T, attached, caps, desc, lock, restore, unlock)                                        \
    com::method<"QueryInterface", on<T, &surface_query_interface>>,                                               \
        com::method<"AddRef", on_count<T, &surface_addref>>, com::method<"Release", on_count<T, &surface_release>>, \
        com::no_body<"AddAttachedSurface">, com::no_body<"AddOverlayDirtyRect">,                                  \
        com::method<"Blt", on<T, &surface_blt>>, com::no_body<"BltBatch">,                                        \
        com::method<"BltFast", on<T, &surface_blt_fast>>, com::no_body<"DeleteAttachedSurface">,                  \
        com::no_body<"EnumAttachedSurfaces">, com::no_body<"EnumOverlayZOrders">,                                 \
        com::method<"Flip", on<T, &surface_flip>>, com::method<"GetAttachedSurface", on<T, attached>>,            \
        com::no_body<"GetBltStatus">, caps, com::no_body<"GetClipper">, com::no_body<"GetColorKey">,              \
        com::method<"GetDC", on<T, &surface_get_dc>>, com::no_body<"GetFlipStatus">,                              \
        com::no_body<"GetOverlayPosition">, com::no_body<"GetPalette">,                                           \
        com::method<"GetPixelFormat", on<T, &surface_get_pixel_format>>,                                          \
        com::method<"GetSurfaceDesc", on<T, desc>>, com::no_body<"Initialize">,                                   \
        com::method<"IsLost", on<T, &surface_is_lost>>, com::method<"Lock", on<T, lock>>,                         \
        com::method<"ReleaseDC", on<T, &surface_release_dc>>, restore,                                            \
        com::method<"SetClipper", on<T, &surface_set_clipper>>,                                                   \
        com::method<"SetColorKey", on<T, &surface_set_color_key>>, com::no_body<"SetOverlayPosition">,            \
        com::no_body<"SetPalette">, com::method<"Unlock", on<T, unlock>>, com::no_body<"UpdateOverlay">,          \
        com::no_body<"UpdateOverlayDisplay">, com::no_body<"UpdateOverlayZOrder">
#define DDRAW_SURFACE2_SLOTS com::no_body<"GetDDInterface">, com::no_body<"PageLock">, com::no_body<"PageUnlock">
#define DDRAW_SURFACE4_SLOTS                                                                                      \
    com::no_body<"SetSurfaceDesc">, com::no_body<"SetPrivateData">, com::no_body<"GetPrivateData">,              \
        com::no_body<"FreePrivateData">, com::no_body<"GetUniquenessValue">, com::no_body<"ChangeUniquenessValue">

struct IDirectDrawSurface
    : com::interface_table<IDirectDrawSurface, "ddraw", "IDirectDrawSurface", win32::IID_IDirectDrawSurface, 36,
                           DDRAW_SURFACE_SLOTS(IDirectDrawSurface, &surface_get_attached_surface,
                                               com::no_body<"GetCaps">, &surface_get_surface_desc, &surface_lock,
                                               DD_METHOD(IDirectDrawSurface, Restore, &surface_restore),
                                               &surface_unlock)> {};

struct IDirectDrawSurface2
    : com::interface_table<IDirectDrawSurface2, "ddraw", "IDirectDrawSurface2", win32::IID_IDirectDrawSurface2, 39,
                           DDRAW_SURFACE_SLOTS(IDirectDrawSurface2, &surface_get_attached_surface,
                                               com::no_body<"GetCaps">, &surface_get_surface_desc, &surface_lock,
                                               com::no_body<"Restore">, &surface_unlock),
                           DDRAW_SURFACE2_SLOTS> {};

struct IDirectDrawSurface3
    : com::interface_table<IDirectDrawSurface3, "ddraw", "IDirectDrawSurface3", win32::IID_IDirectDrawSurface3, 40,
                           DDRAW_SURFACE_SLOTS(IDirectDrawSurface3, &surface_get_attached_surface,
                                               com::no_body<"GetCaps">, &surface_get_surface_desc, &surface_lock,
                                               com::no_body<"Restore">, &surface_unlock),
                           DDRAW_SURFACE2_SLOTS,
                           DD_METHOD(IDirectDrawSurface3, SetSurfaceDesc, &surface3_set_surface_desc)> {};

struct IDirectDrawSurface4
    : com::interface_table<IDirectDrawSurface4, "ddraw", "IDirectDrawSurface4", win32::IID_IDirectDrawSurface4, 45,
                           DDRAW_SURFACE_SLOTS(IDirectDrawSurface4, &surface4_get_attached_surface,
                                               DD_METHOD(IDirectDrawSurface4, GetCaps, &surface4_get_caps),
                                               &surface4_get_surface_desc, &surface4_lock, com::no_body<"Restore">,
                                               &surface4_unlock),
                           DDRAW_SURFACE2_SLOTS, DDRAW_SURFACE4_SLOTS> {};

struct IDirectDrawSurface7
    : com::interface_table<IDirectDrawSurface7, "ddraw", "IDirectDrawSurface7", win32::IID_IDirectDrawSurface7, 49,
                           DDRAW_SURFACE_SLOTS(IDirectDrawSurface7, &surface4_get_attached_surface,
                                               DD_METHOD(IDirectDrawSurface7, GetCaps, &surface4_get_caps),
                                               &surface4_get_surface_desc, &surface4_lock,
                                               DD_METHOD(IDirectDrawSurface7, Restore, &surface_restore),
                                               &surface4_unlock),
                           DDRAW_SURFACE2_SLOTS, DDRAW_SURFACE4_SLOTS, com::no_body<"SetPriority">,
                           com::no_body<"GetPriority">, com::no_body<"SetLOD">, com::no_body<"GetLOD">> {};

// The interface of the surface generation named by `iid` (NULL for another IID).
const com::com_interface* ddraw_surface_interface(const guid& iid);

} // namespace ruk::dll::ddraw
