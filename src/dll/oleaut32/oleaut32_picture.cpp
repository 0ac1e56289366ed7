// oleaut32: OleLoadPicture and the IPicture object. The image is decoded from the app's
// IStream through the image decoder; the stream is read and sought through ole32's
// istream_read and istream_seek (ole32's own stream directly, any other in guest code) with
// guest buffers of the process heap. The object is a com_context of the interface model
// whose implementation record holds only its count: the decoded surface is the record's
// host-side payload and is destroyed with the record's last reference.
#include "dll/oleaut32/oleaut32.h"

#include "devices/image/image.h"
#include "devices/surface/surface.h"
#include "dll/gdi32/gdi32.h"
#include "dll/gdi32/gdi32_bitmap.h"
#include "dll/ole32/ole32.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/module.h"
#include "vm/process.h"
#include "vm/thread.h"
#include "vm/win32.h"

#include <algorithm>
#include <cstring>

namespace ruk::dll::oleaut32 {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
constexpr int32_t LOGPIXELSX = 88;
constexpr int32_t LOGPIXELSY = 90;
constexpr uint32_t SRCCOPY = 0xCC0020;
constexpr int64_t HIMETRIC_PER_INCH = 2540;
// The most bytes one guest read buffer holds; longer reads go in pieces.
constexpr uint32_t READ_CHUNK = 0x10000;

// The surface goes with the record: its payload, freed by the runtime.
void release_picture(uint32_t impl)
{
    (void)impl;
}

void free_surface(void* payload)
{
    vm::surface_destroy(static_cast<vm::surface_context*>(payload));
}

// The screen's logical inch (96 unless the display says otherwise).
void screen_dpi(int64_t* dx, int64_t* dy)
{
    const uint32_t screen = gdi32::gdi32_screen_dc();
    *dx = gdi32::_GetDeviceCaps(screen, LOGPIXELSX);
    *dy = gdi32::_GetDeviceCaps(screen, LOGPIXELSY);
    if (*dx <= 0) {
        *dx = 96;
    }
    if (*dy <= 0) {
        *dy = 96;
    }
}

int32_t clamp32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// ---- The image stream over a guest IStream ----

struct guest_block {
    vm::process_context* process;
    uint8_t* host;
    uint32_t address;
    explicit guest_block(uint32_t size) : process(vm::process_get_current())
    {
        host = static_cast<uint8_t*>(vm::process_alloc(process, size));
        address = host != nullptr ? vm::host_to_guest(vm::process_get_base(process), host) : 0;
        if (host != nullptr) {
            libc::memset(host, 0, size);
        }
    }
    ~guest_block()
    {
        if (host != nullptr) {
            vm::process_free(process, host, 1, FREED_FILL);
        }
    }
    guest_block(const guest_block&) = delete;
    guest_block& operator=(const guest_block&) = delete;
};

int32_t stream_read(void* user, void* buffer, int32_t count)
{
    const auto stream = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user));
    if (count <= 0) {
        return 0;
    }
    const uint32_t chunk = std::min<uint32_t>(static_cast<uint32_t>(count), READ_CHUNK);
    guest_block data(chunk);
    guest_block counter(4);
    if (data.host == nullptr || counter.host == nullptr) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t total = 0;
    while (total < count) {
        const uint32_t want = std::min<uint32_t>(chunk, static_cast<uint32_t>(count - total));
        libc::memset(counter.host, 0, 4);
        const uint32_t hr = ole32::istream_read(stream, data.address, want, counter.address);
        if (static_cast<int32_t>(hr) < 0) {
            LOG_E("failed to call IStream::Read() (hr=0x%08x)\n", hr);
            return total > 0 ? total : -1;
        }
        uint32_t got = 0;
        libc::memcpy(&got, counter.host, 4);
        got = std::min(got, want); // a guest stream's count never lets the copy pass the buffer
        libc::memcpy(out + total, data.host, got);
        total += static_cast<int32_t>(got);
        if (got < want) {
            break;
        }
    }
    return total;
}

int64_t stream_seek(void* user, int64_t offset, int32_t whence)
{
    const auto stream = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user));
    uint32_t origin;
    switch (whence) {
    case 0:
        origin = ole32::STREAM_SEEK_SET;
        break;
    case 1:
        origin = ole32::STREAM_SEEK_CUR;
        break;
    case 2:
        origin = ole32::STREAM_SEEK_END;
        break;
    default:
        LOG_E("invalid origin %d\n", whence);
        return -1;
    }
    guest_block position(8);
    if (position.host == nullptr) {
        return -1;
    }
    const auto bits = static_cast<uint64_t>(offset);
    const uint32_t hr = ole32::istream_seek(stream, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32),
                                            origin, position.address);
    if (static_cast<int32_t>(hr) < 0) {
        LOG_E("failed to call IStream::Seek() (hr=0x%08x)\n", hr);
        return -1;
    }
    int64_t result = 0;
    libc::memcpy(&result, position.host, 8);
    return result;
}

int64_t stream_size(void*)
{
    return -1;
}

} // namespace

const com::com_impl_type picture_impl = {"IPicture", release_picture, free_surface};

