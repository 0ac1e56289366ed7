// oleaut32: OleLoadPicture and the IPicture object. The image is decoded from the app's
// IStream through the image decoder; the stream is read and sought through ole32's
// istream_read and istream_seek (ole32's own stream directly, any other in guest code) with
// guest buffers of the process heap. The object is a com_context of the interface model
// whose implementation record holds only its count: the decoded surface lives in a host
// table keyed by the record and is destroyed with the record's last reference.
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
#include <mutex>
#include <unordered_map>

namespace ruk::dll::oleaut32 {

namespace {

constexpr uint32_t FREED_FILL = 0xFEEEFEEE;
constexpr int32_t LOGPIXELSX = 88;
constexpr int32_t LOGPIXELSY = 90;
constexpr uint32_t SRCCOPY = 0xCC0020;
// A HIMETRIC unit is 0.01 mm, so an inch of 25.4 mm holds 2540 of them.
constexpr int64_t HIMETRIC_PER_INCH = 2540;
// The most bytes one guest read buffer holds; longer reads go in pieces.
constexpr uint32_t READ_CHUNK = 0x10000;

constexpr guid IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

// Names in vtable order: the three IUnknown slots first, get_Handle at index 3, get_Attributes at
// index 16. The order has to match the IPicture rows, and the 17 is repeated in picture_interface.
const char* const picture_methods[17] = {
    "QueryInterface", "AddRef",        "Release",    "get_Handle",           "get_hPal",
    "get_Type",       "get_Width",     "get_Height", "Render",               "set_hPal",
    "get_CurDC",      "SelectPicture", "get_KeepOriginalFormat", "put_KeepOriginalFormat", "PictureChanged",
    "SaveAsFile",     "get_Attributes",
};

// The decoded surfaces of the live pictures by (process, record address).
struct picture_key {
    const vm::process_context* process;
    // A guest address, which has a meaning only inside one process; two processes can hold records
    // at the same address, so the process is part of the key.
    uint32_t impl;
    bool operator==(const picture_key&) const = default;
};
struct picture_key_hash {
    size_t operator()(const picture_key& key) const
    {
        // The shift spreads the record address over other bits before the XOR; keys that still
        // collide are told apart by operator==.
        return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(key.process) ^ (uintptr_t{key.impl} << 7));
    }
};
// Guards pictures. It is held for table work only; surfaces are destroyed after it has been
// released.
std::mutex pictures_mutex;
std::unordered_map<picture_key, vm::surface_context*, picture_key_hash> pictures;

// Files the surface under the current process, so later lookups must run in that same process to
// find it.
void set_surface(uint32_t impl, vm::surface_context* surface)
{
    std::lock_guard<std::mutex> lock(pictures_mutex);
    pictures[picture_key{vm::process_get_current(), impl}] = surface;
}

// Takes the record's surface out of the table (NULL when it has none).
vm::surface_context* take_surface(uint32_t impl)
{
    std::lock_guard<std::mutex> lock(pictures_mutex);
    auto found = pictures.find(picture_key{vm::process_get_current(), impl});
    if (found == pictures.end()) {
        return nullptr;
    }
    vm::surface_context* surface = found->second;
    // Finding and erasing happen under one lock, so of two callers only one receives the surface
    // and destroys it.
    pictures.erase(found);
    return surface;
}

// The surface goes with the record.
void release_picture(uint32_t impl)
{
    if (vm::surface_context* surface = take_surface(impl)) {
        vm::surface_destroy(surface);
    }
}

// Resolves the interface pointer to its record and looks the record up. NULL means either that the
// pointer is no picture or that the record has no surface. The lock ends with the lookup, so the
// caller uses the surface on the strength of its reference to the object.
vm::surface_context* surface_of(uint32_t thiz)
{
    uint32_t impl = 0;
    if (com::com_interface_impl(picture_impl, thiz, &impl) == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(pictures_mutex);
    auto found = pictures.find(picture_key{vm::process_get_current(), impl});
    return found != pictures.end() ? found->second : nullptr;
}

// The screen's logical inch (96 unless the display says otherwise).
void screen_dpi(int64_t* dx, int64_t* dy)
{
    const uint32_t screen = gdi32::gdi32_screen_dc();
    *dx = gdi32::_GetDeviceCaps(screen, LOGPIXELSX);
    *dy = gdi32::_GetDeviceCaps(screen, LOGPIXELSY);
    // The callers divide by these values, so zero or less must not get through.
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
    // Allocates a zeroed block of the current process's heap. On failure host is NULL and address
    // 0, so users test host first.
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
    // A copy would free the same heap block a second time.
    guest_block(const guest_block&) = delete;
    guest_block& operator=(const guest_block&) = delete;
};

// Reads through a guest buffer, since a guest stream can write only to guest memory, and copies
// each piece out. A count of 150000 takes pieces of 65536, 65536 and 18928 bytes. A failure after
// some bytes returns those bytes; a failure on the first piece returns -1.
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
        // Cleared before each call, so a stream that leaves the count unwritten is taken to have
        // read nothing instead of repeating the last count.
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
        // A short read ends the loop, so a stream at its end gives 0 and not an error.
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
    // The offset travels as two 32-bit halves; -1 becomes 0xFFFFFFFF in both, which keeps its sign
    // on the other side.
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

const com::com_interface_type picture_interface = {u"oleaut32.dll", "IPicture", &IID_IPicture, picture_methods, 17};
const com::com_impl_type picture_impl = {"IPicture", release_picture};

int oleaut32_module_entry(vm::thread_context* thread, vm::module_context* module, uint32_t reason)
{
    if (reason == DLL_PROCESS_DETACH) {
        const vm::process_context* process = vm::process_get_current();
        // Filled under the lock and emptied after it, so no surface is destroyed while the table
        // is locked.
        std::vector<vm::surface_context*> dropped;
        {
            std::lock_guard<std::mutex> lock(pictures_mutex);
            for (auto entry = pictures.begin(); entry != pictures.end();) {
                if (entry->first.process == process) {
                    dropped.push_back(entry->second);
                    entry = pictures.erase(entry);
                } else {
                    ++entry;
                }
            }
        }
        for (vm::surface_context* surface : dropped) {
            vm::surface_destroy(surface);
        }
    }
    return com::com_module_entry(thread, module, reason);
}

uint32_t _OleLoadPicture(uint32_t lpstream, int32_t lSize, int32_t fRunmode, guest_ptr<const guid> riid,
                         guest_ptr<uint32_t> lplpvObj)
{
    (void)lSize;
    (void)fRunmode;
    // The IID is read before the output pointer is looked at, and the output is zeroed before the
    // interface and the stream are checked, so later failures leave 0 there.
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

    const uint32_t impl = com::com_impl_create(picture_impl, sizeof(com::com_impl_record));
    if (impl == 0) {
        vm::surface_destroy(surface);
        LOG_E("failed to allocate IPicture context\n");
        return com::E_OUTOFMEMORY;
    }
    // Entered before the object exists, so the picture has its surface from the moment it is
    // created.
    set_surface(impl, surface);
    com::com_context* picture = com::com_interface_create(picture_interface, impl);
    if (picture == nullptr) {
        // Takes the surface out of the table again and destroys it; a repeated call for the same
        // record finds nothing and does nothing.
        release_picture(impl);
        return com::E_FAIL;
    }
    const uint32_t address = vm::host_to_guest(lplpvObj.memory_base(), picture);
    // This reference belongs to the caller, who gives it back through Release.
    com::com_addref(address);
    *out = address;
    return com::S_OK;
}

// Adds half a pixel, 1270, before dividing, so that Render's conversion gets the same pixel count
// back. At 96 dpi 100 pixels give (254000 + 1270) / 96 = 2659.
uint32_t IPicture_get_Width(uint32_t thiz, guest_ptr<int32_t> pWidth)
{
    vm::surface_context* surface = surface_of(thiz);
    int32_t* out = pWidth.get();
    if (surface == nullptr || out == nullptr) {
        return com::E_POINTER;
    }
    int64_t dx, dy;
    screen_dpi(&dx, &dy);
    *out = clamp32((int64_t{vm::surface_get_width(surface)} * HIMETRIC_PER_INCH + HIMETRIC_PER_INCH / 2) / dx);
    return com::S_OK;
}

uint32_t IPicture_get_Height(uint32_t thiz, guest_ptr<int32_t> pHeight)
{
    vm::surface_context* surface = surface_of(thiz);
    int32_t* out = pHeight.get();
    if (surface == nullptr || out == nullptr) {
        return com::E_POINTER;
    }
    int64_t dx, dy;
    screen_dpi(&dx, &dy);
    *out = clamp32((int64_t{vm::surface_get_height(surface)} * HIMETRIC_PER_INCH + HIMETRIC_PER_INCH / 2) / dy);
    return com::S_OK;
}

uint32_t IPicture_Render(uint32_t thiz, uint32_t hdc, int32_t x, int32_t y, int32_t cx, int32_t cy, int32_t xSrc,
                         int32_t ySrc, int32_t cxSrc, int32_t cySrc, uint32_t pRcWBounds)
{
    vm::surface_context* surface = surface_of(thiz);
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
    // 64 bits wide because negating a cy of INT32_MIN does not fit in 32.
    int64_t height = cy;
    if (height < 0) {
        top += height;
        height = -height;
    }
    // The HIMETRIC source rectangle in pixels.
    const int64_t xs = (int64_t{xSrc} * dx - dx / 2) / HIMETRIC_PER_INCH;
    // Division truncates toward zero. At 96 dpi a ySrc of 2659 gives (255264 - 48) / 2540 = 100,
    // and a cySrc of -2659 gives -100.
    int64_t ys = (int64_t{ySrc} * dy - dy / 2) / HIMETRIC_PER_INCH;
    const int64_t ws = (int64_t{cxSrc} * dx - dx / 2) / HIMETRIC_PER_INCH;
    int64_t hs = (int64_t{cySrc} * dy - dy / 2) / HIMETRIC_PER_INCH;
    if (hs < 0) {
        // The usual bottom-up call starts at the full height with a negative extent: 100 and -100
        // become 0 and 100. Only vertical extents are turned round; cx and ws keep their sign.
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
    // A result other than 0 counts as failure. Source and destination sizes may differ, so the
    // call also scales.
    if (gdi32::stretch_blit_clipped(hdc, SRCCOPY, target, x, clamp32(top), cx, clamp32(height), surface, clamp32(xs),
                                    clamp32(ys), clamp32(ws), clamp32(hs)) != 0) {
        return com::E_FAIL;
    }
    return com::S_OK;
}

// Gives other files access to surface_of, which is private to this one; the same NULL cases apply.
vm::surface_context* picture_surface(uint32_t thiz)
{
    return surface_of(thiz);
}

} // namespace ruk::dll::oleaut32
