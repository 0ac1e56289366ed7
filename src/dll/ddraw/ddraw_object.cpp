// ddraw: DirectDrawCreate(Ex), DirectDrawEnumerateA, the class factory and the DirectDraw
// object of every generation: cooperative level, the one display mode (the app's desktop
// size and depth), capabilities, and the creation of surfaces and clippers.
#include "dll/ddraw/ddraw.h"

#include "devices/display/display_lock.h"
#include "dll/ole32/ole32.h"
#include "dll/user32/user32_message.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/call.h"
#include "vm/config.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

namespace ruk::dll::ddraw {

using namespace win32;

namespace {

// Runs as the free callback of object_impl. It pairs with the `new ddraw_object` in
// IDirectDrawFactory_CreateInstance, so the payload has to keep coming from plain new.
void free_object(void* payload)
{
    delete static_cast<ddraw_object*>(payload);
}

// The cast is unchecked. It holds because records made with object_impl carry a ddraw_object, so
// pass only objects of the interfaces listed in `generations`.
ddraw_object* payload(const com_object& self)
{
    return static_cast<ddraw_object*>(self.payload);
}

uint8_t* memory_base()
{
    return vm::process_get_base(vm::process_get_current());
}

// The interfaces that the factory and QueryInterface can hand out. The search goes by IID, so the
// order has no meaning. generation_of makes its own comparisons and has to be extended together
// with this table.
const com::com_interface* const generations[] = {&IDirectDraw::info, &IDirectDraw2::info, &IDirectDraw4::info,
                                                 &IDirectDraw7::info};

// Returns null for an IID outside the table. IID_IUnknown is not in it, which is why
// dd_query_interface answers that one before it comes here.
const com::com_interface* object_interface(const guid& iid)
{
    for (const com::com_interface* itf : generations) {
        if (com::guid_equal(itf->iid, &iid)) {
            return itf;
        }
    }
    return nullptr;
}

// The generation of a DirectDraw interface pointer: 1, 2, 4 or 7.
int generation_of(const com_object& self)
{
    // The generation is told by the address of the interface's `info`, not by its IID. Whatever
    // matches none of the three comparisons counts as 1 and so gets the shorter DDSURFACEDESC
    // layout.
    if (self.owner == &IDirectDraw7::info) {
        return 7;
    }
    if (self.owner == &IDirectDraw4::info) {
        return 4;
    }
    return self.owner == &IDirectDraw2::info ? 2 : 1;
}

// A new interface object of `itf` on the record `impl`, counted once; 0 when it cannot be made.
uint32_t hand_out(const com::com_interface& itf, uint32_t impl)
{
    // On failure the record stays as it was and the caller decides what follows: the factory
    // aborts, QueryInterface returns E_OUTOFMEMORY.
    com::com_context* context = com::com_interface_create(itf, impl);
    if (context == nullptr) {
        return 0;
    }
    // The reference is counted through the guest address, which is also the form in which the
    // pointer goes to the app.
    const uint32_t address = vm::process_host_to_guest(context);
    com::com_addref(address);
    return address;
}

// The display mode: the configured desktop.
struct mode {
    // `bpp` is kept as the configuration gives it. Code that needs a depth takes the low byte (bpp
    // & 0xFF) first, as describe_mode and is_desktop do.
    uint32_t width, height, bpp;
};
// Reads the configuration anew on each call. No mode is stored in the DirectDraw object, so
// SetDisplayMode has nothing to change.
mode desktop_mode()
{
    return {static_cast<uint32_t>(vm::config_get_desktop_width()),
            static_cast<uint32_t>(vm::config_get_desktop_height()), vm::config_get_bpp()};
}

// The description of the mode as EnumDisplayModes and GetDisplayMode report it.
void describe_mode(ddsurfacedesc2* desc, uint32_t size, bool with_pitch)
{
    // Fills a whole ddsurfacedesc2 whatever `size` says; `size` only goes into dwSize. The caller
    // decides how many bytes reach the app. `with_pitch` is true for GetDisplayMode and false for
    // EnumDisplayModes.
    const mode m = desktop_mode();
    libc::memset(desc, 0, sizeof *desc);
    desc->dwSize = size;
    desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    desc->dwHeight = m.height;
    desc->dwWidth = m.width;
    if (with_pitch) {
        desc->dwFlags |= DDSD_PITCH | DDSD_REFRESHRATE;
        // Rows are counted without padding: 640 pixels at 16 bits give 640 * 2 = 1280 bytes, 1024
        // pixels at 32 bits give 4096.
        desc->lPitch = static_cast<int32_t>(m.width * ((m.bpp & 0xFF) / 8));
        desc->dwRefreshRate = 60;
    }
    const int32_t format = ddraw_format_from_bpp(static_cast<int32_t>(m.bpp & 0xFF));
    const int failed = ddraw_get_pixel_format(format, &desc->ddpfPixelFormat);
    // A format lookup that fails ends the process on the enumeration path alone; GetDisplayMode
    // passes `with_pitch` and carries on.
    if (failed != 0 && !with_pitch) {
        LOG_E("failed to get the pixel format\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
}

// A depth of 0 means that the caller does not care. With a desktop of 1024 x 768 at 32 bits,
// (1024, 768, 0) and (1024, 768, 32) match, while (1024, 768, 16) and (800, 600, 32) do not.
bool is_desktop(uint32_t width, uint32_t height, uint32_t bpp)
{
    const mode m = desktop_mode();
    return width == m.width && height == m.height && (bpp == 0 || bpp == (m.bpp & 0xFF));
}

} // namespace

// Ties the record to free_object, through which the ddraw_object is deleted. The interfaces of one
// object share one such record.
const com::com_impl_type object_impl = {"IDirectDraw", nullptr, free_object};

// ---- Flat exports ---------------------------------------------------------------------------

uint32_t _DirectDrawCreate(guest_ptr<const guid> lpGUID, guest_ptr<uint32_t> lplpDD, uint32_t pUnkOuter)
{
    // A null GUID asks for the default display device, the one kind of device served here.
    if (!lpGUID.is_null()) {
        TODO_STOP("lpGUID != NULL\n");
    }
    // The result pointer is checked before creation starts, so a bad one never leaves an object
    // without an owner.
    if (lplpDD.get() == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // The object is not built here: ole32 creates it from the class id. The class object for that
    // id comes from _DllGetClassObject and the instance from IDirectDrawFactory_CreateInstance.
    return ole32::co_create_instance(CLSID_DirectDraw, pUnkOuter, 1, IID_IDirectDraw, lplpDD);
}

uint32_t _DirectDrawCreateEx(guest_ptr<const guid> lpGUID, guest_ptr<uint32_t> lplpDD, guest_ptr<const guid> iid,
                             uint32_t pUnkOuter)
{
    if (!lpGUID.is_null()) {
        TODO_STOP("lpGUID != NULL\n");
    }
    // The IID is copied out of guest memory once, and both the comparison and the creation use
    // that copy.
    guid wanted;
    if (!com::guid_read(iid, &wanted) || lplpDD.get() == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // DirectDrawCreateEx is defined for IDirectDraw7 alone; the older generations are reached
    // through DirectDrawCreate and QueryInterface.
    if (!com::guid_equal(&wanted, &IID_IDirectDraw7)) {
        TODO_STOP("iid != IID_IDirectDraw7\n");
    }
    return ole32::co_create_instance(CLSID_DirectDraw7, pUnkOuter, 1, wanted, lplpDD);
}

uint32_t _DirectDrawEnumerateA(uint32_t lpCallback, uint32_t lpContext)
{
    if (lpCallback == 0) {
        return DDERR_INVALIDPARAMS;
    }
    // The callback is guest code and can read only guest memory, so both strings are placed on the
    // calling thread's guest stack instead of being passed as host literals.
    vm::thread_context* thread = vm::thread_get_current();
    auto* name = static_cast<char*>(vm::thread_stack_alloc(thread, 8));
    auto* description = static_cast<char*>(vm::thread_stack_alloc(thread, 24));
    if (name == nullptr || description == nullptr) {
        return DDERR_OUTOFMEMORY;
    }
    // Both lengths include the terminating zero: "display" is 7 + 1 = 8 bytes, "Primary Display
    // Driver" is 22 + 1 = 23 bytes in a block of 24.
    libc::memcpy(name, "display", 8);
    libc::memcpy(description, "Primary Display Driver", 23);
    TODO_NOTE("lpCallback=0x%08x, lpContext=0x%08x\n", lpCallback, lpContext);
    // One call with four arguments: a null GUID for the default device, the description, the
    // driver name and the app's context. The callback's answer whether to go on is not needed,
    // since there is no second device.
    vm::call_guest_stdcall(thread, lpCallback, 4, 0u, vm::process_host_to_guest(description),
                           vm::process_host_to_guest(name), lpContext);
    return DD_OK;
}

uint32_t _DllGetClassObject(guest_ptr<const guid> rclsid, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    guid clsid;
    if (!com::guid_read(rclsid, &clsid)) {
        return E_INVALIDARG;
    }
    // Both class ids lead to the same factory; the interface asked for later decides the
    // generation. An unknown class id aborts the process and does not return an error to the app.
    if (!com::guid_equal(&clsid, &CLSID_DirectDraw) && !com::guid_equal(&clsid, &CLSID_DirectDraw7)) {
        LOG_E("invalid class id\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    com::com_factory_context* factory = com::com_factory_create(IDirectDrawFactory::info);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The reference from creation is dropped whatever the query returned. After a successful query
    // the reference held through `ppv` keeps the factory alive; after a failed one nothing here
    // holds it any longer.
    const uint32_t address = vm::process_host_to_guest(factory);
    const uint32_t result = com::com_factory_query_interface(address, riid, ppv);
    com::com_factory_release(address);
    return result;
}

uint32_t IDirectDrawFactory_CreateInstance(com::com_this<IDirectDrawFactory> self, uint32_t pUnkOuter,
                                           guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    (void)self;
    // Aggregation is not supported, so an outer object stops the call before anything is
    // allocated.
    if (pUnkOuter != 0) {
        TODO_STOP("pUnkOuter=0x%08x\n", pUnkOuter);
    }
    guid iid;
    uint32_t* out = ppv.get();
    // Both pointers are tested before the first allocation, so these early returns have nothing to
    // undo.
    if (!com::guid_read(riid, &iid) || out == nullptr) {
        return E_INVALIDARG;
    }
    const com::com_interface* itf = object_interface(iid);
    if (itf == nullptr) {
        LOG_E("invalid interface id\n");
        return E_NOINTERFACE;
    }
    // Three layers are built in order: the ddraw_object, the record that carries it as payload,
    // and the interface object that the app sees. `address` is 0 if either of the last two steps
    // fails.
    auto* state = new ddraw_object;
    const uint32_t impl = com::com_impl_create(object_impl, sizeof(com::com_impl_record), state);
    const uint32_t address = impl == 0 ? 0 : hand_out(*itf, impl);
    if (address == 0) {
        LOG_E("failed to create %s instance\n", itf->name);
        // Without a record the state still belongs to this function. Once a record exists it
        // carries the state, and deleting the state here as well would free it twice.
        if (impl == 0) {
            delete state;
        }
        vm::win32_abort(__FILE__, __LINE__);
    }
    *out = address;
    return S_OK;
}

// ---- IDirectDraw, every generation ---------------------------------------------------------

uint32_t dd_query_interface(const com_object& self, guest_ptr<const guid> riid, guest_ptr<uint32_t> ppv)
{
    // Arguments are checked first, the IID before the result pointer. With a bad IID the app's
    // result variable is left untouched.
    guid iid;
    if (!com::guid_read(riid, &iid)) {
        return DDERR_INVALIDPARAMS;
    }
    uint32_t* out = ppv.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    const auto* own = static_cast<const com::com_interface*>(self.owner);
    // For IUnknown and for the interface it already has, the app gets the same pointer back with
    // one more reference; no new interface object is made.
    if (com::guid_equal(&iid, &com::IID_IUnknown) || com::guid_equal(&iid, own->iid)) {
        com::com_addref_object(self);
        *out = self.pointer;
        return DD_OK;
    }
    const com::com_interface* itf = object_interface(iid);
    // COM requires a null result pointer together with E_NOINTERFACE, hence the store of 0 before
    // the return. The IID is only formatted for the log.
    if (itf == nullptr) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_NOTE(todo_for{"_QueryInterface"}, "%s\n", text);
        *out = 0;
        return E_NOINTERFACE;
    }
    // The other generation is put on the record of this object, not on a copy. A window set
    // through one interface is therefore the window that surfaces created through the other one
    // get.
    const uint32_t address = hand_out(*itf, self.address);
    if (address == 0) {
        *out = 0;
        return E_OUTOFMEMORY;
    }
    *out = address;
    LOG_D("%s(IID_%s): *ppvObject=0x%08x\n", "_QueryInterface", itf->name, address);
    return DD_OK;
}

uint32_t dd_compact(const com_object&)
{
    LOG_W("%s: [STUB] return DD_OK\n", "_Compact");
    return DD_OK;
}

uint32_t dd_create_clipper(const com_object&, uint32_t dwFlags, guest_ptr<uint32_t> lplpDDClipper, uint32_t pUnkOuter)
{
    if (dwFlags != 0) {
        TODO_STOP(todo_for{"_CreateClipper"}, "dwFlags=0x%08x\n", dwFlags);
    }
    if (pUnkOuter != 0) {
        LOG_E("pUnkOuter=0x%08x\n", pUnkOuter);
        vm::win32_abort(__FILE__, __LINE__);
    }
    uint32_t* out = lplpDDClipper.get();
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // The clipper is made into a local variable, so the app's variable is written only after
    // creation has succeeded.
    uint32_t clipper = 0;
    if (clipper_create(&clipper) != DD_OK) {
        LOG_E("failed to create IDirectDrawClipper instance\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    *out = clipper;
    return DD_OK;
}

namespace {

// Common end of both CreateSurface variants. The description has already been brought to the
// DDSURFACEDESC2 layout, and `itf` says which surface interface the app receives.
uint32_t create_surface(const com_object& self, const ddsurfacedesc2& desc, const com::com_interface& itf,
                        uint32_t* out)
{
    // dd_create_surface has made this test on the old layout already; dd4_create_surface relies on
    // this one.
    if ((desc.ddsCaps.dwCaps & DDSCAPS_OVERLAY) != 0) {
        TODO_NOTE(todo_for{"_CreateSurface"}, "return DDERR_NOOVERLAYHW\n");
        return DDERR_NOOVERLAYHW;
    }
    uint32_t impl = 0;
    // The window from SetCooperativeLevel is handed over at this point, so the app has to set the
    // level before it creates surfaces. The result code of a refused creation goes back to the app
    // unchanged.
    const uint32_t result = ddraw_surface_create(payload(self)->hwnd, desc, &impl);
    if (result != DD_OK) {
        return result;
    }
    // Creation gives a record without an interface pointer for the app; this second step makes the
    // pointer. `out` is written after both have worked.
    const uint32_t address = ddraw_surface_hand_out(itf, impl);
    if (address == 0) {
        LOG_E("failed to create IDirectDrawSurface instance\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    *out = address;
    return DD_OK;
}

} // namespace

uint32_t dd_create_surface(const com_object& self, guest_ptr<const uint8_t> lpDDSurfaceDesc,
                           guest_ptr<uint32_t> lplpDDSurface, uint32_t pUnkOuter)
{
    if (pUnkOuter != 0) {
        LOG_E("pUnkOuter=0x%08x\n", pUnkOuter);
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Asks for the full 108 bytes of a DDSURFACEDESC, so the read at offset 104 and the conversion
    // below stay inside the checked range.
    const uint8_t* given = lpDDSurfaceDesc.get(DDSURFACEDESC_SIZE);
    uint32_t* out = lplpDDSurface.get();
    if (given == nullptr || out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // ddsCaps is the last field of a DDSURFACEDESC: 108 - 4 = 104. Overlays are refused from this
    // one word, before the description is converted.
    uint32_t caps;
    libc::memcpy(&caps, given + 104, 4);
    if ((caps & DDSCAPS_OVERLAY) != 0) {
        TODO_NOTE(todo_for{"_CreateSurface"}, "return DDERR_NOOVERLAYHW\n");
        return DDERR_NOOVERLAYHW;
    }
    ddsurfacedesc2 desc;
    // From here on the old description is handled like a new one; the app still gets the first
    // generation's IDirectDrawSurface.
    ddraw_desc_from_v1(given, &desc);
    return create_surface(self, desc, IDirectDrawSurface::info, out);
}

uint32_t dd4_create_surface(const com_object& self, guest_ptr<const uint8_t> lpDDSurfaceDesc2,
                            guest_ptr<uint32_t> lplpDDSurface, uint32_t pUnkOuter)
{
    if (pUnkOuter != 0) {
        LOG_E("pUnkOuter=0x%08x\n", pUnkOuter);
        vm::win32_abort(__FILE__, __LINE__);
    }
    const uint8_t* given = lpDDSurfaceDesc2.get(DDSURFACEDESC2_SIZE);
    uint32_t* out = lplpDDSurface.get();
    if (given == nullptr || out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    // This description already has the DDSURFACEDESC2 layout, so a plain copy is enough. It is
    // copied so that later steps do not read memory the app can change.
    ddsurfacedesc2 desc;
    libc::memcpy(&desc, given, sizeof desc);
    // A surface follows the generation of its creator: IDirectDraw7 gives IDirectDrawSurface7,
    // anything else that arrives here gives IDirectDrawSurface4.
    return create_surface(self, desc, generation_of(self) == 7 ? IDirectDrawSurface7::info : IDirectDrawSurface4::info,
                          out);
}

uint32_t dd_enum_display_modes(const com_object& self, uint32_t dwFlags, guest_ptr<const uint8_t> lpDDSurfaceDesc,
                               uint32_t lpContext, uint32_t lpEnumModesCallback)
{
    // The generations differ in how they treat dwFlags: the first stops on any flag, the second
    // notes it and goes on, the fourth and seventh accept the values 0 and DDEDM_REFRESHRATES (1)
    // and stop on larger ones.
    const int generation = generation_of(self);
    if (generation == 1 && dwFlags != 0) {
        TODO_STOP(todo_for{"_EnumDisplayModes"}, "dwFlags=0x%08x\n", dwFlags);
    }
    if (generation == 2 && dwFlags != 0) {
        TODO_NOTE(todo_for{"_EnumDisplayModes"}, "dwFlags=0x%08x\n", dwFlags);
    }
    if (generation >= 4 && dwFlags > DDEDM_REFRESHRATES) {
        TODO_STOP(todo_for{"_EnumDisplayModes"}, "dwFlags=0x%08x\n", dwFlags & ~DDEDM_REFRESHRATES);
    }
    if (lpEnumModesCallback == 0) {
        return DDERR_INVALIDPARAMS;
    }
    const mode m = desktop_mode();
    if (!lpDDSurfaceDesc.is_null()) {
        // The first 16 bytes hold dwSize, dwFlags, dwHeight and dwWidth in both layouts, so one
        // read serves all generations and no more of the app's structure has to be readable.
        const uint8_t* filter = lpDDSurfaceDesc.get(16);
        if (filter == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        ddsurfacedesc2 head{};
        libc::memcpy(&head, filter, 16);
        // Width and height are the only criteria understood. For example, on a desktop 1024 wide,
        // a filter with DDSD_WIDTH and dwWidth 800 returns DD_OK without calling back, and one
        // with DDSD_PIXELFORMAT stops.
        const uint32_t others = head.dwFlags & ~(DDSD_WIDTH | DDSD_HEIGHT);
        if (others != 0) {
            TODO_STOP(todo_for{"_EnumDisplayModes"}, "flags=0x%08x\n", others);
        }
        // A filter that the one mode does not pass enumerates nothing.
        if (((head.dwFlags & DDSD_WIDTH) != 0 && head.dwWidth != m.width) ||
            ((head.dwFlags & DDSD_HEIGHT) != 0 && head.dwHeight != m.height)) {
            return DD_OK;
        }
    }
    // The app's callback sees dwSize 108 or 124 by generation, but the guest block has the larger
    // size in both cases, because the whole ddsurfacedesc2 is copied into it.
    const uint32_t size = generation >= 4 ? DDSURFACEDESC2_SIZE : DDSURFACEDESC_SIZE;
    vm::thread_context* thread = vm::thread_get_current();
    auto* block = static_cast<uint8_t*>(vm::thread_stack_alloc(thread, DDSURFACEDESC2_SIZE));
    if (block == nullptr) {
        return DDERR_OUTOFMEMORY;
    }
    ddsurfacedesc2 desc;
    describe_mode(&desc, size, false);
    libc::memcpy(block, &desc, sizeof desc);
    // Called once, since there is one mode. The callback's answer whether to continue therefore
    // changes nothing.
    vm::call_guest_stdcall(thread, lpEnumModesCallback, 2, vm::process_host_to_guest(block), lpContext);
    return DD_OK;
}

// Works in two passes over the driver and the HEL structure: the first validates both, the second
// writes. Either pointer may be null, but not both.
uint32_t dd_get_caps(const com_object&, guest_ptr<uint8_t> lpDDDriverCaps, guest_ptr<uint8_t> lpDDHELCaps)
{
    if (lpDDDriverCaps.is_null() && lpDDHELCaps.is_null()) {
        return DDERR_INVALIDPARAMS;
    }
    // The two tables below are positional, so the order of these fields has to match their columns
    // and the put calls further down.
    struct caps_words {
        uint32_t caps, caps2, ckey, fx, pal, zbuffer, vidmem, scaps, scaps2;
    };
    static constexpr caps_words driver = {0x85D277C1, 0xA06AB230, 0x2210, 0x3AAD54E0, 0, 0, 0xFFFF0000, 0x304672FC, 0};
    static constexpr caps_words hel = {0xF4C08241, 0x1, 0x200, 0x3FCE1, 0x347, 0x400, 0, 0x421350, 0x200};
    // Each structure is checked before either is written.
    uint8_t* outs[2] = {};
    uint32_t sizes[2] = {};
    guest_ptr<uint8_t> arguments[2] = {lpDDDriverCaps, lpDDHELCaps};
    for (int i = 0; i < 2; ++i) {
        if (arguments[i].is_null()) {
            continue;
        }
        // dwSize is read on its own first, because it tells how many bytes the structure has. Only
        // a size listed in DDCAPS_SIZES is then used to map the whole of it.
        const uint8_t* head = arguments[i].get(4);
        if (head == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        libc::memcpy(&sizes[i], head, 4);
        bool known = false;
        for (uint32_t size : DDCAPS_SIZES) {
            known = known || size == sizes[i];
        }
        if (!known) {
            TODO_STOP(todo_for{"_GetCaps"}, "lpDDDriverCaps->dwSize=%u\n", sizes[i]);
        }
        outs[i] = arguments[i].get(sizes[i]);
        if (outs[i] == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
    }
    for (int i = 0; i < 2; ++i) {
        // A null entry is a structure the app did not ask for.
        if (outs[i] == nullptr) {
            continue;
        }
        const caps_words& w = i == 0 ? driver : hel;
        uint8_t* out = outs[i];
        // Clears everything but dwSize, which stays as the app set it: for a structure of 380
        // bytes that is 376 bytes from offset 4.
        libc::memset(out + 4, 0, sizes[i] - 4);
        auto put = [out](uint32_t offset, uint32_t value) { libc::memcpy(out + offset, &value, 4); };
        put(DDCAPS_DWCAPS, w.caps);
        put(DDCAPS_DWCAPS2, w.caps2);
        put(DDCAPS_DWCKEYCAPS, w.ckey);
        put(DDCAPS_DWFXCAPS, w.fx);
        put(DDCAPS_DWPALCAPS, w.pal);
        put(DDCAPS_DWZBUFFERBITDEPTHS, w.zbuffer);
        put(DDCAPS_DWVIDMEMTOTAL, w.vidmem);
        put(DDCAPS_DWVIDMEMFREE, w.vidmem);
        put(DDCAPS_DDSCAPS, w.scaps);
        // Only the 380-byte structure receives the extended caps. Writing them into a smaller one
        // could run past the memory that was checked. The first extended word repeats the old
        // ddsCaps value.
        if (sizes[i] == 380) {
            put(DDCAPS_DDSCAPS2, w.scaps);
            put(DDCAPS_DDSCAPS2 + 4, w.scaps2);
        }
    }
    return DD_OK;
}

uint32_t dd_get_display_mode(const com_object& self, guest_ptr<uint8_t> lpDDSurfaceDesc)
{
    // The layout is chosen by the generation of the interface and not by the dwSize in the app's
    // structure, which is overwritten.
    const uint32_t size = generation_of(self) >= 4 ? DDSURFACEDESC2_SIZE : DDSURFACEDESC_SIZE;
    uint8_t* out = lpDDSurfaceDesc.get(size);
    if (out == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    ddsurfacedesc2 desc;
    describe_mode(&desc, size, true);
    // Copies `size` bytes, not sizeof desc: the older generations own 108 bytes, and the full 124
    // would overwrite 16 bytes behind them.
    libc::memcpy(out, &desc, size);
    return DD_OK;
}

uint32_t dd_initialize(const com_object&, guest_ptr<const guid> lpGUID)
{
    if (lpGUID.is_null()) {
        LOG_W("%s: [STUB] return DD_OK (lpGUID=NULL)\n", "_Initialize");
        return DD_OK;
    }
    guid value{};
    // The GUID is read only to be logged. An unreadable pointer is still an error, while null and
    // readable GUIDs get DD_OK.
    if (!com::guid_read(lpGUID, &value)) {
        return DDERR_INVALIDPARAMS;
    }
    char text[64];
    com::guid_format_log(value, text);
    LOG_W("%s: [STUB] return DD_OK (lpGUID=%s)\n", "_Initialize", text);
    return DD_OK;
}

uint32_t dd_restore_display_mode(const com_object&)
{
    LOG_W("%s: [STUB] return DD_OK\n", "_RestoreDisplayMode");
    return DD_OK;
}

uint32_t dd_set_cooperative_level(const com_object& self, uint32_t hWnd, uint32_t dwFlags)
{
    // Flags that may not accompany DDSCL_NORMAL, each with the text for the log. The table is
    // consulted in the normal branch only.
    static constexpr struct {
        uint32_t other;
        const char* text;
    } refused[] = {{DDSCL_ALLOWMODEX, "DDSCL_NORMAL | DDSCL_ALLOWMODEX"},
                   {DDSCL_EXCLUSIVE, "DDSCL_NORMAL | DDSCL_EXCLUSIVE"},
                   {DDSCL_FULLSCREEN, "DDSCL_NORMAL | DDSCL_FULLSCREEN"}};
    if ((dwFlags & DDSCL_NORMAL) != 0) {
        for (const auto& r : refused) {
            if ((dwFlags & r.other) != 0) {
                LOG_E("%s: unsupported flag: %s\n", "_SetCooperativeLevel", r.text);
                vm::win32_abort(__FILE__, __LINE__);
            }
        }
        // In normal mode a missing window is replaced by the active one. The exclusive branch
        // stores hWnd as it came, 0 included.
        if (hWnd == 0) {
            hWnd = user32::_GetActiveWindow();
        }
    } else if ((dwFlags & DDSCL_EXCLUSIVE) != 0) {
        // DirectDraw demands DDSCL_FULLSCREEN along with DDSCL_EXCLUSIVE. A call with neither
        // DDSCL_NORMAL nor DDSCL_EXCLUSIVE stops in the branch below.
        if ((dwFlags & DDSCL_FULLSCREEN) == 0) {
            TODO_STOP(todo_for{"_SetCooperativeLevel"}, "dwFlags=0x%08x\n", dwFlags);
        }
    } else {
        TODO_STOP(todo_for{"_SetCooperativeLevel"}, "dwFlags=0x%08x\n", dwFlags);
    }
    // This is the one lasting effect of the call: create_surface passes the window on to each new
    // surface. Neither the display mode nor the window itself is changed.
    payload(self)->hwnd = hWnd;
    LOG_W("%s: [STUB] return DD_OK (hWnd=0x%08x, dwFlags=0x%08x)\n", "_SetCooperativeLevel", hWnd, dwFlags);
    return DD_OK;
}

// Looser than dd_set_cooperative_level: the flags are only logged, and hWnd 0 is stored as it is
// without asking for the active window.
uint32_t dd7_set_cooperative_level(const com_object& self, uint32_t hWnd, uint32_t dwFlags)
{
    payload(self)->hwnd = hWnd;
    LOG_W("%s: [STUB] return DD_OK (hWnd=0x%08x, dwFlags=0x%08x)\n", "_SetCooperativeLevel", hWnd, dwFlags);
    return DD_OK;
}

uint32_t dd_set_display_mode(const com_object&, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBPP)
{
    // Nothing is switched. The call succeeds when the app asks for the mode that the desktop has,
    // and any other request gets DDERR_INVALIDMODE, so the app can try another size.
    if (!is_desktop(dwWidth, dwHeight, dwBPP)) {
        TODO_NOTE(todo_for{"_SetDisplayMode"}, "%u x %u (%u bpp)\n", dwWidth, dwHeight, dwBPP);
        return DDERR_INVALIDMODE;
    }
    LOG_W("%s: [STUB] return DD_OK (%u x %u (%u bpp))\n", "_SetDisplayMode", dwWidth, dwHeight, dwBPP);
    return DD_OK;
}

uint32_t dd2_set_display_mode(const com_object&, uint32_t dwWidth, uint32_t dwHeight, uint32_t dwBPP,
                              uint32_t dwRefreshRate, uint32_t dwFlags)
{
    // Same test as dd_set_display_mode; the refresh rate and the flags go to the log and have no
    // part in the decision.
    if (!is_desktop(dwWidth, dwHeight, dwBPP)) {
        TODO_NOTE(todo_for{"_SetDisplayMode"}, "%u x %u (%u bpp, %u Hz) (flags=0x%08x)\n", dwWidth, dwHeight, dwBPP,
                  dwRefreshRate, dwFlags);
        return DDERR_INVALIDMODE;
    }
    LOG_W("%s: [STUB] return DD_OK (%u x %u (%u bpp, %u Hz) flags=0x%08x)\n", "_SetDisplayMode", dwWidth, dwHeight,
          dwBPP, dwRefreshRate, dwFlags);
    return DD_OK;
}

uint32_t dd_wait_for_vertical_blank(const com_object&, uint32_t dwFlags, uint32_t hEvent)
{
    LOG_D("%s: dwFlags=0x%08x, hEvent=0x%08x\n", "_WaitForVerticalBlank", dwFlags, hEvent);
    // All flag values lead to the same wait for the next vertical blank; hEvent is logged and not
    // signalled here.
    vm::display_wait_vertical_blank();
    return DD_OK;
}

} // namespace ruk::dll::ddraw