uint32_t _OleLoadPicture(uint32_t lpstream, int32_t lSize, int32_t fRunmode, guest_ptr<const guid> riid,
                         guest_ptr<uint32_t> lplpvObj)
{
    (void)lSize;
    (void)fRunmode;
    guid iid{};
    if (!com::guid_read(riid, &iid)) {
        return com::E_POINTER;
    }
    uint32_t* out = lplpvObj.get();
    if (out == nullptr) {
        return com::E_POINTER;
    }
    *out = 0;
    if (!com::guid_equal(&iid, &IID_IPicture)) {
        char text[64];
        com::guid_format_log(iid, text);
        TODO_STOP("%s\n", text);
    }
    if (lpstream == 0) {
        return com::E_POINTER;
    }

    // The decoder logs why a stream gives no picture: unreadable, empty, no image it reads,
    // or more pixels than the limit.
    vm::image_stream stream{reinterpret_cast<void*>(uintptr_t{lpstream}), stream_read, stream_seek, stream_size};
    vm::surface_context* surface = vm::surface_load_image(&stream);
    if (surface == nullptr) {
        return com::CTL_E_INVALIDPICTURE;
    }

    const uint32_t impl = com::com_impl_create(picture_impl, sizeof(com::com_impl_record), surface);
    if (impl == 0) {
        vm::surface_destroy(surface);
        LOG_E("failed to allocate IPicture context\n");
        return com::E_OUTOFMEMORY;
    }
    com::com_context* picture = com::com_interface_create(IPicture::info, impl);
    if (picture == nullptr) {
        // The record's one reference goes at once, and the surface with it.
        vm::atomic_add(&static_cast<com::com_impl_record*>(com::com_impl_get(picture_impl, impl))->count, 1);
        com::com_release_object(impl);
        return com::E_FAIL;
    }
    const uint32_t address = vm::host_to_guest(lplpvObj.memory_base(), picture);
    com::com_addref(address);
    *out = address;
    return com::S_OK;
}

uint32_t IPicture_get_Width(com::com_this<IPicture> thiz, guest_ptr<int32_t> pWidth)
{
    auto* surface = thiz.payload<vm::surface_context>();
    int32_t* out = pWidth.get();
    if (surface == nullptr || out == nullptr) {
        return com::E_POINTER;
    }
    int64_t dx, dy;
    screen_dpi(&dx, &dy);
    *out = clamp32((int64_t{vm::surface_get_width(surface)} * HIMETRIC_PER_INCH + HIMETRIC_PER_INCH / 2) / dx);
    return com::S_OK;
}

uint32_t IPicture_get_Height(com::com_this<IPicture> thiz, guest_ptr<int32_t> pHeight)
{
    auto* surface = thiz.payload<vm::surface_context>();
    int32_t* out = pHeight.get();
    if (surface == nullptr || out == nullptr) {
        return com::E_POINTER;
    }
    int64_t dx, dy;
    screen_dpi(&dx, &dy);
    *out = clamp32((int64_t{vm::surface_get_height(surface)} * HIMETRIC_PER_INCH + HIMETRIC_PER_INCH / 2) / dy);
    return com::S_OK;
}

uint32_t IPicture_Render(com::com_this<IPicture> thiz, uint32_t hdc, int32_t x, int32_t y, int32_t cx, int32_t cy,
                         int32_t xSrc, int32_t ySrc, int32_t cxSrc, int32_t cySrc, uint32_t pRcWBounds)
{
    auto* surface = thiz.payload<vm::surface_context>();
    if (surface == nullptr) {
        return com::E_POINTER;
    }
    int64_t dx, dy;
    screen_dpi(&dx, &dy);
    if (pRcWBounds != 0) {
        TODO_STOP("pRcWBounds != NULL\n");
    }
    // A bottom-up destination is the same rectangle top-down; nothing is flipped.
    int64_t top = y;
    int64_t height = cy;
    if (height < 0) {
        top += height;
        height = -height;
    }
    // The HIMETRIC source rectangle in pixels.
    const int64_t xs = (int64_t{xSrc} * dx - dx / 2) / HIMETRIC_PER_INCH;
    int64_t ys = (int64_t{ySrc} * dy - dy / 2) / HIMETRIC_PER_INCH;
    const int64_t ws = (int64_t{cxSrc} * dx - dx / 2) / HIMETRIC_PER_INCH;
    int64_t hs = (int64_t{cySrc} * dy - dy / 2) / HIMETRIC_PER_INCH;
    if (hs < 0) {
        ys += hs;
        hs = -hs;
    }
    if (gdi32::dc_checked_record(hdc) == nullptr) {
        return com::E_INVALIDARG;
    }
    vm::surface_context* target = gdi32::get_bitmap_surface(gdi32::dc_get_bitmap(hdc));
    if (target == nullptr) {
        return com::E_INVALIDARG;
    }
    if (gdi32::stretch_blit_clipped(hdc, SRCCOPY, target, x, clamp32(top), cx, clamp32(height), surface, clamp32(xs),
                                    clamp32(ys), clamp32(ws), clamp32(hs)) != 0) {
        return com::E_FAIL;
    }
    return com::S_OK;
}

vm::surface_context* picture_surface(uint32_t thiz)
{
    com::com_object object;
    if (!com::com_resolve(thiz, com::com_model::interface_model, &IPicture::info, &object)) {
        return nullptr;
    }
    return static_cast<vm::surface_context*>(object.payload);
}

} // namespace ruk::dll::oleaut32
