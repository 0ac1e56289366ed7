// gdi32: region objects, their combination and queries, and the DC clip calls. A region handle's host object is its
// gdi_region (host memory); the region object has no payload. Regions are never selected like other objects: a DC
// takes a private copy (dc_set_region), so combining a DC's clip region in place changes that DC only.
#include "dll/gdi32/gdi32_region.h"

#include "dll/guest_args.h"
#include "platform/libc.h"
#include "platform/log.h"
#include "vm/win32.h"
#include "vm/win32/object.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace ruk::dll::gdi32 {

namespace {

// Frees the gdi_region behind a handle. The host-object slot is cleared afterwards so the handle
// never keeps a pointer to freed memory.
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

// Takes ownership of `region` whatever the outcome: a created handle frees it through
// region_destroy, and a failed creation deletes it here. Callers must not use or delete the
// pointer once this returns 0.
uint32_t create_region_object(gdi_region* region)
{
    uint32_t handle =
        create_gdi_object(OBJ_REGION, 0, reinterpret_cast<uintptr_t>(region), region_select, region_destroy);
    if (handle == 0) {
        delete region;
    }
    return handle;
}

// Judges by the number of rectangles alone, so it is right only while the list holds no empty
// rectangles; the code that builds lists filters them out.
int32_t complexity_of(const gdi_region& region)
{
    return region.rects.empty() ? NULLREGION : region.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// ---- The band sweep ----

struct span {
    // Half-open: `left` is covered, `right` is the first column that is not.
    int32_t left;
    int32_t right;
};

// Walks a rectangle list band by band from the top: spans_at(y) gives the merged x-spans of the rectangles that
// cover row y. Rows must be asked in increasing order.
class band_source {
public:
    explicit band_source(const std::vector<gdi_rect>& rects)
    {
        sorted_.reserve(rects.size());
        for (const gdi_rect& r : rects) {
            if (r.left < r.right && r.top < r.bottom) {
                sorted_.push_back(r);
            }
        }
        // Lists made by region_combine_rects already come out in order of their tops, so the sort
        // is usually skipped. Only `top` has to be ordered here; spans_at sorts by `left` itself.
        if (!std::is_sorted(sorted_.begin(), sorted_.end(), by_top)) {
            std::stable_sort(sorted_.begin(), sorted_.end(), by_top);
        }
    }

    void spans_at(int32_t y, std::vector<span>& out)
    {
        // A rectangle dropped here cannot come back, because `next_` only moves forward. That is
        // why a smaller y must not follow a larger one.
        std::erase_if(active_, [y](const gdi_rect& r) { return r.bottom <= y; });
        while (next_ < sorted_.size() && sorted_[next_].top <= y) {
            // A rectangle that both began and ended above y is passed over without ever becoming
            // active.
            if (sorted_[next_].bottom > y) {
                active_.push_back(sorted_[next_]);
            }
            ++next_;
        }
        out.clear();
        for (const gdi_rect& r : active_) {
            out.push_back({r.left, r.right});
        }
        if (out.size() > 1) {
            // Ordering by `left` lets one pass merge the spans, since each span then has to be
            // compared with the last kept one only.
            std::sort(out.begin(), out.end(), [](const span& a, const span& b) { return a.left < b.left; });
            // Overlapping and touching spans become one.
            size_t kept = 0;
            for (size_t i = 1; i < out.size(); ++i) {
                // The `<=` joins spans that merely touch: {0,5}, {5,9}, {12,15} becomes {0,9},
                // {12,15}. Left apart, the two edges at 5 would make combine_spans close a span
                // and reopen it at the same x.
                if (out[i].left <= out[kept].right) {
                    out[kept].right = std::max(out[kept].right, out[i].right);
                } else {
                    out[++kept] = out[i];
                }
            }
            // `kept` is the index of the last merged span, not a count, hence the + 1.
            out.resize(kept + 1);
        }
    }

private:
    static bool by_top(const gdi_rect& a, const gdi_rect& b) { return a.top < b.top; }

    std::vector<gdi_rect> sorted_;
    std::vector<gdi_rect> active_;
    size_t next_ = 0;
};

// Every mode gives false when the point is in neither side, so the edge walk in combine_spans
// always ends outside and closes its last span. RGN_COPY must be dealt with before this point, as
// it would fall into the default branch.
bool combine_point(int32_t mode, bool in_a, bool in_b)
{
    switch (mode) {
    case RGN_AND:
        return in_a && in_b;
    case RGN_OR:
        return in_a || in_b;
    case RGN_XOR:
        return in_a != in_b;
    default: // RGN_DIFF
        return in_a && !in_b;
    }
}

// Combines two merged span lists into maximal result spans (an edge walk: the result changes only at an edge).
void combine_spans(const std::vector<span>& a, const std::vector<span>& b, int32_t mode, std::vector<span>& out)
{
    out.clear();
    // Each span gives two edges: an even index is a left edge, an odd one a right edge. Passing an
    // edge therefore just flips whether the walk is inside that list.
    const size_t a_edges = 2 * a.size();
    const size_t b_edges = 2 * b.size();
    auto edge = [](const std::vector<span>& s, size_t i) { return (i & 1) != 0 ? s[i / 2].right : s[i / 2].left; };
    size_t i = 0;
    size_t j = 0;
    bool in_a = false;
    bool in_b = false;
    bool inside = false;
    int32_t start = 0;
    while (i < a_edges || j < b_edges) {
        // Takes the smaller of the two next edges, or the one left when the other list is used up.
        // For {0,10} minus {4,6} the walk stops at 0, 4, 6 and 10 and yields {0,4} and {6,10}.
        const int32_t x = i < a_edges && (j >= b_edges || edge(a, i) <= edge(b, j)) ? edge(a, i) : edge(b, j);
        if (i < a_edges && edge(a, i) == x) {
            in_a = !in_a;
            ++i;
        }
        // Both sides are flipped at a shared x before the result is judged. For {0,5} XOR {5,9}
        // the result stays true across 5, giving the single span {0,9}; judging between the flips
        // would split it there.
        if (j < b_edges && edge(b, j) == x) {
            in_b = !in_b;
            ++j;
        }
        const bool now = combine_point(mode, in_a, in_b);
        if (now != inside) {
            if (now) {
                start = x;
            } else {
                out.push_back({start, x});
            }
            inside = now;
        }
    }
}

// ---- Shared pieces of the APIs ----

gdi_region* checked_region(uint32_t hrgn)
{
    gdi_region* region = region_get(hrgn);
    if (region == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
    }
    return region;
}

// Replaces the list and its bound together. region_contains, _OffsetRgn and _GetRgnBox rely on the
// bound, so a list must not be changed without it.
void set_rects(gdi_region* region, std::vector<gdi_rect>&& rects)
{
    region->rects = std::move(rects);
    region->bound = region_bound_of(region->rects);
}

// CreateRectRgn's rectangle: empty when a side has no extent, otherwise normalised.
std::vector<gdi_rect> rect_list(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // With equal sides gone, the min and max below always give a rectangle with some extent:
    // (10,0,2,5) becomes {2,0,10,5}.
    if (left == right || top == bottom) {
        return {};
    }
    return {gdi_rect{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)}};
}

// The rectangle of the whole surface of the DC's bitmap, in DC coordinates.
gdi_rect dc_surface_rect(uint32_t hdc)
{
    const auto* bitmap = static_cast<const gdi_bitmap*>(gdi_get_object_data(dc_get_bitmap(hdc)));
    if (bitmap == nullptr) {
        return {};
    }
    // A bitmap's height may be negative to mark its row order, so the extent is its absolute
    // value.
    return {0, 0, bitmap->width, libc::abs(bitmap->height)};
}

// CombineRgn's body on regions already checked; the destination may be either source.
int32_t combine_regions(gdi_region* dest, const gdi_region& src1, const gdi_region& src2, int32_t mode)
{
    // These shortcuts take one source as it stands, without a sweep: a copy, a union whose first
    // side is empty (the result is the second side) and, below, a difference that takes nothing
    // away.
    if (mode == RGN_COPY || (mode == RGN_OR && src1.rects.empty())) {
        const gdi_region& source = mode == RGN_COPY ? src1 : src2;
        // The destination may be the source itself, in which case it already holds the result.
        if (dest != &source) {
            *dest = source;
        }
    } else if (mode == RGN_DIFF && src2.rects.empty()) {
        if (dest != &src1) {
            *dest = src1;
        }
    } else {
        // The sweep builds a new list before the destination is touched, so it may read from the
        // region it is about to replace, and running out of memory during the sweep leaves that
        // region as it was.
        set_rects(dest, region_combine_rects(src1.rects, src2.rects, mode));
    }
    return complexity_of(*dest);
}

// The clip calls' common step: combines the DC's clip region with one rectangle.
int32_t combine_clip(uint32_t hdc, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t mode)
{
    // This is the region held by the DC itself, so the result is written straight into it and no
    // new handle is made.
    gdi_region* clip = region_get(get_region(hdc));
    if (clip == nullptr) {
        return REGION_ERROR;
    }
    gdi_region rect{};
    set_rects(&rect, rect_list(left, top, right, bottom));
    try {
        // The clip region is both destination and first source. A rectangle without extent empties
        // the clip under RGN_AND, while under RGN_DIFF it leaves the clip unchanged.
        return combine_regions(clip, *clip, rect, mode);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return REGION_ERROR;
    }
}

} // namespace

