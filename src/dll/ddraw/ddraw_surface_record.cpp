// ddraw: surface records, the checks of a surface description, the pixel-format map and the
// counts of flip chains.
//
// A surface record is an implementation record whose payload (ddraw_surface) holds the
// description and the VM surfaces. The primary's slot 0 is the display surface; every other
// surface owns its VM surfaces, each wrapped in a GDI bitmap selected into a memory DC of its
// own (the bitmap owns the surface: deleting it, after the DC, frees the pixels).
#include "dll/ddraw/ddraw.h"

#include "devices/display/display.h"
#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/win32.h"

namespace ruk::dll::ddraw {

using namespace win32;

namespace {

// The largest side a surface may have, and the most bytes of pixels it may ask for.
constexpr uint32_t MAX_SIDE = 16384;
// Sides can pass MAX_SIDE and still exceed this: 16384 x 16384 at 32 bits is 1 GiB and is refused,
// while 16384 x 4096 at 32 bits is exactly 256 MiB and passes.
constexpr uint64_t MAX_BYTES = 256ull << 20;

// Does not return, so callers need no error path after it. The logged function name is fixed,
// whichever creation step calls.
[[noreturn]] void refuse(const char* name)
{
    LOG_E("%s: unsupported flag: %s\n", "create_surface_internal", name);
    vm::win32_abort(__FILE__, __LINE__);
}

struct flag_name {
    uint32_t bit;
    const char* name;
};

// Stops at the first entry of the list whose bit is set, so list order decides which flag is named
// when several are present. Returning means none of them was set.
void refuse_any(uint32_t value, const flag_name* list, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if ((value & list[i].bit) != 0) {
            refuse(list[i].name);
        }
    }
}

// The # operator keeps the argument as spelled, so the log shows the flag's name rather than its
// value.
#define FLAG(name) flag_name{name, #name}

// The name the creation's lines show, whichever step refuses.
constexpr dll::todo_for internal{"create_surface_internal"};

// Serves both as the payload callback of surface_impl and as the cleanup of half-built payloads,
// so it must cope with slots that were never filled: a zero handle or null pointer is skipped.
void free_surface(void* payload)
{
    auto* surface = static_cast<ddraw_surface*>(payload);
    for (int i = 0; i < 2; ++i) {
        if (surface->dcs[i] != 0) {
            // The DC goes first because the bitmap is still selected into it.
            gdi32::_DeleteDC(surface->dcs[i]);
        }
        if (surface->bitmaps[i] != 0) {
            // A slot with a bitmap must not also pass its surface to surface_destroy, or the
            // pixels would be freed twice. The other branch covers a slot whose creation stopped
            // before its bitmap existed, and leaves the primary's display surface alone.
            gdi32::_DeleteObject(surface->bitmaps[i]); // frees the VM surface with it
        } else if (surface->surfaces[i] != nullptr && !surface->is_primary()) {
            vm::surface_destroy(surface->surfaces[i]);
        }
    }
    // The shadow follows the same ownership rule as a slot, but needs no test for the primary
    // because it is not the display's surface.
    if (surface->shadow_dc != 0) {
        gdi32::_DeleteDC(surface->shadow_dc);
    }
    if (surface->shadow_bitmap != 0) {
        gdi32::_DeleteObject(surface->shadow_bitmap);
    } else if (surface->shadow != nullptr) {
        vm::surface_destroy(surface->shadow);
    }
    delete surface;
}

void release_surface(uint32_t impl)
{
    (void)impl;
}

// A VM surface of the description's size in `format`, with its bitmap and memory DC.
uint32_t make_slot(ddraw_surface* surface, int slot, int32_t format)
{
    const uint32_t width = surface->desc.dwWidth;
    const uint32_t height = surface->desc.dwHeight;
    // Sides are passed on as int32_t, so anything above 0x7FFFFFFF would turn negative. Zero and
    // such values are bad parameters; sides that are merely too large get DDERR_OUTOFMEMORY below.
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return DDERR_INVALIDPARAMS;
    }
    // Worked out in 64 bits: the largest allowed sides at 32 bits per pixel give 2^33 bits, which
    // would wrap in 32. For example, 640 x 480 at 16 bits is 614400 bytes.
    const uint64_t bytes = uint64_t{width} * height * static_cast<uint64_t>(vm::surface_format_bpp(format)) / 8;
    if (width > MAX_SIDE || height > MAX_SIDE || bytes > MAX_BYTES) {
        return DDERR_OUTOFMEMORY;
    }
    vm::surface_context* pixels =
        vm::surface_create(static_cast<int32_t>(width), static_cast<int32_t>(height), format, 0, 0);
    if (pixels == nullptr) {
        return DDERR_OUTOFMEMORY;
    }
    // Stored before the DC and bitmap are made, so that if either fails the caller's free_surface
    // still finds the pixels and destroys them.
    surface->surfaces[slot] = pixels;
    const uint32_t dc = gdi32::_CreateCompatibleDC(0);
    uint32_t bitmap = 0;
    // The bitmap is not attempted without a DC. If the bitmap fails, the DC is deleted here, since
    // it is not yet in dcs and free_surface would not see it.
    if (dc == 0 || gdi32::create_bitmap_object(pixels, &bitmap) == nullptr) {
        if (dc != 0) {
            gdi32::_DeleteDC(dc);
        }
        return DDERR_OUTOFMEMORY;
    }
    // From here on the bitmap owns the pixels, and free_surface releases them through this handle.
    surface->bitmaps[slot] = bitmap;
    surface->dcs[slot] = dc;
    gdi32::_SelectObject(dc, bitmap);
    return DD_OK;
}

