// d3d8: surfaces, textures and vertex buffers, and CopyRects. A surface is a VM surface that
// the app locks for its pixels; a texture is a chain of level surfaces, each half the size of
// the one before down to 1 x 1; a vertex buffer is a block of the process heap. Each goes
// with its record's last reference: the VM surface, the levels, the data block.
#include "dll/d3d8/d3d8.h"

#include "devices/draw/draw.h"
#include "devices/surface/surface.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/process.h"
#include "vm/thread.h"

#include <algorithm>
#include <new>

namespace ruk::dll::d3d8 {

namespace {

// The most bytes one surface or vertex buffer may take.
constexpr uint64_t RESOURCE_BYTE_LIMIT = 0x7FFFFFFF;

// The VM surface format of a D3DFORMAT, or -1.
int32_t surface_format_of(uint32_t format)
{
    // Only these five formats can become a surface. The size table below knows more, so a format
    // accepted here also has a byte size.
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return vm::SURFACE_FORMAT_ARGB8888;
    case D3DFMT_X8R8G8B8:
        return vm::SURFACE_FORMAT_XRGB8888;
    case D3DFMT_R5G6B5:
        return vm::SURFACE_FORMAT_RGB565;
    case D3DFMT_A1R5G5B5:
        return vm::SURFACE_FORMAT_ARGB1555;
    case D3DFMT_A4R4G4B4:
        return vm::SURFACE_FORMAT_ARGB4444;
    default:
        return -1;
    }
}

// Width x Height x bytes per pixel of the format, in 64 bits; 0 after an E line for a format
// without a known size.
uint64_t d3d8_format_byte_size(uint32_t width, uint32_t height, uint32_t format)
{
    uint64_t bytes;
    switch (format) {
    case 20:
        bytes = 3;
        break;
    case 21:
    case 22:
    case 31:
    case 34:
        bytes = 4;
        break;
    case 23:
    case 24:
    case 25:
    case 26:
    case 29:
    case 30:
        bytes = 2;
        break;
    case 27:
    case 28:
        bytes = 1;
        break;
    default:
        LOG_E("unsupported format %d\n", format);
        return 0;
    }
    // The first factor is widened before multiplying. 65536 x 65536 x 4 is 2^34, which in 32 bits
    // would wrap to 0 and slip under the byte limit.
    return uint64_t{width} * height * bytes;
}

// The record's count raised for its creator: the creator's one reference, given back with
// com_release_object once the interface object holds its own.
void hold(const com::com_impl_type& type, uint32_t impl)
{
    // CreateDevice does the same step by hand for its device record. The address must be a live
    // implementation of the given type, because the result of com_impl_get is used without a
    // check.
    vm::atomic_add(&static_cast<com::com_impl_record*>(com::com_impl_get(type, impl))->count, 1);
}

// The implementation types here name two hooks. The release hook gets the implementation's address
// and lets go of what the object holds; the free hook gets the payload pointer and deletes it.
void release_surface(uint32_t impl)
{
    (void)impl; // the VM surface is the payload's
}

// Also called directly by create_surface_record when the implementation cannot be made. The VM
// surface goes first, since its pointer is kept in the record.
void free_surface(void* payload)
{
    auto* record = static_cast<surface_record*>(payload);
    vm::surface_destroy(record->surface);
    delete record;
}

// Drops the texture's reference on each level interface. A level the app got from GetSurfaceLevel
// lives on, because that is a separate interface with its own hold on the surface record.
void release_texture(uint32_t impl)
{
    auto* texture = static_cast<texture_record*>(com::com_impl_payload(texture_impl, impl));
    if (texture == nullptr) {
        return;
    }
    for (uint32_t level : texture->levels) {
        com::com_release(level);
    }
    // Both lists are emptied so that a second run would release nothing twice. The entries of
    // level_records need no release, as they were never counted.
    texture->levels.clear();
    texture->level_records.clear();
}

// Deletes the record alone; the level references must already have been given back by
// release_texture.
void free_texture(void* payload)
{
    delete static_cast<texture_record*>(payload);
}

// A data address of 0 means the block is already gone, which makes a repeated call harmless.
void release_vertex_buffer(uint32_t impl)
{
    auto* buffer = static_cast<vertex_buffer_record*>(com::com_impl_payload(vertex_buffer_impl, impl));
    if (buffer == nullptr || buffer->data == 0) {
        return;
    }
    // The record keeps a guest address, while process_free takes the host pointer that
    // process_alloc returned, so it is converted back first.
    vm::process_context* process = vm::process_get_current();
    vm::process_free(process, vm::guest_to_host(vm::process_get_base(process), buffer->data));
    buffer->data = 0;
}

void free_vertex_buffer(void* payload)
{
    delete static_cast<vertex_buffer_record*>(payload);
}

// LockRect of one surface record.
uint32_t lock_surface(const surface_record* record, guest_ptr<d3d_locked_rect> pLockedRect, guest_ptr<const rect> pRect,
                      const char* method)
{
    // Serves the surface's own LockRect and the texture's. The app gets the address of the real
    // pixels and not of a copy, which is why the unlock methods have nothing to write back.
    d3d_locked_rect* locked = pLockedRect.get();
    vm::surface_context* surface = record->surface;
    if (locked == nullptr || surface == nullptr || vm::surface_get_pixels(surface) == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // A null rectangle means the whole surface. A pointer that is not null but cannot be resolved
    // is an error instead, so the two cases are tested apart.
    if (!pRect.is_null()) {
        const rect* given = pRect.get();
        if (given == nullptr) {
            return D3DERR_INVALIDCALL;
        }
        // Works on a copy, so the checks and the log line see the same values even if the app's
        // memory changes meanwhile.
        const rect area = *given;
        const int32_t width = vm::surface_get_width(surface);
        const int32_t height = vm::surface_get_height(surface);
        // Right and bottom are exclusive. On a 64 x 32 surface {0,0,64,32} passes, {0,0,65,32} is
        // out of range and {10,10,10,20} is empty; the last two give D3DERR_INVALIDCALL.
        if (area.left < 0 || area.top < 0 || area.right > width || area.bottom > height || area.left >= area.right ||
            area.top >= area.bottom) {
            return D3DERR_INVALIDCALL;
        }
        if (area.left != 0 || area.top != 0 || area.right != width || area.bottom != height) {
            TODO_STOP(todo_for{method}, "pRect->{%d,%d,%d,%d}\n", area.left, area.top, area.right, area.bottom);
        }
    }
    // The row distance is the VM surface's own, so the app has to step by Pitch and not by width
    // times pixel size.
    locked->Pitch = vm::surface_get_pitch(surface);
    locked->pBits = vm::process_host_to_guest(vm::surface_get_pixels(surface));
    return D3D_OK;
}

// The surface record of texture level `level`, or NULL when there is no such level.
const surface_record* level_of(const texture_record* texture, uint32_t level)
{
    // The pointer returned is borrowed: it stays valid only while the texture, or another
    // interface, keeps that level's record alive.
    if (level >= texture->level_records.size()) {
        return nullptr;
    }
    return static_cast<const surface_record*>(com::com_impl_payload(surface_impl, texture->level_records[level]));
}

} // namespace

// For all three types the release hook comes before the free hook; swapping them would pass an
// address where a payload pointer is expected.
const com::com_impl_type surface_impl = {"IDirect3DSurface8", release_surface, free_surface};
const com::com_impl_type texture_impl = {"IDirect3DTexture8", release_texture, free_texture};
const com::com_impl_type vertex_buffer_impl = {"IDirect3DVertexBuffer8", release_vertex_buffer, free_vertex_buffer};

// On success *impl is an implementation carrying one reference for the caller, who makes an
// interface over it and then calls com_release_object. On every failure *impl stays 0 and nothing
// made here is left behind.
uint32_t create_surface_record(uint32_t Width, uint32_t Height, uint32_t usage, uint32_t Format, bool allow_empty,
                               uint32_t* impl)
{
    *impl = 0;
    const int32_t format = surface_format_of(Format);
    if (format < 0) {
        LOG_E("unsupported format %d\n", Format);
        LOG_E("failed to create a surface\n");
        TODO_STOP(todo_for{"create"}, "failed to create class object\n");
    }
    // Capping each side at 0x7FFFFFFF does two jobs: the casts to int32_t below cannot turn
    // negative, and width x height x 4 stays just under 2^64, so the size cannot wrap.
    if ((!allow_empty && (Width == 0 || Height == 0)) || Width > RESOURCE_BYTE_LIMIT || Height > RESOURCE_BYTE_LIMIT) {
        return D3DERR_INVALIDCALL;
    }
    const uint64_t size = d3d8_format_byte_size(Width, Height, Format);
    // 32768 x 16384 at 4 bytes is 0x80000000, one byte over the limit, and is refused; at 2 bytes
    // per pixel the same surface passes.
    if (size > RESOURCE_BYTE_LIMIT) {
        LOG_E("failed to create a surface: %u x %u\n", Width, Height);
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    vm::surface_context* surface =
        vm::surface_create(static_cast<int32_t>(Width), static_cast<int32_t>(Height), format, 0, 0);
    if (surface == nullptr) {
        LOG_E("failed to create a surface\n");
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    auto* record = new (std::nothrow) surface_record{};
    if (record == nullptr) {
        vm::surface_destroy(surface);
        return E_OUTOFMEMORY;
    }
    // Size counts the pixels alone, width x height x bytes per pixel, and leaves out any padding
    // in the VM surface's rows.
    record->desc = {Format, D3DRTYPE_SURFACE, usage, D3DPOOL_SYSTEMMEM, static_cast<uint32_t>(size), 0, Width, Height};
    record->surface = surface;
    *impl = com::com_impl_create(surface_impl, sizeof(com::com_impl_record), record);
    // The record already holds the VM surface, so free_surface gives back both.
    if (*impl == 0) {
        free_surface(record);
        LOG_E("failed to allocate IDirect3DSurface8 context\n");
        return E_OUTOFMEMORY;
    }
    hold(surface_impl, *impl);
    return D3D_OK;
}

// Makes every level first and the texture's implementation last. The caller gets one reference in
// *impl, as with create_surface_record, and *impl is 0 on failure.
uint32_t create_texture_record(uint32_t Width, uint32_t Height, uint32_t Levels, uint32_t Usage, uint32_t Format,
                               uint32_t Pool, uint32_t* impl)
{
    *impl = 0;
    if (Width == 0 || Height == 0) {
        return D3DERR_INVALIDCALL;
    }
    // The whole chain ends at 1 x 1.
    uint32_t chain = 1;
    // The longer side decides the length, since the shorter one just stays at 1. 256 x 64 halves
    // eight times and has 9 levels; 300 runs 300, 150, 75, 37, 18, 9, 4, 2, 1, also 9.
    for (uint32_t side = std::max(Width, Height); side > 1; side >>= 1) {
        ++chain;
    }
    if (Levels > chain) {
        return D3DERR_INVALIDCALL;
    }
    // Levels 0 asks for the whole chain; a smaller number stops the chain early.
    const uint32_t count = Levels == 0 ? chain : Levels;
    auto* texture = new (std::nothrow) texture_record{};
    if (texture == nullptr) {
        return E_OUTOFMEMORY;
    }
    uint32_t result = D3D_OK;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t level = 0;
        // A side that would shift down to 0 is held at 1: level 7 of a 256 x 64 texture is 2 x 1
        // and level 8 is 1 x 1. The chain has at most 32 levels, so the shift stays below the
        // width of the type.
        result = create_surface_record(std::max(1u, Width >> i), std::max(1u, Height >> i), Usage, Format, false,
                                       &level);
        if (result != D3D_OK) {
            break;
        }
        const uint32_t surface = new_interface(IDirect3DSurface8::info, level);
        // Gives back the creator's reference. The level interface now keeps the record alive; if
        // it could not be made, the record goes here.
        com::com_release_object(level);
        if (surface == 0) {
            result = E_OUTOFMEMORY;
            break;
        }
        // Same pairing as the device's back buffers: the interface carries the reference, the
        // record address beside it is only for quick access.
        texture->levels.push_back(surface);
        texture->level_records.push_back(level);
    }
    if (result == D3D_OK) {
        // The texture's Size is that of the top level, not the sum of the chain.
        const uint64_t size = d3d8_format_byte_size(Width, Height, Format);
        texture->desc = {Format, D3DRTYPE_TEXTURE, Usage, Pool, static_cast<uint32_t>(size), 0, Width, Height};
        *impl = com::com_impl_create(texture_impl, sizeof(com::com_impl_record), texture);
        if (*impl == 0) {
            LOG_E("failed to allocate IDirect3DTexture8 context\n");
            result = E_OUTOFMEMORY;
        }
    }
    if (result != D3D_OK) {
        // Without an implementation the release hook will not run, so the levels made so far are
        // released by hand before the list holding them is deleted.
        for (uint32_t level : texture->levels) {
            com::com_release(level);
        }
        delete texture;
        return result;
    }
    hold(texture_impl, *impl);
    return D3D_OK;
}

// The block is allocated before its record, so each later failure has to free it explicitly.
// Usage, Pool and FVF are only written into the description.
uint32_t create_vertex_buffer_record(uint32_t Length, uint32_t Usage, uint32_t FVF, uint32_t Pool, uint32_t* impl)
{
    *impl = 0;
    if (Length == 0) {
        return D3DERR_INVALIDCALL;
    }
    if (Length > RESOURCE_BYTE_LIMIT) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    vm::process_context* process = vm::process_get_current();
    // The data comes from the process heap because the app itself reads and writes it through the
    // address that Lock returns.
    void* data = vm::process_alloc(process, Length);
    if (data == nullptr) {
        LOG_E("failed to allocate a vertex buffer of %u bytes\n", Length);
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    auto* buffer = new (std::nothrow) vertex_buffer_record{};
    if (buffer == nullptr) {
        vm::process_free(process, data);
        return E_OUTOFMEMORY;
    }
    buffer->desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, Usage, Pool, Length, FVF};
    // Stored as a guest address, so Lock only has to add the offset.
    buffer->data = vm::host_to_guest(vm::process_get_base(process), data);
    *impl = com::com_impl_create(vertex_buffer_impl, sizeof(com::com_impl_record), buffer);
    if (*impl == 0) {
        vm::process_free(process, data);
        delete buffer;
        LOG_E("failed to allocate IDirect3DVertexBuffer8 context\n");
        return E_OUTOFMEMORY;
    }
    hold(vertex_buffer_impl, *impl);
    return D3D_OK;
}

// Turns an interface address from the app into its VM surface, or nullptr when it does not resolve
// to an IDirect3DSurface8. The surface is borrowed; no reference is added.
vm::surface_context* surface_of(uint32_t surface)
{
    com::com_object object;
    if (!com::com_resolve(surface, com::com_model::interface_model, &IDirect3DSurface8::info, &object)) {
        return nullptr;
    }
    return static_cast<surface_record*>(object.payload)->surface;
}

// Resolves both surfaces and both arrays before the first blit, so a call that fails has copied
// nothing.
uint32_t IDirect3DDevice8_CopyRects(com::com_this<IDirect3DDevice8> thiz, uint32_t pSourceSurface,
                                    guest_ptr<const rect> pSourceRectsArray, uint32_t cRects,
                                    uint32_t pDestinationSurface, guest_ptr<const point> pDestPointsArray)
{
    (void)thiz;
    vm::surface_context* source = surface_of(pSourceSurface);
    vm::surface_context* destination = surface_of(pDestinationSurface);
    if (source == nullptr || destination == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // No rectangles: the whole source surface.
    const rect whole = {0, 0, vm::surface_get_width(source), vm::surface_get_height(source)};
    const rect* rects = &whole;
    uint32_t count = 1;
    if (!pSourceRectsArray.is_null()) {
        // An array with a count of 0 copies nothing and succeeds. Without an array cRects is
        // ignored and the whole surface is copied.
        if (cRects == 0) {
            return D3D_OK;
        }
        rects = pSourceRectsArray.get(cRects);
        count = cRects;
        if (rects == nullptr) {
            return D3DERR_INVALIDCALL;
        }
    }
    // No points: every rectangle lands where it lies in the source.
    const point* points = nullptr;
    if (!pDestPointsArray.is_null()) {
        // One point per rectangle is needed. When no rectangles were given count is 1, so a single
        // point places the whole surface.
        points = pDestPointsArray.get(count);
        if (points == nullptr) {
            return D3DERR_INVALIDCALL;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const rect area = rects[i];
        // The differences are taken in 64 bits: right 2147483647 with left -1 gives 2147483648,
        // which would overflow an int32_t.
        const int64_t width = int64_t{area.right} - area.left;
        const int64_t height = int64_t{area.bottom} - area.top;
        // An empty or inverted rectangle is skipped and the rest are still copied; its point is
        // skipped with it, as both arrays share the index.
        if (width <= 0 || height <= 0) {
            continue;
        }
        // With rectangle {10,20,42,52} and point {0,0} a 32 x 32 block moves from (10,20) to
        // (0,0); without points it lands at (10,20).
        const point at = points != nullptr ? points[i] : point{area.left, area.top};
        vm::surface_blit(destination, at.x, at.y, source, area.left, area.top,
                         static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)), nullptr, nullptr, nullptr,
                         vm::SURFACE_ROP_SRCCOPY, nullptr);
    }
    return D3D_OK;
}

uint32_t IDirect3DSurface8_QueryInterface(com::com_this<IDirect3DSurface8> thiz, guest_ptr<const guid> riid,
                                          guest_ptr<uint32_t> ppvObj)
{
    return query_interface(thiz.object(), IDirect3DSurface8::info, riid, ppvObj);
}

uint32_t IDirect3DSurface8_GetDesc(com::com_this<IDirect3DSurface8> thiz, guest_ptr<d3d_surface_desc> pDesc)
{
    d3d_surface_desc* out = pDesc.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = thiz.payload<surface_record>()->desc;
    return D3D_OK;
}

uint32_t IDirect3DSurface8_LockRect(com::com_this<IDirect3DSurface8> thiz, guest_ptr<d3d_locked_rect> pLockedRect,
                                    guest_ptr<const rect> pRect, uint32_t Flags)
{
    (void)Flags;
    return lock_surface(thiz.payload<surface_record>(), pLockedRect, pRect, "_LockRect");
}

// Locks are not tracked, so an unlock without a lock succeeds too.
uint32_t IDirect3DSurface8_UnlockRect(com::com_this<IDirect3DSurface8> thiz)
{
    return com_method_ok(thiz.address());
}

uint32_t IDirect3DTexture8_QueryInterface(com::com_this<IDirect3DTexture8> thiz, guest_ptr<const guid> riid,
                                          guest_ptr<uint32_t> ppvObj)
{
    return query_interface(thiz.object(), IDirect3DTexture8::info, riid, ppvObj);
}

uint32_t IDirect3DTexture8_GetLevelCount(com::com_this<IDirect3DTexture8, 0> thiz)
{
    return static_cast<uint32_t>(thiz.payload<texture_record>()->level_records.size());
}

// The level's own description is returned, so Width and Height are those of the level and not of
// the texture.
uint32_t IDirect3DTexture8_GetLevelDesc(com::com_this<IDirect3DTexture8> thiz, uint32_t Level,
                                        guest_ptr<d3d_surface_desc> pDesc)
{
    const surface_record* level = level_of(thiz.payload<texture_record>(), Level);
    d3d_surface_desc* out = pDesc.get();
    if (level == nullptr || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = level->desc;
    return D3D_OK;
}

// Each call makes a new interface over the level's record, and the app must release it. The
// texture's own reference is not handed out, so the surface can outlive the texture.
uint32_t IDirect3DTexture8_GetSurfaceLevel(com::com_this<IDirect3DTexture8> thiz, uint32_t Level,
                                           guest_ptr<uint32_t> ppSurfaceLevel)
{
    auto* texture = thiz.payload<texture_record>();
    uint32_t* out = ppSurfaceLevel.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    if (Level >= texture->level_records.size()) {
        return D3DERR_INVALIDCALL;
    }
    const uint32_t address = new_interface(IDirect3DSurface8::info, texture->level_records[Level]);
    *out = address;
    return address != 0 ? D3D_OK : E_OUTOFMEMORY;
}

// Goes through the same record as the interface from GetSurfaceLevel, so both give the same
// pixels.
uint32_t IDirect3DTexture8_LockRect(com::com_this<IDirect3DTexture8> thiz, uint32_t Level,
                                    guest_ptr<d3d_locked_rect> pLockedRect, guest_ptr<const rect> pRect,
                                    uint32_t Flags)
{
    (void)Flags;
    const surface_record* level = level_of(thiz.payload<texture_record>(), Level);
    if (level == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return lock_surface(level, pLockedRect, pRect, "_LockRect");
}

// Only the level number is checked; the pixels were written in place.
uint32_t IDirect3DTexture8_UnlockRect(com::com_this<IDirect3DTexture8> thiz, uint32_t Level)
{
    if (Level >= thiz.payload<texture_record>()->level_records.size()) {
        return D3DERR_INVALIDCALL;
    }
    return com_method_ok(thiz.address());
}

uint32_t IDirect3DVertexBuffer8_QueryInterface(com::com_this<IDirect3DVertexBuffer8> thiz, guest_ptr<const guid> riid,
                                               guest_ptr<uint32_t> ppvObj)
{
    return query_interface(thiz.object(), IDirect3DVertexBuffer8::info, riid, ppvObj);
}

uint32_t IDirect3DVertexBuffer8_Lock(com::com_this<IDirect3DVertexBuffer8> thiz, uint32_t OffsetToLock,
                                     uint32_t SizeToLock, guest_ptr<uint32_t> ppbData, uint32_t Flags)
{
    (void)Flags;
    const auto* buffer = thiz.payload<vertex_buffer_record>();
    uint32_t* out = ppbData.get();
    if (out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *out = 0;
    // With Size 100, offset 60 and size 40 fit, size 41 does not, and offset 100 fails even with
    // size 0. The sum is 64-bit because offset 16 plus 0xFFFFFFF8 would wrap to 8 and pass.
    const uint32_t size = buffer->desc.Size;
    // SizeToLock 0 locks from the offset to the end.
    if (OffsetToLock >= size || uint64_t{OffsetToLock} + SizeToLock > size) {
        return D3DERR_INVALIDCALL;
    }
    *out = buffer->data + OffsetToLock;
    return D3D_OK;
}

// Lock handed out the block itself and recorded nothing, so there is no state to undo.
uint32_t IDirect3DVertexBuffer8_Unlock(com::com_this<IDirect3DVertexBuffer8> thiz)
{
    return com_method_ok(thiz.address());
}

} // namespace ruk::dll::d3d8