// ---- The seam the DC code builds on ----

uint32_t region_create(const gdi_rect* rects, uint32_t count)
{
    auto* region = new (std::nothrow) gdi_region{};
    if (region == nullptr) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Empty rectangles are left out so the rectangle count still tells the complexity. The
        // others are stored as given, without merging, and a count of 0 makes a valid empty
        // region.
        if (rects[i].left < rects[i].right && rects[i].top < rects[i].bottom) {
            region->rects.push_back(rects[i]);
        }
    }
    region->bound = region_bound_of(region->rects);
    return create_region_object(region);
}

// The type check has to come before the cast, as the host object of another kind of handle is not
// a gdi_region. The pointer still belongs to the handle and is good only as long as the handle's
// object lives.
gdi_region* region_get(uint32_t hrgn)
{
    if (gdi_object_type(hrgn) != OBJ_REGION) {
        return nullptr;
    }
    return reinterpret_cast<gdi_region*>(static_cast<uintptr_t>(gdi_get_host_object(hrgn)));
}

const gdi_region* region_get_data(uint32_t hrgn)
{
    return region_get(hrgn);
}

// Copies the rectangles and the bound into a new object with its own handle, so later changes to
// either region do not reach the other. The caller owns the new handle.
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
    return region != nullptr ? complexity_of(*region) : REGION_ERROR;
}

