// gdi32: region objects as lists of rectangles. A region handle's host object is its gdi_region (host memory); the
// region has no payload. These are the pieces the DCs' clip copies need; the region APIs build on them.
#include "dll/gdi32/gdi32.h"

#include "vm/win32/object.h"

#include <new>

namespace ruk::dll::gdi32 {

namespace {

void region_destroy(uint32_t handle)
{
    delete reinterpret_cast<gdi_region*>(static_cast<uintptr_t>(gdi_get_host_object(handle)));
    gdi_set_host_object(handle, 0);
}

// Regions are not selected like other objects: the DC takes a private copy.
void region_select(uint32_t hdc, uint32_t handle)
{
    dc_set_region(hdc, handle);
}

uint32_t create_region_object(gdi_region* region)
{
    uint32_t handle =
        create_gdi_object(OBJ_REGION, 0, reinterpret_cast<uintptr_t>(region), region_select, region_destroy);
    if (handle == 0) {
        delete region;
    }
    return handle;
}

} // namespace

uint32_t region_create(const gdi_rect* rects, uint32_t count)
{
    auto* region = new (std::nothrow) gdi_region{};
    if (region == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (rects[i].left < rects[i].right && rects[i].top < rects[i].bottom) {
            region->rects.push_back(rects[i]);
        }
    }
    return create_region_object(region);
}

gdi_region* region_get(uint32_t hrgn)
{
    if (gdi_object_type(hrgn) != OBJ_REGION) {
        return nullptr;
    }
    return reinterpret_cast<gdi_region*>(static_cast<uintptr_t>(gdi_get_host_object(hrgn)));
}

uint32_t region_copy(uint32_t hrgn)
{
    gdi_region* source = region_get(hrgn);
    if (source == nullptr) {
        return 0;
    }
    auto* region = new (std::nothrow) gdi_region{*source};
    return region != nullptr ? create_region_object(region) : 0;
}

int32_t region_complexity(uint32_t hrgn)
{
    gdi_region* region = region_get(hrgn);
    if (region == nullptr) {
        return REGION_ERROR;
    }
    return region->rects.empty() ? NULLREGION : region->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

} // namespace ruk::dll::gdi32