// The VM format a description asks for: DD_OK, or DDERR_INVALIDPIXELFORMAT.
uint32_t format_of(const ddsurfacedesc2& desc, int32_t* format)
{
    // Without DDSD_PIXELFORMAT the ddpfPixelFormat field is not read at all; the surface takes the
    // desktop's format.
    if ((desc.dwFlags & DDSD_PIXELFORMAT) == 0) {
        *format = vm::surface_desktop_format();
        return *format > 0 ? DD_OK : DDERR_INVALIDPIXELFORMAT;
    }
    const ddpixelformat& pf = desc.ddpfPixelFormat;
    if (pf.dwSize != sizeof(ddpixelformat)) {
        LOG_E("invalid structure size %u\n", pf.dwSize);
        return DDERR_INVALIDPIXELFORMAT;
    }
    if ((pf.dwFlags & DDPF_RGB) == 0) {
        LOG_E("unsupported pixel foramt (dwFlags=0x%08x)\n", pf.dwFlags);
        return DDERR_INVALIDPIXELFORMAT;
    }
    *format = vm::surface_format_from_masks(static_cast<int32_t>(pf.dwRGBBitCount), pf.dwRGBAlphaBitMask,
                                            pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask);
    // A result of 0 or less counts as no matching format, so callers may use *format only after
    // DD_OK.
    return *format > 0 ? DD_OK : DDERR_INVALIDPIXELFORMAT;
}

// Declared ahead because it and create_flip_chain call each other: the chain runs the full checks
// again for its front and for its back.
uint32_t create_surface_internal(uint32_t hwnd, ddraw_surface* surface);

// Walks the parent links up to the record that has none. A lone surface is its own front, so
// callers may start from any member of a chain.
ddraw_surface* chain_front(ddraw_surface* surface)
{
    while (surface->parent != nullptr) {
        surface = surface->parent;
    }
    return surface;
}

// Looks the record up by address at each call instead of keeping a pointer. If the lookup fails,
// the caller gets a dummy counter and can add to it without a null test.
volatile int32_t* record_count(const ddraw_surface* surface)
{
    static int32_t gone = 0; // a record that is no longer live moves nothing
    auto* record = static_cast<com::com_impl_record*>(com::com_impl_get(surface_impl, surface->impl));
    return record != nullptr ? &record->count : &gone;
}

// A new record with its payload; 0 when the heap is full.
uint32_t new_record(uint32_t hwnd, const ddsurfacedesc2& desc, ddraw_surface** out)
{
    auto* surface = new ddraw_surface;
    surface->hwnd = hwnd;
    // The description is copied, so creation can rewrite flags, caps and sizes in the record
    // without touching the caller's structure.
    surface->desc = desc;
    *out = surface;
    return DD_OK;
}

// Registers a built payload as a live record (count 0: the creator's AddRef gives the
// chain its first reference); the payload is freed on failure.
uint32_t register_record(ddraw_surface* surface, uint32_t* impl)
{
    // On failure the payload is already gone when this returns, so the caller must neither use nor
    // free the surface again.
    const uint32_t address = com::com_impl_create(surface_impl, sizeof(com::com_impl_record), surface);
    if (address == 0) {
        free_surface(surface);
        return DDERR_OUTOFMEMORY;
    }
    surface->impl = address;
    *impl = address;
    return DD_OK;
}