// ---- Rectangle lists ----

gdi_rect region_bound_of(const std::vector<gdi_rect>& rects)
{
    if (rects.empty()) {
        return {};
    }
    // Starts from a real rectangle, not from zeros, which would pull the origin into the bound:
    // {5,5,8,8} alone would come out as {0,0,8,8}.
    gdi_rect bound = rects.front();
    for (const gdi_rect& r : rects) {
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    return bound;
}

std::vector<gdi_rect> region_combine_rects(const std::vector<gdi_rect>& a, const std::vector<gdi_rect>& b,
                                           int32_t mode)
{
    std::vector<int32_t> ys;
    ys.reserve(2 * (a.size() + b.size()));
    for (const auto* list : {&a, &b}) {
        for (const gdi_rect& r : *list) {
            if (r.left < r.right && r.top < r.bottom) {
                ys.push_back(r.top);
                ys.push_back(r.bottom);
            }
        }
    }
    std::sort(ys.begin(), ys.end());
    // Without duplicates each pair of neighbours in `ys` is a band at least one row high, so no
    // flat rectangles are produced.
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    band_source source_a(a);
    band_source source_b(b);
    std::vector<span> spans_a;
    std::vector<span> spans_b;
    std::vector<span> spans;
    // The result spans of the band just above, each with the rectangle it belongs to.
    std::vector<std::pair<span, size_t>> above;
    // Rectangles are remembered by index, not by pointer, because `result` may move its storage as
    // it grows.
    std::vector<std::pair<span, size_t>> here;
    std::vector<gdi_rect> result;
    // No rectangle starts or ends inside a band, so its top row stands for all its rows.
    // {0,0,10,10} minus {4,4,6,6} has cuts 0, 4, 6, 10 and gives {0,0,10,4}, {0,4,4,6}, {6,4,10,6}
    // and {0,6,10,10}.
    for (size_t k = 0; k + 1 < ys.size(); ++k) {
        const int32_t top = ys[k];
        const int32_t bottom = ys[k + 1];
        source_a.spans_at(top, spans_a);
        source_b.spans_at(top, spans_b);
        combine_spans(spans_a, spans_b, mode, spans);
        here.clear();
        size_t m = 0;
        for (const span& s : spans) {
            // Both span lists run from left to right, so `m` never has to step back and a band is
            // matched in one pass.
            while (m < above.size() && above[m].first.left < s.left) {
                ++m;
            }
            // Both ends must agree for a rectangle to grow downwards. The union of {0,0,10,5} and
            // {0,5,10,9} has the span {0,10} in both bands and ends as the one rectangle
            // {0,0,10,9}.
            if (m < above.size() && above[m].first.left == s.left && above[m].first.right == s.right) {
                result[above[m].second].bottom = bottom;
                here.emplace_back(s, above[m].second);
            } else {
                result.push_back({s.left, top, s.right, bottom});
                here.emplace_back(s, result.size() - 1);
            }
        }
        // Done for bands without spans too. `above` is then empty, so the same span below a gap
        // starts a new rectangle and does not stretch the old one across the gap.
        std::swap(above, here);
    }
    return result;
}

bool region_contains(const gdi_region& region, int32_t x, int32_t y)
{
    const gdi_rect& bound = region.bound;
    // Right and bottom edges are outside: {0,0,10,10} holds (9,9) but not (10,9). The all-zero
    // bound of an empty region turns away every point here.
    if (x < bound.left || x >= bound.right || y < bound.top || y >= bound.bottom) {
        return false;
    }
    for (const gdi_rect& r : region.rects) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
            return true;
        }
    }
    return false;
}

