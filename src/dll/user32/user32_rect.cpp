// user32: the rectangle functions on guest RECTs. Each reads its rectangles whole before it writes, so a destination
// may be one of the sources.
#include "dll/user32/user32_rect.h"

#include "dll/guest_args.h"

namespace ruk::dll::user32 {

namespace {

// Reads the two sources and stores `combine`'s rectangle in the destination; FALSE when a pointer is unusable,
// otherwise what `combine` says.
template <typename Combine>
uint32_t combine_rects(guest_ptr<gdi_rect> destination, guest_ptr<const gdi_rect> first,
                       guest_ptr<const gdi_rect> second, Combine combine)
{
    // The pointers are checked in the order first, second, destination, and the first unusable one
    // stops the rest, so the last error belongs to that one. The destination is touched only once
    // all three are usable.
    const gdi_rect* a = checked_argument(first);
    const gdi_rect* b = a != nullptr ? checked_argument(second) : nullptr;
    gdi_rect* out = b != nullptr ? checked_argument(destination) : nullptr;
    if (out == nullptr) {
        return 0;
    }
    // The combine functions write through their out pointer while a and b still refer to guest
    // memory, which may be the destination itself; the local result keeps the sources intact until
    // the combination is done.
    gdi_rect result{};
    const bool ok = combine(*a, *b, &result);
    *out = result;
    // A FALSE from combine still stores its rectangle. An empty intersection and an unusable
    // pointer therefore both answer 0, but only the first overwrites the destination.
    return ok ? 1 : 0;
}

} // namespace

bool rect_is_empty(const gdi_rect& r)
{
    return !(r.left < r.right && r.top < r.bottom);
}

bool rect_intersect(const gdi_rect& a, const gdi_rect& b, gdi_rect* out)
{
    // The larger left and top with the smaller right and bottom: {0,0,10,10} and {5,5,20,20} give
    // {5,5,10,10}. Rectangles that only touch, such as {0,0,10,10} and {10,0,20,10}, give left =
    // right = 10, which counts as empty.
    gdi_rect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
               a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
    if (rect_is_empty(r)) {
        *out = gdi_rect{};
        return false;
    }
    *out = r;
    return true;
}

// Cuts b from a only where b spans a's full width or height and reaches one of its edges.
// {0,0,100,100} minus {0,0,100,30} leaves {0,30,100,100}. A corner piece such as {0,0,50,50}, or a
// middle band such as {0,40,100,60}, would leave something that is not one rectangle, so a comes
// back whole.
bool rect_subtract(const gdi_rect& a, const gdi_rect& b, gdi_rect* out)
{
    gdi_rect common{};
    if (!rect_intersect(a, b, &common)) {
        *out = a;
        return true;
    }
    if (common.left == a.left && common.top == a.top && common.right == a.right && common.bottom == a.bottom) {
        *out = gdi_rect{};
        return false;
    }
    gdi_rect r = a;
    // The test uses the overlap and not b, so a b that sticks out beyond a still counts as
    // spanning it.
    if (common.left == a.left && common.right == a.right) {
        if (common.top == a.top) {
            r.top = common.bottom;
        } else if (common.bottom == a.bottom) {
            r.bottom = common.top;
        }
    } else if (common.top == a.top && common.bottom == a.bottom) {
        if (common.left == a.left) {
            r.left = common.right;
        } else if (common.right == a.right) {
            r.right = common.left;
        }
    }
    *out = r;
    return !rect_is_empty(r);
}

uint32_t _CopyRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc)
{
    const gdi_rect* source = checked_argument(lprcSrc);
    gdi_rect* destination = source != nullptr ? checked_argument(lprcDst) : nullptr;
    if (destination == nullptr) {
        return 0;
    }
    *destination = gdi_rect(*source);
    return 1;
}

uint32_t _EqualRect(guest_ptr<const gdi_rect> lprc1, guest_ptr<const gdi_rect> lprc2)
{
    const gdi_rect* a = checked_argument(lprc1);
    const gdi_rect* b = a != nullptr ? checked_argument(lprc2) : nullptr;
    if (b == nullptr) {
        return 0;
    }
    // Coordinates are compared, not areas: two empty rectangles with different fields are unequal.
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom ? 1 : 0;
}

uint32_t _InflateRect(guest_ptr<gdi_rect> lprc, int32_t dx, int32_t dy)
{
    gdi_rect* r = checked_argument(lprc);
    if (r == nullptr) {
        return 0;
    }
    // Each edge moves by the full amount, so the width changes by 2 * dx. Negative amounts shrink
    // and nothing is put back in order: {0,0,10,10} with dx = -6 gets left 6 and right 4, which is
    // empty.
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return 1;
}

uint32_t _IntersectRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc1,
                        guest_ptr<const gdi_rect> lprcSrc2)
{
    return combine_rects(lprcDst, lprcSrc1, lprcSrc2, rect_intersect);
}

uint32_t _IsRectEmpty(guest_ptr<const gdi_rect> lprc)
{
    const gdi_rect* r = checked_argument(lprc);
    // An unusable pointer answers 0, the same as a rectangle with an area.
    return r != nullptr && rect_is_empty(*r) ? 1 : 0;
}

uint32_t _OffsetRect(guest_ptr<gdi_rect> lprc, int32_t dx, int32_t dy)
{
    gdi_rect* r = checked_argument(lprc);
    if (r == nullptr) {
        return 0;
    }
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return 1;
}

uint32_t _PtInRect(guest_ptr<const gdi_rect> lprc, int32_t x, int32_t y)
{
    const gdi_rect* r = checked_argument(lprc);
    // Left and top edges are inside, right and bottom outside: {0,0,10,10} holds (9,9) but not
    // (10,5). An empty rectangle therefore holds no point.
    return r != nullptr && r->left <= x && x < r->right && r->top <= y && y < r->bottom ? 1 : 0;
}

uint32_t _SetRect(guest_ptr<gdi_rect> lprc, int32_t xLeft, int32_t yTop, int32_t xRight, int32_t yBottom)
{
    gdi_rect* r = checked_argument(lprc);
    if (r == nullptr) {
        return 0;
    }
    *r = gdi_rect{xLeft, yTop, xRight, yBottom};
    return 1;
}

uint32_t _SetRectEmpty(guest_ptr<gdi_rect> lprc)
{
    return _SetRect(lprc, 0, 0, 0, 0);
}

uint32_t _SubtractRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc1,
                       guest_ptr<const gdi_rect> lprcSrc2)
{
    return combine_rects(lprcDst, lprcSrc1, lprcSrc2, rect_subtract);
}

uint32_t _UnionRect(guest_ptr<gdi_rect> lprcDst, guest_ptr<const gdi_rect> lprcSrc1,
                    guest_ptr<const gdi_rect> lprcSrc2)
{
    // Empty sources count with their coordinates like any other.
    return combine_rects(lprcDst, lprcSrc1, lprcSrc2, [](const gdi_rect& a, const gdi_rect& b, gdi_rect* out) {
        *out = gdi_rect{a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
                        a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
        return true;
    });
}

} // namespace ruk::dll::user32