// Builds a chain of two records, whatever the count: the front on the display, and one back record
// holding the back buffers in its slots. With count 2 the back record gets slots 0 and 1, not a
// third record. On failure the front is left for the caller to free.
uint32_t create_flip_chain(uint32_t hwnd, ddraw_surface* front, uint32_t count)
{
    ddsurfacedesc2& desc = front->desc;
    if ((desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) == 0) {
        TODO_STOP(internal, "unknown complex surface\n");
    }
    if ((desc.dwFlags & DDSD_BACKBUFFERCOUNT) == 0) {
        TODO_STOP(internal, "DDSD_BACKBUFFERCOUNT is not specified\n");
    }
    if ((desc.ddsCaps.dwCaps & DDSCAPS_FLIP) == 0) {
        TODO_STOP(internal, "DDSCAPS_FLIP is not specified\n");
    }
    // COMPLEX has to go or create_surface_internal would come straight back here without end. FLIP
    // and DDSD_BACKBUFFERCOUNT have to go because create_primary refuses them.
    desc.ddsCaps.dwCaps &= ~(DDSCAPS_COMPLEX | DDSCAPS_FLIP);
    desc.dwFlags &= ~DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps |= DDSCAPS_FRONTBUFFER;
    desc.dwBackBufferCount = 0;
    uint32_t result = create_surface_internal(hwnd, front);
    if (result != DD_OK) {
        return result;
    }
    // Put back once the checks are past, so the front's description shows the caps that were asked
    // for. Its back buffer count stays 0 with the flag clear.
    desc.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | DDSCAPS_FLIP;

    // Copied only after the front is built: create_primary has by then filled in the display's
    // width, height and pixel format, which create_plain needs for the back buffers.
    ddsurfacedesc2 back_desc = desc;
    back_desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
    back_desc.dwBackBufferCount = count;
    // These caps would send the back down the wrong path: VISIBLE is refused on entry,
    // PRIMARYSURFACE leads to create_primary, FRONTBUFFER and FLIP are stopped in create_plain,
    // and COMPLEX would start another chain.
    back_desc.ddsCaps.dwCaps &= ~(DDSCAPS_VISIBLE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER | DDSCAPS_FLIP |
                                  DDSCAPS_COMPLEX);
    back_desc.ddsCaps.dwCaps |= DDSCAPS_BACKBUFFER;
    ddraw_surface* back = nullptr;
    new_record(hwnd, back_desc, &back);
    result = create_surface_internal(hwnd, back);
    if (result != DD_OK) {
        // The back is not linked to the front yet, so no one else can free it.
        free_surface(back);
        return result;
    }
    // Added after creation, because create_plain refuses a back buffer that has DDSCAPS_FLIP.
    back->desc.ddsCaps.dwCaps |= DDSCAPS_COMPLEX | DDSCAPS_FLIP;
    // The next link leads from front to back and the parent link back again; chain_front and the
    // walks over a chain rely on both.
    front->next = back;
    back->parent = front;
    return DD_OK;
}