// ---- Clipping for the raster engine ----

uint8_t clip_test_point(void* context, int32_t x, int32_t y, const vm::surface_origin* origin)
{
    const auto* record = static_cast<const dc_record*>(context);
    const gdi_region* region = record != nullptr ? region_get(record->state.clip_region) : nullptr;
    // No record or no clip region means nothing is clipped, which differs from an empty clip
    // region, where no point is visible.
    if (region == nullptr) {
        return 1;
    }
    // Back to DC coordinates in 64 bits: a point the region cannot hold (no 32-bit coordinate) is outside it.
    const int64_t dx = origin != nullptr ? int64_t{x} - origin->x : x;
    const int64_t dy = origin != nullptr ? int64_t{y} - origin->y : y;
    if (dx != static_cast<int32_t>(dx) || dy != static_cast<int32_t>(dy)) {
        return 0;
    }
    return region_contains(*region, static_cast<int32_t>(dx), static_cast<int32_t>(dy)) ? 1 : 0;
}

vm::surface_clip_fn dc_get_clip_fn(uint32_t hdc, void** context)
{
    dc_record* record = dc_get_record(hdc);
    if (record == nullptr || region_get(record->state.clip_region) == nullptr) {
        *context = nullptr;
        return nullptr;
    }
    *context = record;
    // The context is the DC's record, not the region: clip_test_point looks the region up again on
    // each call. The record must stay alive for as long as the callback is in use.
    return clip_test_point;
}

// ---- Region APIs ----

uint32_t _CreateRectRgn(int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect)
{
    auto* region = new (std::nothrow) gdi_region{};
    if (region != nullptr) {
        set_rects(region, rect_list(nLeftRect, nTopRect, nRightRect, nBottomRect));
    }
    // create_region_object has already freed the region if it returns 0, so there is nothing to
    // delete here. A rectangle without extent is no failure and gives a handle to an empty region.
    const uint32_t handle = region != nullptr ? create_region_object(region) : 0;
    if (handle == 0) {
        LOG_E("failed to create gdi32 region object\n");
        LOG_E("failed to create region\n");
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

uint32_t _CreateRoundRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t nWidthEllipse,
                             int32_t nHeightEllipse)
{
    TODO_NOTE("nWidthEllipse=%d, nHeightEllipse=%d\n", nWidthEllipse, nHeightEllipse);
    return _CreateRectRgn(x1, y1, x2, y2);
}

int32_t _CombineRgn(uint32_t hrgnDest, uint32_t hrgnSrc1, uint32_t hrgnSrc2, int32_t fnCombineMode)
{
    gdi_region* dest = checked_region(hrgnDest);
    // A bad destination leaves `src1` null as well, so the one test below covers both handles, and
    // checked_region has already set the last error.
    gdi_region* src1 = dest != nullptr ? checked_region(hrgnSrc1) : nullptr;
    if (src1 == nullptr) {
        return REGION_ERROR;
    }
    // RGN_COPY reads the first source only.
    gdi_region* src2 = fnCombineMode == RGN_COPY ? src1 : checked_region(hrgnSrc2);
    if (src2 == nullptr) {
        return REGION_ERROR;
    }
    // Handles are checked first, so a bad handle is reported ahead of a bad mode. An unknown mode
    // must not go further, as combine_point would treat it as RGN_DIFF.
    if (fnCombineMode < RGN_AND || fnCombineMode > RGN_COPY) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return REGION_ERROR;
    }
    try {
        return combine_regions(dest, *src1, *src2, fnCombineMode);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return REGION_ERROR;
    }
}

int32_t _OffsetRgn(uint32_t hrgn, int32_t nXOffset, int32_t nYOffset)
{
    gdi_region* region = checked_region(hrgn);
    if (region == nullptr) {
        return REGION_ERROR;
    }
    // An empty region has nothing to move and its bound must stay all zero, so the range check and
    // the bound update are skipped.
    if (region->rects.empty()) {
        return NULLREGION;
    }
    // Every moved edge must stay a 32-bit coordinate; the bound holds the extremes.
    auto fits = [](int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; };
    const gdi_rect& b = region->bound;
    // Tested before any rectangle moves, so a refused offset leaves the region as it was. A right
    // edge at INT32_MAX cannot move by 1, but can move by -1.
    if (!fits(int64_t{b.left} + nXOffset) || !fits(int64_t{b.right} + nXOffset) ||
        !fits(int64_t{b.top} + nYOffset) || !fits(int64_t{b.bottom} + nYOffset)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return REGION_ERROR;
    }
    for (gdi_rect* r = region->rects.data(); r != region->rects.data() + region->rects.size(); ++r) {
        *r = {r->left + nXOffset, r->top + nYOffset, r->right + nXOffset, r->bottom + nYOffset};
    }
    // `b` refers to the very bound being replaced; the new value is complete before it is
    // assigned, so all four sums read the old edges.
    region->bound = {b.left + nXOffset, b.top + nYOffset, b.right + nXOffset, b.bottom + nYOffset};
    return complexity_of(*region);
}

int32_t _GetRgnBox(uint32_t hrgn, guest_ptr<gdi_rect> lprc)
{
    gdi_region* region = checked_region(hrgn);
    if (region == nullptr) {
        return REGION_ERROR;
    }
    gdi_rect* out = lprc.get();
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return REGION_ERROR;
    }
    *out = region->bound;
    if (region->rects.size() > 1) {
        return COMPLEXREGION;
    }
    const gdi_rect& b = region->bound;
    // Only lists of no or one rectangle get here. With none the bound is all zero, so the equal
    // edges tell the empty region from the simple one.
    return b.left == b.right || b.top == b.bottom ? NULLREGION : SIMPLEREGION;
}