// Wraps the existing display surface instead of allocating one, then describes it from the
// display's own values.
uint32_t create_primary(ddraw_surface* surface)
{
    ddsurfacedesc2& desc = surface->desc;
    LOG_D("create a primary surface object\n");
    static constexpr flag_name flags[] = {FLAG(DDSD_HEIGHT), FLAG(DDSD_WIDTH), FLAG(DDSD_PITCH),
                                          FLAG(DDSD_BACKBUFFERCOUNT), FLAG(DDSD_PIXELFORMAT)};
    // Size, pitch and format come from the display, so a caller that specifies them is refused
    // rather than ignored.
    refuse_any(desc.dwFlags, flags, std::size(flags));
    static constexpr flag_name caps[] = {FLAG(DDSCAPS_BACKBUFFER), FLAG(DDSCAPS_FLIP), FLAG(DDSCAPS_OFFSCREENPLAIN)};
    refuse_any(desc.ddsCaps.dwCaps, caps, std::size(caps));
    vm::surface_context* display = vm::display_get_surface();
    if (display == nullptr) {
        return DDERR_OUTOFMEMORY;
    }
    // Borrowed, not owned: slot 0 gets no bitmap or DC here, and free_surface must leave it alone.
    surface->surfaces[0] = display;
    // The flags announce the fields filled in below. The pitch rounds up to a multiple of 4: 1366
    // pixels at 24 bits are 4098 bytes, which become 4100.
    desc.dwFlags |= DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc.dwHeight = static_cast<uint32_t>(vm::surface_get_height(display));
    desc.dwWidth = static_cast<uint32_t>(vm::surface_get_width(display));
    // The pitch that Lock hands out: the shadow's rows, 4-byte aligned.
    desc.lPitch = ((vm::surface_get_width(display) * vm::surface_get_bpp(display) / 8) + 3) & ~3;
    if (ddraw_get_pixel_format(display->format, &desc.ddpfPixelFormat) != 0) {
        LOG_E("failed to get DDPIXELFORMAT\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // An output flag only: create_surface_internal refuses it in a request, which is why the chain
    // strips it from the back's description.
    desc.ddsCaps.dwCaps |= DDSCAPS_VISIBLE;
    return DD_OK;
}

// Creates back buffers and off-screen surfaces, with their own pixels in each slot. Slots finished
// before a failure stay in the payload, and the caller's free_surface releases them.
uint32_t create_plain(ddraw_surface* surface, uint32_t count)
{
    ddsurfacedesc2& desc = surface->desc;
    const uint32_t caps = desc.ddsCaps.dwCaps;
    if ((caps & DDSCAPS_FRONTBUFFER) != 0) {
        TODO_STOP(internal, "create a front buffer object\n");
    }
    if ((caps & DDSCAPS_BACKBUFFER) != 0) {
        LOG_D("create a back buffer object\n");
        static constexpr flag_name refused[] = {FLAG(DDSCAPS_FLIP), FLAG(DDSCAPS_OFFSCREENPLAIN)};
        refuse_any(caps, refused, std::size(refused));
    } else if ((caps & DDSCAPS_OFFSCREENPLAIN) != 0) {
        LOG_D("create a off-screen surface object\n");
        if ((desc.dwFlags & DDSD_BACKBUFFERCOUNT) != 0) {
            refuse("DDSD_BACKBUFFERCOUNT");
        }
        if ((caps & DDSCAPS_FLIP) != 0) {
            refuse("DDSCAPS_FLIP");
        }
    }
    if ((desc.dwFlags & DDSD_WIDTH) == 0) {
        TODO_STOP(internal, "DDSD_WIDTH is not specified\n");
    }
    if ((desc.dwFlags & DDSD_HEIGHT) == 0) {
        TODO_STOP(internal, "DDSD_HEIGHT is not specified\n");
    }
    int32_t format = 0;
    uint32_t result = format_of(desc, &format);
    if (result != DD_OK) {
        return result;
    }
    // Without back buffers there is still one slot. The upper bound of 2 was checked in
    // create_surface_internal and must match the two entries of the slot arrays.
    const uint32_t slots = count > 1 ? count : 1;
    for (uint32_t i = 0; i < slots; ++i) {
        result = make_slot(surface, static_cast<int>(i), format);
        if (result != DD_OK) {
            return result;
        }
    }
    vm::surface_context* first = surface->surfaces[0];
    // The slots share one size and format, so slot 0 speaks for them all. The pitch and pixel
    // format are written back even when the request left them out.
    desc.dwFlags |= DDSD_PITCH | DDSD_PIXELFORMAT;
    desc.lPitch = vm::surface_get_pitch(first);
    if (ddraw_get_pixel_format(first->format, &desc.ddpfPixelFormat) != 0) {
        LOG_E("failed to get DDPIXELFORMAT\n");
        vm::win32_abort(__FILE__, __LINE__);
    }
    // Only system-memory surfaces expose a pixel address in their description, translated to the
    // guest's address space; it is that of slot 0.
    if ((caps & DDSCAPS_SYSTEMMEMORY) != 0) {
        desc.dwFlags |= DDSD_LPSURFACE;
        uint8_t* pixels = vm::surface_get_pixels(first);
        desc.lpSurface = pixels == nullptr ? 0 : vm::process_host_to_guest(pixels);
    }
    return DD_OK;
}

// Checks the whole request, then picks the path that builds it. It frees nothing on failure: the
// surface stays with the caller. An unsupported flag aborts, whereas bad sizes or formats and
// failed allocations come back as error codes.
uint32_t create_surface_internal(uint32_t hwnd, ddraw_surface* surface)
{
    ddsurfacedesc2& desc = surface->desc;
    // Only the full-size description is accepted here; an older one has to pass through
    // ddraw_desc_from_v1 first, which sets this size.
    if (desc.dwSize != DDSURFACEDESC2_SIZE) {
        LOG_E("DDSURFACEDESC2.dwSize=%u\n", desc.dwSize);
        vm::win32_abort(__FILE__, __LINE__);
    }
    LOG_D("DDSURFACEDESC2.dwFlags=0x%08x\n", desc.dwFlags);
    const uint32_t flags = desc.dwFlags;
    // The two flags of a pair name fields that share storage in DDSURFACEDESC2, so one value
    // cannot serve both. A pair is refused only when both bits are set.
    static constexpr struct {
        uint32_t pair;
        const char* name;
    } pairs[] = {
        {DDSD_PITCH | DDSD_LINEARSIZE, "DDSD_PITCH | DDSD_LINEARSIZE"},
        {DDSD_MIPMAPCOUNT | DDSD_REFRESHRATE, "DDSD_MIPMAPCOUNT | DDSD_REFRESHRATE"},
        {DDSD_BACKBUFFERCOUNT | DDSD_DEPTH, "DDSD_BACKBUFFERCOUNT | DDSD_DEPTH"},
        {DDSD_PIXELFORMAT | DDSD_FVF, "DDSD_PIXELFORMAT | DDSD_FVF"},
        {DDSD_SRCVBHANDLE | DDSD_MIPMAPCOUNT, "DDSD_SRCVBHANDLE | DDSD_MIPMAPCOUNT"},
        {DDSD_SRCVBHANDLE | DDSD_REFRESHRATE, "DDSD_SRCVBHANDLE | DDSD_REFRESHRATE"},
    };
    for (const auto& pair : pairs) {
        if ((flags & pair.pair) == pair.pair) {
            refuse(pair.name);
        }
    }
    static constexpr flag_name first[] = {FLAG(DDSD_ZBUFFERBITDEPTH), FLAG(DDSD_ALPHABITDEPTH), FLAG(DDSD_LPSURFACE),
                                          FLAG(DDSD_CKDESTOVERLAY),   FLAG(DDSD_CKDESTBLT),     FLAG(DDSD_CKSRCOVERLAY)};
    // DDSD_LPSURFACE is among these, so a caller cannot supply its own pixels; the flag appears
    // only on the way out, from create_plain.
    refuse_any(flags, first, std::size(first));
    if ((flags & DDSD_CKSRCBLT) != 0) {
        LOG_W("%s: ignore flag: DDSD_CKSRCBLT\n", "create_surface_internal");
    }
    if ((flags & DDSD_MIPMAPCOUNT) != 0) {
        refuse("DDSD_MIPMAPCOUNT");
    }
    if ((flags & DDSD_REFRESHRATE) != 0) {
        LOG_W("%s: ignore flag: DDSD_REFRESHRATE\n", "create_surface_internal");
    }
    static constexpr flag_name second[] = {FLAG(DDSD_LINEARSIZE), FLAG(DDSD_TEXTURESTAGE), FLAG(DDSD_FVF),
                                           FLAG(DDSD_SRCVBHANDLE), FLAG(DDSD_DEPTH)};
    // Refused even when alone. Running after the pair test lets a clash be reported as a pair.
    refuse_any(flags, second, std::size(second));
    if ((flags & DDSD_CAPS) == 0) {
        TODO_STOP("DDSD_CAPS is not specified\n");
    }
    LOG_D("DDSURFACEDESC2.ddsCaps={0x%08x,0x%08x,0x%08x,0x%08x}\n", desc.ddsCaps.dwCaps, desc.ddsCaps.dwCaps2,
          desc.ddsCaps.dwCaps3, desc.ddsCaps.dwCaps4);
    static constexpr flag_name caps[] = {
        FLAG(DDSCAPS_RESERVED1),   FLAG(DDSCAPS_ALPHA),          FLAG(DDSCAPS_OVERLAY),
        FLAG(DDSCAPS_PALETTE),     FLAG(DDSCAPS_RESERVED3),      FLAG(DDSCAPS_TEXTURE),
        FLAG(DDSCAPS_3DDEVICE),    FLAG(DDSCAPS_VISIBLE),        FLAG(DDSCAPS_WRITEONLY),
        FLAG(DDSCAPS_ZBUFFER),     FLAG(DDSCAPS_OWNDC),          FLAG(DDSCAPS_LIVEVIDEO),
        FLAG(DDSCAPS_HWCODEC),     FLAG(DDSCAPS_MODEX),          FLAG(DDSCAPS_MIPMAP),
        FLAG(DDSCAPS_RESERVED2),   FLAG(DDSCAPS_ALLOCONLOAD),    FLAG(DDSCAPS_VIDEOPORT),
        FLAG(DDSCAPS_NONLOCALVIDMEM), FLAG(DDSCAPS_STANDARDVGAMODE), FLAG(DDSCAPS_OPTIMIZED)};
    refuse_any(desc.ddsCaps.dwCaps, caps, std::size(caps));
    if ((desc.ddsCaps.dwCaps2 & DDSCAPS2_RESERVED4) != 0) {
        LOG_W("%s: ignore flag: DDSCAPS2_RESERVED4\n", "create_surface_internal");
    }
    static constexpr flag_name caps2[] = {
        FLAG(DDSCAPS2_HINTDYNAMIC),         FLAG(DDSCAPS2_HINTSTATIC),          FLAG(DDSCAPS2_TEXTUREMANAGE),
        FLAG(DDSCAPS2_RESERVED1),           FLAG(DDSCAPS2_RESERVED2),           FLAG(DDSCAPS2_OPAQUE),
        FLAG(DDSCAPS2_HINTANTIALIASING),    FLAG(DDSCAPS2_CUBEMAP),             FLAG(DDSCAPS2_CUBEMAP_POSITIVEX),
        FLAG(DDSCAPS2_CUBEMAP_NEGATIVEX),   FLAG(DDSCAPS2_CUBEMAP_POSITIVEY),   FLAG(DDSCAPS2_CUBEMAP_NEGATIVEY),
        FLAG(DDSCAPS2_CUBEMAP_POSITIVEZ),   FLAG(DDSCAPS2_CUBEMAP_NEGATIVEZ),   FLAG(DDSCAPS2_MIPMAPSUBLEVEL),
        FLAG(DDSCAPS2_D3DTEXTUREMANAGE),    FLAG(DDSCAPS2_DONOTPERSIST),        FLAG(DDSCAPS2_STEREOSURFACELEFT),
        FLAG(DDSCAPS2_VOLUME),              FLAG(DDSCAPS2_NOTUSERLOCKABLE),     FLAG(DDSCAPS2_POINTS),
        FLAG(DDSCAPS2_RTPATCHES),           FLAG(DDSCAPS2_NPATCHES),            FLAG(DDSCAPS2_RESERVED3),
        FLAG(DDSCAPS2_DISCARDBACKBUFFER),   FLAG(DDSCAPS2_ENABLEALPHACHANNEL),  FLAG(DDSCAPS2_EXTENDEDFORMATPRIMARY),
        FLAG(DDSCAPS2_ADDITIONALPRIMARY)};
    refuse_any(desc.ddsCaps.dwCaps2, caps2, std::size(caps2));
    // With neither memory cap given, the surface counts as video memory, and so its description
    // carries no pixel address.
    if ((desc.ddsCaps.dwCaps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY)) == 0) {
        LOG_W("add DDSCAPS_VIDEOMEMORY flag to ddsCaps.dwCaps\n");
        desc.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
    }
    // Stays 0 unless the flag says the field is valid. More than 2 would run past the slot arrays.
    uint32_t count = 0;
    if ((flags & DDSD_BACKBUFFERCOUNT) != 0) {
        count = desc.dwBackBufferCount;
        if (count > 2) {
            TODO_STOP("too many back buffers: %u\n", count);
        }
    }
    // COMPLEX is tested before PRIMARYSURFACE, since a chain's front has both; the chain clears
    // COMPLEX, so the second pass reaches create_primary.
    if ((desc.ddsCaps.dwCaps & DDSCAPS_COMPLEX) != 0) {
        return create_flip_chain(hwnd, surface, count);
    }
    if ((desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0) {
        return create_primary(surface);
    }
    return create_plain(surface, count);
}

} // namespace

// The address of this object also identifies surface records: ddraw_surface_from_pointer compares
// against it.
const com::com_impl_type surface_impl = {"IDirectDrawSurface", release_surface, free_surface};

// The reverse of format_of, returning 0 or -1. For an unknown format the output is still cleared
// and has its size set, but no flags or masks.
int ddraw_get_pixel_format(int32_t format, ddpixelformat* out)
{
    libc::memset(out, 0, sizeof *out);
    out->dwSize = sizeof *out;
    struct row {
        int32_t format;
        uint32_t flags, bits, r, g, b, a;
    };
    // Every row sets DDPF_RGB, which format_of insists on, so a filled-in format can be used in a
    // new request, as the back buffer does. INDEX8 has no masks and is told by its bit count.
    // ALPHAPIXELS goes with a nonzero alpha mask. BGR24 and RGB24 differ only in which end red
    // sits at.
    static constexpr row rows[] = {
        {vm::SURFACE_FORMAT_INDEX8, DDPF_RGB, 8, 0, 0, 0, 0},
        {vm::SURFACE_FORMAT_RGB555, DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0},
        {vm::SURFACE_FORMAT_RGB565, DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0},
        {vm::SURFACE_FORMAT_ARGB1555, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {vm::SURFACE_FORMAT_ARGB4444, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {vm::SURFACE_FORMAT_BGR24, DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {vm::SURFACE_FORMAT_RGB24, DDPF_RGB, 24, 0xFF, 0xFF00, 0xFF0000, 0},
        {vm::SURFACE_FORMAT_XRGB8888, DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {vm::SURFACE_FORMAT_ARGB8888, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {vm::SURFACE_FORMAT_RGBX8888, DDPF_RGB, 32, 0xFF000000, 0xFF0000, 0xFF00, 0},
        {vm::SURFACE_FORMAT_ABGR8888, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    };
    for (const row& r : rows) {
        if (r.format == format) {
            out->dwFlags = r.flags;
            out->dwRGBBitCount = r.bits;
            out->dwRBitMask = r.r;
            out->dwGBitMask = r.g;
            out->dwBBitMask = r.b;
            out->dwRGBAlphaBitMask = r.a;
            return 0;
        }
    }
    LOG_E("unknown format %d\n", format);
    return -1;
}

// Depth alone is ambiguous, so one layout is fixed for each: 16 means 565 rather than 555, and 32
// means no alpha. Other depths, such as 15, give -1.
int32_t ddraw_format_from_bpp(int32_t bpp)
{
    switch (bpp) {
    case 8: return vm::SURFACE_FORMAT_INDEX8;
    case 16: return vm::SURFACE_FORMAT_RGB565;
    case 24: return vm::SURFACE_FORMAT_BGR24;
    case 32: return vm::SURFACE_FORMAT_XRGB8888;
    default: LOG_E("invalid bpp %d\n", bpp); return -1;
    }
}

// Widens the older, shorter description to a ddsurfacedesc2. The input is raw bytes, so the
// leading fields are copied out with memcpy and need no alignment.
void ddraw_desc_from_v1(const uint8_t* v1, ddsurfacedesc2* out)
{
    uint32_t size, flags;
    libc::memcpy(&size, v1, 4);
    libc::memcpy(&flags, v1 + 4, 4);
    if (size != DDSURFACEDESC_SIZE) {
        TODO_STOP(todo_for{"create_object"}, "desc->dwSize=%u\n", size);
    }
    if ((flags & (DDSD_PITCH | DDSD_LINEARSIZE)) == (DDSD_PITCH | DDSD_LINEARSIZE)) {
        LOG_E("%s: unsupported flag: DDSD_PITCH | DDSD_LINEARSIZE\n", "create_object");
        vm::win32_abort(__FILE__, __LINE__);
    }
    if ((flags & DDSD_ZBUFFERBITDEPTH) != 0) {
        LOG_E("%s: unsupported flag: DDSD_ZBUFFERBITDEPTH\n", "create_object");
        vm::win32_abort(__FILE__, __LINE__);
    }
    if ((flags & (DDSD_MIPMAPCOUNT | DDSD_REFRESHRATE)) == (DDSD_MIPMAPCOUNT | DDSD_REFRESHRATE)) {
        LOG_E("%s: unsupported flag: DDSD_MIPMAPCOUNT | DDSD_REFRESHRATE\n", "create_object");
        vm::win32_abort(__FILE__, __LINE__);
    }
    libc::memset(out, 0, sizeof *out);
    // Both layouts agree for these 108 bytes, which end with the first caps word at offset 104.
    // What the larger structure adds after that is zero.
    libc::memcpy(out, v1, 108);
    // The copy has just written the old size here, and create_surface_internal aborts on it.
    out->dwSize = DDSURFACEDESC2_SIZE;
    out->ddsCaps.dwCaps2 = 0;
    out->ddsCaps.dwCaps3 = 0;
    out->ddsCaps.dwCaps4 = 0;
    out->dwTextureStage = 0;
}

// Builds the payloads first and registers them afterwards, front then back. *impl is written only
// on success, and the record then still has count 0, so the caller must add the first reference.
uint32_t ddraw_surface_create(uint32_t hwnd, const ddsurfacedesc2& desc, uint32_t* impl)
{
    ddraw_surface* front = nullptr;
    new_record(hwnd, desc, &front);
    const uint32_t result = create_surface_internal(hwnd, front);
    if (result != DD_OK) {
        if (front->next != nullptr) {
            free_surface(front->next);
        }
        free_surface(front);
        return result;
    }
    // Fetched before registering, because a failed register_record frees the front and front->next
    // could no longer be read.
    ddraw_surface* back = front->next;
    uint32_t front_impl = 0;
    if (register_record(front, &front_impl) != DD_OK) {
        if (back != nullptr) {
            free_surface(back);
        }
        return DDERR_OUTOFMEMORY;
    }
    if (back != nullptr) {
        uint32_t back_impl = 0;
        if (register_record(back, &back_impl) != DD_OK) {
            // The front record goes at once, and nothing of the chain stays.
            front->next = nullptr;
            // The front is live with count 0, so it is raised to 1 and released again; reaching 0
            // that way removes the record and its payload together. The back was already freed by
            // register_record, hence the link cut above.
            vm::atomic_add(record_count(front), 1);
            com::com_release_object(front_impl);
            return DDERR_OUTOFMEMORY;
        }
    }
    *impl = front_impl;
    return DD_OK;
}

// Gives null both for a pointer that does not resolve to a COM object and for an object of another
// type, so callers must test the result.
ddraw_surface* ddraw_surface_from_pointer(uint32_t pointer)
{
    com::com_object object;
    if (!com::com_resolve(pointer, com::com_model::interface_model, nullptr, &object)) {
        return nullptr;
    }
    if (object.type != &surface_impl) {
        LOG_E("invalid COM object 0x%08x\n", pointer);
        return nullptr;
    }
    return static_cast<ddraw_surface*>(object.payload);
}

// Adds one reference to every record of the chain, starting from its front whichever member is
// passed in. The skip record is left out; null leaves none out.
void ddraw_surface_chain_addref(ddraw_surface* surface, const ddraw_surface* skip)
{
    for (ddraw_surface* s = chain_front(surface); s != nullptr; s = s->next) {
        if (s != skip) {
            vm::atomic_add(record_count(s), 1);
        }
    }
}

void ddraw_surface_chain_release(ddraw_surface* surface, const ddraw_surface* skip)
{
    // The addresses first: a record whose count reaches 0 goes with its payload.
    uint32_t records[2] = {};
    int count = 0;
    for (ddraw_surface* s = chain_front(surface); s != nullptr && count < 2; s = s->next) {
        if (s != skip) {
            records[count++] = s->impl;
        }
    }
    for (int i = 0; i < count; ++i) {
        // May free the surface passed in, so neither it nor its links may be used after this loop.
        com::com_release_object(records[i]);
    }
}

// Starts at the given surface itself and follows next, not back towards the front. All requested
// bits must be present, extra ones do not matter: BACKBUFFER asked of a front finds the back,
// FRONTBUFFER asked of a back finds nothing, and empty caps match the surface itself.
ddraw_surface* ddraw_find_attached_surface(ddraw_surface* surface, const ddscaps2& caps)
{
    for (ddraw_surface* s = surface; s != nullptr; s = s->next) {
        const ddscaps2& have = s->desc.ddsCaps;
        if ((have.dwCaps & caps.dwCaps) == caps.dwCaps && (have.dwCaps2 & caps.dwCaps2) == caps.dwCaps2 &&
            (have.dwCaps3 & caps.dwCaps3) == caps.dwCaps3 && (have.dwCaps4 & caps.dwCaps4) == caps.dwCaps4) {
            return s;
        }
    }
    return nullptr;
}

// Makes a guest-visible interface for a record and returns its guest address, or 0 on failure.
uint32_t ddraw_surface_hand_out(const com::com_interface& itf, uint32_t impl)
{
    com::com_context* context = com::com_interface_create(itf, impl);
    if (context == nullptr) {
        return 0;
    }
    const uint32_t address = vm::process_host_to_guest(context);
    com::com_object object;
    if (!com::com_resolve(address, com::com_model::interface_model, &itf, &object)) {
        return 0;
    }
    // Takes the reference that belongs to the caller; after creation the count is still 0 until
    // this runs.
    surface_addref(object);
    return address;
}

// Compares by GUID value against the surface interfaces listed here. Null means the iid is none of
// them, so the caller has to check before handing out.
const com::com_interface* ddraw_surface_interface(const guid& iid)
{
    static const com::com_interface* const generations[] = {&IDirectDrawSurface::info, &IDirectDrawSurface2::info,
                                                            &IDirectDrawSurface3::info, &IDirectDrawSurface4::info,
                                                            &IDirectDrawSurface7::info};
    for (const com::com_interface* itf : generations) {
        if (com::guid_equal(itf->iid, &iid)) {
            return itf;
        }
    }
    return nullptr;
}

} // namespace ruk::dll::ddraw