uint32_t _GetRegionData(uint32_t hRgn, uint32_t dwCount, guest_ptr<void> lpRgnData)
{
    gdi_region* region = checked_region(hRgn);
    if (region == nullptr) {
        return 0;
    }
    // Counted in 64 bits so the size test below sees the true total and not a wrapped one.
    const uint64_t rect_bytes = uint64_t{sizeof(gdi_rect)} * region->rects.size();
    const uint64_t size = RGNDATAHEADER_SIZE + rect_bytes;
    if (size > UINT32_MAX) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // A null buffer asks for the size, whatever `dwCount` says: three rectangles need 32 + 3 x 16
    // = 80 bytes.
    if (lpRgnData.is_null()) {
        return static_cast<uint32_t>(size);
    }
    // The buffer must hold everything; a short one fails before anything is written.
    auto* out = static_cast<uint8_t*>(dwCount >= size ? lpRgnData.get(static_cast<uint32_t>(size)) : nullptr);
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // These four words take 16 bytes and the bound another 16, which fills the 32-byte header, so
    // the rectangles start right behind it.
    const uint32_t header[4] = {RGNDATAHEADER_SIZE, RDH_RECTANGLES, static_cast<uint32_t>(region->rects.size()),
                                static_cast<uint32_t>(rect_bytes)};
    libc::memcpy(out, header, sizeof header);
    libc::memcpy(out + sizeof header, &region->bound, sizeof region->bound);
    if (rect_bytes != 0) {
        libc::memcpy(out + RGNDATAHEADER_SIZE, region->rects.data(), rect_bytes);
    }
    return static_cast<uint32_t>(size);
}

// ---- DC clip calls ----

int32_t _ExcludeClipRect(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect, int32_t nBottomRect)
{
    if (dc_get_record(hdc) == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return REGION_ERROR;
    }
    if (get_region(hdc) == 0) {
        TODO_STOP("get_region(hdc=0x%08x)=NULL\n", hdc);
    }
    return combine_clip(hdc, nLeftRect, nTopRect, nRightRect, nBottomRect, RGN_DIFF);
}

int32_t _IntersectClipRect(uint32_t hdc, int32_t nLeftRect, int32_t nTopRect, int32_t nRightRect,
                           int32_t nBottomRect)
{
    if (dc_get_record(hdc) == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return REGION_ERROR;
    }
    if (get_region(hdc) == 0) {
        // Clipping starts from the whole surface of the DC's bitmap.
        const gdi_rect whole = dc_surface_rect(hdc);
        const uint32_t full = region_create(&whole, 1);
        if (full == 0) {
            return REGION_ERROR;
        }
        dc_set_region(hdc, full);
        // The DC holds its own copy by now, so this temporary handle is released; keeping it would
        // leak a region on each first clip.
        vm::win32_release_object(full);
        // Reading the region back shows whether the DC really got its copy.
        if (get_region(hdc) == 0) {
            set_last_error(ERROR_NOT_ENOUGH_MEMORY);
            return REGION_ERROR;
        }
    }
    // On a 640 x 480 surface without a clip region, (600,400,700,500) leaves {600,400,640,480}.
    return combine_clip(hdc, nLeftRect, nTopRect, nRightRect, nBottomRect, RGN_AND);
}

int32_t _GetClipBox(uint32_t hdc, guest_ptr<gdi_rect> lprc)
{
    if (dc_get_record(hdc) == nullptr) {
        set_last_error(ERROR_INVALID_HANDLE);
        return REGION_ERROR;
    }
    gdi_rect* out = lprc.get();
    if (out == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return REGION_ERROR;
    }
    const gdi_region* clip = region_get(get_region(hdc));
    if (clip == nullptr) {
        // No clip region: the whole surface is visible.
        *out = dc_surface_rect(hdc);
        return SIMPLEREGION;
    }
    *out = clip->bound;
    // A clip region that has been emptied reports an all-zero box and NULLREGION, unlike a DC
    // without a clip region.
    return complexity_of(*clip);
}

uint32_t _RectVisible(uint32_t hdc, guest_ptr<const gdi_rect> lprc)
{
    const gdi_rect* rect = lprc.get();
    if (rect == nullptr) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LOG_W("%s: [STUB] return TRUE (hdc=0x%08x, lprc={%d,%d,%d,%d})\n", "_RectVisible", hdc, rect->left, rect->top,
          rect->right, rect->bottom);
    return 1;
}

} // namespace ruk::dll::gdi32
